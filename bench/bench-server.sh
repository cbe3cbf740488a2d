# Sourced by the bench scripts: a scratch directory and a reference server per round.
#   bench_server_setup           makes $work (removed at exit with the server), $store_root
#                                (memory-backed when the machine has it, so the server's disk
#                                is not what is measured) and the upload-key secret
#   start_server [ROOT] [ARGS]   a fresh server with its store under ROOT (default
#                                $store_root) and ARGS added; sets $port, $report_port, $ca.
#                                $server_prefix (an array, default empty) runs it under a
#                                wrapper, as `ip netns exec NAME` does
#   stop_server
#   drop_server                  stop_server, then removes that server's store: a round's
#                                1 GiB left in memory-backed storage would push the next
#                                rounds' source file out of the page cache
#   bench_require EXE...         stops the script unless every EXE is built and curl is there
# Needs $server_bin.
server_pid=""
server_prefix=()
bench_require() {
  local exe
  for exe in "$@"; do
    [ -x "$exe" ] || { echo "missing $exe: build the tree first (scripts/build.sh)" >&2; exit 1; }
  done
  command -v curl >/dev/null || { echo "curl is needed (scripts/deps.sh installs it)" >&2; exit 1; }
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
drop_server() {
  stop_server
  [ -z "${server_data:-}" ] || rm -rf "$server_data"
  server_data=""
}
bench_server_cleanup() {
  stop_server
  rm -rf "$work"
  [ "$store_root" = "$work" ] || rm -rf "$store_root"
}
bench_server_setup() {
  work=$(mktemp -d)
  store_root=$work
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then store_root=$(mktemp -d -p /dev/shm); fi
  trap bench_server_cleanup EXIT
  echo "bench-$RANDOM-$RANDOM-$RANDOM" >"$work/secret"
}
start_server() {
  local data root=${1:-$store_root}
  shift || true
  data=$(mktemp -d -p "$root")
  "${server_prefix[@]}" "$server_bin" --data-dir "$data" --secret-file "$work/secret" "$@" \
    >"$data/server.out" 2>"$data/server.err" &
  server_pid=$!
  server_data=$data
  for _ in $(seq 200); do grep -q https-port= "$data/server.out" && break; sleep 0.05; done
  port=$(sed -n 's/.*https-port=\([0-9]*\).*/\1/p' "$data/server.out")
  report_port=$(sed -n 's/.*report-port=\([0-9-]*\).*/\1/p' "$data/server.out")
  ca=$(sed -n 's/.* ca=\([^ ]*\).*/\1/p' "$data/server.out")
  [ -n "$port" ] || { echo "the reference server did not start: $(cat "$data/server.err")" >&2; exit 1; }
}
