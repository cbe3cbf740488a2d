#!/usr/bin/env bash
# Installs the built tree into a fresh prefix, then builds and runs a small host application
# against it twice: through find_package(xpupload) and through pkg-config; and the C example
# host, compiled as C99 from the installed sources against the installed C header alone.
# Usage: run-packaging-test.sh BUILD_DIR CXX [EXTRA_FLAGS] [CC]
set -euo pipefail
build_dir=$1
cxx=$2
extra_flags=${3:-}
cc=${4:-cc}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"
for f in include/xpupload/xpRESTfulSDK.h include/xpupload/xpExport.h \
         include/xpupload/xpupload.h include/xpupload/xpuploadErrors.h \
         include/xpupload/xpUploadVersion.h share/doc/xpupload/LICENSE \
         share/doc/xpupload/examples/c/upload.c share/doc/xpupload/examples/cpp/upload.cpp; do
  [ -f "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name 'libxpupload.so*' -print -quit)")
[ -n "$libdir" ] && [ -d "$libdir" ] || { echo "libxpupload.so not installed"; exit 1; }
# Only the exported interface may be installed.
if find "$prefix/include" -name '*Prv*' -o -name 'mcpw*' | grep -q .; then
  echo "internal headers were installed"; exit 1
fi

# One version number everywhere: header, pkg-config, CMake package, SONAME and the tools.
version=$(sed -n 's/^#define XPUPLOAD_VERSION_STRING "\(.*\)"$/\1/p' \
  "$prefix/include/xpupload/xpUploadVersion.h")
pc_dir=$(dirname "$(find "$prefix" -name xpupload.pc -print -quit)")
check_version() {  # what found
  [ "$2" = "$3" ] || { echo "version mismatch: $1 says '$2', the header '$3'"; exit 1; }
}
check_version pkg-config "$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion xpupload)" "$version"
check_version "CMake package" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$(find "$prefix" -name xpuploadConfigVersion.cmake -print -quit)")" "$version"
check_version SONAME "$(objdump -p "$libdir/libxpupload.so" | awk '/SONAME/ {print $2}')" \
  "libxpupload.so.${version%%.*}"
for tool in xpupload xpupload-server; do
  if [ -x "$prefix/bin/$tool" ]; then
    # The first line names the program's version (the tool's second names libcurl and TLS).
    check_version "$tool --version" "$("$prefix/bin/$tool" --version | head -n 1)" "$tool $version"
  fi
done

echo "== find_package(xpupload)"
cmake -S "$here/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$extra_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer-build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/consumer-build/consumer" "$work/scratch-cmake"

echo "== pkg-config xpupload"
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs xpupload)
# shellcheck disable=SC2086
"$cxx" -std=c++17 $extra_flags "$here/consumer/consumer.cpp" -o "$work/consumer-pc" $flags \
  -Wl,-rpath,"$libdir"
"$work/consumer-pc" "$work/scratch-pc"

echo "== the C example, as C99, through pkg-config"
# shellcheck disable=SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $extra_flags \
  "$prefix/share/doc/xpupload/examples/c/upload.c" -o "$work/example-c" $flags -Wl,-rpath,"$libdir"
if objdump -p "$work/example-c" | grep NEEDED | grep -q 'libstdc++'; then
  echo "the C host links the C++ runtime"; exit 1
fi
set +e
"$work/example-c" >"$work/example-c.out" 2>&1
rc=$?
set -e
[ "$rc" -eq 2 ] && grep -q '^usage: upload' "$work/example-c.out" ||
  { echo "the C example did not start (exit $rc)"; cat "$work/example-c.out"; exit 1; }
echo "packaging: installed tree builds and runs its consumers"
