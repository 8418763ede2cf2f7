#!/usr/bin/env bash
# Sets zormesh's reconstruction on noisy, cluttered, partial and uneven
# samples beside CGAL's Poisson reconstruction (jet normals, MST
# orientation) and advancing-front reconstruction on the same points: time,
# peak memory, topology and Chamfer distance to the true surface.
#
# Every run is one process that reads a point file and writes its mesh; the
# mesh is then measured by bench/reconstruction_accuracy.cpp against the
# truth, so that every method is measured by the same code:
#
#   zormesh_plain    zormesh reconstruct --as-specified (the plain surface)
#   zormesh_robust   zormesh reconstruct (the robust mode, the default)
#   zormesh_denoise  zormesh reconstruct --denoise (automatic noise scale)
#   cgal_poisson     cgal_reconstruction_bench poisson
#   cgal_afsr        cgal_reconstruction_bench afsr
#
# Builds the program and the tools (Release) in build/bench; the bunny sets
# of examples/robust/make_robust_sets.js go to build/robust-sets (the npm
# package `bunny` is installed into build/robust-npm when missing), the
# noisy sphere and torus are drawn by reconstruction_accuracy. Meshes and
# per-run lines are kept in build/robust-peers/.
#
# Columns: seconds is the work each tool times itself (zormesh: the sum of the
# library's stages in its JSON report, without reading, writing and the
# report; CGAL: its measured calls), both single-threaded by default; peak_MB
# the whole process's peak resident size (GNU time), reading included;
# comps, border, nm_e, nm_v the components, border edges, non-manifold edges
# and vertices; genus that of the largest component (-1: it has none, not
# being a closed manifold); chamfer in units of the truth's box diagonal;
# area and volume as ratios to the truth's. A run that failed or timed out
# shows "-".
#
# Environment:
#   BENCH_COUNT     points per set (default 100000)
#   BENCH_SETS      bunny sets (default "clean noise025 noise05 noise1 outliers view uneven")
#   BENCH_ANALYTIC  noisy analytic sets as shape:noise, noise in units of the
#                   box diagonal (default "sphere:0.005 torus:0.005"; empty for none)
#   BENCH_METHODS   default "zormesh_plain zormesh_robust zormesh_denoise cgal_poisson cgal_afsr"
#   BENCH_THREADS   zormesh's --threads (default 1, as CGAL's calls are sequential)
#   BENCH_JOBS      runs at a time (default 3)
#   BENCH_TIMEOUT   seconds before a run is stopped (default 1800)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
count=${BENCH_COUNT:-100000}
sets=${BENCH_SETS:-"clean noise025 noise05 noise1 outliers view uneven"}
analytic=${BENCH_ANALYTIC-"sphere:0.005 torus:0.005"}
methods=${BENCH_METHODS:-"zormesh_plain zormesh_robust zormesh_denoise cgal_poisson cgal_afsr"}
threads=${BENCH_THREADS:-1}
jobs=${BENCH_JOBS:-3}
limit=${BENCH_TIMEOUT:-1800}

need=()
dpkg -s libcgal-dev >/dev/null 2>&1 || need+=(libcgal-dev)
dpkg -s libeigen3-dev >/dev/null 2>&1 || need+=(libeigen3-dev)
command -v /usr/bin/time >/dev/null 2>&1 || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_BENCH=ON -DZORMESH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target zormesh_app cgal_reconstruction_bench reconstruction_accuracy >/dev/null
program=$PWD/$build/app/zormesh
cgal=$PWD/$build/bench/cgal_reconstruction_bench
accuracy=$PWD/$build/bench/reconstruction_accuracy

source bench/robust_sets.sh

# name:points:truth per set.
inputs=()
for s in $sets; do inputs+=("$s:$data/bunny_$s.pts:$data/bunny_truth.off"); done
for a in $analytic; do
  shape=${a%%:*}
  noise=${a#*:}
  file=$data/${shape}_noise${noise}_$count.pts
  [ -f "$file" ] || "$accuracy" points "$shape" "$count" "$noise" 1 "$file"
  inputs+=("${shape}:$file:$shape")
done

out=build/robust-peers
mkdir -p "$out"
rm -f "$out"/*.txt

# One run: the method on one set, its mesh measured. Writes $out/SET.METHOD.txt.
run_one() {
  local name=$1 points=$2 truth=$3 method=$4
  local base=$out/$name.$method mesh=$out/$name.$method.off
  local command=()
  case $method in
    zormesh_plain) command=("$program" reconstruct "$points" -o "$mesh" --quiet --threads "$threads" --as-specified --report "$base.json") ;;
    zormesh_robust) command=("$program" reconstruct "$points" -o "$mesh" --quiet --threads "$threads" --report "$base.json") ;;
    zormesh_denoise) command=("$program" reconstruct "$points" -o "$mesh" --quiet --threads "$threads" --denoise --report "$base.json") ;;
    cgal_poisson) command=("$cgal" poisson file "$points" "$mesh") ;;
    cgal_afsr) command=("$cgal" afsr file "$points" "$mesh") ;;
    *) echo "unknown method $method" >&2; return 1 ;;
  esac
  rm -f "$mesh" "$base.json"
  if ! timeout "$limit" /usr/bin/time -f "peak_kb=%M" -o "$base.time" "${command[@]}" >"$base.log" 2>&1 ||
     [ ! -s "$mesh" ]; then
    echo "set=$name method=$method failed=yes" >"$base.txt"
    return 0
  fi
  local seconds
  if [ -f "$base.json" ]; then
    seconds=$(python3 -c 'import json,sys
stages = json.load(open(sys.argv[1]))["stages"]
print("%.3f" % sum(s["seconds"] for s in stages if s["name"] not in ("reading", "writing", "report", "page")))' "$base.json")
  else
    seconds=$(sed -n 's/.* seconds=\([^ ]*\).*/\1/p' "$base.log" | head -1 | xargs printf '%.3f')
  fi
  echo "set=$name method=$method seconds=$seconds $(tail -1 "$base.time") $("$accuracy" measure "$mesh" "$truth")" \
    >"$base.txt"
}
export -f run_one
export out program cgal accuracy threads limit

for input in "${inputs[@]}"; do
  for method in $methods; do
    IFS=: read -r name points truth <<<"$input"
    printf '%s\0%s\0%s\0%s\0' "$name" "$points" "$truth" "$method"
  done
done | xargs -0 -n 4 -P "$jobs" bash -c 'run_one "$@"' _

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
printf '%-14s %-16s %8s %8s %6s %6s %6s %6s %6s %10s %6s %6s\n' \
  set method seconds peak_MB comps border nm_e nm_v genus chamfer area volume
for input in "${inputs[@]}"; do
  name=${input%%:*}
  for method in $methods; do
    line=" $(cat "$out/$name.$method.txt")"
    if echo "$line" | grep -q 'failed=yes'; then
      printf '%-14s %-16s %8s\n' "$name" "$method" "-"
      continue
    fi
    kb=$(echo "$line" | field peak_kb)
    printf '%-14s %-16s %8s %8s %6s %6s %6s %6s %6s %10s %6s %6s\n' "$name" "$method" \
      "$(echo "$line" | field seconds)" "$((kb / 1024))" "$(echo "$line" | field components)" \
      "$(echo "$line" | field border_edges)" "$(echo "$line" | field nonmanifold_edges)" \
      "$(echo "$line" | field nonmanifold_vertices)" "$(echo "$line" | field largest_genus)" \
      "$(echo "$line" | field chamfer)" "$(echo "$line" | field area_ratio)" "$(echo "$line" | field volume_ratio)"
  done
done
