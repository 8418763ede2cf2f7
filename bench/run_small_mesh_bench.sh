#!/usr/bin/env bash
# Builds the small-mesh benchmarks (Release, -O2) in build/bench and compares
# the whole life of small Delaunay meshes in zormesh (through the shared
# library: create from points, list the tetrahedra, free, delete) with
# CGAL's triangulation of the same points (created, points inserted one by
# one with Fast_location, cells listed, destroyed): N = 5, 50 and 500
# points, each the median of 5 batches of REPETITIONS meshes, and the peak
# resident growth of one mesh in a fresh process.
#
# Installs libcgal-dev with apt-get when missing (needs root).
#
# Environment: BENCH_SIZES (default "5 50 500"), BENCH_REPETITIONS (default 2000).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
sizes=${BENCH_SIZES:-"5 50 500"}
repetitions=${BENCH_REPETITIONS:-2000}
jobs=$(nproc 2>/dev/null || echo 2)

if ! dpkg-query -W -f='${Status}' libcgal-dev 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing libcgal-dev"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q libcgal-dev
  else
    echo "== libcgal-dev is missing and this is not root: CGAL columns stay empty" >&2
  fi
fi

echo "== configuring $build"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_BENCH=ON \
  -DZORMESH_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
echo "== building"
cmake --build "$build" -j "$jobs" --target zormesh_small_mesh_bench >/dev/null
tools="zormesh"
if grep -q "CGAL .* found" "$build/configure.log"; then
  cmake --build "$build" -j "$jobs" --target cgal_small_mesh_bench >/dev/null
  tools="zormesh cgal"
fi

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

printf "\n%-6s | %14s %12s | %14s %12s | %7s\n" N "zor us/mesh" "zor peak B" "cgal us/mesh" "cgal peak B" "t z/c"
for n in $sizes; do
  declare -A us=() peak=()
  for tool in $tools; do
    line=$("$build/bench/${tool}_small_mesh_bench" "$n" "$repetitions")
    us[$tool]=$(field "$line" microseconds_per_mesh)
    peak[$tool]=$(field "$line" first_mesh_peak_bytes)
  done
  awk -v n="$n" -v zu="${us[zormesh]:--}" -v zp="${peak[zormesh]:--}" -v cu="${us[cgal]:--}" -v cp="${peak[cgal]:--}" '
    BEGIN {
      ratio = (zu == "-" || cu == "-" || cu == 0) ? "-" : sprintf("%.2f", zu / cu)
      printf "%-6s | %14s %12s | %14s %12s | %7s\n", n, zu, zp, cu, cp, ratio
    }'
  unset us peak
done
