#!/usr/bin/env bash
# Builds the library and every test with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"

# The Debian packages the build and the tests need, installed when missing
# (the machines start fresh).
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo=(sudo)
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y "${missing[@]}"
}
ensure_packages nlohmann-json3-dev

build=build/test
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZORMESH_SANITIZE=ON -DZORMESH_WERROR=ON \
  -DZORMESH_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs"
