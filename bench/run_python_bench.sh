#!/usr/bin/env bash
# Benchmarks of the Python module and the mesh page (Release, the project's
# -O2, in build/bench-python):
#  - zormesh.reconstruct on 10^6 points beside the same library calls from a
#    C++ host (bench/python_reconstruct_bench.py), alternating runs;
#  - the page of a 10^6-triangle mesh: its report and page writing time and
#    bytes per triangle (zormesh_page_bench), and `zormesh view` of the
#    same mesh as a PLY file, end to end.
#
# Environment:
#   BENCH_POINTS     points of the reconstruction (default 1000000)
#   BENCH_THREADS    threads of the reconstruction (default 1)
#   BENCH_ROUNDS     rounds of C++ and Python runs (default 5)
#   BENCH_TRIANGLES  triangles of the page's mesh (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-python
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 4 ] || jobs=4
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_TESTS=OFF -DZORMESH_BUILD_BENCH=ON \
  -DZORMESH_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" -j "$jobs" --target zormesh_python zormesh_host_reconstruct_bench zormesh_page_bench \
  zormesh_app >/dev/null

echo "== zormesh.reconstruct beside the C++ host"
PYTHONPATH="$build/python" /usr/bin/python3 bench/python_reconstruct_bench.py \
  "$build/bench/zormesh_host_reconstruct_bench" "${BENCH_POINTS:-1000000}" "${BENCH_THREADS:-1}" \
  "${BENCH_ROUNDS:-5}"

echo "== the page of a mesh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/zormesh_page_bench" "${BENCH_TRIANGLES:-1000000}" "$work/page.html" "$work/mesh.ply"
start=$(date +%s.%N)
"$build/app/zormesh" view "$work/mesh.ply" -o "$work/view.html" -q
end=$(date +%s.%N)
echo "zormesh view (read PLY, report, page): $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }') s," \
  "$(wc -c <"$work/view.html") bytes"
