#!/usr/bin/env bash
# Measures the topology and accuracy of the reconstruction on noisy, partial
# and uneven samples, before and after the manifold labelling, with and
# without jet smoothing of the points first.
#
# Builds zormesh_robust_bench (Release) in build/bench, writes the bunny sets
# of examples/robust/make_robust_sets.js into build/robust-sets (installing
# the npm package `bunny` into build/robust-npm when it is not there), and
# runs every set plus a noisy sphere and torus, BENCH_JOBS at a time. Each
# run prints key=value lines (see bench/zormesh_robust_bench.cpp); they are
# kept in build/robust-results/*.txt and summed up in a table.
#
# Environment:
#   BENCH_COUNT          points per set (default 100000)
#   BENCH_SETS           bunny sets (default "clean noise025 noise05 noise1 outliers clean99 view uneven")
#   BENCH_ANALYTIC       analytic sets as shape:noise (default "sphere:0.005 torus:0.005")
#   BENCH_DENOISE        neighbours:passes of the smoothing ("auto:P": the count chosen from
#                        the measured noise), empty for none (default "96:2")
#   BENCH_AREA_WEIGHTS   area weights of the minimum cut, empty for none (default "1")
#   BENCH_JOBS           runs at a time (default 4)
#   BENCH_EXPORTED       1: measure only the exported analyzer (plain, robust,
#                        robust with automatic smoothing), as a host gets it
#   BENCH_THREADS        the exported analyzer's thread setting (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
count=${BENCH_COUNT:-100000}
sets=${BENCH_SETS:-"clean noise025 noise05 noise1 outliers clean99 view uneven"}
analytic=${BENCH_ANALYTIC:-"sphere:0.005 torus:0.005"}
denoise=${BENCH_DENOISE-"96:2"}
weights=${BENCH_AREA_WEIGHTS-"1"}
jobs=${BENCH_JOBS:-4}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_BENCH=ON -DZORMESH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target zormesh_robust_bench >/dev/null
tool=$build/bench/zormesh_robust_bench

source bench/robust_sets.sh

results=build/robust-results
mkdir -p "$results"
commands=()
for s in $sets; do
  commands+=("$tool file $data/bunny_$s.pts $data/bunny_truth.off > $results/$s.txt 2>&1")
done
for a in $analytic; do
  commands+=("$tool ${a%%:*} $count ${a#*:} > $results/${a%%:*}.txt 2>&1")
done
export ZORMESH_BENCH_AREA_WEIGHTS="$weights"
export ZORMESH_BENCH_EXPORTED="${BENCH_EXPORTED:-0}"
export ZORMESH_BENCH_THREADS="${BENCH_THREADS:-1}"
if [ -n "$denoise" ]; then export ZORMESH_BENCH_DENOISE="$denoise"; else unset ZORMESH_BENCH_DENOISE; fi
printf '%s\n' "${commands[@]}" | xargs -P "$jobs" -I{} sh -c '{} || true'

# One row per set and stage.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
printf '%-10s %-20s %8s %7s %6s %6s %6s %6s %9s %6s %6s %7s\n' set stage seconds comps border nm_edge nm_vert genus chamfer area vol manifold
for f in "$results"/*.txt; do
  name=$(basename "$f" .txt)
  while IFS= read -r line; do
    case "$line" in stage=denoise\ *) continue ;; stage=*) ;; *) continue ;; esac
    stage=$(echo "$line" | sed -n 's/^stage=\([^ ]*\).*/\1/p')
    [ "$stage" = labels ] || [ "$stage" = denoised_labels ] && continue
    printf '%-10s %-20s %8s %7s %6s %6s %6s %6s %9s %6s %6s %7s\n' "$name" "$stage" \
      "$(echo "$line" | field seconds)" "$(echo "$line" | field components)" "$(echo "$line" | field border_edges)" \
      "$(echo "$line" | field nonmanifold_edges)" "$(echo "$line" | field nonmanifold_vertices)" \
      "$(echo "$line" | field genus_sum)" "$(echo "$line" | field chamfer)" "$(echo "$line" | field area_ratio)" \
      "$(echo "$line" | field volume_ratio)" "$(echo "$line" | field manifold)"
  done <"$f"
done
