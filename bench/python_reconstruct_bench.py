"""zormesh.reconstruct from Python beside the same call from C++.

Usage: python_reconstruct_bench.py HOST_BENCH POINTS [THREADS] [ROUNDS]

Makes POINTS (10^6 points by default) on a torus, writes them as raw
float32 for the C++ host (HOST_BENCH, zormesh_host_reconstruct_bench), and
alternates runs of both sides, one round after the other, so that a busy
machine slows both alike. Both sides are timed warm: the first run of a
process pays for the first touch of the allocator's memory (a few GB at
10^6 points), which later runs reuse, so the C++ host runs twice per round
and its second run counts, and Python runs once before the rounds. Each
Python run checks that the array was read in place (the vertices returned
are the points array itself). Prints each
run, then the medians and the module's overhead; then the float64 and
Fortran-ordered layouts, which cost one conversion each.
"""

import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import zormesh


def torus(count, seed=1):
    rng = np.random.default_rng(seed)
    u = rng.random(count) * 2 * np.pi
    v = rng.random(count) * 2 * np.pi
    return np.column_stack([(1 + 0.4 * np.cos(v)) * np.cos(u), (1 + 0.4 * np.cos(v)) * np.sin(u),
                            0.4 * np.sin(v)]).astype(np.float32)


def python_run(points, threads):
    start = time.perf_counter()
    vertices, triangles = zormesh.reconstruct(points, threads=threads)
    seconds = time.perf_counter() - start
    assert vertices is points, "the array was copied"
    return seconds, len(triangles)


def host_run(host, path, threads):
    done = subprocess.run([host, path, str(threads), "2"], capture_output=True, text=True, check=True)
    fields = dict(item.split("=") for item in done.stdout.splitlines()[-1].split())
    return float(fields["seconds"]), int(fields["triangles"])


def main():
    host = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    points = torus(count)
    with tempfile.NamedTemporaryFile(suffix=".f32") as file:
        points.tofile(file.name)
        python_times, host_times = [], []
        python_run(points, threads)  # the warm-up
        for k in range(rounds):
            h, h_triangles = host_run(host, file.name, threads)
            p, p_triangles = python_run(points, threads)
            assert h_triangles == p_triangles, (h_triangles, p_triangles)
            host_times.append(h)
            python_times.append(p)
            print(f"round {k}: C++ {h:.3f} s, Python {p:.3f} s, {p_triangles} triangles", flush=True)
    host_median, python_median = statistics.median(host_times), statistics.median(python_times)
    print(f"{count} points, threads={threads}: median C++ {host_median:.3f} s, Python {python_median:.3f} s, "
          f"overhead {100 * (python_median / host_median - 1):+.1f} %")
    for name, variant in (("float64 C", points.astype(np.float64)), ("float32 F", np.asfortranarray(points))):
        start = time.perf_counter()
        zormesh.reconstruct(variant, threads=threads)
        print(f"{name}: {time.perf_counter() - start:.3f} s (one conversion to float32 C)")
    # The module's own share, apart from the machine's noise: a run that the
    # first progress report cancels costs the argument checks, the box, any
    # conversion and the library's start, and nothing else.
    for name, variant in (("float32 C", points), ("float64 C", points.astype(np.float64)),
                          ("float32 F", np.asfortranarray(points))):
        times = []
        for _ in range(5):
            start = time.perf_counter()
            try:
                zormesh.reconstruct(variant, threads=threads, progress=lambda stage, fraction: False)
            except zormesh.Cancelled:
                pass
            times.append(time.perf_counter() - start)
        print(f"{name}: checks, box, conversion and a cancel at the first report: "
              f"{1000 * statistics.median(times):.1f} ms")


if __name__ == "__main__":
    main()
