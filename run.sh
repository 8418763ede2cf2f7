#!/usr/bin/env bash
# Builds the release library, installs it into build/run/stage and runs the
# host example (examples/host) against the installed package: it
# tetrahedralises the example's points and prints the tetrahedra by
# identifier.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
build=build/run
cmake -S . -B "$build/library" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/library" -j "$jobs" --target zormesh >/dev/null
cmake --install "$build/library" --prefix "$PWD/$build/stage" >/dev/null
cmake -S examples/host -B "$build/host" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$PWD/$build/stage" >/dev/null
cmake --build "$build/host" -j "$jobs" >/dev/null
"$build/host/zormesh_host"
