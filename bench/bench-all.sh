#!/usr/bin/env bash
# All the speed figures in one table, and a plot of upload throughput against file size.
#   1. SHA-1 engine on 512 KiB blocks (bench_sha1, median of 3) against OpenSSL, and calcSHA
#      over a MAX_MIB file in the page cache (bench_calcsha) against `openssl dgst -sha1`.
#   2. Uploads over loopback HTTPS to the reference server for files of 1 MiB .. 1 GiB:
#      the library through `xpupload put --json` (its upload phase, hashing excluded; the
#      server verifies and stores every block), and curl posting the same file in one request
#      to the server's /sink endpoint over the same TLS (no protocol work: an upper bound).
#   3. The tool on many files: `xpupload put -r` of a folder of 200 files of 1 MiB with
#      --jobs 1, 3 and 8 (the whole run: listing, hashing, uploads, verification).
#   4. Many files through one process against curl over one connection, paired rounds
#      (bench/bench-many-files.sh).
#   5. As root, 256 MiB over an emulated link at 2, 20 and 80 ms, 100 Mbit/s and 1% loss,
#      against the protocol's bound and curl (bench/bench-netem.sh; XP_BENCH_NETEM=0
#      skips it).
# Writes BUILD_DIR/bench-results/{results.tsv,upload-throughput.png} (and netem.* with 5).
#   bench/bench-all.sh [MAX_MIB]    (default 1024; BUILD_DIR default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
max_mib=${1:-1024}
tool=$build_dir/bin/xpupload
server_bin=$build_dir/server/xpupload-server
micro=$build_dir/bench/bench_sha1
calc=$build_dir/bench/bench_calcsha
for exe in "$tool" "$server_bin" "$micro" "$calc"; do
  [ -x "$exe" ] || { echo "missing $exe: build the tree first (scripts/build.sh)" >&2; exit 1; }
done
command -v gnuplot >/dev/null || bash scripts/deps.sh gnuplot-nox

out_dir=$build_dir/bench-results
mkdir -p "$out_dir"
results=$out_dir/results.tsv
work=$(mktemp -d)
shm_dir=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then shm_dir=$(mktemp -d -p /dev/shm); fi
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
  [ "$shm_dir" = "$work" ] || rm -rf "$shm_dir"
}
trap cleanup EXIT
printf 'what\tsize_mib\tvalue\tunit\n' >"$results"

echo "== SHA-1 engine" >&2
"$micro" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median" and "bytes_per_second" in b:
        print("sha1 %s\t0.5\t%.1f\tMiB/s" % (b["run_name"], b["bytes_per_second"] / 1048576))
' >>"$results"

hash_file=$work/hash.bin
head -c $((max_mib * 1048576)) /dev/urandom >"$hash_file"
cat "$hash_file" >/dev/null
secs=$("$calc" "$hash_file" 1 | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
python3 -c "print('calcSHA (page cache)\t$max_mib\t%.1f\tMiB/s' % ($max_mib / max($secs, 1e-9)))" >>"$results"
t0=$(date +%s%N)
openssl dgst -sha1 "$hash_file" >/dev/null
t1=$(date +%s%N)
python3 -c "print('openssl dgst -sha1\t$max_mib\t%.1f\tMiB/s' % ($max_mib * 1e9 / max($t1 - $t0, 1)))" >>"$results"
rm -f "$hash_file"

# The standalone server for curl; /sink must take a whole file in one body.
"$server_bin" --max-body $(((max_mib + 1) * 1048576)) --report-port -1 >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q https-port= "$work/server.out" && break; sleep 0.1; done
port=$(sed -n 's/.*https-port=\([0-9]*\).*/\1/p' "$work/server.out")
ca=$(sed -n 's/.* ca=\([^ ]*\).*/\1/p' "$work/server.out")
[ -n "$port" ] || { echo "the reference server did not start" >&2; exit 1; }

# Median of three rounds per size and client, alternating, after one warm-up upload.
rounds=3
lib_ms() {
  # The embedded server's store in memory-backed storage, so the disk is not what is measured.
  TMPDIR=$shm_dir "$tool" put --json --stall-timeout 30 "$1" | python3 -c '
import json, sys
ms = ""
for line in sys.stdin:
    e = json.loads(line)
    if e.get("event") == "result" and e.get("code") == 0 and e.get("verified"):
        ms = e["elapsedMs"]
print(ms)
'
}
curl_bps() {
  curl -s --cacert "$ca" -o /dev/null -w '%{speed_upload}' -X POST -H 'Expect:' \
    -T "$1" "https://127.0.0.1:$port/sink" || true
}
median() { python3 -c 'import sys, statistics; v = [float(x) for x in sys.argv[1:] if x]; print("%.1f" % statistics.median(v) if v else "failed")' "$@"; }

head -c 1048576 /dev/urandom >"$work/warm.bin"
lib_ms "$work/warm.bin" >/dev/null
curl_bps "$work/warm.bin" >/dev/null
size=1
while [ "$size" -le "$max_mib" ]; do
  file=$work/f$size.bin
  head -c $((size * 1048576)) /dev/urandom >"$file"
  echo "== upload $size MiB, $rounds rounds" >&2
  lib=() via_curl=()
  for _ in $(seq "$rounds"); do
    ms=$(lib_ms "$file")
    [ -n "$ms" ] && lib+=("$(python3 -c "print($size * 1000.0 / max($ms, 1))")")
    bps=$(curl_bps "$file")
    [ -n "$bps" ] && via_curl+=("$(python3 -c "print($bps / 1048576.0)")")
  done
  printf 'upload library\t%s\t%s\tMiB/s\n' "$size" "$(median "${lib[@]}")" >>"$results"
  printf 'upload curl\t%s\t%s\tMiB/s\n' "$size" "$(median "${via_curl[@]}")" >>"$results"
  rm -f "$file"
  size=$((size * 4))
done

# Many small files: the summary's throughput covers the whole run, per --jobs setting.
tree=$shm_dir/tree
mkdir -p "$tree"
for i in $(seq 200); do head -c 1048576 /dev/urandom >"$tree/f$i.bin"; done
for jobs in 1 3 8; do
  echo "== put -r, 200 files of 1 MiB, --jobs $jobs, $rounds rounds" >&2
  rates=()
  for _ in $(seq "$rounds"); do
    rates+=("$(TMPDIR=$shm_dir "$tool" put --json --jobs "$jobs" -r "$tree" | python3 -c '
import json, sys
for line in sys.stdin:
    e = json.loads(line)
    if e.get("event") == "summary" and e.get("failed") == 0:
        print(e["bytesPerSecond"] / 1048576.0)
')")
  done
  printf 'put -r 200 files, --jobs %s	200	%s	MiB/s
' "$jobs" "$(median "${rates[@]}")" >>"$results"
done
rm -rf "$tree"

echo "== many files" >&2
bash bench/bench-many-files.sh "${XP_BENCH_MANY_ROUNDS:-5}" "$results"
if [ "$(id -u)" -eq 0 ] && [ "${XP_BENCH_NETEM:-1}" = 1 ]; then
  echo "== emulated network link" >&2
  bash bench/bench-netem.sh 256 >&2
  awk -F'\t' 'NR > 1 {
    printf "netem %s: library\t256\t%s\tMiB/s\n", $1, $6
    printf "netem %s: curl\t256\t%s\tMiB/s\n", $1, $7
    printf "netem %s: bound\t256\t%s\tMiB/s\n", $1, $4
    printf "netem %s: library/bound\t256\t%s\tratio\n", $1, $8
  }' "$out_dir/netem.tsv" >>"$results"
fi

python3 - "$results" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])][1:]
print("%-50s %10s %12s" % ("measurement", "size MiB", "value"))
print("-" * 74)
for what, size, value, unit in rows:
    print("%-50s %10s %12s %s" % (what, size, value, unit))
PY

awk -F'\t' '$1=="upload library" && $3!="failed" {print $2, $3}' "$results" >"$work/lib.dat"
awk -F'\t' '$1=="upload curl" && $3!="failed" {print $2, $3}' "$results" >"$work/curl.dat"
png=$out_dir/upload-throughput.png
gnuplot <<GP
set terminal pngcairo size 900,560 noenhanced
set output "$png"
set title "Upload throughput over loopback HTTPS (reference server, 127.0.0.1)"
set xlabel "file size (MiB)"
set ylabel "MiB/s"
set logscale x 2
set grid
set key left top
plot "$work/lib.dat" using 1:2 with linespoints lw 2 title "xpupload library (put, verified)", \
     "$work/curl.dat" using 1:2 with linespoints lw 2 title "curl, one POST to /sink"
GP
echo "table: $results"
echo "plot:  $png"
