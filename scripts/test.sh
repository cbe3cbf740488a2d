#!/usr/bin/env bash
# The README's test command: installs what is missing, builds from scratch and runs every test:
# the compile-time contracts (clang's lock analysis, checked log formats), the suite under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, a short smoke run of
# each fuzz target, and last the suite on the release build.
# XPUPLOAD_QUICK=1 runs only the last step (for a quick local check).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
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
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600
