#!/usr/bin/env bash
# Builds the natural-neighbour benchmarks (Release, the project's -O2) in
# build/bench and compares zormesh's natural-neighbour coordinates with
# CGAL's (CGAL::laplace_natural_neighbor_coordinates_3) on the same points:
# N = 1000000 sites uniform in the cube [-1, 1]^3, Q = 100000 queries uniform
# in [-0.9, 0.9]^3, each configuration run BENCH_RUNS times in a process of
# its own. CGAL runs twice: locating each query from a cell of the previous
# query's neighbours (cgal_previous) and through its location hierarchy
# (cgal_hierarchy). The table shows the run with the median query time.
#
# Installs libcgal-dev with apt-get when it is missing (needs root). A tool
# whose executable is not built is skipped with a message.
#
# Environment:
#   BENCH_SIZES    "N:Q" pairs (default "1000000:100000")
#   BENCH_RUNS     runs per configuration (default 3)
#   BENCH_TOOLS    tools to run (default "zormesh cgal_previous cgal_hierarchy")
#   BENCH_TIMEOUT  seconds one run may take before it is stopped (default 1800)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
sizes=${BENCH_SIZES:-"1000000:100000"}
runs=${BENCH_RUNS:-3}
timeout_seconds=${BENCH_TIMEOUT:-1800}
jobs=$(nproc 2>/dev/null || echo 2)

# ---------------------------------------------------------------------------
# The tools: an executable target and a command line each. zormesh's column
# is the zormesh entry; it comes into the table as soon as its executable is
# built. Every tool prints the same keys.
# ---------------------------------------------------------------------------
tools=${BENCH_TOOLS:-"zormesh cgal_previous cgal_hierarchy"}

# target_of TOOL: the CMake target that builds the tool's executable.
target_of() {
  case $1 in
    zormesh) echo zormesh_natural_neighbour_bench ;;
    cgal_previous | cgal_hierarchy) echo cgal_natural_neighbour_bench ;;
    *) echo "unknown tool $1" >&2; return 1 ;;
  esac
}

# run_tool TOOL N Q: runs one configuration and prints the tool's result line.
run_tool() {
  local exe
  exe="$build/bench/$(target_of "$1")"
  case $1 in
    zormesh) timeout "$timeout_seconds" "$exe" "$2" "$3" ;;
    cgal_previous) timeout "$timeout_seconds" "$exe" "$2" "$3" previous ;;
    cgal_hierarchy) timeout "$timeout_seconds" "$exe" "$2" "$3" hierarchy ;;
  esac
}

# ---------------------------------------------------------------------------
# Installation and build.
# ---------------------------------------------------------------------------
if ! dpkg-query -W -f='${Status}' libcgal-dev 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing libcgal-dev"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q libcgal-dev
  else
    echo "== libcgal-dev is missing and this is not root: the CGAL tools may be skipped" >&2
  fi
fi

echo "== configuring $build"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_BENCH=ON \
  -DZORMESH_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
grep -E "CGAL .* found|CGAL not found" "$build/configure.log" | sort -u || true

echo "== building"
# The targets of this build, from the generator's target list (Makefiles
# print "... name", Ninja prints "name: phony").
known_targets=$(cmake --build "$build" --target help 2>/dev/null |
  sed -n -e 's/^\.\.\. \([^ ]*\).*/\1/p' -e 's/^\([^ :]*\): .*/\1/p')
available=""
for tool in $tools; do
  target=$(target_of "$tool")
  if ! grep -qx "$target" <<<"$known_targets"; then
    echo "== $tool: target $target is not part of this build, skipped" >&2
    continue
  fi
  if ! cmake --build "$build" -j "$jobs" --target "$target" >"$build/build_$target.log" 2>&1; then
    echo "== $tool: building $target failed (see $build/build_$target.log), skipped" >&2
    continue
  fi
  if [ ! -x "$build/bench/$target" ]; then
    echo "== $tool: $build/bench/$target is not built, skipped" >&2
    continue
  fi
  available="$available $tool"
done
[ -n "$available" ] || { echo "== no tool is built" >&2; exit 1; }

# ---------------------------------------------------------------------------
# Runs. Every result line is kept in the results file behind the tool entry
# it belongs to (entry=TOOL ...); a run that fails or times out is kept as
# status=failed or status=timeout.
# ---------------------------------------------------------------------------
results="$build/natural_neighbour_results.txt"
: >"$results"

for size in $sizes; do
  n=${size%%:*}
  q=${size#*:}
  for tool in $available; do
    for _ in $(seq 1 "$runs"); do
      status=0
      line=$(run_tool "$tool" "$n" "$q") || status=$?
      if [ "$status" -eq 124 ]; then
        line="n=$n queries=$q status=timeout after=${timeout_seconds}s"
      elif [ "$status" -ne 0 ] || [ -z "$line" ]; then
        line="n=$n queries=$q status=failed exit=$status $line"
      fi
      echo "$line"
      echo "entry=$tool $line" >>"$results"
    done
  done
done

# field LINE KEY: the value of KEY=value in a result line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -n 1; }

# median_row TOOL N Q: the result line of the run with the median query time
# (the lower middle one for an even number of runs); a failure line when no
# run succeeded; nothing when the tool did not run.
median_row() {
  local rows ok
  rows=$(grep "^entry=$1 " "$results" | grep " n=$2 " | grep " queries=$3 " || true)
  [ -n "$rows" ] || return 0
  ok=$(grep -v " status=" <<<"$rows" || true)
  if [ -z "$ok" ]; then
    head -n 1 <<<"$rows"
    return 0
  fi
  local sorted count
  sorted=$(while read -r row; do echo "$(field "$row" query_seconds) $row"; done <<<"$ok" | sort -g)
  count=$(wc -l <<<"$sorted")
  sed -n "$(((count + 1) / 2))p" <<<"$sorted" | cut -d' ' -f2-
}

echo
echo "Natural-neighbour coordinates of Q queries among N cube sites; median of $runs run(s) by query time;"
echo "build = triangulation of the sites (s); kq/s = thousand queries per second;"
echo "B/p = peak RSS growth over build and queries / N; nbrs = mean natural neighbours per query;"
echo "sum dev = largest |sum of coordinates - 1|; rate/zor = the tool's query rate over zormesh's"
printf "%-8s %-7s %-15s | %8s %8s %9s | %6s %7s %6s %9s | %8s\n" \
  N Q tool build query kq/s nbrs B/p failed "sum dev" rate/zor
for size in $sizes; do
  n=${size%%:*}
  q=${size#*:}
  zormesh_rate=-
  zrow=$(median_row zormesh "$n" "$q")
  if [ -n "$zrow" ] && ! grep -q " status=" <<<"$zrow"; then
    zormesh_rate=$(field "$zrow" queries_per_second)
  fi
  for tool in $available; do
    row=$(median_row "$tool" "$n" "$q")
    [ -n "$row" ] || continue
    status=$(field "$row" status)
    if [ -n "$status" ]; then
      exit_code=$(field "$row" exit)
      printf "%-8s %-7s %-15s | %s\n" "$n" "$q" "$tool" "$status${exit_code:+ (exit $exit_code)}"
      continue
    fi
    awk -v n="$n" -v q="$q" -v tool="$tool" -v b="$(field "$row" build_seconds)" \
      -v s="$(field "$row" query_seconds)" -v r="$(field "$row" queries_per_second)" \
      -v nb="$(field "$row" mean_neighbours)" -v m="$(field "$row" peak_bytes_per_point)" \
      -v f="$(field "$row" failed)" -v dev="$(field "$row" max_sum_deviation)" -v zr="$zormesh_rate" '
      function ratio(a, b) { return (a == "" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b) }
      BEGIN {
        printf "%-8s %-7s %-15s | %8s %8s %9.1f | %6s %7s %6s %9s | %8s\n", n, q, tool, b, s, r / 1e3,
          nb, m, f, dev, ratio(r, zr)
      }'
  done
done
echo "(all result lines: $results)"
