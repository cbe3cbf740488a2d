#!/usr/bin/env bash
# Hashing speed against OpenSSL.
#  1. bench_sha1: the engine's SHA-NI and portable back ends vs OpenSSL EVP on 512 KiB blocks
#     (goals: SHA-NI >= 0.95x, portable >= 0.35x).
#  2. A 512 MiB file in the page cache hashed with calcSHA through a pread host file object
#     (bench_calcsha --kernel), each round paired in the same process with the bare
#     compression over the same bytes in memory (goal: calcSHA >= 0.92x the kernel), and the
#     bench process's peak RSS growth over its baseline (goal: < 16 MiB).
#  3. The same file with calcSHA in a fresh process and with `openssl dgst -sha1`, in paired
#     rounds (goal: median ratio >= 1.15x).
#
#   bench/bench-hash.sh [ROUNDS]      BUILD_DIR (default build) must hold a built tree.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
rounds=${1:-5}
micro=$build_dir/bench/bench_sha1
bench=$build_dir/bench/bench_calcsha
for exe in "$micro" "$bench"; do
  [ -x "$exe" ] || { echo "missing $exe: build the tree first (scripts/build.sh)" >&2; exit 1; }
done

echo "== SHA-1 engine on 512 KiB blocks"
"$micro" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
rates = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median" and "bytes_per_second" in b:
        rates[b["run_name"]] = b["bytes_per_second"]
ref = rates.get("opensslEvpSha1Block")
for name, rate in sorted(rates.items()):
    print(f"{name:28s} {rate / 1e9:6.3f} GB/s  {rate / ref:5.3f}x openssl" if ref else name)
'

file=$(mktemp /tmp/xp-bench-hash.XXXXXX)
trap 'rm -f "$file"' EXIT
file_mib=512
head -c $((file_mib * 1048576)) /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache
expected=$(openssl dgst -sha1 -r "$file" | cut -d' ' -f1)

echo "== $file_mib MiB file from the page cache: calcSHA vs the bare kernel, $rounds paired rounds"
out=$("$bench" "$file" "$rounds" --kernel)
sed -n 's/^round=\([0-9]*\) seconds=\([0-9.]*\).* kernel_seconds=\([0-9.]*\) calcsha_vs_kernel=\([0-9.]*\).*/round \1: calcSHA \2 s, kernel \3 s, ratio \4/p' <<<"$out"
if grep -q "sha1=" <<<"$out" && grep "sha1=" <<<"$out" | grep -qv "sha1=$expected"; then
  echo "digest mismatch: calcSHA vs openssl $expected" >&2
  exit 1
fi
sed -n 's/^calcsha_vs_kernel median=\([0-9.]*\) min=\([0-9.]*\) max=\([0-9.]*\).*/ratio calcSHA \/ kernel: median \1x (\2 to \3)   goal >= 0.92x/p' <<<"$out"

now_ns() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc_times=() ossl_times=() ratios=() growth_kib=0
echo "== the same file: calcSHA process vs openssl dgst -sha1, $rounds paired rounds"
for round in $(seq 1 "$rounds"); do
  t0=$(now_ns)
  out=$("$bench" "$file" 1)
  t1=$(now_ns)
  openssl dgst -sha1 "$file" >/dev/null
  t2=$(now_ns)
  digest=$(sed -n 's/.*sha1=\([0-9a-f]*\).*/\1/p' <<<"$out")
  if [ "$digest" != "$expected" ]; then
    echo "digest mismatch: calcSHA $digest, openssl $expected" >&2
    exit 1
  fi
  growth=$(sed -n 's/.*growth_kib=\([0-9]*\).*/\1/p' <<<"$out")
  [ "$growth" -gt "$growth_kib" ] && growth_kib=$growth
  calc_times+=("$(awk -v n=$((t1 - t0)) 'BEGIN { print n / 1e9 }')")
  ossl_times+=("$(awk -v n=$((t2 - t1)) 'BEGIN { print n / 1e9 }')")
  ratios+=("$(awk -v c=$((t1 - t0)) -v o=$((t2 - t1)) 'BEGIN { print o / c }')")
  printf "round %d: calcSHA process %.3f s, openssl dgst %.3f s, ratio %.3f\n" \
    "$round" "${calc_times[-1]}" "${ossl_times[-1]}" "${ratios[-1]}"
done
c=$(printf '%s\n' "${calc_times[@]}" | median)
o=$(printf '%s\n' "${ossl_times[@]}" | median)
r=$(printf '%s\n' "${ratios[@]}" | median)
awk -v c="$c" -v o="$o" -v r="$r" -v mib="$file_mib" 'BEGIN {
  printf "calcSHA:      %.0f MiB/s (process, median)\n", mib / c
  printf "openssl dgst: %.0f MiB/s (median)\n", mib / o
  printf "ratio calcSHA / openssl dgst: median of pairs %.3fx   goal >= 1.15x\n", r }'
echo "bench_calcsha peak RSS growth over baseline: $((growth_kib / 1024)) MiB ($growth_kib KiB)   goal < 16 MiB"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "$bench" "$file" 1 2>&1 >/dev/null | sed -n 's/^\s*Maximum resident set size/bench_calcsha maximum resident set size/p'
fi
