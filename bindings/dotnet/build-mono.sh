#!/usr/bin/env bash
# Builds the C# binding (Xpupload.dll with its XML documentation Xpupload.xml), its test
# program and the C# example with Debian's Mono (mcs).
# Usage: build-mono.sh OUT_DIR
# Run the programs with libxpupload.so on LD_LIBRARY_PATH, or next to them; Xpupload.dll.config
# maps the import name "xpupload" to the library's SONAME for hosts without the dev symlink.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
command -v mcs >/dev/null || { echo "build-mono: mcs is missing (Debian package mono-mcs)"; exit 1; }
# -doc: the XML documentation IDEs show; with -warnaserror+ a public member without its doc
# comment (CS1591) fails the build.
mcs -nologo -warnaserror+ -target:library -doc:"$out/Xpupload.xml" -out:"$out/Xpupload.dll" \
  "$here"/src/*.cs
cp "$here/Xpupload.dll.config" "$out/"
cp "$here/../../include/xpuploadErrors.h" "$out/"  # the test checks ErrorCode against it
mcs -nologo -warnaserror+ -out:"$out/XpuploadTests.exe" -r:"$out/Xpupload.dll" \
  -r:System.Web.Extensions "$here"/tests/*.cs
mcs -nologo -warnaserror+ -out:"$out/UploadExample.exe" -r:"$out/Xpupload.dll" \
  "$here/../../examples/csharp/UploadExample.cs"
