#!/usr/bin/env bash
# Runs every test program of a build whole, its tests in a shuffled order, a few programs at
# a time. ctest runs each test in a process of its own, which hides tests that lean on what
# an earlier test of the same program left behind (the core, the queues and the pool are
# process singletons); this pass finds them.
#   scripts/shuffle.sh [build-dir]        # XPUPLOAD_SHUFFLE_SEED=N repeats one order
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-${BUILD_DIR:-build}}
seed=${XPUPLOAD_SHUFFLE_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}
logs="$build_dir/shuffle"
mkdir -p "$logs"
echo "shuffled runs with --gtest_random_seed=$seed (logs in $logs)"
export seed logs
status=0
find "$build_dir/tests" -maxdepth 1 -name '*_test' -type f -perm -u+x | sort |
  xargs -P "${JOBS:-4}" -I{} bash -c '
    name=$(basename "$1")
    if timeout 900 "$1" --gtest_shuffle --gtest_random_seed="$seed" >"$logs/$name.log" 2>&1; then
      echo "shuffle $name: ok"
    else
      echo "shuffle $name: FAILED (seed $seed, see $logs/$name.log)"
      grep -E "^\[  FAILED  \]|Failure$" "$logs/$name.log" | head -20
      exit 1
    fi' _ {} || status=1
exit $status
