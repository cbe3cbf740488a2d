# Sourced by the bench scripts that run the reference server and the client in network
# namespaces of their own, joined through a delaying link (this kernel has no netem).
#   make_link                 the three namespaces (client, server, link) and the bridges
#   set_link DELAY_MS BAND    one-way delay and bytes/s (0 = none) of both directions
#   make_identity             a CA for the run and a certificate for $server_ip; sets $netem_ca
#   link_teardown             ends the filter and the switch, removes the namespaces
# Needs $tag, $ns_client, $ns_server, $ns_link, $client_ip, $server_ip, $link_dir and $work.
wf_group=""

stop_filter() {
  if [ -n "$wf_group" ]; then
    kill -- "-$wf_group" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 -- "-$wf_group" 2>/dev/null || break; sleep 0.1; done
    wf_group=""
  fi
}
link_teardown() {
  stop_filter
  if [ -f "$link_dir/switch.pid" ]; then
    kill "$(cat "$link_dir/switch.pid")" 2>/dev/null || true
  fi
  for ns in "$ns_client" "$ns_server" "$ns_link"; do ip netns del "$ns" 2>/dev/null || true; done
}

in_link() { ip netns exec "$ns_link" "$@"; }
wait_for_link() {  # waits until device $1 exists in the link namespace
  for _ in $(seq 100); do in_link ip link show "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "device $1 did not appear" >&2
  return 1
}

make_link() {
  ip netns add "$ns_client"
  ip netns add "$ns_server"
  ip netns add "$ns_link"
  for ns in "$ns_client" "$ns_server" "$ns_link"; do ip -n "$ns" link set lo up; done
  ip link add "${tag}c" netns "$ns_client" type veth peer name "${tag}lc" netns "$ns_link"
  ip link add "${tag}s" netns "$ns_server" type veth peer name "${tag}ls" netns "$ns_link"
  ip -n "$ns_client" addr add "$client_ip/24" dev "${tag}c"
  ip -n "$ns_server" addr add "$server_ip/24" dev "${tag}s"
  ip -n "$ns_client" link set "${tag}c" up
  ip -n "$ns_server" link set "${tag}s" up
  # Static neighbours: an ARP exchange through the filter could be lost and stall the first
  # connection for a retransmission time.
  local client_mac server_mac
  client_mac=$(ip -n "$ns_client" -o link show "${tag}c" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
  server_mac=$(ip -n "$ns_server" -o link show "${tag}s" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
  ip -n "$ns_client" neigh replace "$server_ip" lladdr "$server_mac" dev "${tag}c" nud permanent
  ip -n "$ns_server" neigh replace "$client_ip" lladdr "$client_mac" dev "${tag}s" nud permanent
  for side in c s; do
    in_link ip link add "br$side" type bridge
    in_link ip link set "${tag}l$side" master "br$side" up
    in_link ip link set "br$side" up
  done
  mkdir -p "$link_dir"
  in_link vde_switch --daemon --hub --tap "${tag}A" --sock "$link_dir/switch" \
    --pidfile "$link_dir/switch.pid" </dev/null >"$link_dir/switch.log" 2>&1
  wait_for_link "${tag}A"
  in_link ip link set "${tag}A" master brc up
}

# Delay (one way, ms) and bandwidth (bytes/s, 0 = none) of both directions; restarts the
# filter, whose tap comes back with it.
set_link() {
  local delay=$1 band=$2 args
  stop_filter
  args=(-v "$link_dir/switch:tap://${tag}B" -d "$delay")
  [ "$band" != 0 ] && args+=(-b "$band")
  # wirefilter reads its standard input; the sleep keeps it open. setsid puts the pipeline
  # in a process group of its own, which stop_filter ends.
  in_link setsid -f sh -c 'echo $$ >"$0"; sleep infinity | exec wirefilter "$@"' \
    "$link_dir/filter.pgid" "${args[@]}" </dev/null >"$link_dir/filter.log" 2>&1
  for _ in $(seq 100); do [ -s "$link_dir/filter.pgid" ] && break; sleep 0.05; done
  wf_group=$(cat "$link_dir/filter.pgid")
  rm -f "$link_dir/filter.pgid"
  wait_for_link "${tag}B"
  in_link ip link set "${tag}B" master brs up
}

# A certificate for the server's address, from a CA made for this run.
make_identity() {
  local d=$work/tls
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 \
    -subj "/CN=xpupload netem CA" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$d/server.key" -out "$d/server.csr" \
    -subj "/CN=$server_ip" 2>/dev/null
  printf 'subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n' "$server_ip" >"$d/ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -out "$d/server.pem" -days 2 -extfile "$d/ext" 2>/dev/null
  netem_ca=$d/ca.pem
}
