#!/usr/bin/env bash
# Uploads over an emulated network link: the reference server and the client each in a
# network namespace of their own, joined through a delaying link, at round-trip times of 2,
# 20 and 80 ms, one row capped at 100 Mbit/s and one row with 1% packet loss each way.
# Each row: the library uploading a SIZE_MIB file (bench_upload file; hashing before the
# clock; the server's stored copy checked against the source's SHA-1) and curl posting the
# same file in one request to the server's /sink, against the protocol's bound
#   min(link rate, channels x 512 KiB / RTT)
# (every channel waits for each packet's answer; the server grants 3 channels, the library's
# connection cap), and against the same bound counting each packet's own send time,
#   min(link rate, channels x 512 KiB / (RTT + 512 KiB / link rate)).
# RTT is the measured TCP connect time over the idle link; the link rate of
# the uncapped rows is the most that one or 3 parallel curl posts get through it with no
# delay, or the row's own curl post where that got more (the forwarding of vde_switch and
# wirefilter, in user space, is the limit, and it follows the machine's load).
#
# The link: a third namespace holds two bridges, one towards each host, and two tap devices
# joined by vde_switch (tap A) and wirefilter (switch to tap B), which delays both
# directions (this kernel has no netem); nftables drops packets for the loss row. Only
# addresses inside the namespaces made here are used (10.77.0.1 client, 10.77.0.2 server);
# everything is removed at exit. Needs root. Not part of the test command.
#   bench/bench-netem.sh [SIZE_MIB]   (default 256; BUILD_DIR default build)
#   XP_NETEM_ROWS=lossy bench/bench-netem.sh 16   the rows of 20 ms with 0, 1 and 10 % loss
# Writes BUILD_DIR/bench-results/{netem.tsv,netem.md,netem-throughput.png}.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
size_mib=${1:-256}
bench=$build_dir/bench/bench_upload
server_bin=$build_dir/server/xpupload-server
[ "$(id -u)" -eq 0 ] || { echo "bench-netem.sh needs root: it creates network namespaces" >&2; exit 1; }
for exe in "$bench" "$server_bin"; do
  [ -x "$exe" ] || { echo "missing $exe: build the tree first (scripts/build.sh)" >&2; exit 1; }
done
bash scripts/deps.sh vde-switch vde-wirefilter nftables gnuplot-nox iproute2

. bench/bench-server.sh
bench_server_setup
out_dir=$build_dir/bench-results
mkdir -p "$out_dir"
tag=xpnb$$
ns_client=$tag-c ns_server=$tag-s ns_link=$tag-l
client_ip=10.77.0.1 server_ip=10.77.0.2
link_dir=$work/link
channels=3
. bench/bench-link.sh

teardown() {
  stop_server
  link_teardown
  bench_server_cleanup
}
trap teardown EXIT

# 1% of the server's incoming and outgoing packets dropped (0 removes the rule).
set_loss() {
  ip netns exec "$ns_server" nft delete table inet xpnbloss 2>/dev/null || true
  [ "$1" = 0 ] && return 0
  ip netns exec "$ns_server" nft -f - <<NFT
table inet xpnbloss {
  chain in { type filter hook input priority 0; numgen random mod 100 < $1 drop; }
  chain out { type filter hook output priority 0; numgen random mod 100 < $1 drop; }
}
NFT
}

serve() {
  server_prefix=(ip netns exec "$ns_server")
  start_server "" --bind "$server_ip" --report-port 0 --cert "$work/tls/server.pem" \
    --key "$work/tls/server.key" --max-channels "$channels" \
    --max-body $(((size_mib + 1) * 1048576))
  ca=$netem_ca
}
in_client() { ip netns exec "$ns_client" "$@"; }
sink_url() { echo "https://$server_ip:$port/sink"; }

# Median TCP connect time over the idle link, in ms. The first connection over a freshly
# set link has been seen to wait a SYN retransmission (1 s); these connects, made before
# each upload, keep that out of the figures.
measure_rtt() {
  local samples=()
  for _ in 1 2 3 4 5; do
    samples+=("$(in_client curl -s -o /dev/null --max-time 10 --cacert "$ca" \
                 -w '%{time_connect}' "https://$server_ip:$port/" || true)")
  done
  python3 -c 'import statistics, sys; print("%.2f" % (1000 * statistics.median(float(x) for x in sys.argv[1:])))' "${samples[@]}"
}

# MiB/s of one curl POST of $1 to /sink.
curl_post() {
  in_client curl -sS --fail --max-time 600 --cacert "$ca" -o /dev/null -X POST -H 'Expect:' \
    -w '%{speed_upload}' -T "$1" "$(sink_url)" | python3 -c 'import sys; print("%.1f" % (float(sys.stdin.read()) / 1048576))'
}

# MiB/s of the library uploading $1; fails unless the server stored exactly its bytes.
library_upload() {
  local line digest stored
  line=$(in_client "$bench" file --host "$server_ip:$port" --report-host "$server_ip:$report_port" \
           --ca "$ca" --secret-file "$work/secret" --path "$1") || {
    echo "library upload failed: $line" >&2; return 1; }
  echo "$line" >&2
  digest=$(sha1sum "$1" | cut -d' ' -f1)
  stored=$(sha1sum "$server_data/store/$digest" 2>/dev/null | cut -d' ' -f1 || true)
  [ "$stored" = "$digest" ] || { echo "the server's copy does not match the source" >&2; return 1; }
  sed -n 's/.* mib_per_s=\([0-9.]*\) .*/\1/p' <<<"$line"
}

echo "== making the link and a $size_mib MiB file" >&2
make_identity
make_link
file=$work/upload.bin
head -c $((size_mib * 1048576)) /dev/urandom >"$file"
probe=$work/probe.bin
head -c $((64 * 1048576)) /dev/urandom >"$probe"

echo "== link rate: one and 3 parallel curl posts of 64 MiB, no delay" >&2
set_link 0 0
serve
single=$(curl_post "$probe")
start=$(date +%s%N)
pids=()
for _ in 1 2 3; do
  in_client curl -sS --fail --cacert "$ca" -o /dev/null -X POST -H 'Expect:' -T "$probe" "$(sink_url)" &
  pids+=($!)
done
wait "${pids[@]}"
end=$(date +%s%N)
stop_server
link_rate=$(python3 -c "print('%.1f' % max($single, 3 * 64 * 1e9 / ($end - $start)))")
echo "link rate $link_rate MiB/s (one post: $single MiB/s)" >&2

tsv=$out_dir/netem.tsv
printf 'row\trtt_ms\tlink_mib_s\tbound_mib_s\tsend_bound_mib_s\tlibrary_mib_s\tcurl_mib_s\tlibrary_vs_bound\tlibrary_vs_send_bound\tlibrary_vs_curl\n' >"$tsv"
# name, one-way delay ms, bandwidth bytes/s (0 none), loss percent each way
rows=("2 ms|1|0|0" "20 ms|10|0|0" "80 ms|40|0|0" "20 ms, 100 Mbit/s|10|12500000|0"
      "20 ms, 1% loss|10|0|1")
# XP_NETEM_ROWS=lossy: the lossy-link rows alone (20 ms without loss, with 1 % and 10 %).
[ "${XP_NETEM_ROWS:-}" = lossy ] && rows=("20 ms|10|0|0" "20 ms, 1% loss|10|0|1" "20 ms, 10% loss|10|0|10")
for row in "${rows[@]}"; do
  IFS='|' read -r name delay band loss <<<"$row"
  echo "== $name" >&2
  set_link "$delay" "$band"
  set_loss 0
  serve
  rtt=$(measure_rtt)
  set_loss "$loss"
  lib=$(library_upload "$file")
  stop_server
  rm -rf "$server_data"
  serve
  via_curl=$(curl_post "$file")
  stop_server
  rm -rf "$server_data"
  set_loss 0
  # A probe that happened to get less through than this row's curl post understates the
  # link; the better of the two is the link's rate.
  rate=$(python3 -c "print('%.1f' % max($link_rate, $via_curl))")
  [ "$band" != 0 ] && rate=$(python3 -c "print('%.1f' % ($band / 1048576))")
  python3 - "$name" "$rtt" "$rate" "$lib" "$via_curl" "$channels" >>"$tsv" <<'PY'
import sys
name, rtt, rate, lib, curl, channels = sys.argv[1:]
rtt, rate, lib, curl = float(rtt), float(rate), float(lib), float(curl)
bound = min(rate, int(channels) * 0.5 / (rtt / 1000))
# A packet's answer also waits for its own last byte: at best a channel sends 512 KiB per
# RTT + 512 KiB / link rate.
send_bound = min(rate, int(channels) * 0.5 / (rtt / 1000 + 0.5 / rate))
print("%s\t%.2f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.2f\t%.2f\t%.2f" % (
    name, rtt, rate, bound, send_bound, lib, curl, lib / bound, lib / send_bound, lib / curl))
PY
  tail -1 "$tsv" >&2
done

md=$out_dir/netem.md
python3 - "$tsv" "$size_mib" >"$md" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])][1:]
print("| Link | RTT (ms) | link rate | bound | bound with send time | library | curl, one POST "
      "| library / bound | library / bound with send time | library / curl |")
print("|---|---|---|---|---|---|---|---|---|---|")
for r in rows:
    print("| %s | %s | %s MiB/s | %s MiB/s | %s MiB/s | %s MiB/s | %s MiB/s | %s | %s | %s |"
          % tuple(r))
PY
cat "$md"

png=$out_dir/netem-throughput.png
awk -F'\t' 'NR > 1 {printf "\"%s\" %s %s %s\n", $1, $6, $7, $4}' "$tsv" >"$work/netem.dat"
gnuplot <<GP
set terminal pngcairo size 900,560 noenhanced
set output "$png"
set title "Upload of $size_mib MiB over an emulated link (reference server in another namespace)"
set ylabel "MiB/s"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set grid ytics
set key outside bottom center horizontal
set xtics nomirror font ",9"
set yrange [0:*]
plot "$work/netem.dat" using 2:xtic(1) title "xpupload library (verified)", \
     "" using 3 title "curl, one POST to /sink", \
     "" using 4 title "protocol bound: min(link, 3 x 512 KiB / RTT)"
GP
echo "table: $md"
echo "plot:  $png"
