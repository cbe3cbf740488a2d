#!/usr/bin/env bash
# The contracts the compiler checks, compile-only (-fsyntax-only), so it needs no build:
#  1. clang with -Wthread-safety -Werror over every library source (common/, transport/,
#     xpImpl/): each GUARDED_BY member touched only under its lock, REQUIRES and EXCLUDES kept;
#  2. the log-format check with g++, clang and (when installed) mingw-w64: the conversions the
#     library uses pass with their proper types, a wrong argument type is refused;
#  3. a member written without its lock is refused under clang.
# 2 and 3 compile small files of tests/contracts/, so the checks cannot quietly switch off.
# Usage: scripts/check-contracts.sh [FILE.cpp...]   (default: all library sources)
set -euo pipefail
cd "$(dirname "$0")/.."

clang=""
for c in clang++ clang++-14; do
  if command -v "$c" >/dev/null 2>&1; then clang=$c; break; fi
done
if [ -z "$clang" ]; then
  echo "check-contracts: clang++ is missing (bash scripts/deps.sh installs clang)" >&2
  exit 1
fi
gxx=${CXX_GNU:-g++}

flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Werror -I. -Iinclude -DXPUPLOAD_BUILDING_LIBRARY)
tsflags=(-Wthread-safety)

# The version header the build generates (the C interface reports the version); any
# version does here. Made once by the first call and shared with the --one calls.
if [ -z "${XP_CONTRACTS_GENERATED:-}" ]; then
  XP_CONTRACTS_GENERATED=$(mktemp -d)
  export XP_CONTRACTS_GENERATED
  trap 'rm -rf "$XP_CONTRACTS_GENERATED"' EXIT
  sed 's/@PROJECT_VERSION[A-Z_]*@/0/g' cmake/xpUploadVersion.h.in >"$XP_CONTRACTS_GENERATED/xpUploadVersion.h"
fi
flags+=(-I"$XP_CONTRACTS_GENERATED")

# One source with the lock analysis; the script calls itself this way, four at a time.
if [ "${1:-}" = --one ]; then
  extra=()
  case "$2" in *_shani.cpp) extra+=(-msha -msse4.1 -mssse3) ;; esac
  "$clang" "${flags[@]}" "${tsflags[@]}" "${extra[@]}" "$2"
  exit
fi

if [ $# -gt 0 ]; then
  sources=("$@")
else
  shopt -s nullglob
  sources=(common/*.cpp transport/*.cpp xpImpl/*.cpp xpImpl/capi/*.cpp)
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs" "$XP_CONTRACTS_GENERATED"' EXIT
failed=0
logOf() { echo "$logs/$(echo "$1" | tr / _).log"; }
export -f logOf
export logs
printf '%s\n' "${sources[@]}" |
  xargs -P4 -I{} bash -c \
    'bash "$0" --one "$1" >"$(logOf "$1")" 2>&1 || echo "$1" >>"$logs/failed"' "$0" {} || true
if [ -s "$logs/failed" ]; then
  while read -r src; do
    echo "FAILED: $src"
    head -40 "$(logOf "$src")"
    failed=$((failed + 1))
  done < <(sort "$logs/failed")
fi

# The checks must still bite: each of these must be refused, for the reason named.
expect_refused() {  # label compiler pattern file flags...
  local label=$1 cxx=$2 pattern=$3 file=$4
  shift 4
  if "$cxx" "${flags[@]}" "$@" "$file" >"$logs/neg.log" 2>&1; then
    echo "FAILED: $label: $file compiled, but it must not"
    failed=$((failed + 1))
  elif ! grep -Eq -- "$pattern" "$logs/neg.log"; then
    echo "FAILED: $label: $file was refused for another reason:"
    head -20 "$logs/neg.log"
    failed=$((failed + 1))
  fi
}
compilers=("$gxx" "$clang")
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then compilers+=("$c"); break; fi
done
for cxx in "${compilers[@]}"; do
  if ! "$cxx" "${flags[@]}" tests/contracts/log_format_accepted.cpp >"$logs/pos.log" 2>&1; then
    echo "FAILED: log format ($cxx): tests/contracts/log_format_accepted.cpp was refused:"
    head -20 "$logs/pos.log"
    failed=$((failed + 1))
  fi
  expect_refused "log format ($cxx)" "$cxx" "W(error=)?format" \
    tests/contracts/log_format_mismatch.cpp
done
expect_refused "lock annotations" "$clang" "Wthread-safety" tests/contracts/unguarded_access.cpp \
  "${tsflags[@]}"

echo "check-contracts: ${#sources[@]} files with clang -Wthread-safety; log formats checked by" \
  "${#compilers[@]} compilers; $failed failed"
[ "$failed" -eq 0 ]
