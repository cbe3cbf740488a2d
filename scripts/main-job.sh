#!/usr/bin/env bash
# The README's main job: installs what is missing, builds, makes a 64 MiB file of random bytes
# and uploads it with the xpupload tool (the library's host on the command line) to the
# reference server it runs in-process on 127.0.0.1 with a fresh CA. The tool shows a progress
# bar on a terminal (plain lines otherwise) and checks that the server's stored copy has the
# source's SHA-1 (printed beside sha1sum's figure for the same file).
# Environment: BUILD_DIR (default build), MAIN_JOB_SIZE_MIB (default 64).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh main
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
tool=$BUILD_DIR/bin/xpupload

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size_mib=${MAIN_JOB_SIZE_MIB:-64}
file=$work/sample-${size_mib}MiB.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
echo "== $file: $size_mib MiB of random bytes, sha1sum $(sha1sum "$file" | cut -d' ' -f1)"

echo "== xpupload put (embedded reference server on 127.0.0.1)"
# Exit status 0 means uploaded and verified against the server's stored copy.
if ! "$tool" put "$file"; then
  echo "main job: FAILED" >&2
  exit 1
fi
echo "main job: ok, uploaded and verified"
