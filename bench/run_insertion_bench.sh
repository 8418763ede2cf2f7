#!/usr/bin/env bash
# Builds the insertion benchmarks (Release, the project's -O2) and compares
# zormesh with CGAL's Delaunay triangulation on the same points, in two
# insertion orders:
#  - input: zormesh one point at a time in input order (insertPoint), beside
#    CGAL one insert(p) at a time with its location hierarchy (Fast_location);
#  - sorted: zormesh's spatially sorted insertion (BRIO rounds in Hilbert
#    order, each point located from the one before: sortedInsertionOrder and
#    insertInOrder, the path of ZOR_INSERT_SPATIALLY_SORTED), beside CGAL's
#    range insertion insert(begin, end), which sorts spatially the same way.
# Distributions cube, sphere, grid (a regular lattice in scan order) and
# torus. Each configuration runs BENCH_RUNS times in a process of its own;
# the runs of all configurations of one size and distribution are
# interleaved, so that a slow spell of the machine hits them alike. The table
# shows the median time and the peak resident bytes per point of the
# median-time run, and the ratios zormesh / CGAL of the same row (for the
# sorted rows: zormesh sorted / CGAL range).
#
# Installs libcgal-dev with apt-get when it is missing (needs root).
#
# Environment: BENCH_SIZES (default "100000 1000000"), BENCH_RUNS (default 3),
# BENCH_DISTS (default "cube sphere grid torus"), BENCH_ORDERS (default
# "input sorted"), BENCH_BUILD_DIR (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD_DIR:-build/bench}
sizes=${BENCH_SIZES:-"100000 1000000"}
runs=${BENCH_RUNS:-3}
dists=${BENCH_DISTS:-"cube sphere grid torus"}
orders=${BENCH_ORDERS:-"input sorted"}
jobs=$(nproc 2>/dev/null || echo 2)

for order in $orders; do
  case "$order" in
    input | sorted) ;;
    *) echo "BENCH_ORDERS: unknown order '$order' (input or sorted)" >&2; exit 2 ;;
  esac
done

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
cmake --build "$build" -j "$jobs" --target zormesh_insertion_bench >/dev/null
tools="zormesh"
if grep -q "building cgal_insertion_bench" "$build/configure.log"; then
  grep "CGAL .* found" "$build/configure.log"
  cmake --build "$build" -j "$jobs" --target cgal_insertion_bench >/dev/null
  tools="zormesh cgal"
else
  echo "== CGAL not found: cgal_insertion_bench not built, CGAL columns stay empty" >&2
fi

# Every result line of this invocation, kept for reference.
results="$build/insertion_results.txt"
: >"$results"

# The order word a tool takes for an order of the table.
order_word() {
  if [ "$1" = cgal ] && [ "$2" = sorted ]; then echo range; else echo "$2"; fi
}

# field LINE KEY: the value of KEY=value in a result line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

for n in $sizes; do
  for dist in $dists; do
    for run in $(seq 1 "$runs"); do
      for order in $orders; do
        for tool in $tools; do
          line=$("$build/bench/${tool}_insertion_bench" "$dist" "$n" "$(order_word "$tool" "$order")")
          echo "$line"
          echo "$line" >>"$results"
        done
      done
    done
  done
done

# median TOOL ORDER DIST N: prints "seconds bytes_per_point sanity points" of
# the run with the median time (the lower middle one for an even number of
# runs).
median() {
  local rows
  rows=$(grep "^tool=$1 order=$(order_word "$1" "$2") dist=$3 n=$4 " "$results" || true)
  [ -n "$rows" ] || { echo "- - - -"; return; }
  local sanity_key=level0_tets
  [ "$1" = cgal ] && sanity_key=cells
  local sorted
  sorted=$(while read -r row; do
    echo "$(field "$row" seconds) $(field "$row" peak_bytes_per_point) $(field "$row" $sanity_key) $(field "$row" points)"
  done <<<"$rows" | sort -g)
  local count
  count=$(wc -l <<<"$sorted")
  sed -n "$(((count + 1) / 2))p" <<<"$sorted"
}

echo
echo "Insertion; median of $runs runs (time, and bytes of that run). Order input: zormesh insertPoint"
echo "one at a time vs CGAL insert(p) one at a time (Fast_location); order sorted: zormesh spatially"
echo "sorted insertion vs CGAL range insert(begin, end). B/p = peak RSS growth over the insertion"
echo "(mesh construction, and for sorted/range the sort, included) / points; kpt/s = thousand points"
echo "per second; t z/c and mem z/c = zormesh / CGAL of the same row. The grid has cbrt(N)^3 points."
echo "zor tets = level-0 tetrahedra, those on the bounding cube's corners included; cgal cells = all"
echo "cells, the infinite ones included (they play the part of the corners' tetrahedra)."
printf "%-7s %8s %-6s | %9s %9s %7s | %9s %9s %7s | %7s %7s | %9s %9s\n" \
  dist N order "zor s" "zor kpt/s" "zor B/p" "cgal s" "cgal kpt/s" "cgal B/p" "t z/c" "mem z/c" "zor tets" "cgal cells"
for n in $sizes; do
  for dist in $dists; do
    for order in $orders; do
      read -r zs zb zt zp <<<"$(median zormesh "$order" "$dist" "$n")"
      read -r cs cb ct cp <<<"$(median cgal "$order" "$dist" "$n")"
      points=$zp
      [ "$points" = "-" ] && points=$cp
      awk -v d="$dist" -v n="$n" -v o="$order" -v p="$points" -v zs="$zs" -v zb="$zb" -v zt="$zt" \
        -v cs="$cs" -v cb="$cb" -v ct="$ct" '
        function rate(s) { return (s == "-" || p == "-") ? "-" : sprintf("%.1f", p / s / 1e3) }
        function ratio(a, b) { return (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b) }
        BEGIN {
          printf "%-7s %8s %-6s | %9s %9s %7s | %9s %9s %7s | %7s %7s | %9s %9s\n", d, n, o, zs, rate(zs),
            zb, cs, rate(cs), cb, ratio(zs, cs), ratio(zb, cb), zt, ct
        }'
    done
  done
done
