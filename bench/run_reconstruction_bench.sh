#!/usr/bin/env bash
# Builds the surface-reconstruction benchmarks (Release, the project's -O2) in
# build/bench and compares zormesh's reconstruction (zormesh: points inserted
# in input order; zormesh_sorted: in the spatially sorted order) with CGAL's advancing
# front (cgal_afsr) and Poisson (cgal_poisson, jet normals oriented by a
# minimum spanning tree first) reconstructions on the same unoriented points:
# distributions sphere and torus, N = 100000 and 1000000, plus any point
# files named in BENCH_FILES, each configuration run BENCH_RUNS times in a
# process of its own. The table shows the run with the median time: its
# seconds, peak resident bytes per input point, output triangles and the
# stage times the tool reports.
#
# Installs libcgal-dev and libeigen3-dev with apt-get when missing (needs
# root). A tool whose executable is not built is skipped with a message.
#
# Environment:
#   BENCH_SIZES    point counts of the generated distributions (default "100000 1000000")
#   BENCH_DISTS    generated distributions (default "sphere torus")
#   BENCH_FILES    point files in zormesh's format, run as dist=file (default none)
#   BENCH_RUNS     runs per configuration (default 1)
#   BENCH_TOOLS    tools to run (default "zormesh zormesh_sorted cgal_afsr cgal_poisson")
#   BENCH_TIMEOUT  seconds one run may take before it is stopped (default 1800)
#   BENCH_THREADS  thread counts of zormesh's parallel stages, 0 for one per
#                  hardware thread (default "1"); with more than one count,
#                  zormesh runs once per count as tool zormesh-tK
#
# Only the bunny samples, one run each, without Poisson:
#   BENCH_DISTS=" " BENCH_FILES="bunny100k.pts bunny1m.pts" \
#   BENCH_TOOLS="zormesh zormesh_sorted cgal_afsr" bench/run_reconstruction_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
sizes=${BENCH_SIZES:-"100000 1000000"}
dists=${BENCH_DISTS:-"sphere torus"}
files=${BENCH_FILES:-}
runs=${BENCH_RUNS:-1}
timeout_seconds=${BENCH_TIMEOUT:-1800}
thread_counts=${BENCH_THREADS:-1}
# At most four build jobs: the machine is shared.
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 4 ] || jobs=4

# ---------------------------------------------------------------------------
# The tools. Each tool has an executable target, a command line per
# configuration, the key of its output triangle count and its stage keys.
# zormesh's columns are these entries; they come into the table as soon as
# its executable is built.
# ---------------------------------------------------------------------------
tools=${BENCH_TOOLS:-"zormesh zormesh_sorted cgal_afsr cgal_poisson"}

# target_of TOOL: the CMake target that builds the tool's executable.
target_of() {
  case $1 in
    zormesh | zormesh_sorted | zormesh-t*) echo zormesh_reconstruction_bench ;;
    cgal_afsr | cgal_poisson) echo cgal_reconstruction_bench ;;
    *) echo "unknown tool $1" >&2; return 1 ;;
  esac
}

# run_tool TOOL DIST ARG: runs one configuration (ARG is N, or a path for
# dist file) and prints the tool's result line.
run_tool() {
  local exe
  exe="$build/bench/$(target_of "$1")"
  case $1 in
    zormesh) timeout "$timeout_seconds" "$exe" "$2" "$3" "threads=${thread_counts%% *}" ;;
    zormesh-t*) timeout "$timeout_seconds" "$exe" "$2" "$3" "threads=${1#zormesh-t}" ;;
    zormesh_sorted)
      timeout "$timeout_seconds" "$exe" "$2" "$3" sorted "threads=${thread_counts%% *}" |
        sed 's/^tool=zormesh /tool=zormesh_sorted /'
      ;;
    cgal_afsr) timeout "$timeout_seconds" "$exe" afsr "$2" "$3" ;;
    cgal_poisson) timeout "$timeout_seconds" "$exe" poisson "$2" "$3" ;;
  esac
}

# size_key TOOL: the key of the number of output triangles.
size_key() {
  case $1 in
    zormesh | zormesh_sorted | zormesh-t*) echo triangles ;;
    *) echo facets ;;
  esac
}

# stage_keys TOOL: the keys of the stage times the tool prints.
stage_keys() {
  case $1 in
    zormesh | zormesh_sorted | zormesh-t*)
      echo "tetrahedralisation_seconds estimation_seconds orientation_seconds evaluation_seconds" \
        "first_extraction_seconds repair_seconds second_extraction_seconds"
      ;;
    cgal_poisson) echo "normals_seconds spacing_seconds reconstruction_seconds" ;;
    *) echo "" ;;
  esac
}

# ---------------------------------------------------------------------------
# Installation and build.
# ---------------------------------------------------------------------------
missing=""
for package in libcgal-dev libeigen3-dev; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q $missing
  else
    echo "== missing$missing and this is not root: the CGAL tools may be skipped" >&2
  fi
fi

echo "== configuring $build"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_BENCH=ON \
  -DZORMESH_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
grep -E "CGAL .* found|CGAL not found|Eigen3 (not )?found" "$build/configure.log" | sort -u || true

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
  if [ "$tool" = cgal_poisson ] && ! grep -q "has the poisson method" "$build/configure.log"; then
    echo "== cgal_poisson: built without Eigen3, skipped" >&2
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
# Several thread counts: zormesh runs once per count, each a tool of its own.
if [ "$(wc -w <<<"$thread_counts")" -gt 1 ] && grep -qw zormesh <<<"$available"; then
  expanded=""
  for tool in $available; do
    if [ "$tool" = zormesh ]; then
      for t in $thread_counts; do expanded="$expanded zormesh-t$t"; done
    else
      expanded="$expanded $tool"
    fi
  done
  available=$expanded
fi

# ---------------------------------------------------------------------------
# Runs. Every result line is kept in the results file behind the
# configuration it belongs to (config=DIST:ARG tool=TOOL ...); a run that
# fails or times out is kept as status=failed or status=timeout.
# ---------------------------------------------------------------------------
results="$build/reconstruction_results.txt"
: >"$results"

configs=""
for n in $sizes; do
  for dist in $dists; do configs="$configs $dist:$n"; done
done
for path in $files; do configs="$configs file:$path"; done

for config in $configs; do
  dist=${config%%:*}
  arg=${config#*:}
  for tool in $available; do
    for _ in $(seq 1 "$runs"); do
      status=0
      line=$(run_tool "$tool" "$dist" "$arg") || status=$?
      # A thread count's run is filed under its own tool name.
      case $tool in zormesh-t*) line=${line/#tool=zormesh /tool=$tool } ;; esac
      if [ "$status" -eq 124 ]; then
        line="tool=$tool dist=$dist status=timeout after=${timeout_seconds}s"
      elif [ "$status" -ne 0 ] || [ -z "$line" ]; then
        line="tool=$tool dist=$dist status=failed exit=$status $line"
      fi
      echo "$line"
      echo "config=$config $line" >>"$results"
    done
  done
done

# field LINE KEY: the value of KEY=value in a result line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -n 1; }

# median_row CONFIG TOOL: the result line of the run with the median time
# (the lower middle one for an even number of runs); a failure line when no
# run succeeded; nothing when the tool did not run.
median_row() {
  local rows ok
  rows=$(grep -F "config=$1 tool=$2 " "$results" || true)
  [ -n "$rows" ] || return 0
  ok=$(grep -v " status=" <<<"$rows" || true)
  if [ -z "$ok" ]; then
    head -n 1 <<<"$rows"
    return 0
  fi
  local sorted count
  sorted=$(while read -r row; do echo "$(field "$row" seconds) $row"; done <<<"$ok" | sort -g)
  count=$(wc -l <<<"$sorted")
  sed -n "$(((count + 1) / 2))p" <<<"$sorted" | cut -d' ' -f2-
}

echo
echo "Surface reconstruction from unoriented points; median of $runs run(s) by time;"
echo "B/p = peak RSS growth over the measured work / N; kpt/s = thousand input points per second;"
echo "t/zor = the tool's time over zormesh's; stages = the stage times the tool reports (s)"
printf "%-7s %-8s %-13s | %9s %9s %8s %9s | %7s | %s\n" \
  dist N tool seconds kpt/s B/p triangles t/zor stages
for config in $configs; do
  dist=${config%%:*}
  arg=${config#*:}
  zormesh_seconds=-
  # The reference row: zormesh, or its first thread count.
  zrow=$(median_row "$config" "$(tr ' ' '\n' <<<"$available" | grep -m1 '^zormesh' || echo zormesh)")
  if [ -n "$zrow" ] && ! grep -q " status=" <<<"$zrow"; then zormesh_seconds=$(field "$zrow" seconds); fi
  for tool in $available; do
    row=$(median_row "$config" "$tool")
    [ -n "$row" ] || continue
    # N as the tool reported it, else the configuration's (a file's name).
    n=$(field "$row" n)
    if [ -z "$n" ]; then
      if [ "$dist" = file ]; then n=$(basename "$arg"); else n=$arg; fi
    fi
    status=$(field "$row" status)
    if [ -n "$status" ]; then
      exit_code=$(field "$row" exit)
      printf "%-7s %-8s %-13s | %s\n" "$dist" "$n" "$tool" "$status${exit_code:+ (exit $exit_code)}"
      continue
    fi
    stages=""
    for key in $(stage_keys "$tool"); do
      value=$(field "$row" "$key")
      stages="$stages ${key%_seconds}=${value:--}"
    done
    awk -v d="$dist" -v n="$n" -v tool="$tool" -v s="$(field "$row" seconds)" \
      -v b="$(field "$row" peak_bytes_per_point)" -v t="$(field "$row" "$(size_key "$tool")")" \
      -v zs="$zormesh_seconds" -v stages="$stages" '
      function rate(x) { return (x == "" || x == 0) ? "-" : sprintf("%.1f", n / x / 1e3) }
      function ratio(a, b) { return (a == "" || a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b) }
      BEGIN {
        printf "%-7s %-8s %-13s | %9s %9s %8s %9s | %7s |%s\n", d, n, tool, s, rate(s), b, t,
          ratio(s, zs), stages
      }'
  done
done
echo "(all result lines: $results)"
