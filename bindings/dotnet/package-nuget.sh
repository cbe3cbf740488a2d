#!/usr/bin/env bash
# Makes the Xpupload NuGet package with Debian's nuget (Mono): the managed assembly with its
# XML documentation (lib/net45: mcs builds against Mono's 4.5 profile, which .NET Framework
# 4.5+ and Mono hosts load), the Linux library (runtimes/linux-x64/native/libxpupload.so) and,
# when a Windows build's bin/ is given, xpupload.dll with the DLLs it needs
# (runtimes/win-x64/native/).
# Usage: package-nuget.sh LIBXPUPLOAD_SO OUT_DIR [WINDOWS_BIN_DIR]
# Leaves OUT_DIR/Xpupload.VERSION.nupkg (VERSION: the library's, from CMakeLists.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
so=$(realpath "$1")
out=$(realpath -m "$2")
win_bin=${3:+$(realpath "$3")}
fail() { echo "package-nuget: $*" >&2; exit 1; }
command -v nuget >/dev/null || fail "nuget is missing (Debian package nuget)"
[ -f "$so" ] || fail "no Linux library at $so"
version=$(sed -n 's/^project(xpupload VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
runtime_dlls=(xpupload.dll libcurl.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
bash "$here/build-mono.sh" "$stage/build" >/dev/null
mkdir -p "$stage/pkg/lib/net45" "$stage/pkg/runtimes/linux-x64/native" "$out"
cp "$stage/build/Xpupload.dll" "$stage/build/Xpupload.xml" "$stage/pkg/lib/net45/"
# In the package the library is libxpupload.so itself (no SONAME link beside it), so Mono's
# map points at that name; .NET finds lib<name>.so without one.
sed 's/target="libxpupload.so.1"/target="libxpupload.so"/' "$here/Xpupload.dll.config" \
  >"$stage/pkg/lib/net45/Xpupload.dll.config"
cp -L "$so" "$stage/pkg/runtimes/linux-x64/native/libxpupload.so"
strip --strip-debug "$stage/pkg/runtimes/linux-x64/native/libxpupload.so"
cp "$here/README.md" "$stage/pkg/README.md"
win_files=""
if [ -n "$win_bin" ]; then
  mkdir -p "$stage/pkg/runtimes/win-x64/native"
  for dll in "${runtime_dlls[@]}"; do
    [ -f "$win_bin/$dll" ] || fail "$dll is missing from $win_bin"
    cp "$win_bin/$dll" "$stage/pkg/runtimes/win-x64/native/"
  done
  # The C++ runtime DLLs come with their debug information; the package needs none.
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    x86_64-w64-mingw32-strip --strip-debug "$stage/pkg/runtimes/win-x64/native/$dll"
  done
  win_files='    <file src="runtimes/win-x64/native/*.dll" target="runtimes/win-x64/native" />'
fi
cat >"$stage/pkg/Xpupload.nuspec" <<NUSPEC
<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2010/07/nuspec.xsd">
  <metadata>
    <id>Xpupload</id>
    <version>$version</version>
    <title>xpupload</title>
    <authors>xpupload</authors>
    <owners>xpupload</owners>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>The upload library of the desktop client for .NET: chunked multi-channel uploads over HTTPS with progress, cancellation and the library's codes, over its C interface (native library for linux-x64 and win-x64 included).</description>
    <tags>upload https native</tags>
  </metadata>
  <files>
    <file src="lib/net45/Xpupload.dll" target="lib/net45" />
    <file src="lib/net45/Xpupload.xml" target="lib/net45" />
    <file src="lib/net45/Xpupload.dll.config" target="lib/net45" />
    <file src="runtimes/linux-x64/native/libxpupload.so" target="runtimes/linux-x64/native" />
$win_files
    <file src="README.md" target="" />
  </files>
</package>
NUSPEC
(cd "$stage/pkg" && nuget pack Xpupload.nuspec -OutputDirectory "$out" -NonInteractive -NoPackageAnalysis >/dev/null) ||
  fail "nuget pack failed"
[ -f "$out/Xpupload.$version.nupkg" ] || fail "nuget made no $out/Xpupload.$version.nupkg"
echo "$out/Xpupload.$version.nupkg"
