#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# apt-get runs as root, or through sudo otherwise; 'apt-get update' runs once, only if needed.
set -euo pipefail

packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev openssl libcurl4-openssl-dev curl libcpp-httplib-dev nlohmann-json3-dev
          tinyproxy python3 g++-mingw-w64-x86-64 clang libclang-rt-14-dev)
# nghttpx, the HTTP/2 frontend of the HTTP/2 upload test.
packages+=(nghttp2-proxy)
# The Windows stage: the cross compiler, wine to run its programs, dpkg-dev for the curl
# source package, googletest's sources, zip for the package.
packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 dpkg-dev googletest
           zip unzip debian-archive-keyring)
# The Windows stage's package: the NuGet package (Debian's nuget, on Mono), the MSVC import
# library and the MSVC-target host (llvm-dlltool, lld-link).
packages+=(nuget llvm lld)
# The bindings stage: the Python package (a venv, installed offline with Debian's setuptools)
# and its pytest tests; the C# binding compiled and run with Debian's Mono.
packages+=(python3-venv python3-pip python3-setuptools python3-pytest mono-mcs mono-runtime)
# The Python wheel (python/build-wheel.sh), the type check of the package and examples, and
# the desktop example under a virtual X server with its screenshot (ImageMagick's import).
packages+=(python3-wheel mypy python3-tk xvfb xauth imagemagick)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
