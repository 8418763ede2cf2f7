#!/usr/bin/env python3
"""Writes the bunny's points (bunny.pts, see README.md for their source and
licence) as a binary little-endian PLY point file, the form scanners write:

    python3 examples/bunny/make_bunny_ply.py examples/bunny/bunny.pts > examples/bunny/bunny.ply

One `vertex` element with float x, y, z per point, in the order of the point
file; no faces. Each coordinate is the float nearest to the six-decimal text.
"""
import struct
import sys


def main():
    with open(sys.argv[1]) as f:
        numbers = f.read().split()
    count = int(numbers[0])
    coordinates = [float(v) for v in numbers[7:7 + 3 * count]]
    if len(coordinates) != 3 * count:
        sys.exit(f"{sys.argv[1]}: {len(coordinates) // 3} of {count} points")
    header = ("ply\nformat binary_little_endian 1.0\n"
              "comment 40,000 points sampled on the Stanford bunny (examples/bunny/README.md)\n"
              f"element vertex {count}\nproperty float x\nproperty float y\nproperty float z\nend_header\n")
    out = sys.stdout.buffer
    out.write(header.encode("ascii"))
    out.write(struct.pack(f"<{3 * count}f", *coordinates))


if __name__ == "__main__":
    main()
