#!/usr/bin/env bash
# Builds the whole suite under a sanitizer and runs it:
#   scripts/sanitize.sh address   # AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread    # ThreadSanitizer
# Any report fails the run (halt_on_error); suppressions cover third-party code only.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?address or thread}
build_dir=build-${kind}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXPUPLOAD_SANITIZE="$kind" \
  -DXPUPLOAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" >/dev/null
supp="$PWD/tests/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
cd "$build_dir"
# Sanitized binaries run several times slower; fewer at once keeps the timing-bound tests honest.
# The full output goes to ctest.log; the summary, or the failures, to the terminal.
if ctest --output-on-failure -j"$(( $(nproc) > 4 ? $(nproc) / 2 : 2 ))" --timeout 900 >ctest.log 2>&1; then
  grep -E "tests passed|Total Test time" ctest.log
else
  grep -E -B2 -A60 "WARNING: (Address|Thread|Leak)Sanitizer|runtime error|Failure|\*\*\*(Failed|Timeout|Exception)" ctest.log | head -n 400
  tail -n 30 ctest.log
  exit 1
fi
