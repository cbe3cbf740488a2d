#!/usr/bin/env bash
# Installs the Xpupload NuGet package from a local folder with Debian's nuget, as a Mono host
# would, builds the C# example against the installed package alone (its assembly, its XML
# docs, its native library), and runs it against the reference server with no library path
# set: the stored copy is checked, and a wrong key must fail the run.
# Usage: nuget-install.sh FEED_DIR LINUX_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
feed=$(realpath "$1")
build=$(realpath "$2")
fail() { echo "nuget-install: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# nuget keeps its settings and cache under HOME: a home of its own, so nothing else is read
# or written, and the feed folder is the only source.
HOME=$work/home timeout 300 nuget install Xpupload -Source "$feed" -OutputDirectory "$work/packages" \
  -ExcludeVersion -NonInteractive >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "nuget install failed"; }
pkg=$work/packages/Xpupload
for f in lib/net45/Xpupload.dll lib/net45/Xpupload.xml lib/net45/Xpupload.dll.config \
         runtimes/linux-x64/native/libxpupload.so README.md; do
  [ -f "$pkg/$f" ] || fail "the installed package lacks $f"
done
# IntelliSense reads the XML file: it documents the asynchronous upload and the codes.
for member in 'M:Xpupload.XpUploadClient.UploadAsync' 'T:Xpupload.ErrorCode' \
              'P:Xpupload.UploadProgress.Rate'; do
  grep -q "name=\"$member" "$pkg/lib/net45/Xpupload.xml" || fail "the XML docs lack $member"
done
app=$work/app
mkdir -p "$app"
mcs -nologo -warnaserror+ -r:"$pkg/lib/net45/Xpupload.dll" -out:"$app/UploadExample.exe" \
  "$root/examples/csharp/UploadExample.cs"
# What a packages.config host copies beside its program: the assembly, its map, the native
# library of its platform. Nothing else holds libxpupload: without this copy the run fails.
cp "$pkg/lib/net45/Xpupload.dll" "$pkg/lib/net45/Xpupload.dll.config" \
   "$pkg/runtimes/linux-x64/native/libxpupload.so" "$app/"
cd "$app"
env -u LD_LIBRARY_PATH XPUPLOAD_LIBRARY="$build/xpImpl/libxpupload.so" timeout 300 \
  /usr/bin/python3 "$root/tests/support/xp_refserver.py" --server "$build/server/xpupload-server" \
  example -- env -u LD_LIBRARY_PATH mono "$app/UploadExample.exe"
echo "nuget-install: ok"
