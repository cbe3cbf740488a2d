#!/usr/bin/env bash
# Runs an example host (examples/) against xpupload-server started here on free ports: a file
# of a few blocks must arrive whole in the server's store, and a wrong key must fail the run
# with the server's refusal and store nothing.
# Usage: run-example.sh EXAMPLE XPUPLOAD_SERVER
set -euo pipefail
example=$(realpath "$1")
server_bin=$(realpath "$2")
. "$(dirname "$0")/../../bench/bench-server.sh"
bench_server_setup
start_server "$work"
data=$server_data

uin=30003
file=$work/example.bin
head -c $((3 * 524288 + 1234)) /dev/urandom >"$file"
digest=$(sha1sum "$file" | cut -c1-40)
key=$("$server_bin" --secret-file "$work/secret" --print-key "$uin:$digest")

run() {  # KEY: sets rc and out
  set +e
  out=$(timeout 120 "$example" "$file" "127.0.0.1:$port" "127.0.0.1:$report_port" "$ca" \
        "$uin" "$1" 2>&1)
  rc=$?
  set -e
}

run "wrong-$key"
if [ "$rc" -ne 1 ] || ! grep -q "code 40002 (server's code)" <<<"$out" || [ -e "$data/store/$digest" ]; then
  echo "run-example: a wrong key should fail with the server's code, exit $rc:"; echo "$out"; exit 1
fi
run "$key"
stored=$data/store/$digest
if [ "$rc" -ne 0 ] || [ ! -f "$stored" ] || [ "$(sha1sum "$stored" | cut -c1-40)" != "$digest" ]; then
  echo "run-example: exit $rc, stored copy $([ -f "$stored" ] && echo different || echo missing):"
  echo "$out"; exit 1
fi
grep -q "code 0 (XPUPLOAD_OK)" <<<"$out" || { echo "run-example: no success line:"; echo "$out"; exit 1; }
# The C host's bar ends at the full size before the success line.
size=$(stat -c %s "$file")
if [ "$(basename "$example")" = xpupload-example-c ] &&
   ! grep -q "100.0 %  $size of $size bytes" <<<"$out"; then
  echo "run-example: the bar never reached 100 %:"; echo "$out"; exit 1
fi
printf "%s\n" "$out" | tail -n 1
echo "run-example: $(basename "$example") uploaded $(stat -c %s "$file") bytes, stored copy verified"
