#!/usr/bin/env bash
# Builds the library and every test with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer with GCC, and runs the whole
# suite, the replays of the fuzz corpora included (build/test). Then builds
# again with Clang (build/test-clang), whose UndefinedBehaviorSanitizer checks
# more than GCC's (pointer arithmetic on null, for one): the library and the
# fuzz targets as libFuzzer binaries replaying their corpora. Clang is
# installed from Debian when missing.
# Last, the parallel stages under ThreadSanitizer (build/test-tsan).
set -euo pipefail
cd "$(dirname "$0")"

# Installs the Debian packages that the build and the tests need, when any is
# missing (a fresh machine has none of them): the compiler and CMake,
# GoogleTest, CLI11 and nlohmann-json for the program, Boost.Graph's headers
# for the library's minimum cut, Python 3 for the program's end-to-end tests.
# The package lists are fetched once, and only when something has to be
# installed.
install_packages() {
  local wanted=(cmake g++ make libgtest-dev libcli11-dev nlohmann-json3-dev libboost-graph-dev python3 "$@")
  local missing=() package
  for package in "${wanted[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
# ---- Python module and mesh page ----
# The Python module's build (the Python headers, pybind11) and its tests
# (pytest and NumPy; Open3D and SciPy as independent oracles), three.js for
# the mesh page and headless Chromium with PIL for its browser test. Asked
# for in the same call as the packages above, so that a fresh machine
# fetches the package lists once.
install_packages python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest \
  python3-open3d python3-scipy libjs-three chromium python3-pil
# ---- end of the Python module and mesh page ----
install_packages
# ./run.sh needs the same packages and nothing more: it asks for them alone.
if [ "${1:-}" = "--packages-only" ]; then exit 0; fi

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Line tables (-g1) are all the sanitizers' stack traces need; full debug
# information costs a quarter of each file's compile time. The tests, fuzz
# drivers, program and Python module are compiled with -Og, the library with
# -O1 (see ZORMESH_DRIVER_FLAGS): the same checks, two fifths less compile
# time for the drivers, and no slower a suite. The tests' oracles, where the
# longest tests spend most of their time, with -O2 (ZORMESH_ORACLE_FLAGS).
flags=(-DCMAKE_BUILD_TYPE=Debug -DZORMESH_SANITIZE=ON -DZORMESH_WERROR=ON -DZORMESH_BUILD_TESTS=ON
       -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DZORMESH_DRIVER_FLAGS=-Og -DZORMESH_ORACLE_FLAGS=-O2)

# The wall time of every phase, printed at the end: the suite has a time
# budget on two cores, and these show where it goes.
phase_times=()
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  phase_times+=("$name: $((SECONDS - start)) s")
}

build=build/test
timed "GCC configure" cmake -S . -B "$build" "${flags[@]}"
timed "GCC build" cmake --build "$build" -j "$jobs"
timed "GCC tests" ctest --test-dir "$build" --output-on-failure -j "$jobs"

# --- Clang's sanitizers ------------------------------------------------------
# The sanitizer and libFuzzer runtimes are only recommended by clang, and
# recommendations are not installed.
if ! command -v clang++ >/dev/null 2>&1; then install_packages clang libclang-rt-dev; fi
clang_build=build/test-clang
# The whole suite twice does not fit the time budget on two cores: Clang
# builds the library and the fuzz targets, which replay their corpora through
# every exported class and reader.
timed "Clang configure" cmake -S . -B "$clang_build" -DCMAKE_CXX_COMPILER=clang++ -DZORMESH_BUILD_FUZZ=ON "${flags[@]}"
timed "Clang build" cmake --build "$clang_build" -j "$jobs" --target zormesh zormesh_fuzz_targets
timed "Clang fuzz replays" ctest --test-dir "$clang_build" --output-on-failure -j "$jobs" -L '^fuzz$'

# --- ThreadSanitizer: the parallel stages -----------------------------------
# A build of its own (ThreadSanitizer excludes AddressSanitizer) of the
# library and the tests of the thread pool and of the reconstruction at
# several thread counts; any race reported fails the run.
tsan_build=build/test-tsan
timed "TSan configure" cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=Debug -DZORMESH_THREAD_SANITIZE=ON -DZORMESH_WERROR=ON \
  -DZORMESH_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DZORMESH_DRIVER_FLAGS=-Og -DZORMESH_ORACLE_FLAGS=-O2
timed "TSan build" cmake --build "$tsan_build" -j "$jobs" --target thread_tests
timed "TSan tests" env TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
  ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" -R '^(ThreadPool|ThreadCount|Shapes/ThreadCount)'
# --- end of the ThreadSanitizer block ---------------------------------------

printf '== %s\n' "${phase_times[@]}" "total: $SECONDS s"
