#!/usr/bin/env bash
# Builds the addon and the native tests a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc) and runs both suites under them:
# - the native unit tests with leak checking on;
# - the JavaScript tests with the ASan runtime preloaded into an ordinary
#   Node (leak checking off: Node itself does not free everything at exit).
# Any sanitizer report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-asan"
export ZARVIK_BUILD_DIR="$build" ZARVIK_SANITIZE=1 ZARVIK_BUILD_TYPE=RelWithDebInfo ZARVIK_NO_COPY=1
node "$root/scripts/build.js"
asan_runtime="$(g++ -print-file-name=libasan.so)"
ubsan_options='halt_on_error=1:print_stacktrace=1'

echo "== native tests under ASan+UBSan (leak checking on)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS="$ubsan_options" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

echo "== JavaScript tests with the ASan runtime preloaded"
ZARVIK_ADDON="$build/$(node -p "require('$root/lib/addon-name.js').addonFileName()")" \
LD_PRELOAD="$asan_runtime" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=32:alloc_dealloc_mismatch=0:new_delete_type_mismatch=0:detect_odr_violation=0 \
UBSAN_OPTIONS="$ubsan_options" ZARVIK_SKIP_NATIVE=1 node "$root/scripts/test.js"
