#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds xpupload for Windows (libcurl once per
# build directory), runs the Windows test programs under wine, the end-to-end uploads of
# xpupload.exe under wine to the Linux reference server, and checks the package a Windows
# host developer gets.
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

echo "== Windows: end-to-end uploads under wine"
server=$linux_build/server/xpupload-server
if [ ! -x "$server" ]; then
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
  cmake --build "$linux_build" -j"$jobs" --target xpupload-server
fi
bash tests/windows/e2e-upload.sh "$win_build" "$server"

echo "== Windows: package"
zip=$win_build/xpupload-windows-x86_64.zip
bash scripts/package-windows.sh "$win_build" "$zip"
bash tests/windows/check-package.sh "$zip" "$win_build/wine-run"
