#!/usr/bin/env bash
# How close the host's upload rate limit holds uploads to the rate asked for
# (bench/bench_ratelimit.cpp): one file at each limit and three files sharing one, against
# the reference server in-process; each round prints achieved / limit (goal 0.90..1.10).
#   bench/bench-ratelimit.sh [--rounds 3] [--seconds 8] [--limits 256K,1M,4M,16M]
#                              [--kinds one_file,three_files]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j4 --target bench_ratelimit >/dev/null
"$build_dir/bench/bench_ratelimit" "$@"
