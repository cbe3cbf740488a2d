#!/usr/bin/env bash
# What the C interface costs against the C++ class, in paired rounds over loopback HTTPS to
# the reference server (bench_upload --api cpp|c: the same host, the same files, calls and
# callbacks through the class or through xpupload.h with a C callbacks table):
#   1. a 1 GiB file: wall time and client CPU seconds (hashing excluded);
#   2. 1,000 files of 16 KiB, 3 in flight, each finished task starting the next from its
#      final callback: files per second and CPU seconds;
#   3. single calls (bench_capi: an unknown task's start, a file's size), the two sides
#      interleaved at random, nanoseconds per call.
# Each round runs both back to back, each against a fresh server (a used store would make a
# repeat instant), the class first in odd rounds and the C interface first in even ones; the
# ratio C / C++ of each pair is printed, then the median and range of the ratios.
#   bench/bench-capi.sh [ROUNDS]     (default 5; BUILD_DIR default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
rounds=${1:-5}
bench=$build_dir/bench/bench_upload
calls=$build_dir/bench/bench_capi
server_bin=$build_dir/server/xpupload-server
. bench/bench-server.sh
bench_require "$bench" "$calls" "$server_bin"
bench_server_setup

echo "== making a 1 GiB random file and 1,000 files of 16 KiB" >&2
head -c $((1024 * 1048576)) /dev/urandom >"$work/1g.bin"
mkdir -p "$work/small"
for i in $(seq 0 999); do head -c 16384 /dev/urandom >"$work/small/f$i.bin"; done

# One run of MODE (file|many) through API against a fresh server; prints the figures line.
run() {
  local mode=$1 api=$2 line
  start_server ""
  if [ "$mode" = file ]; then
    line=$("$bench" file --api "$api" --host "127.0.0.1:$port" --report-host "127.0.0.1:$report_port" \
             --ca "$ca" --secret-file "$work/secret" --path "$work/1g.bin")
  else
    line=$("$bench" many --api "$api" --host "127.0.0.1:$port" --report-host "127.0.0.1:$report_port" \
             --ca "$ca" --secret-file "$work/secret" --dir "$work/small" --in-flight 3)
  fi
  stop_server
  rm -rf "$server_data"
  echo "$line" >&2
  echo "$line"
}
field() { sed -n "s/.* $1=\\([0-9.]*\\) .*/\\1/p" <<<"$2"; }
summary() {  # NAME RATIO...
  python3 -c "import statistics, sys; r = [float(x) for x in sys.argv[2:]]; \
print('%s per_round=%s median=%.3f min=%.3f max=%.3f' % (sys.argv[1], ','.join('%.3f' % x for x in r), \
statistics.median(r), min(r), max(r)))" "$@"
}

for mode in file many; do
  echo "== $mode: $rounds rounds, the class and the C interface in turn" >&2
  [ "$mode" = file ] && key=seconds || key=files_per_s
  ratios="" cpu_ratios=""
  for r in $(seq "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then cpp=$(run "$mode" cpp); c=$(run "$mode" c)
    else c=$(run "$mode" c); cpp=$(run "$mode" cpp); fi
    ratios="$ratios $(python3 -c "print($(field "$key" "$c") / $(field "$key" "$cpp"))")"
    cpu_ratios="$cpu_ratios $(python3 -c "print($(field cpu_seconds "$c") / $(field cpu_seconds "$cpp"))")"
  done
  if [ "$mode" = file ]; then summary "1gib_seconds_c_over_cpp" $ratios
  else summary "1000_files_per_s_c_over_cpp" $ratios; fi
  summary "${mode}_cpu_seconds_c_over_cpp" $cpu_ratios
done

echo "== single calls, interleaved" >&2
"$calls" --benchmark_enable_random_interleaving=true --benchmark_repetitions="$rounds" \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_(median|cv) '
