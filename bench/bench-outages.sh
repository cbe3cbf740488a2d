#!/usr/bin/env bash
# What a laptop's network does to an upload: the tool (`xpupload put`) uploads a SIZE_MIB file
# to the reference server through a link with 20 ms of round trip, and when a third of the
# file's packets have been answered one of these happens:
#   loss-5s, loss-30s, loss-120s  every packet dropped both ways for so long (no reset)
#   reset-30s                     every packet to the server answered with a TCP reset
#   forget-30s                    30 s of loss, during which the server forgets its connections
#                                 (ss -K: a restarted middlebox, a server that dropped them)
#   sigstop-60s                   the tool stopped (SIGSTOP) for 60 s, as a sleeping laptop
#   new-address                   the client's address changes (old one removed)
#   address-gone-45s, -90s        the client's address removed for so long, then put back (a
#                                 Wi-Fi gone: no route to the server meanwhile)
#   link-down-90s                 the client's link down for 90 s (a cable out), addresses kept
#   address-flap-60s              for 60 s the address is gone 2 s in every 5 (a weak Wi-Fi)
#   server-restart                the server is stopped and started again on the same port
# For each: whether the tool finished and the server's copy matches the source, the time from
# the link's return (the address change, the server's restart) to the next data packet the
# server answers, the data packets the server received beyond the file's own (each up to
# 512 KiB), and the tries the tool reports.
#
# Network namespaces, a wirefilter link and nftables as bench/bench-netem.sh does; only
# 10.77.0.1/10.77.0.3 (client) and 10.77.0.2 (server) inside the namespaces made here are
# used, and everything is removed at exit. Needs root. Not part of the test command.
#   bench/bench-outages.sh [SIZE_MIB] [CASE...]   (default 256, every case)
# BUILD_DIR (default build) holds the tool and the server; LABEL names the result files
# BUILD_DIR/bench-results/outages-LABEL.{tsv,md}; TOOL_ARGS are added to the tool's; with
# KEEP_DIR set, each case's server log and tool output are kept in KEEP_DIR/CASE/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
label=${LABEL:-run}
size_mib=${1:-256}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(loss-5s loss-30s loss-120s reset-30s forget-30s sigstop-60s
                                 new-address server-restart address-gone-45s address-gone-90s
                                 link-down-90s address-flap-60s)
tool=$build_dir/bin/xpupload
server_bin=$build_dir/server/xpupload-server
[ "$(id -u)" -eq 0 ] || { echo "bench-outages.sh needs root: it creates network namespaces" >&2; exit 1; }
. bench/bench-server.sh
bench_require "$tool" "$server_bin"
bash scripts/deps.sh vde-switch vde-wirefilter nftables iproute2

bench_server_setup
out_dir=$build_dir/bench-results
mkdir -p "$out_dir"
tag=xpob$$
ns_client=$tag-c ns_server=$tag-s ns_link=$tag-l
client_ip=10.77.0.1 moved_ip=10.77.0.3 server_ip=10.77.0.2
link_dir=$work/link
uin=10001
. bench/bench-link.sh

tool_pid=""
stamp_pid=""
stop_tool() {
  if [ -n "$tool_pid" ]; then
    kill -CONT "$tool_pid" 2>/dev/null || true
    kill "$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
    tool_pid=""
  fi
}
stop_outage_server() {
  stop_server
  if [ -n "$stamp_pid" ]; then wait "$stamp_pid" 2>/dev/null || true; stamp_pid=""; fi
}
teardown() {
  stop_tool
  stop_outage_server
  link_teardown
  bench_server_cleanup
}
trap teardown EXIT

in_client() { ip netns exec "$ns_client" "$@"; }
in_server() { ip netns exec "$ns_server" "$@"; }
now() { date +%s.%N; }

# The server with one stamped line (wall-clock seconds first) per answered request in
# $data/server.log; $1 the data directory (kept across a restart), $2 the port (0: any).
start_outage_server() {
  local data=$1 want=$2
  rm -f "$data/err.fifo" "$data/server.out"
  mkfifo "$data/err.fifo"
  python3 -u -c 'import sys, time
for line in sys.stdin:
    sys.stdout.write("%.3f %s" % (time.time(), line))' <"$data/err.fifo" >>"$data/server.log" &
  stamp_pid=$!
  # Started straight from here (no function or subshell between), so that $! is the server:
  # `ip netns exec` becomes the program it runs.
  ip netns exec "$ns_server" "$server_bin" --data-dir "$data" --secret-file "$work/secret" \
    --bind "$server_ip" \
    --port "$want" --report-port -1 --cert "$work/tls/server.pem" --key "$work/tls/server.key" \
    --max-channels 3 --max-body 600000 --verbose >"$data/server.out" 2>"$data/err.fifo" &
  server_pid=$!
  for _ in $(seq 200); do grep -q https-port= "$data/server.out" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n 's/.*https-port=\([0-9]*\).*/\1/p' "$data/server.out")
  [ -n "$port" ] || { echo "the reference server did not start" >&2; exit 1; }
}
answered_data() { grep -c ' 247161 .* retcode=0$' "$1/server.log" || true; }

# nftables in the server's namespace: drop everything, or answer every TCP packet with a
# reset (the resets themselves, made locally, must pass the output chain).
block() {
  local verdict=drop out=drop
  if [ "$1" = reset ]; then
    verdict="meta l4proto tcp reject with tcp reset"
    out="tcp flags & rst == rst accept; drop"
  fi
  in_server nft -f - <<NFT
table inet xpoutage {
  chain in { type filter hook input priority 0; $verdict; }
  chain out { type filter hook output priority 0; $out; }
}
NFT
}
unblock() { in_server nft delete table inet xpoutage 2>/dev/null || true; }

echo "== making the link (20 ms round trip) and a $size_mib MiB file" >&2
make_identity
make_link
set_link 10 0
file=$work/upload.bin
head -c $((size_mib * 1048576)) /dev/urandom >"$file"
digest=$(sha1sum "$file" | cut -d' ' -f1)
key=$("$server_bin" --secret-file "$work/secret" --print-key "$uin:$digest")
blocks=$(((size_mib * 1048576 + 524287) / 524288))
server_mac=$(ip -n "$ns_server" -o link show "${tag}s" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
client_mac=$(ip -n "$ns_client" -o link show "${tag}c" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
ip -n "$ns_server" neigh replace "$moved_ip" lladdr "$client_mac" dev "${tag}s" nud permanent

tsv=$out_dir/outages-$label.tsv
printf 'case\tcompleted\tverified\trecovery_s\textra_packets\textra_mib\ttries\ttotal_s\n' >"$tsv"
for name in "${cases[@]}"; do
  echo "== $name" >&2
  data=$(mktemp -d -p "$store_root")
  start_outage_server "$data" 0
  ip netns exec "$ns_client" "$tool" put --server "$server_ip:$port" --ca "$netem_ca" \
    --key "$key" --uin "$uin" \
    --json ${TOOL_ARGS:-} "$file" >"$data/tool.json" 2>"$data/tool.err" &
  tool_pid=$!  # the tool itself, for SIGSTOP
  started=$(now)
  until [ "$(answered_data "$data")" -ge $((blocks / 3)) ]; do
    kill -0 "$tool_pid" 2>/dev/null || break
    sleep 0.05
  done
  began=$(now)
  secs=${name##*-}
  secs=${secs%s}
  case $name in
    loss-*) block drop; sleep "$secs"; unblock ;;
    reset-*) block reset; sleep "$secs"; unblock ;;
    forget-*)
      block drop; sleep 10
      killed=$(in_server ss -K -t -n -H state established | wc -l)
      echo "ss -K closed $killed of the server's connections" >&2
      sleep $((secs - 10)); unblock ;;
    sigstop-*) kill -STOP "$tool_pid"; sleep "$secs"; kill -CONT "$tool_pid" ;;
    new-address)
      # Without promotion, removing the first address of a subnet removes the others too.
      in_client sysctl -q -w "net.ipv4.conf.${tag}c.promote_secondaries=1"
      ip -n "$ns_client" addr add "$moved_ip/24" dev "${tag}c"
      ip -n "$ns_client" addr del "$client_ip/24" dev "${tag}c" ;;
    server-restart)
      stop_outage_server
      start_outage_server "$data" "$port" ;;
    address-gone-*)
      ip -n "$ns_client" addr del "$client_ip/24" dev "${tag}c"; sleep "$secs"
      ip -n "$ns_client" addr add "$client_ip/24" dev "${tag}c" ;;
    link-down-*)
      ip -n "$ns_client" link set "${tag}c" down; sleep "$secs"
      ip -n "$ns_client" link set "${tag}c" up
      # An interface taken down loses its neighbour entries, the fixed one for the server too.
      ip -n "$ns_client" neigh replace "$server_ip" lladdr "$server_mac" dev "${tag}c" nud permanent ;;
    address-flap-*)
      for _ in $(seq $((secs / 5))); do
        ip -n "$ns_client" addr del "$client_ip/24" dev "${tag}c"; sleep 2
        ip -n "$ns_client" addr add "$client_ip/24" dev "${tag}c"; sleep 3
      done ;;
  esac
  returned=$(now)
  # Bounded: the tool's own limits end it long before this.
  for _ in $(seq 9000); do kill -0 "$tool_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$tool_pid" 2>/dev/null; then echo "the tool did not end in 15 minutes" >&2; fi
  rc=0
  kill -0 "$tool_pid" 2>/dev/null && kill "$tool_pid"
  wait "$tool_pid" || rc=$?
  tool_pid=""
  finished=$(now)
  stored=$(sha1sum "$data/store/$digest" 2>/dev/null | cut -d' ' -f1 || true)
  python3 - "$name" "$rc" "$([ "$stored" = "$digest" ] && echo yes || echo no)" "$returned" \
      "$data/server.log" "$blocks" "$data/tool.json" "$started" "$finished" "$began" \
      >>"$tsv" <<'PY'
import json, sys
name, rc, verified, returned, log, blocks, tool, started, finished, began = sys.argv[1:]
returned, blocks, began = float(returned), int(blocks), float(began)
data = [float(l.split()[0]) for l in open(log) if " 247161 " in l and l.rstrip().endswith("retcode=0")]
# Data flows again with the first answer after the link's return. An address change leaves
# the link up and the packets already on their way are still answered: there it is the
# answer that ends the first pause of more than 2 s after the change.
after = [t for t in data if t >= returned]
resumed = after[0] if after else None
since = [t for t in data if t >= began]
if name == "new-address":
    for previous, t in zip(since, since[1:]):
        if t - previous > 2:
            resumed = t
            break
recovery = "%.1f" % (resumed - returned) if resumed is not None else "-"
extra = len(data) - blocks
tries = "-"
for line in open(tool):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    if event.get("event") == "result" and "tries" in event:
        tries = str(event["tries"])
# Sent again: only meaningful for a file the server completed.
again = ("%d" % extra, "%.1f" % (extra * 0.5)) if verified == "yes" else ("-", "-")
print("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.1f" % (name, "yes" if rc == "0" else "no (exit %s)" % rc,
      verified, recovery, again[0], again[1], tries, float(finished) - float(started)))
PY
  tail -1 "$tsv" >&2
  grep '"event":"result"' "$data/tool.json" >&2 || tail -3 "$data/tool.err" >&2 || true
  stop_outage_server
  if [ "$name" = new-address ]; then
    ip -n "$ns_client" addr add "$client_ip/24" dev "${tag}c"
    ip -n "$ns_client" addr del "$moved_ip/24" dev "${tag}c"
  fi
  if [ -n "${KEEP_DIR:-}" ]; then
    mkdir -p "$KEEP_DIR/$name"
    cp "$data/server.log" "$data/tool.json" "$data/tool.err" "$KEEP_DIR/$name/"
  fi
  rm -rf "$data"
done

md=$out_dir/outages-$label.md
python3 - "$tsv" >"$md" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])][1:]
print("| Case | finished | verified | link back to data flowing (s) | packets sent again "
      "| MiB sent again | tries | whole upload (s) |")
print("|---|---|---|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
PY
cat "$md"
