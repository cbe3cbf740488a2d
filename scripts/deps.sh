#!/usr/bin/env bash
# Installs the Debian packages one command needs, when any is missing:
#   deps.sh main [PACKAGE...]   what the main job needs: the build (compiler, CMake, libcurl,
#                               OpenSSL, cpp-httplib, nlohmann-json, and GoogleTest with Google
#                               Benchmark, which the default configure requires)
#   deps.sh test [PACKAGE...]   the test command's: the main list and every test stage's
#   deps.sh PACKAGE...          the test list and the packages named (as the benchmarks ask)
# apt-get runs as root, or through sudo otherwise; 'apt-get update' runs once, only if needed.
set -euo pipefail

# The build. The default configure finds GoogleTest and Google Benchmark as REQUIRED (tests/
# and bench/ are built unless -DBUILD_TESTING=OFF), and the main job and the test command
# share one build folder, so the main job's list keeps them: small, and no build folder is
# ever configured without its tests.
main=(build-essential cmake pkg-config libssl-dev libcurl4-openssl-dev libcpp-httplib-dev
      nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev)

# The test command, one list per stage: a stage's new need goes into its own line.
# The release suite: the openssl and curl programs, tinyproxy for the proxy tests, python3.
test_suite=(openssl curl tinyproxy python3)
# nghttpx, the HTTP/2 frontend of the HTTP/2 upload test.
test_suite+=(nghttp2-proxy)
# The contracts (clang's lock analysis, log formats with mingw-w64 too), the sanitizers and
# the fuzz targets (clang's runtime).
test_contracts=(clang libclang-rt-14-dev g++-mingw-w64-x86-64)
# The Windows stage: the cross compiler, wine to run its programs, dpkg-dev for the curl
# source package, googletest's sources, zip for the package.
test_windows=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 dpkg-dev googletest
              zip unzip debian-archive-keyring)
# The Windows stage's package: the NuGet package (Debian's nuget, on Mono), the MSVC import
# library and the MSVC-target host (llvm-dlltool, lld-link).
test_windows+=(nuget llvm lld)
# The bindings stage: the Python package (a venv, installed offline with Debian's setuptools)
# and its pytest tests; the C# binding compiled and run with Debian's Mono.
test_bindings=(python3-venv python3-pip python3-setuptools python3-pytest mono-mcs mono-runtime)
# The Python wheel (python/build-wheel.sh), the type check of the package and examples, and
# the desktop example under a virtual X server with its screenshot (ImageMagick's import).
test_bindings+=(python3-wheel mypy python3-tk xvfb xauth imagemagick)

list=test
case "${1:-}" in
  main | test) list=$1; shift ;;
  "") ;;
  -*) echo "deps.sh: unknown option '$1' (usage: deps.sh main|test [PACKAGE...])" >&2; exit 2 ;;
esac
packages=("${main[@]}")
if [ "$list" = test ]; then
  packages+=("${test_suite[@]}" "${test_contracts[@]}" "${test_windows[@]}" "${test_bindings[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing ($list): ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
