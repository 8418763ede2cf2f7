#!/usr/bin/env python3
"""Open3D's side of the point reading benchmark: reads the files that
zormesh_ply_read_bench generated with o3d.io.read_point_cloud, R times each,
and prints the median wall time in the same layout.

    open3d_ply_read_bench.py FILE.ply FILE.xyz [runs]
"""
import statistics
import sys
import time

import open3d as o3d


def main():
    ply, xyz = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    for label, path in (("ply", ply), ("xyz", xyz)):
        times = []
        points = 0
        for _ in range(runs):
            start = time.perf_counter()
            cloud = o3d.io.read_point_cloud(path)
            times.append(time.perf_counter() - start)
            points = len(cloud.points)
        s = statistics.median(times)
        print(f"open3d   {label:<4} {points:9d} points  {s:8.4f} s  {points / s / 1e6:7.1f} Mpoints/s")


if __name__ == "__main__":
    main()
