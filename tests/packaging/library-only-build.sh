#!/usr/bin/env bash
# Configures and builds the library alone, with the packages that only the server, the tool,
# the tests and the benchmarks use hidden from CMake: a find_package of any of them fails the
# configure (CMAKE_DISABLE_FIND_PACKAGE_* with REQUIRED is an error), and pkg-config sees an
# empty search path, which hides cpp-httplib (libcurl and OpenSSL are found without it). Then the built library must export the interface only.
# Usage: library-only-build.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$build"
hidden=()
for p in GTest benchmark nlohmann_json httplib; do
  hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON")
done
PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH= \
  cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF -DXPUPLOAD_BUILD_SERVER=OFF \
  "${hidden[@]}" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
# Nothing beyond the library's own needs was even looked for.
if grep -E -i '^(GTest|GTEST|benchmark|nlohmann|CPPHTTPLIB)[A-Za-z_]*(:|=)' \
    "$build/CMakeCache.txt"; then
  echo "the library-only configure looked for a package it does not need"
  exit 1
fi
cmake --build "$build" --target xpupload -j"${XP_BUILD_JOBS:-4}" >"$build.build.log" 2>&1 ||
  { tail -n 60 "$build.build.log"; exit 1; }
for t in xpupload-cli xpupload-server xpserver; do
  if cmake --build "$build" --target help | grep -q -w "$t"; then
    echo "library-only configure still defines $t"
    exit 1
  fi
done
bash "$here/check-exports.sh" "$(find "$build" -name 'libxpupload.so' -print -quit)" "$src/include"
rm -rf "$build" "$build.configure.log" "$build.build.log"
echo "library-only: configured and built with libcurl, OpenSSL and threads only"
