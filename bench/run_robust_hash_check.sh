#!/usr/bin/env bash
# Fingerprints the surfaces of the exported analyzer, to check that a change
# leaves them bit for bit as they were, at every thread count.
#
# Builds zormesh_robust_bench (Release) in build/bench, writes the bunny sets
# when missing (see robust_sets.sh), and runs every set plus a noisy sphere
# and torus in the three modes (plain, robust, robust with automatic
# smoothing) at each thread count of BENCH_HASH_THREADS, BENCH_JOBS at a
# time. Each surface (its corner indices and the positions it lies over, as
# ZORMESH_BENCH_DUMP writes them) goes into build/robust-hash/tT/ and its MD5
# sum into build/robust-hash/md5.txt, one line per set, mode and thread
# count; the script then says whether every thread count gave the same
# surfaces. Compare md5.txt of two checkouts with diff.
#
# Environment:
#   BENCH_COUNT          points per set (default 100000)
#   BENCH_HASH_THREADS   thread counts (default "1 8")
#   BENCH_JOBS           runs at a time (default 3)
#   BENCH_TOOL           an already built zormesh_robust_bench to use instead
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
count=${BENCH_COUNT:-100000}
threads=${BENCH_HASH_THREADS:-"1 8"}
jobs=${BENCH_JOBS:-3}
tool=${BENCH_TOOL:-}
if [ -z "$tool" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_BENCH=ON -DZORMESH_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target zormesh_robust_bench >/dev/null
  tool=$build/bench/zormesh_robust_bench
fi

source bench/robust_sets.sh

out=build/robust-hash
rm -rf "$out"
commands=()
for t in $threads; do
  mkdir -p "$out/t$t"
  for f in "$data"/bunny_*.pts; do
    commands+=("ZORMESH_BENCH_DUMP=$out/t$t ZORMESH_BENCH_THREADS=$t $tool file $f $data/bunny_truth.off >/dev/null 2>&1")
  done
  for shape in sphere torus; do
    commands+=("ZORMESH_BENCH_DUMP=$out/t$t ZORMESH_BENCH_THREADS=$t $tool $shape $count 0.005 >/dev/null 2>&1")
  done
done
export ZORMESH_BENCH_EXPORTED=1 ZORMESH_BENCH_DENOISE=96:2 ZORMESH_BENCH_AREA_WEIGHTS=1
printf '%s\n' "${commands[@]}" | xargs -P "$jobs" -I{} sh -c '{} || true'
(cd "$out" && md5sum t*/*.bin) >"$out/md5.txt"
cat "$out/md5.txt"
first=$(echo $threads | cut -d' ' -f1)
same=yes
for t in $threads; do
  if ! diff -q <(grep " t$first/" "$out/md5.txt" | sed "s# t$first/# #") \
               <(grep " t$t/" "$out/md5.txt" | sed "s# t$t/# #") >/dev/null; then
    same=no
  fi
done
echo "surfaces=$(wc -l <"$out/md5.txt") same_for_every_thread_count=$same"
