#!/usr/bin/env bash
# The README's test command: installs what is missing, builds (from scratch on a clean clone;
# an existing build directory is reused and only brought up to date) and runs every test:
# the compile-time contracts (clang's lock analysis, checked log formats), the suite under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, a short smoke run of
# each fuzz target, the suite on the release build (once test by test, and once each test
# program whole in a shuffled order), and last the Windows stage
# (scripts/test-windows.sh: the DLL cross-built, its tests and uploads under wine).
# XPUPLOAD_QUICK=1 runs only the release suite (for a quick local check).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
if [ "${XPUPLOAD_QUICK:-0}" != 1 ]; then
  echo "== contracts: clang -Wthread-safety, log formats"
  bash scripts/check-contracts.sh
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  bash scripts/sanitize.sh address
  echo "== ThreadSanitizer"
  bash scripts/sanitize.sh thread
  echo "== fuzz smoke"
  bash scripts/fuzz.sh "${XPUPLOAD_FUZZ_SECONDS:-15}"
fi
echo "== release build"
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
echo "== bindings: Python and C# on the release build"
bash scripts/test-bindings.sh "$BUILD_DIR"
echo "== release build, shuffled"
JOBS=$(( $(nproc) > 4 ? $(nproc) / 2 : 2 )) bash scripts/shuffle.sh "$BUILD_DIR"
if [ "${XPUPLOAD_QUICK:-0}" != 1 ]; then
  echo "== Windows (mingw-w64 cross build, tests under wine)"
  bash scripts/test-windows.sh "${WINDOWS_BUILD_DIR:-build-windows}"
fi
