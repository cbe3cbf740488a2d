#!/usr/bin/env bash
# The README's main job: installs what is missing, builds, makes a 64 MiB file of random bytes
# and hashes it with the xpupload tool, the library's host on the command line, checking the
# whole-file digest against sha1sum.
# Environment: BUILD_DIR (default build), MAIN_JOB_SIZE_MIB (default 64).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
tool=$BUILD_DIR/bin/xpupload

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size_mib=${MAIN_JOB_SIZE_MIB:-64}
file=$work/sample-${size_mib}MiB.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
echo "== $file: $size_mib MiB of random bytes"

echo "== xpupload sha --background (progress on stderr)"
"$tool" sha --background "$file" >"$work/blocks.txt"
blocks=$(wc -l <"$work/blocks.txt")
digest=$(tail -n 1 "$work/blocks.txt")
want=$(sha1sum "$file" | cut -d' ' -f1)
echo "block states: $blocks (512 KiB blocks, the whole-file digest last)"
echo "library SHA-1: $digest"
echo "sha1sum      : $want"
if [ "$digest" != "$want" ]; then
  echo "main job: FAILED, the digests differ" >&2
  exit 1
fi
echo "main job: ok, the library's digest matches sha1sum"
