#!/usr/bin/env bash
# End to end on Windows: xpupload.exe under wine uploads to the Linux reference server
# (xpupload-server, started here on free ports) at https://localhost:PORT, verifying it
# against the server's CA with Schannel. Each upload must end verified: the server's store
# holds a file with the source's SHA-1 and size. Then one upload through tinyproxy with
# credentials, one with a key the server refuses, one by the C example host (the C interface
# alone), one against a CA that did not sign the server's certificate, which must fail closed
# (nothing stored), an upload with no --ca (whose outcome under wine is wine's Schannel's: see
# below), and Ctrl-C during an upload.
# An empty file is refused before any upload starts, as on Linux, and checked as such.
#
# With MSVC_HOST_DIR (made by check-package.sh), the C example built as an MSVC host uploads too.
# Usage: e2e-upload.sh WINDOWS_BUILD_DIR XPUPLOAD_SERVER [MSVC_HOST_DIR]
# (localhost, not 127.0.0.1: Schannel, and wine's version of it, matches only names against
# the certificate. The server gets a P-256 certificate for localhost made here, like the one
# it would generate, but checked to be one that wine's crypt32 verifies correctly.)
set -euo pipefail
win_build=$(realpath "$1")
server_bin=$(realpath "$2")
msvc_host_dir=${3:+$(realpath "$3")}
wine_run=$win_build/wine-run
exe=$win_build/bin/xpupload.exe
for f in "$wine_run" "$exe" "$server_bin"; do
  [ -e "$f" ] || { echo "e2e-upload: missing $f"; exit 1; }
done
command -v tinyproxy >/dev/null || { echo "e2e-upload: tinyproxy is missing (scripts/deps.sh)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xpwin-e2e.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; shift; for line in "$@"; do echo "     $line"; done; failures=$((failures + 1)); }

# The Windows name of a Linux path (wine maps / to drive Z:).
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# True when both integers of the certificate's ECDSA signature are 32 bytes long. wine's
# crypt32 rejects a P-256 signature whose r or s is shorter (about 1 certificate in 128;
# Windows itself accepts them), so the tests keep to certificates it reads correctly.
full_length_signature() {
  python3 - "$1" <<'PY'
import base64, sys
der = base64.b64decode("".join(l for l in open(sys.argv[1]) if not l.startswith("-----")))
def item(buf, at):  # start and end of the content of the DER item at `at`
    length, at = buf[at + 1], at + 2
    if length & 0x80:
        n = length & 0x7f
        length, at = int.from_bytes(buf[at:at + n], "big"), at + n
    return at, at + length
cert, _ = item(der, 0)
_, tbs_end = item(der, cert)             # tbsCertificate
_, alg_end = item(der, tbs_end)          # signatureAlgorithm
sig, _ = item(der, alg_end)              # signatureValue, a BIT STRING
seq, _ = item(der, sig + 1)              # past its unused-bits byte: SEQUENCE { r, s }
r_start, r_end = item(der, seq)
s_start, s_end = item(der, r_end)
ok = all(len(der[a:b].lstrip(b"\0")) == 32 for a, b in ((r_start, r_end), (s_start, s_end)))
sys.exit(0 if ok else 1)
PY
}

# A P-256 CA and a server certificate for localhost and 127.0.0.1 signed by it, like the
# reference server's own, made until wine can verify both signatures.
make_server_identity() {
  local dir=$work/identity
  mkdir -p "$dir"
  for _ in $(seq 1 50); do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj "/O=xpupload e2e/CN=xpupload e2e CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
      -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
      -keyout "$dir/server.key" -out "$dir/server.csr" >/dev/null 2>&1
    printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" >/dev/null 2>&1
    if full_length_signature "$dir/ca.pem" && full_length_signature "$dir/server.pem"; then
      identity=$dir
      return 0
    fi
  done
  echo "e2e-upload: could not make a server certificate"; exit 1
}

# Starts xpupload-server with a data directory of its own and the test's certificate; sets
# port, report_port, ca, data.
start_server() {
  data=$work/server-$1
  shift
  mkdir -p "$data"
  "$server_bin" --data-dir "$data" --cert "$identity/server.pem" --key "$identity/server.key" \
    "$@" >"$data/stdout" 2>"$data/stderr" &
  pids+=($!)
  local line=""
  for _ in $(seq 1 200); do
    line=$(head -n1 "$data/stdout" 2>/dev/null || true)
    [[ $line == https-port=* ]] && break
    sleep 0.1
  done
  [[ $line == https-port=* ]] || { echo "e2e-upload: the server did not start"; cat "$data/stderr"; exit 1; }
  port=$(sed -E 's/.*https-port=([0-9]+).*/\1/' <<<"$line")
  report_port=$(sed -E 's/.*report-port=([0-9]+).*/\1/' <<<"$line")
  ca=$identity/ca.pem
}

uin=20001
key_for() { "$server_bin" --data-dir "$data" --print-key "$uin:$(sha1sum "$1" | cut -c1-40)"; }

# Runs xpupload.exe put for one file; sets rc and out (stdout and stderr together).
put() {
  local file=$1
  shift
  set +e
  out=$("$wine_run" "$exe" put --server "localhost:$port" --report-host "localhost:$report_port" \
        --uin "$uin" --english --stall-timeout 60 "$@" "$(winpath "$file")" 2>&1)
  rc=$?
  set -e
}

# The server's stored copy of the file: present, same size, same SHA-1.
stored_ok() {
  local digest stored
  digest=$(sha1sum "$1" | cut -c1-40)
  stored=$data/store/$digest
  [ -f "$stored" ] && [ "$(stat -c %s "$stored")" = "$(stat -c %s "$1")" ] &&
    [ "$(sha1sum "$stored" | cut -c1-40)" = "$digest" ]
}
stored_any() { [ -n "$(ls -A "$data/store" 2>/dev/null)" ]; }

make_server_identity
start_server main
echo "== uploads to https://localhost:$port"
files=()
for size in 0 1 524287 524288 524289 5242880; do
  f=$work/file-$size.bin
  head -c "$size" /dev/urandom >"$f"
  files+=("$f")
done
# Non-ASCII characters (Latin, CJK) and a space: the name travels as UTF-16 from the command
# line to CreateFileW, and the tool prints it back as UTF-8.
f="$work/données été 上传.bin"
head -c 700000 /dev/urandom >"$f"
files+=("$f")

# The same CA file in a folder with a non-ASCII name: libcurl (built with Unicode file names)
# must open the path the library hands it in UTF-8.
unicode_ca_dir="$work/证书 ca"
mkdir -p "$unicode_ca_dir" && cp "$ca" "$unicode_ca_dir/ca.pem"
for f in "${files[@]}"; do
  name=$(basename "$f")
  label="$name ($(stat -c %s "$f") bytes)"
  ca_used=$ca
  [[ $name == *" "* ]] && ca_used=$unicode_ca_dir/ca.pem && label="$label, CA under a non-ASCII path"
  put "$f" --ca "$(winpath "$ca_used")" --key "$(key_for "$f")"
  if [ ! -s "$f" ]; then
    # The service takes no empty files (the library would end the task with 10006); the tool
    # says so before it starts one.
    if [ "$rc" -eq 1 ] && grep -q "empty file" <<<"$out" && ! stored_ok "$f"; then
      pass "$label: refused as an empty file, nothing sent"
    else
      fail "$label: exit $rc, expected the empty-file refusal" "$out"
    fi
  elif [ "$rc" -eq 0 ] && stored_ok "$f" && grep -qF "$name: uploaded" <<<"$out"; then
    pass "$label: uploaded and verified"
  else
    fail "$label: exit $rc, stored copy $(stored_ok "$f" && echo matches || echo 'missing or different')" "$out"
  fi
done

echo "== through tinyproxy with credentials"
proxy_dir=$work/proxy
mkdir -p "$proxy_dir"
proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  echo "Port $proxy_port"
  echo "Listen 127.0.0.1"
  echo "Timeout 60"
  echo "Allow 127.0.0.1"
  echo "LogLevel Info"
  echo "LogFile \"$proxy_dir/tinyproxy.log\""
  echo "BasicAuth xpuser proxy-secret"
  [ "$(id -u)" -eq 0 ] && printf 'User root\nGroup root\n'
} >"$proxy_dir/tinyproxy.conf"
tinyproxy -d -c "$proxy_dir/tinyproxy.conf" >"$proxy_dir/stdout" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  sleep 0.1
done
f=$work/via-proxy.bin
head -c 1048577 /dev/urandom >"$f"
XPUPLOAD_PROXY_PASSWORD=proxy-secret put "$f" --ca "$(winpath "$ca")" --key "$(key_for "$f")" \
  --proxy "127.0.0.1:$proxy_port" --proxy-user xpuser
if [ "$rc" -eq 0 ] && stored_ok "$f" && grep -q "CONNECT localhost:$port" "$proxy_dir/tinyproxy.log"; then
  pass "upload through the proxy, which saw the CONNECT"
else
  fail "proxy upload: exit $rc" "$out" "$(tail -5 "$proxy_dir/tinyproxy.log" 2>/dev/null)"
fi

echo "== refusals"
f=$work/wrong-key.bin
head -c 600000 /dev/urandom >"$f"
put "$f" --ca "$(winpath "$ca")" --key 0000000000000000000000000000000000000000000000000000000000000000
if [ "$rc" -eq 1 ] && grep -q "code 40002" <<<"$out" && ! stored_ok "$f"; then
  pass "a wrong key is refused (40002) and nothing is stored"
else
  fail "wrong key: exit $rc" "$out"
fi

# Uploads a fresh file of SIZE bytes with the C example built as EXE (run in its own folder,
# beside its DLLs); LABEL names the host in the result line.
c_host_upload() {  # LABEL DIR EXE SIZE
  local label=$1 dir=$2 exe_name=$3 f=$work/$3.bin
  head -c "$4" /dev/urandom >"$f"
  set +e
  out=$(cd "$dir" && "$wine_run" "./$exe_name" "$(winpath "$f")" "localhost:$port" \
        "localhost:$report_port" "$(winpath "$ca")" "$uin" "$(key_for "$f")" 2>&1)
  rc=$?
  set -e
  if [ "$rc" -eq 0 ] && stored_ok "$f" && grep -q "code 0 (XPUPLOAD_OK)" <<<"$out"; then
    pass "$label uploads, verified"
  else
    fail "$label: exit $rc, stored copy $(stored_ok "$f" && echo matches || echo 'missing or different')" "$out"
  fi
}

echo "== the C example host (built as C: no C++ runtime in the host)"
c_host_upload "the C host, through the C interface of xpupload.dll," "$win_build/bin" \
  xpupload-example-c.exe 1572865
if [ -n "$msvc_host_dir" ]; then
  echo "== the C example as an MSVC host (clang for the MSVC target, lld-link, xpupload.lib)"
  c_host_upload "the MSVC-linked host, through xpupload.lib and xpupload.dll," "$msvc_host_dir" \
    msvc-host.exe 1048583
fi

# A second server's store stays empty while the client trusts a CA that did not sign its
# certificate: the TLS handshake must fail before any packet is sent.
start_server untrusted
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=not the server's CA" -days 2 \
  -keyout "$work/other-ca.key" -out "$work/other-ca.pem" >/dev/null 2>&1
f=$work/untrusted.bin
head -c 1000 /dev/urandom >"$f"
put "$f" --ca "$(winpath "$work/other-ca.pem")" --key "$(key_for "$f")"
if [ "$rc" -eq 1 ] && grep -Eq "code 1000(35|60)" <<<"$out" && ! stored_any; then
  pass "a certificate the CA did not sign fails closed ($(grep -Eo 'code 1000(35|60)' <<<"$out" | head -1))"
else
  fail "untrusted certificate: exit $rc" "$out"
fi

echo "== the system store under wine"
# Without --ca libcurl leaves the certificate to Schannel's own check against the Windows
# store, where this server's CA is not: Windows refuses it (SEC_E_UNTRUSTED_ROOT), wine's
# Schannel accepts it. libcurl alone, with the library's settings (wine_tls_probe), tells
# whose check that is: when both let the certificate through it is wine's, and documented;
# when only the tool does, the fault is ours.
start_server system-store
f=$work/system-store.bin
head -c 1000 /dev/urandom >"$f"
put "$f" --key "$(key_for "$f")"
tool_rc=$rc tool_out=$out
set +e
probe_out=$("$wine_run" "$win_build/bin/wine_tls_probe.exe" "https://localhost:$port/sink" 2>&1)
probe_rc=$?
set -e
if [ "$tool_rc" -ne 0 ] && ! stored_any; then
  pass "no --ca: the certificate of an unknown CA is refused ($(grep -Eo 'code 1000[0-9]+' <<<"$tool_out" | head -1))"
elif [ "$probe_rc" -eq 0 ]; then
  pass "no --ca: wine's Schannel accepts an unknown CA, for libcurl alone too (documented; Windows refuses it)"
else
  fail "no --ca: the tool uploaded where libcurl alone refused the certificate" "$tool_out" "$probe_out"
fi

echo "== progress on a console"
# On a terminal (a pseudo-terminal here, which wine turns into its console) the tool switches
# the console to virtual-terminal processing and redraws its status lines in place; where the
# console refused that it would print plain "progress:" lines instead.
start_server console --delay-ms 300
f=$work/console.bin
head -c 3000000 /dev/urandom >"$f"
transcript=$work/console.transcript
set +e
timeout 120 script -qfec "'$wine_run' '$exe' put --server localhost:$port --report-host localhost:$report_port \
  --uin $uin --english --ca '$(winpath "$ca")' --key $(key_for "$f") '$(winpath "$f")'" "$transcript" >/dev/null 2>&1
console_rc=$?
set -e
# wine's console interleaves its own sequences with the tool's: compare without escapes.
plain=$(sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$transcript" | tr -d '\033')
# wine's console also draws some spaces as cursor moves, so words are matched on their own.
if [ "$console_rc" -eq 0 ] && grep -q "all:" <<<"$plain" && ! grep -q "progress:" <<<"$plain"; then
  pass "status lines drawn in place on a console"
else
  fail "console progress: exit $console_rc" "$(tail -c 600 <<<"$plain")"
fi

echo "== help without the embedded server"
set +e
help_out=$("$wine_run" "$exe" put --help 2>&1)
set -e
if grep -q -- "--server and --key are required" <<<"$help_out" &&
   ! grep -q -- "--embedded-delay-ms" <<<"$help_out"; then
  pass "put --help says --server and --key are required"
else
  fail "put --help on Windows" "$help_out"
fi

echo "== Ctrl-C"
# wine turns SIGINT into the console's Ctrl-C event. Each answer of this server waits 3 s, so
# the upload is still running when the tool's first progress line shows that it is in its
# wait loop; the tool must then stop the task and exit with 130.
start_server slow --delay-ms 3000
f=$work/interrupted.bin
head -c 5242880 /dev/urandom >"$f"
: >"$work/interrupted.out"
"$wine_run" "$exe" put --server "localhost:$port" --report-host "localhost:$report_port" \
  --uin "$uin" --english --ca "$(winpath "$ca")" --key "$(key_for "$f")" "$(winpath "$f")" \
  >"$work/interrupted.out" 2>&1 &
put_pid=$!
for _ in $(seq 1 600); do
  grep -q "%" "$work/interrupted.out" && break  # the first progress line
  kill -0 "$put_pid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$put_pid" 2>/dev/null || true
set +e
wait "$put_pid"
rc=$?
set -e
out=$(cat "$work/interrupted.out")
if [ "$rc" -eq 130 ] && grep -q "interrupted" <<<"$out" && ! stored_ok "$f"; then
  pass "Ctrl-C stops the upload cleanly (exit 130)"
else
  fail "Ctrl-C: exit $rc" "$out"
fi

echo "== exit paths: FreeLibrary with uploads in flight, fini from a static destructor"
# win_unload_host loads xpupload.dll with LoadLibrary, starts uploads and ends while they run:
# fini then FreeLibrary, FreeLibrary alone, or fini from a static destructor. Each run must end
# with status 0 within its bound; every failure of the repeated runs is counted.
unload_host=$win_build/bin/win_unload_host.exe  # tests/hosts/xpUnloadHost.cpp
start_server exit
f=$work/exit-paths.bin
head -c 8388608 /dev/urandom >"$f"
exit_key=$("$server_bin" --data-dir "$data" --print-key "1:$(sha1sum "$f" | cut -c1-40)")  # the host sends uin 1
exit_runs=${XPUPLOAD_EXIT_RUNS:-6}
for mode in free-library free-library-only static-destructor; do
  bad=0
  first=""
  for _ in $(seq 1 "$exit_runs"); do
    set +e
    out=$(timeout 60 "$wine_run" "$unload_host" "$mode" "localhost:$port" "localhost:$report_port" \
          "$(winpath "$ca")" "$exit_key" "$(winpath "$f")" 3 2>&1)
    rc=$?
    set -e
    if [ "$rc" -ne 0 ]; then
      bad=$((bad + 1))
      [ -n "$first" ] || first="exit $rc: $(tail -3 <<<"$out")"
    fi
  done
  if [ "$bad" -eq 0 ]; then
    pass "$mode with uploads in flight: $exit_runs of $exit_runs runs ended cleanly"
  else
    fail "$mode with uploads in flight: $bad of $exit_runs runs failed" "$first"
  fi
done

echo "e2e-upload: $failures failure(s)"
[ "$failures" -eq 0 ]
