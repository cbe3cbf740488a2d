#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for a while.
#   scripts/fuzz.sh [seconds-per-target] [target-name-filter]
#   XPUPLOAD_FUZZ_RUNS=10000000 scripts/fuzz.sh 0 [filter]   # a fixed number of executions
# CI runs a short smoke pass; long runs pass a larger figure. Corpora live in build-fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
filter=${2:-}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXPUPLOAD_BUILD_FUZZ=ON -DXPUPLOAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" >/dev/null
runs=${XPUPLOAD_FUZZ_RUNS:-}
if [ -n "$runs" ]; then limit="-runs=$runs"; span="$runs runs"; else limit="-max_total_time=$seconds"; span="${seconds}s"; fi
status=0
for target in "$build_dir"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  log="$build_dir/$name.log"
  started=$(date +%s)
  if "$target" "$limit" -max_len=65536 -print_final_stats=1 \
       -artifact_prefix="$build_dir/$name-" "$corpus" >"$log" 2>&1; then
    done_runs=$(grep -E 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $name: ok, ${done_runs:-?} executions ($span, $(( $(date +%s) - started ))s)"
  else
    echo "fuzz $name: FAILED (see $log)"
    tail -30 "$log"
    status=1
  fi
done
exit $status
