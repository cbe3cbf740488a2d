#!/usr/bin/env bash
# `xpupload put -r` of trees of small files through the embedded server: files per second,
# peak RSS, the most open descriptors and threads seen, and where the CPU time went: the
# tool's main thread (listing, bookkeeping, output) against every other thread (the
# library's hashing, tasks and transfers, and the embedded server). The tool's share per file
# must stay below the library's, and files per second must not fall as the tree grows.
#   bench/bench-cli-tree.sh [COUNTS] [SIZE]   (default "1000 10000 50000" files of 300 bytes;
#                                                BUILD_DIR default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
counts=${1:-1000 10000 50000}
size=${2:-300}
tool=$build_dir/bin/xpupload
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hz=$(getconf CLK_TCK)

printf '%-7s %9s %8s %9s %5s %7s %12s %12s\n' files seconds files/s peak_rss fds threads \
  tool_us/file rest_us/file
for count in $counts; do
  tree=$work/tree-$count
  mkdir -p "$tree"
  # Distinct content for every file, 1,000 files to a folder.
  (cd "$tree" && head -c $((count * size)) /dev/urandom | split -a 6 -d -b "$size" - f)
  (cd "$tree" && i=0 && for f in f*; do d=d$((i / 1000)); mkdir -p "$d"; mv "$f" "$d/"; i=$((i + 1)); done)
  start=$(date +%s%N)
  "$tool" put --json -r "$tree" >"$work/out" 2>"$work/err" &
  pid=$!
  max_fds=0 max_threads=0 main_ticks=0 all_ticks=0
  while kill -0 "$pid" 2>/dev/null; do
    fds=$(ls /proc/$pid/fd 2>/dev/null | wc -l || echo 0)
    threads=$(ls /proc/$pid/task 2>/dev/null | wc -l || echo 0)
    [ "$fds" -gt "$max_fds" ] && max_fds=$fds
    [ "$threads" -gt "$max_threads" ] && max_threads=$threads
    # utime + stime (fields 14 and 15) of the main thread and of the whole process.
    if m=$(awk '{print $14 + $15}' /proc/$pid/task/$pid/stat 2>/dev/null) &&
       a=$(awk '{print $14 + $15}' /proc/$pid/stat 2>/dev/null); then
      main_ticks=$m all_ticks=$a
    fi
    rss=$(awk '/VmHWM/ {print $2}' /proc/$pid/status 2>/dev/null || true)
    [ -n "$rss" ] && peak_rss=$rss
    sleep 0.2
  done
  wait "$pid" || { echo "put failed for $count files:" >&2; tail -3 "$work/err" >&2; exit 1; }
  end=$(date +%s%N)
  ok=$(grep -c '"event":"result","file"\|"code":0,"elapsedMs"' "$work/out" || true)
  grep -q '"failed":0' "$work/out" || { echo "some files failed ($ok ok)" >&2; exit 1; }
  python3 - "$count" "$start" "$end" "${peak_rss:-0}" "$max_fds" "$max_threads" \
    "$main_ticks" "$all_ticks" "$hz" <<'PY'
import sys
count, start, end, rss, fds, threads, main, allt, hz = map(int, sys.argv[1:])
secs = (end - start) / 1e9
tool_us = main / hz * 1e6 / count
rest_us = (allt - main) / hz * 1e6 / count
print("%-7d %9.2f %8.0f %7.1fMiB %5d %7d %12.1f %12.1f" % (count, secs, count / secs,
      rss / 1024, fds, threads, tool_us, rest_us))
PY
  rm -rf "$tree"
done
echo "(CPU time sampled every 0.2 s until the last sample before exit; the machine is shared)"
