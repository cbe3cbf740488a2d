#!/usr/bin/env bash
# Compile-only check for the Windows build: every .cpp of common/, transport/, xpImpl/ and cli/
# goes through the mingw-w64 cross compiler with -fsyntax-only (it defines _WIN32), so a
# POSIX-only call or a missing #ifdef _WIN32 branch shows up on a Linux machine.
# The curl, OpenSSL and JSON headers are Debian's, seen through a private include folder so that
# no other Linux header shadows the cross compiler's own.
# Usage: scripts/check-windows-build.sh [FILE.cpp...]   (default: all of the folders above)
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=""
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "check-windows-build: the mingw-w64 cross compiler is missing (bash scripts/deps.sh installs g++-mingw-w64-x86-64)" >&2
  exit 1
fi

inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
multiarch=/usr/include/x86_64-linux-gnu
if [ -d /usr/include/curl ]; then ln -s /usr/include/curl "$inc/curl"; else ln -s "$multiarch/curl" "$inc/curl"; fi
mkdir "$inc/openssl"
for h in /usr/include/openssl/*.h "$multiarch"/openssl/*.h; do
  [ -e "$h" ] && ln -sf "$h" "$inc/openssl/$(basename "$h")"
done
[ -d /usr/include/nlohmann ] && ln -s /usr/include/nlohmann "$inc/nlohmann"

if [ $# -gt 0 ]; then
  sources=("$@")
else
  shopt -s nullglob
  sources=(common/*.cpp transport/*.cpp xpImpl/*.cpp cli/*.cpp)
fi

flags=(-std=c++17 -fsyntax-only -Wall -Wextra -DCURL_STATICLIB -I. -Iinclude -Icli -isystem "$inc")
# Each unit compiles on its own, four at a time; results are printed in source order.
logs=$inc/logs
mkdir "$logs"
compile() {  # index source
  local extra=()
  case "$2" in *_shani.cpp) extra+=(-msha -msse4.1 -mssse3) ;; esac
  # The library's own units see the export side of the macro; the host tool the import side.
  case "$2" in cli/*) ;; *) extra+=(-DXPUPLOAD_BUILDING_LIBRARY) ;; esac
  if "$cxx" "${flags[@]}" "${extra[@]}" "$2" >"$logs/$1.log" 2>&1; then
    echo 0 >"$logs/$1.rc"
  else
    echo 1 >"$logs/$1.rc"
  fi
}
running=0
for i in "${!sources[@]}"; do
  compile "$i" "${sources[$i]}" &
  running=$((running + 1))
  if [ "$running" -ge 4 ]; then wait -n || true; running=$((running - 1)); fi
done
wait
failed=0
for i in "${!sources[@]}"; do
  src=${sources[$i]}
  if [ "$(cat "$logs/$i.rc")" != 0 ]; then
    echo "FAILED: $src"
    head -40 "$logs/$i.log"
    failed=$((failed + 1))
  elif [ -s "$logs/$i.log" ]; then
    echo "warnings: $src"
    head -20 "$logs/$i.log"
  fi
done
echo "check-windows-build: ${#sources[@]} files, $failed failed"
[ "$failed" -eq 0 ]
