#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (or $BUILD_DIR). Any report fails the run. The browser test is left out: it
# exercises Chromium far more than the program, which the end-to-end tests already run sanitized.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-asan}
start=$SECONDS

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DAPIDOC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

# Reports abort the process, so a finding fails its test; leaks are reported at exit.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export FAULT_LOAD_SANITIZED=1
# The test that exhausts the program's descriptors is left out too: the sanitizer runtime needs
# descriptors of its own (a pipe to probe memory, /proc/self/maps to symbolise) and reports a
# false "invalid vptr" when it cannot get them.
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600 -E '^browser_|OutOfDescriptors')
echo "sanitizers: clean in $((SECONDS - start)) s"
