#!/usr/bin/env bash
# Two builds of the library against each other on many files, in paired rounds:
#   bench/bench-ab-many-files.sh BUILD_A BUILD_B [ROUNDS] [COUNT] [SIZE]
# (default 10 rounds of 1,000 files of 16 KiB, IN_FLIGHT 3 as bench-many-files.sh). Each round
# runs bench_upload many from both build directories, A first in odd rounds and B first in
# even ones, each against a fresh reference server of its own (a used store would make the
# second run instant), all pinned to XP_BENCH_CORES (default 8-13), and prints B/A for files
# per second and for CPU seconds; the medians of those per-pair ratios are the figures to
# compare, as the machine's speed drifts between rounds. Build A's server serves both sides.
set -euo pipefail
cd "$(dirname "$0")/.."
build_a=${1:?build directory A}
build_b=${2:?build directory B}
rounds=${3:-10}
count=${4:-1000}
size=${5:-16384}
in_flight=${XP_BENCH_IN_FLIGHT:-3}
server_bin=$build_a/server/xpupload-server
. bench/bench-server.sh
bench_require "$build_a/bench/bench_upload" "$build_b/bench/bench_upload" "$server_bin"
bench_server_setup
cores=${XP_BENCH_CORES:-8-13}
pin=(taskset -c "$cores")
server_prefix=("${pin[@]}")

dir=$work/files
mkdir -p "$dir"
# Distinct random content for every file, so the server stores each one.
(cd "$dir" && head -c $((count * size)) /dev/urandom | split -a 5 -d -b "$size" - f)
cat "$dir"/* >/dev/null

# "FILES_PER_S CPU_SECONDS" of the build in $1, against a fresh server.
rate() {
  local line
  start_server "" --report-port 0
  line=$("${pin[@]}" "$1/bench/bench_upload" many --host "127.0.0.1:$port" \
           --report-host "127.0.0.1:$report_port" --ca "$ca" --secret-file "$work/secret" \
           --dir "$dir" --in-flight "$in_flight") || { echo "run of $1 failed: $line" >&2; return 1; }
  drop_server
  sed -n 's/.* files_per_s=\([0-9.]*\) .* cpu_seconds=\([0-9.]*\) .*/\1 \2/p' <<<"$line"
}

echo "== $count files of $size bytes, $rounds rounds, $in_flight in flight, cores $cores" >&2
speed=() cpu=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then
    read -r fa ca_ < <(rate "$build_a"); read -r fb cb < <(rate "$build_b")
  else
    read -r fb cb < <(rate "$build_b"); read -r fa ca_ < <(rate "$build_a")
  fi
  speed+=("$(python3 -c "print('%.3f' % ($fb / $fa))")")
  cpu+=("$(python3 -c "print('%.3f' % ($cb / max($ca_, 0.001)))")")
  echo "round $r: A $fa files/s ${ca_} s CPU, B $fb files/s ${cb} s CPU," \
       "B/A ${speed[-1]}, CPU B/A ${cpu[-1]}" >&2
done
python3 - "${speed[*]}" "${cpu[*]}" <<'PY'
import statistics, sys
s = [float(x) for x in sys.argv[1].split()]
c = [float(x) for x in sys.argv[2].split()]
print("files/s B/A median %.3f (%.3f to %.3f); CPU B/A median %.3f (%.3f to %.3f); %d pairs"
      % (statistics.median(s), min(s), max(s), statistics.median(c), min(c), max(c), len(s)))
PY
