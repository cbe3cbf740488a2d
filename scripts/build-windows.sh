#!/usr/bin/env bash
# Cross-builds xpupload for Windows x86-64 with Debian's mingw-w64 (posix threads) and CMake.
# Usage: scripts/build-windows.sh [BUILD_DIR]     (default: build-windows/)
#
# Leaves BUILD_DIR/bin/ (xpupload.dll, xpupload.exe, the test programs and every DLL they need:
# libcurl's and the C++ runtime), BUILD_DIR/lib/libxpupload.dll.a (the import library) and
# BUILD_DIR/include/ (the public headers).
#
# libcurl for Windows is not packaged in Debian, so it is built here from Debian's own curl
# source package, with Schannel (the Windows TLS stack) and only HTTP(S) and proxies. It is
# built once per build directory (BUILD_DIR/deps) and reused. The source comes through a
# private apt configuration under BUILD_DIR/deps/apt, so the machine's package lists stay as
# they are. XPUPLOAD_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$root/build-windows}")
jobs=${XPUPLOAD_JOBS:-$(nproc)}

# The curl source package this build uses: Debian 12's, as shipped with its security fixes.
curl_version=7.88.1-10+deb12u15
curl_upstream=${curl_version%%-*}

triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
deps=$build_dir/deps           # prefix with the Windows builds of the dependencies
work=$build_dir/deps-work      # sources and build trees of the dependencies

fail() { echo "build-windows: $*" >&2; exit 1; }
for tool in $triplet-g++-posix $triplet-gcc-posix cmake apt-get dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool is missing; 'bash scripts/deps.sh' installs what the Windows build needs"
done
mkdir -p "$deps" "$work"

# Downloads and unpacks the curl source package into $work/src through a private apt
# configuration: its own sources.list with deb-src entries for the Debian archives this
# machine installs from (same mirrors, same suites), its own lists and cache. Nothing under
# /etc/apt or /var/lib/apt changes.
fetch_curl_source() {
  local apt=$work/apt suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" \
           "$apt/preferences.d"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  # "URI SUITE COMPONENT" of every Debian archive apt knows, from apt-cache policy.
  local archives
  archives=$(apt-cache policy | awk '/ Packages$/ {uri = $2; split($3, sc, "/"); next}
    /release / && uri != "" {if ($0 ~ /o=Debian/) print uri, sc[1], sc[2]; uri = ""}' | sort -u)
  if [ -z "$archives" ]; then
    archives=$(printf '%s\n' "http://deb.debian.org/debian $suite main" \
      "http://deb.debian.org/debian $suite-updates main" \
      "http://deb.debian.org/debian-security $suite-security main")
  fi
  while read -r uri dist component; do
    echo "deb-src [signed-by=$keyring] $uri $dist $component"
  done <<<"$archives" >"$apt/sources.list"
  local opts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/sources.list.d"
              -o "Dir::Etc::preferencesparts=$apt/preferences.d" -o "Dir::State::Lists=$apt/lists"
              -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
  echo "== curl $curl_version: source package from Debian ($suite)"
  apt-get "${opts[@]}" -qq update
  local version=$curl_version versions
  # Read whole before matching: grep -q leaving early would fail the pipe under pipefail.
  versions=$(apt-cache "${opts[@]}" showsrc curl | sed -n 's/^Version: //p')
  if ! grep -qxF -- "$curl_version" <<<"$versions"; then
    # The archive keeps only the newest revision of a suite; an older pin cannot be fetched.
    version=$(sort -V <<<"$versions" | tail -1)
    [ -n "$version" ] || fail "no curl source package found for $suite"
    echo "build-windows: WARNING: curl $curl_version is no longer in the archive; using $version" >&2
  fi
  rm -rf "$work/src" && mkdir -p "$work/src"
  (cd "$work/src" && apt-get "${opts[@]}" -qq source "curl=$version" >/dev/null)
  curl_src=$(find "$work/src" -maxdepth 1 -type d -name "curl-*" -print -quit)
  [ -n "$curl_src" ] || fail "the curl source package did not unpack"
  echo "$version" >"$work/curl-source-version"
}

# libcurl as a DLL: Schannel for TLS (no OpenSSL on Windows), wide-character file names (the
# CA file path may hold any character), HTTP and HTTPS only, nothing optional.
build_curl() {
  local stamp=$deps/.curl-$curl_version
  [ -f "$stamp" ] && [ -f "$deps/bin/libcurl.dll" ] && return 0
  fetch_curl_source
  echo "== curl: configure and build for Windows"
  rm -rf "$work/curl-build"
  cmake -S "$curl_src" -B "$work/curl-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_COOKIES=ON \
    -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NTLM=ON \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF >"$work/curl-configure.log" 2>&1 ||
    { tail -30 "$work/curl-configure.log"; fail "curl configure failed (log: $work/curl-configure.log)"; }
  cmake --build "$work/curl-build" -j"$jobs" >"$work/curl-build.log" 2>&1 ||
    { tail -30 "$work/curl-build.log"; fail "curl build failed (log: $work/curl-build.log)"; }
  cmake --install "$work/curl-build" >/dev/null
  touch "$stamp"
}

# nlohmann/json (the tool's JSON output) is header-only: its headers and CMake package are
# seen through the deps prefix, so no other header of the build machine's /usr/include
# shadows the cross compiler's own.
stage_json() {
  [ -e "$deps/include/nlohmann" ] || { mkdir -p "$deps/include" && ln -s /usr/include/nlohmann "$deps/include/nlohmann"; }
  mkdir -p "$deps/share/cmake/nlohmann_json"
  cp -u /usr/share/cmake/nlohmann_json/*.cmake "$deps/share/cmake/nlohmann_json/"
}

build_curl
stage_json

echo "== xpupload for Windows in $build_dir"
cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DXPUPLOAD_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DXPUPLOAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$jobs"
# The public headers next to the generated version header, which CMake keeps in include/ too.
mkdir -p "$build_dir/include"
cp "$root"/include/*.h "$build_dir/include/"
echo "build-windows: $build_dir/bin/xpupload.dll, $build_dir/lib/libxpupload.dll.a, $build_dir/include/"
