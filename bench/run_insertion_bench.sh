#!/usr/bin/env bash
# Builds the insertion benchmarks (Release, the project's -O2) in build/bench
# and compares zormesh with CGAL's Delaunay triangulation on the same points:
# distributions cube and sphere, N = 100000 and 1000000, each configuration
# run 3 times in a process of its own; the table shows the median time and
# the peak resident bytes per point of the median-time run.
#
# Installs libcgal-dev with apt-get when it is missing (needs root).
#
# Environment: BENCH_SIZES (default "100000 1000000"), BENCH_RUNS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
sizes=${BENCH_SIZES:-"100000 1000000"}
runs=${BENCH_RUNS:-3}
dists="cube sphere"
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

# field LINE KEY: the value of KEY=value in a result line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

for n in $sizes; do
  for dist in $dists; do
    for tool in $tools; do
      for run in $(seq 1 "$runs"); do
        line=$("$build/bench/${tool}_insertion_bench" "$dist" "$n")
        echo "$line"
        echo "$line" >>"$results"
      done
    done
  done
done

# median TOOL DIST N: prints "seconds bytes_per_point sanity" of the run with
# the median time (the lower middle one for an even number of runs).
median() {
  local rows
  rows=$(grep "^tool=$1 dist=$2 n=$3 " "$results" || true)
  [ -n "$rows" ] || { echo "- - -"; return; }
  local sanity_key=level0_tets
  [ "$1" = cgal ] && sanity_key=finite_cells
  local sorted
  sorted=$(while read -r row; do
    echo "$(field "$row" seconds) $(field "$row" peak_bytes_per_point) $(field "$row" $sanity_key)"
  done <<<"$rows" | sort -g)
  local count
  count=$(wc -l <<<"$sorted")
  sed -n "$(((count + 1) / 2))p" <<<"$sorted"
}

echo
echo "Insertion, one point at a time in input order; median of $runs runs (time, and bytes of that run);"
echo "B/p = peak RSS growth over the insertion (mesh construction included) / N; kpt/s = thousand points per second"
printf "%-7s %8s | %9s %9s %7s | %9s %9s %7s | %7s %7s | %9s %9s\n" \
  dist N "zor s" "zor kpt/s" "zor B/p" "cgal s" "cgal kpt/s" "cgal B/p" "t z/c" "mem z/c" "zor tets" "cgal cells"
for n in $sizes; do
  for dist in $dists; do
    read -r zs zb zt <<<"$(median zormesh "$dist" "$n")"
    read -r cs cb ct <<<"$(median cgal "$dist" "$n")"
    awk -v d="$dist" -v n="$n" -v zs="$zs" -v zb="$zb" -v zt="$zt" -v cs="$cs" -v cb="$cb" -v ct="$ct" '
      function rate(s) { return s == "-" ? "-" : sprintf("%.1f", n / s / 1e3) }
      function ratio(a, b) { return (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b) }
      BEGIN {
        printf "%-7s %8s | %9s %9s %7s | %9s %9s %7s | %7s %7s | %9s %9s\n", d, n, zs, rate(zs), zb,
          cs, rate(cs), cb, ratio(zs, cs), ratio(zb, cb), zt, ct
      }'
  done
done
