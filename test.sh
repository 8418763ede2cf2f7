#!/usr/bin/env bash
# Builds the library and every test with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
build=build/test
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZORMESH_SANITIZE=ON -DZORMESH_WERROR=ON \
  -DZORMESH_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs"

# --- ThreadSanitizer: the parallel stages -----------------------------------
# A build of its own (ThreadSanitizer excludes AddressSanitizer) of the
# library and the tests of the thread pool and of the reconstruction at
# several thread counts; any race reported fails the run.
cd "$OLDPWD"  # back to the source tree, which the main suite left for its build
tsan_build=build/test-tsan
cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=Debug -DZORMESH_THREAD_SANITIZE=ON -DZORMESH_WERROR=ON \
  -DZORMESH_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
cmake --build "$tsan_build" -j "$jobs" --target thread_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" -R '^(ThreadPool|ThreadCount|Shapes/ThreadCount)'
# --- end of the ThreadSanitizer block ---------------------------------------
