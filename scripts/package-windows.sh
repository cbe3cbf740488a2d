#!/usr/bin/env bash
# Makes xpupload-windows-x86_64.zip for a Windows host developer: xpupload.dll with the DLLs it
# needs (libcurl, the mingw-w64 C++ runtime) and their licences, the import libraries (mingw's
# libxpupload.dll.a, and xpupload.lib for MSVC made by llvm-dlltool from the export list), the
# headers, a CMake package and a pkg-config file, the xpupload.exe tool, a README, and the
# .NET binding as a NuGet package (dotnet/) and the Python binding as a wheel (python/).
# Usage: scripts/package-windows.sh [WINDOWS_BUILD_DIR] [OUTPUT.zip]
# (defaults: build-windows/ and WINDOWS_BUILD_DIR/xpupload-windows-x86_64.zip; the build is
# brought up to date first). The NuGet package carries the Linux library too, from the Linux
# build in ${BUILD_DIR:-build} (its library target is built there when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win_build=$(realpath -m "${1:-$root/build-windows}")
zip_path=$(realpath -m "${2:-$win_build/xpupload-windows-x86_64.zip}")
linux_build=$(realpath -m "${BUILD_DIR:-$root/build}")
for tool in zip llvm-dlltool nuget; do
  command -v "$tool" >/dev/null || { echo "package-windows: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

bash "$root/scripts/build-windows.sh" "$win_build" >/dev/null
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/xpupload-windows-x86_64
cmake --install "$win_build" --prefix "$top" >/dev/null
# The C++ runtime DLLs come with their debug information (over 20 MB); the package needs none.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  x86_64-w64-mingw32-strip --strip-debug "$top/bin/$dll"
done
cp "$root/docs/windows-package-README.txt" "$top/README.txt"
# The MSVC import library, from the DLL's export list (what "lib /def:" would make).
llvm-dlltool -m i386:x86-64 -d "$top/lib/xpupload.def" -D xpupload.dll -l "$top/lib/xpupload.lib"
# The .NET binding: one NuGet package with the native library of both platforms.
if [ ! -f "$linux_build/xpImpl/libxpupload.so" ]; then
  cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
  cmake --build "$linux_build" -j"${XPUPLOAD_JOBS:-$(nproc)}" --target xpupload >/dev/null
fi
bash "$root/bindings/dotnet/package-nuget.sh" "$linux_build/xpImpl/libxpupload.so" "$top/dotnet" \
  "$top/bin" >/dev/null
# The Python binding as a wheel carrying xpupload.dll and the DLLs it needs.
mkdir -p "$top/python"
bash "$root/python/build-wheel.sh" win_amd64 "$top/python" "$top/bin/xpupload.dll" \
  "$top/bin/libcurl.dll" "$top/bin/libstdc++-6.dll" "$top/bin/libgcc_s_seh-1.dll" \
  "$top/bin/libwinpthread-1.dll" >/dev/null
# The licence of every third-party DLL in bin/, as Debian ships it with the sources they come
# from: libcurl (built here from Debian's curl source package), the GCC runtime (libstdc++ and
# libgcc: GPL 3 with the GCC Runtime Library Exception, whose GPL text the copyright file
# refers to) and winpthread (with the mingw-w64 C runtime linked into every program).
licenses=$top/licenses
mkdir -p "$licenses"
curl_src=$(find "$win_build/deps-work/src" -maxdepth 1 -type d -name 'curl-*' -print -quit 2>/dev/null)
[ -n "$curl_src" ] && [ -f "$curl_src/COPYING" ] && [ -f "$curl_src/debian/copyright" ] ||
  { echo "package-windows: the curl source with its licence is missing under $win_build/deps-work/src" >&2; exit 1; }
copy_licence() {  # SOURCE NAME
  [ -f "$1" ] || { echo "package-windows: $1 is missing (its Debian package is needed)" >&2; exit 1; }
  cp "$1" "$licenses/$2"
}
copy_licence "$curl_src/COPYING" libcurl-COPYING.txt
copy_licence "$curl_src/debian/copyright" libcurl-debian-copyright.txt
copy_licence /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright \
  libstdc++-libgcc-copyright.txt
copy_licence /usr/share/common-licenses/GPL-3 GPL-3.txt
copy_licence /usr/share/doc/mingw-w64-x86-64-dev/copyright winpthread-mingw-w64-copyright.txt
copy_licence "$root/LICENSE" xpupload-LICENSE.txt
curl_version=$(cat "$win_build/deps-work/curl-source-version" 2>/dev/null || echo unknown)
printf 'libcurl: Debian curl source package %s, Schannel\n' "$curl_version" >"$top/VERSIONS.txt"
printf 'compiler: %s\n' "$(x86_64-w64-mingw32-g++-posix --version | head -1)" >>"$top/VERSIONS.txt"

rm -f "$zip_path"
(cd "$stage" && zip -qr "$zip_path" xpupload-windows-x86_64)
echo "package-windows: $zip_path"
