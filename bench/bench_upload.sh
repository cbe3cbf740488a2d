#!/usr/bin/env bash
# Upload figures over loopback HTTPS against the reference server in its own process:
#   1. a 1 GiB file: the library (bench_upload file, hashing excluded) and curl posting the
#      same file in one request to the server's /sink, alternating, ROUNDS times each; wall
#      time, throughput and client CPU seconds per GiB;
#   2. peak RSS of the uploading process for 1 GiB and 4 GiB, and for 4 GiB from a server that
#      grants 5000 channels (only 3 connections run; the rest must not cost memory);
#   3. 200 files of 4 KiB, each started from the previous onTaskFinish: median latency
#      (bench/bench-many-files.sh measures many files against curl).
# Every library run gets a fresh server (its store would make a repeat instant). The 1 GiB
# pairs run client and server pinned to the same cores (XP_BENCH_CORES, default 8-13), the
# library first in odd rounds and curl first in even ones; XP_BENCH_PAIRS_ONLY=1 stops after
# them.
#   bench/bench_upload.sh [ROUNDS]      (default 3; BUILD_DIR default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
rounds=${1:-3}
bench=$build_dir/bench/bench_upload
server_bin=$build_dir/server/xpupload-server
. bench/bench-server.sh
bench_require "$bench" "$server_bin"
bench_server_setup
cores=${XP_BENCH_CORES:-8-13}
pin=(taskset -c "$cores")
server_args="--report-port -1 --max-body $((1100 * 1048576))"
echo "== making a 1 GiB random file and a 4 GiB sparse file" >&2
head -c $((1024 * 1048576)) /dev/urandom >"$work/1g.bin"
truncate -s $((4096 * 1048576)) "$work/4g.bin"

echo "== 1 GiB, $rounds rounds, library and curl alternating, cores $cores" >&2
TIMEFORMAT='%R %U %S'
ratios="" cpu_ratios=""
library_round() {
  server_prefix=("${pin[@]}")
  start_server "" $server_args
  line=$("${pin[@]}" "$bench" file --host "127.0.0.1:$port" --ca "$ca" \
           --secret-file "$work/secret" --path "$work/1g.bin")
  echo "$line"
  drop_server
}
curl_round() {
  server_prefix=("${pin[@]}")
  start_server "" $server_args
  t=$( { time "${pin[@]}" curl -sS --cacert "$ca" -o /dev/null -X POST -H 'Expect:' \
           -T "$work/1g.bin" "https://127.0.0.1:$port/sink" ; } 2>&1 )
  read -r real user sys <<<"$t"
  python3 -c "print('curl_sink bytes=1073741824 seconds=%.3f mib_per_s=%.1f cpu_seconds=%.3f' % ($real, 1024 / $real, $user + $sys))"
  drop_server
}
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then library_round; curl_round; else curl_round; library_round; fi
  ours=$(sed -n 's/.* seconds=\([0-9.]*\) .*/\1/p' <<<"$line")
  our_cpu=$(sed -n 's/.* cpu_seconds=\([0-9.]*\) .*/\1/p' <<<"$line")
  ratios="$ratios $(python3 -c "print('%.2f' % ($real / $ours))")"
  cpu_ratios="$cpu_ratios $(python3 -c "print('%.2f' % ($our_cpu / ($user + $sys)))")"
  echo "round $r: throughput library/curl ${ratios##* }, CPU library/curl ${cpu_ratios##* }" >&2
done
# The machine's speed drifts between rounds; a pair run back to back shares its state, so
# the ratio of each pair is the figure to compare.
pairs() {  # NAME RATIO...
  python3 -c "import statistics, sys; r = [float(x) for x in sys.argv[2:]]; \
print('%s per_round=%s median=%.2f range=%.2f-%.2f' % (sys.argv[1], ','.join('%.2f' % x for x in r), statistics.median(r), min(r), max(r)))" "$@"
}
pairs library_vs_curl $ratios
pairs cpu_library_over_curl $cpu_ratios
[ "${XP_BENCH_PAIRS_ONLY:-0}" = 1 ] && exit 0
server_prefix=()

echo "== 4 GiB (peak RSS)" >&2
start_server "$work" $server_args  # 4 GiB would not fit memory-backed storage on every machine
"$bench" file --host "127.0.0.1:$port" --ca "$ca" --secret-file "$work/secret" --path "$work/4g.bin"
stop_server

echo "== 4 GiB, 5000 channels granted (peak RSS)" >&2
start_server "$work" $server_args --channels 5000 --max-channels 5000
"$bench" file --host "127.0.0.1:$port" --ca "$ca" --secret-file "$work/secret" --path "$work/4g.bin"
stop_server

echo "== 200 files of 4 KiB, one after another" >&2
mkdir -p "$work/small"
start_server
"$bench" many --host "127.0.0.1:$port" --report-host "127.0.0.1:$report_port" --ca "$ca" \
  --secret-file "$work/secret" --dir "$work/small" --count 200 --size 4096 --in-flight 1
stop_server
