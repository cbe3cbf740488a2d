#!/usr/bin/env bash
# Many files through one process, in paired rounds over loopback HTTPS:
#   the library (bench_upload many: tasks created and started as a host would, IN_FLIGHT at
#   a time, each finished task starting the next from onTaskFinish; hashing done before the
#   clock starts; statistics records to the server's report port), and
#   curl posting the same files one after another to the server's /sink in one invocation,
#   so over one keep-alive connection (no protocol work).
# Workloads: 1,000 files of 16 KiB and 100 files of 1 MiB. Each round runs both clients back
# to back against one fresh server (a used store would make a repeat instant), library first
# in odd rounds and curl first in even ones, and prints the ratio of the pair; the median of
# the ratios is the figure to compare, as the machine's speed drifts between rounds. Both
# clients and the server run pinned to the same cores (XP_BENCH_CORES, default 8-13), so a
# client that spends more CPU per file cannot hide it on idle cores; each side's CPU seconds
# (user + system of the client process) per file are compared pair by pair too.
#   bench/bench-many-files.sh [ROUNDS] [TSV]   (default 5 rounds; BUILD_DIR default build)
# With TSV, appends rows "what<TAB>size_mib<TAB>value<TAB>unit" as bench/bench-all.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
rounds=${1:-5}
tsv=${2:-}
in_flight=${XP_BENCH_IN_FLIGHT:-3}
bench=$build_dir/bench/bench_upload
server_bin=$build_dir/server/xpupload-server
. bench/bench-server.sh
bench_require "$bench" "$server_bin"
bench_server_setup
cores=${XP_BENCH_CORES:-8-13}
pin=(taskset -c "$cores")
server_prefix=("${pin[@]}")

# "FILES_PER_S CPU_SECONDS" of the library over every file in $1.
library_rate() {
  local line
  line=$("${pin[@]}" "$bench" many --host "127.0.0.1:$port" --report-host "127.0.0.1:$report_port" \
           --ca "$ca" --secret-file "$work/secret" --dir "$1" --in-flight "$in_flight") || {
    echo "library run failed: $line" >&2; return 1; }
  echo "$line" >&2
  sed -n 's/.* files_per_s=\([0-9.]*\) .* cpu_seconds=\([0-9.]*\) .*/\1 \2/p' <<<"$line"
}

# "FILES_PER_S CPU_SECONDS" of curl posting every file in $1 over one connection.
curl_rate() {
  local dir=$1 config=$work/curl.config count start end times
  : >"$config"
  count=0
  for f in "$dir"/*; do
    printf 'url = "https://127.0.0.1:%s/sink"\nupload-file = "%s"\noutput = "/dev/null"\n' \
      "$port" "$f" >>"$config"
    count=$((count + 1))
  done
  start=$(date +%s%N)
  times=$( { TIMEFORMAT='%U %S'; time "${pin[@]}" curl -sS --fail --cacert "$ca" -X POST \
             -H 'Expect:' -K "$config"; } 2>&1 )
  end=$(date +%s%N)
  python3 -c "u, s = '$times'.split(); print('%.1f %.3f' % ($count * 1e9 / max($end - $start, 1), float(u) + float(s)))"
}

run_workload() {
  local name=$1 count=$2 size=$3 dir=$work/$1
  mkdir -p "$dir"
  # Distinct random content for every file, so the server stores each one.
  (cd "$dir" && head -c $((count * size)) /dev/urandom | split -a 5 -d -b "$size" - f)
  cat "$dir"/* >/dev/null
  echo "== $count files of $((size / 1024)) KiB, $rounds rounds, $in_flight in flight, cores $cores" >&2
  local lib=() via_curl=() ratios=() cpu_ratios=() r l c lc cc
  for r in $(seq "$rounds"); do
    start_server "" --report-port 0
    if [ $((r % 2)) = 1 ]; then
      read -r l lc < <(library_rate "$dir"); read -r c cc < <(curl_rate "$dir")
    else
      read -r c cc < <(curl_rate "$dir"); read -r l lc < <(library_rate "$dir")
    fi
    drop_server
    lib+=("$l") via_curl+=("$c")
    ratios+=("$(python3 -c "print('%.2f' % ($l / $c))")")
    cpu_ratios+=("$(python3 -c "print('%.2f' % ($lc / max($cc, 0.001)))")")
    echo "round $r: library $l files/s ${lc} s CPU, curl $c files/s ${cc} s CPU," \
         "ratio ${ratios[-1]}, CPU ratio ${cpu_ratios[-1]}" >&2
  done
  python3 - "$name" "$size" "$tsv" "${lib[*]}" "${via_curl[*]}" "${ratios[*]}" "${cpu_ratios[*]}" <<'PY'
import statistics, sys
name, size, tsv, lib, curl, ratios, cpu = sys.argv[1:]
lib, curl, ratios, cpu = ([float(x) for x in v.split()] for v in (lib, curl, ratios, cpu))
print("%s: library median %.0f files/s, curl median %.0f files/s, paired ratio median %.2f "
      "(%.2f to %.2f); CPU per file library/curl median %.2f (%.2f to %.2f)"
      % (name, statistics.median(lib), statistics.median(curl), statistics.median(ratios),
         min(ratios), max(ratios), statistics.median(cpu), min(cpu), max(cpu)))
if tsv:
    mib = "%g" % (int(size) / 1048576)
    with open(tsv, "a") as out:
        out.write("%s library\t%s\t%.0f\tfiles/s\n" % (name, mib, statistics.median(lib)))
        out.write("%s curl\t%s\t%.0f\tfiles/s\n" % (name, mib, statistics.median(curl)))
        out.write("%s library/curl (paired)\t%s\t%.2f\tratio\n" % (name, mib,
                                                                   statistics.median(ratios)))
        out.write("%s CPU per file library/curl (paired)\t%s\t%.2f\tratio\n"
                  % (name, mib, statistics.median(cpu)))
PY
  rm -rf "$dir"
}

# XP_BENCH_WORKLOADS picks some: "small", "large" (default both).
workloads=${XP_BENCH_WORKLOADS:-small large}
case " $workloads " in *" small "*) run_workload "1000 files of 16 KiB" 1000 16384 ;; esac
case " $workloads " in *" large "*) run_workload "100 files of 1 MiB" 100 1048576 ;; esac
