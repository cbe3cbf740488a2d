#!/usr/bin/env bash
# The Python binding's 1 GiB upload against the C++ host (bench_upload file) in paired
# rounds over loopback HTTPS, a fresh reference server for each upload: each round runs the
# C++ host, Python with logging as a host leaves it (errors only) and Python with the
# xpupload logger at DEBUG (every line made and formatted); then one round reading through a
# plain Python file object (seek and readinto) instead of the binding's positional reads.
# Prints each run and the ratio of each pair (Python / C++, time and CPU).
# Everything (client, server) runs pinned to the same cores: XPUPLOAD_BENCH_CORES, default
# 0-5. XPUPLOAD_PYTHON_PACKAGE names the package directory to measure (default python/).
#   bench/bench-python-upload.sh [ROUNDS]   (default 3; BUILD_DIR default build)
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${XPUPLOAD_BENCH_CORES:-0-5}
if [ "${XPUPLOAD_BENCH_PINNED:-}" != "$cores" ]; then
  XPUPLOAD_BENCH_PINNED=$cores exec taskset -c "$cores" bash "$0" "$@"
fi
echo "== pinned to cores $cores" >&2
build_dir=$(realpath "${BUILD_DIR:-build}")
rounds=${1:-3}
bench=$build_dir/bench/bench_upload
server_bin=$build_dir/server/xpupload-server
python=${XPUPLOAD_PYTHON:-/usr/bin/python3}
. bench/bench-server.sh
bench_require "$bench" "$server_bin"
bench_server_setup
server_args="--report-port -1"
export XPUPLOAD_LIBRARY=$build_dir/xpImpl/libxpupload.so
export PYTHONPATH=${XPUPLOAD_PYTHON_PACKAGE:-$PWD/python}${PYTHONPATH:+:$PYTHONPATH}
echo "== making a 1 GiB random file" >&2
head -c $((1024 * 1048576)) /dev/urandom >"$work/1g.bin"

field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2"; }
python_run() {  # [--generic] [--log-debug]
  start_server "" $server_args
  "$python" bench/bench_python_upload.py "127.0.0.1:$port" "$ca" "$work/secret" \
    "$work/1g.bin" "$@"
  drop_server
}
ratios="" cpu_ratios="" debug_ratios="" debug_cpu_ratios=""
ratio() { python3 -c "print('%.2f' % ($(field "$1" "$2") / $(field "$1" "$3")))"; }
for r in $(seq "$rounds"); do
  start_server "" $server_args
  cpp=$("$bench" file --host "127.0.0.1:$port" --ca "$ca" --secret-file "$work/secret" \
          --path "$work/1g.bin")
  drop_server
  echo "$cpp"
  py=$(python_run)
  echo "$py"
  debug=$(python_run --log-debug)
  echo "$debug"
  if [ -z "$(field seconds "$cpp")" ] || [ -z "$(field seconds "$py")" ] ||
     [ -z "$(field seconds "$debug")" ]; then
    echo "round $r: a run printed no figures; the round is left out" >&2
    continue
  fi
  ratios="$ratios $(ratio seconds "$py" "$cpp")"
  cpu_ratios="$cpu_ratios $(ratio cpu_seconds "$py" "$cpp")"
  debug_ratios="$debug_ratios $(ratio seconds "$debug" "$cpp")"
  debug_cpu_ratios="$debug_cpu_ratios $(ratio cpu_seconds "$debug" "$cpp")"
done
pairs() {  # NAME RATIO...
  python3 -c "import statistics, sys; r = [float(x) for x in sys.argv[2:]]; \
print('%s per_round=%s median=%.2f range=%.2f-%.2f' % (sys.argv[1], ','.join('%.2f' % x for x in r), \
statistics.median(r), min(r), max(r)))" "$@"
}
pairs python_time_over_cpp $ratios
pairs python_cpu_over_cpp $cpu_ratios
pairs python_log_debug_time_over_cpp $debug_ratios
pairs python_log_debug_cpu_over_cpp $debug_cpu_ratios
python_run --generic
