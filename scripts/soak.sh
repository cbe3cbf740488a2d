#!/usr/bin/env bash
# Soak run (not part of CI): uploads in a loop against the reference server with random
# faults, stops and resets, printing the uploading process's RSS and thread count every
# minute; both must stay flat.
#   scripts/soak.sh [MINUTES]      (default 10; BUILD_DIR default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake --build "$build_dir" --target bench_soak -j"$(nproc)" >/dev/null
"$build_dir/bench/bench_soak" --minutes "${1:-10}" --report-seconds 60 --dir "$(mktemp -d)"
