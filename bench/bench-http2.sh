#!/usr/bin/env bash
# A 1 GiB upload with a 4-channel grant over HTTP/2 against the same over HTTP/1.1, in paired
# rounds. Both go through nghttpx (Debian's nghttp2-proxy) as the TLS frontend in front of the
# reference server, so the only difference is the protocol the frontend offers by ALPN: h2
# (libcurl multiplexes the fourth channel's packets onto one of its 3 connections) or
# http/1.1 only (3 connections carry 3 packets at once). Hashing is outside the clock
# (bench_upload file). The library, nghttpx and the server all run pinned to the same cores
# (CORES, default 0-5). Every run gets a fresh server (its store would make a repeat instant);
# the two runs of a round go in turn order h2 first in odd rounds, http/1.1 first in even
# ones. Prints each run, the ratio of each pair (HTTP/1.1 seconds / HTTP/2 seconds: above 1
# means HTTP/2 is faster) and their median.
#   bench/bench-http2.sh [ROUNDS]      (default 3; BUILD_DIR default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
rounds=${1:-3}
cores=${CORES:-0-5}
bench=$build_dir/bench/bench_upload
server_bin=$build_dir/server/xpupload-server
. bench/bench-server.sh
bench_require "$bench" "$server_bin"
command -v nghttpx >/dev/null || bash scripts/deps.sh nghttp2-proxy
bench_server_setup
server_ip=127.0.0.1
. bench/bench-link.sh   # make_identity
make_identity
server_prefix=(taskset -c "$cores")
server_args=(--report-port -1 --channels 4 --max-channels 4
             --cert "$work/tls/server.pem" --key "$work/tls/server.key")
echo "== making a 1 GiB random file" >&2
head -c $((1024 * 1048576)) /dev/urandom >"$work/1g.bin"

proxy_pid=""
stop_proxy() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; proxy_pid=""; fi
}
trap 'stop_proxy; bench_server_cleanup' EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# One upload through a frontend offering $1 (h2 or http/1.1); prints its seconds.
run_one() {
  local alpn=$1 fport line
  start_server "" "${server_args[@]}"
  fport=$(free_port)
  taskset -c "$cores" nghttpx --conf=/dev/null --frontend="127.0.0.1,$fport" \
    --backend="127.0.0.1,$port;;tls" --insecure --workers=1 --no-ocsp --npn-list="$alpn" \
    --log-level=ERROR --errorlog-file=/dev/null "$work/tls/server.key" "$work/tls/server.pem" &
  proxy_pid=$!
  for _ in $(seq 200); do
    python3 -c "import socket, sys; socket.create_connection(('127.0.0.1', $fport), 1)" 2>/dev/null && break
    sleep 0.05
  done
  line=$(taskset -c "$cores" "$bench" file --host "127.0.0.1:$fport" --ca "$netem_ca" \
           --secret-file "$work/secret" --path "$work/1g.bin")
  echo "$alpn: $line" >&2
  stop_proxy
  drop_server
  sed -n 's/.* seconds=\([0-9.]*\) .*/\1/p' <<<"$line"
}

ratios=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then h2=$(run_one h2); h1=$(run_one http/1.1)
  else h1=$(run_one http/1.1); h2=$(run_one h2); fi
  ratio=$(python3 -c "print('%.3f' % ($h1 / $h2))")
  ratios+=("$ratio")
  printf 'round %d: HTTP/2 %.3f s (%.1f MiB/s), HTTP/1.1 %.3f s (%.1f MiB/s), ratio HTTP/1.1 / HTTP/2 %s\n' \
    "$r" "$h2" "$(python3 -c "print(1024 / $h2)")" "$h1" "$(python3 -c "print(1024 / $h1)")" "$ratio"
done
python3 -c "import statistics, sys; r = [float(x) for x in sys.argv[1:]]; \
print('ratio HTTP/1.1 seconds / HTTP/2 seconds: median %.3f (%.3f to %.3f) over %d pairs, cores $cores' % (statistics.median(r), min(r), max(r), len(r)))" "${ratios[@]}"
