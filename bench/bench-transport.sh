#!/usr/bin/env bash
# Transport benchmarks (bench/bench_transport.cpp): pickup latency of a request added while
# transfers wait, 1 GiB of 512 KiB form posts through the upload session against one `curl`
# request of the same bytes (client CPU of both), and CPU of idle and all-waiting sessions.
#   bench/bench-transport.sh [extra Google Benchmark flags]
# XP_BENCH_UPLOAD_MIB=256 shortens the upload comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j8 --target bench_transport >/dev/null
"$build_dir/bench/bench_transport" --benchmark_counters_tabular=true "$@"
