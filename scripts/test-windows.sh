#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds xpupload for Windows (libcurl once per
# build directory), runs the Windows test programs under wine, the end-to-end uploads of
# xpupload.exe (and of the package's C hosts) under wine to the Linux reference server, and
# checks the package a Windows host developer gets, its NuGet package installed and used.
# Usage: scripts/test-windows.sh [WINDOWS_BUILD_DIR]   (default build-windows/)
# The Linux reference server comes from ${BUILD_DIR:-build}; it is built there if missing.
# XPUPLOAD_JOBS sets the parallel jobs of builds and tests (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
win_build=$(realpath -m "${1:-build-windows}")
linux_build=$(realpath -m "${BUILD_DIR:-build}")
jobs=${XPUPLOAD_JOBS:-$(nproc)}

echo "== Windows: cross build"
bash scripts/build-windows.sh "$win_build"

echo "== Windows: test programs under wine"
(cd "$win_build" && ctest --output-on-failure -j"$jobs" --timeout 600)

server=$linux_build/server/xpupload-server
if [ ! -x "$server" ] || [ ! -f "$linux_build/xpImpl/libxpupload.so" ]; then
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
  cmake --build "$linux_build" -j"$jobs" --target xpupload-server xpupload
fi

# The package first: its MSVC host (linked against the package's xpupload.lib) uploads below.
echo "== Windows: package"
zip=$win_build/xpupload-windows-x86_64.zip
BUILD_DIR=$linux_build bash scripts/package-windows.sh "$win_build" "$zip"
bash tests/windows/check-package.sh "$zip" "$win_build/wine-run" "$linux_build" "$win_build/msvc-host"

echo "== Windows: end-to-end uploads under wine"
bash tests/windows/e2e-upload.sh "$win_build" "$server" "$win_build/msvc-host"
