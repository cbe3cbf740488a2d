#!/usr/bin/env bash
# Hashing speed against OpenSSL.
#  1. bench_sha1: the engine's SHA-NI and portable back ends vs OpenSSL EVP on 512 KiB blocks
#     (goals: SHA-NI >= 0.95x, portable >= 0.35x).
#  2. A 1 GiB file in the page cache hashed with calcSHA through a pread host file object
#     (bench_calcsha) and with `openssl dgst -sha1`, alternating rounds (goal: >= 1.0x), with the
#     bench process's peak RSS growth over its baseline (goal: < 16 MiB).
#
#   scripts/bench-hash.sh [ROUNDS]      BUILD_DIR (default build) must hold a built tree.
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
head -c 1073741824 /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache
expected=$(openssl dgst -sha1 -r "$file" | cut -d' ' -f1)

now_ns() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc_times=() call_times=() ossl_times=() growth_kib=0
echo "== 1 GiB file from the page cache, $rounds rounds (medians below)"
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
  inner=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  growth=$(sed -n 's/.*growth_kib=\([0-9]*\).*/\1/p' <<<"$out")
  [ "$growth" -gt "$growth_kib" ] && growth_kib=$growth
  calc_times+=("$(awk -v n=$((t1 - t0)) 'BEGIN { print n / 1e9 }')")
  call_times+=("$inner")
  ossl_times+=("$(awk -v n=$((t2 - t1)) 'BEGIN { print n / 1e9 }')")
  printf "round %d: calcSHA process %.3f s (calcSHA call %.3f s), openssl dgst %.3f s\n" \
    "$round" "${calc_times[-1]}" "$inner" "${ossl_times[-1]}"
done
c=$(printf '%s\n' "${calc_times[@]}" | median)
i=$(printf '%s\n' "${call_times[@]}" | median)
o=$(printf '%s\n' "${ossl_times[@]}" | median)
awk -v c="$c" -v i="$i" -v o="$o" 'BEGIN {
  gib = 1073741824
  printf "calcSHA:      %.3f GB/s (process), %.3f GB/s (call)\n", gib / c / 1e9, gib / i / 1e9
  printf "openssl dgst: %.3f GB/s\n", gib / o / 1e9
  printf "ratio calcSHA / openssl dgst: %.3fx (process), %.3fx (call)   goal >= 1.0x\n", o / c, o / i }'
echo "bench_calcsha peak RSS growth over baseline: $((growth_kib / 1024)) MiB ($growth_kib KiB)   goal < 16 MiB"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "$bench" "$file" 1 2>&1 >/dev/null | sed -n 's/^\s*Maximum resident set size/bench_calcsha maximum resident set size/p'
fi
