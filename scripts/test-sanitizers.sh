#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/, then the server's tests with ThreadSanitizer into build-tsan/. Any report fails
# the run. The browser tests are left out: they exercise the browsers far more than the program,
# which the end-to-end tests already run sanitized.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
jobs=$(nproc)
# GCC takes Asio's recycling operator new/delete of coroutine frames for a mismatch once
# sanitizers change its inlining; the warning says nothing about this code.
common="-O1 -g -fno-omit-frame-pointer -Wno-mismatched-new-delete"

asan=${ASAN_BUILD_DIR:-build-asan}
source scripts/build-tree.sh
build_tree "$asan" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$common -fsanitize=address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"

# Reports abort the process, so a finding fails its test; leaks are reported at exit.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export FAULT_LOAD_SANITIZED=1
# The test that exhausts the program's descriptors is left out too: the sanitizer runtime needs
# descriptors of its own (a pipe to probe memory, /proc/self/maps to symbolise) and reports a
# false "invalid vptr" when it cannot get them.
(cd "$asan" && ctest --output-on-failure -j "$jobs" --timeout 600 -E '^browser_|OutOfDescriptors')
echo "sanitizers: ASan+UBSan suite clean after $((SECONDS - start)) s"

# The server's own threads: the raw-socket tests run it on two threads, the loops' on sixteen.
tsan=${TSAN_BUILD_DIR:-build-tsan}
tsan_tests=(server_test server_loops_test live_traversal_test linger_race_test fuzz_replay_http_request)
# Asio's fenced blocks use std::atomic_thread_fence, which ThreadSanitizer does not model; GCC
# warns about it wherever Asio is included.
build_tree "$tsan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$common -fsanitize=thread -Wno-tsan" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" --target "${tsan_tests[@]}"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd "$tsan" && ctest --output-on-failure -j "$jobs" --timeout 600 -R '^(ServerTest|Loops|LiveTraversal|LingerRace|FuzzReplay\.http_request)')
echo "sanitizers: clean in $((SECONDS - start)) s"
