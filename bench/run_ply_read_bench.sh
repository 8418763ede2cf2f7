#!/usr/bin/env bash
# Reading a scan: zormesh's point reader and Open3D's read_point_cloud side
# by side on the same generated files (BENCH_POINTS points, default 10^6, as
# a binary PLY with normals and colours and as XYZ text), the median of
# BENCH_RUNS reads each (default 5, warm page cache). Builds the Release
# benchmark in build/bench; installs python3-open3d with apt-get when
# missing (needs root). Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
points=${BENCH_POINTS:-1000000}
runs=${BENCH_RUNS:-5}
jobs=$(( $(nproc 2>/dev/null || echo 2) < 4 ? $(nproc 2>/dev/null || echo 2) : 4 ))

if ! dpkg -s python3-open3d >/dev/null 2>&1; then
  apt-get update && apt-get install -y python3-open3d
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_BENCH=ON -DZORMESH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target zormesh_ply_read_bench >/dev/null

data="$build/ply_read_data"
mkdir -p "$data"
ply="$data/points-$points.ply"
xyz="$data/points-$points.xyz"
"$build/bench/zormesh_ply_read_bench" "$ply" "$xyz" "$points" "$runs"
# Debian's Open3D lives in the system Python, whatever python3 is first on PATH.
/usr/bin/python3 bench/open3d_ply_read_bench.py "$ply" "$xyz" "$runs"
