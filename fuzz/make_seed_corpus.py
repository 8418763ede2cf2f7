#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is encoded for the byte reader of fuzz/fuzz_input.h, so that it
decodes into the calls its name describes: ordinary clouds, the boxes at the
ends of the float range (a reach of 2^127 and more, subnormal extents),
non-finite and repeated points, refused arguments. The files are small and
deterministic; run the script again after changing a decoder.

    python3 fuzz/make_seed_corpus.py
"""
import math
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# Positions in the table of specialFloat (fuzz_input.h).
SPECIAL = {0.0: 0, "-0": 1, 1.0: 2, -1.0: 3, 0.5: 4, 2.0: 5, 1e-40: 6, -1e-40: 7, "denorm": 8,
           "-denorm": 9, "FLT_MIN": 10, "2^-127": 11, "2^126": 12, "2^127": 13, "-2^127": 14,
           1.7e38: 15, 3e38: 16, "FLT_MAX": 17, "-FLT_MAX": 18, "inf": 19, "-inf": 20, "nan": 21,
           1e-20: 22, 1e20: 23, 5e5: 24, 3.0: 27}


def special(name):
    return bytes([SPECIAL[name]])


def grid(v):
    """anyFloat of a multiple of 1/8 in [-16, 15.875]."""
    q = int(round(v * 8))
    assert -128 <= q <= 127
    return bytes([48, q & 0xFF])


def raw(f):
    return bytes([192]) + struct.pack("<f", f)


def frac(t):
    """coordinateIn at the fraction t (a multiple of 1/64 in [0, 1]) of the box."""
    k = int(round(t * 64))
    assert 0 <= k <= 64
    return bytes([k])


def coord_any(encoded_float):
    return bytes([224]) + encoded_float


def ident(i):
    if -2 <= i <= 9:
        return bytes([i + 2])
    return bytes([224]) + struct.pack("<i", i)


def sphere(n, radius=0.45):
    """n points of a sphere about the box's centre, as fractions of the box."""
    out = []
    golden = math.pi * (3 - math.sqrt(5))
    for i in range(n):
        z = 1 - 2 * (i + 0.5) / n
        r = math.sqrt(1 - z * z)
        a = golden * i
        out.append(tuple(min(1.0, max(0.0, round((0.5 + radius * c) * 64) / 64))
                         for c in (r * math.cos(a), r * math.sin(a), z)))
    return out


def cloud(lo, hi, points, ordered=True):
    """decodeCloud: lo and hi are 3 encoded floats each; points are tuples of
    encoded coordinates (bytes), or ('repeat', j)."""
    b = bytes([1 if ordered else 0])
    for k in range(3):
        b += lo[k] + hi[k]
    b += bytes([len(points)])
    for p in points:
        if p[0] == "repeat":
            b += bytes([1, p[1]])
        elif p[0] == "any":
            b += bytes([2]) + p[1] + p[2] + p[3]
        else:
            b += bytes([0]) + p[0] + p[1] + p[2]
    return b


def frac_points(ts):
    return [tuple(frac(c) for c in t) for t in ts]


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


UNIT = ([grid(0)] * 3, [grid(1)] * 3)
HUGE = ([grid(0)] * 3, [raw(1.8e38)] * 3)            # reach beyond 2^127
HUGE_NEG = ([raw(-3e38)] * 3, [raw(3e38)] * 3)
TINY = ([grid(0)] * 3, [grid(0), grid(0), special(1e-40)])  # a subnormal extent
TINY_CUBE = ([grid(0)] * 3, [special(1e-40)] * 3)
FAR = ([raw(5e5), raw(4.2e5), raw(100.0)], [raw(5e5 + 20), raw(4.2e5 + 20), raw(140.0)])


# --- Delaunay mesh -----------------------------------------------------------
def dl_box(lo, hi):
    return bytes([1]) + b"".join(lo) + b"".join(hi)


def dl_add(t, i):
    return bytes([0]) + b"".join(frac(c) for c in t) + ident(i)


def dl_add_any(xyz, i):
    return bytes([0]) + b"".join(coord_any(c) for c in xyz) + ident(i)


def dl_repeat(j, i):
    return bytes([4, j]) + ident(i)


def dl_locate(xyz):
    return bytes([5]) + b"".join(xyz)


def dl_list(picks=b""):
    """The listing checks, which read their picks from a block of 40 bytes."""
    return bytes([7]) + picks.ljust(40, b"\x00")


def delaunay_seeds():
    pts = sphere(12) + [(0.5, 0.5, 0.5), (0.25, 0.25, 0.75)]
    script = b"".join(dl_add(p, i + 1) for i, p in enumerate(pts))
    write("delaunay_mesh_fuzzer", "unit_box_sphere", dl_box(*UNIT) + script + dl_list(bytes([3, 1, 2, 3, 0, 20])))
    # Cube corners and the centre: cospherical and coplanar sets.
    cube = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)] + [(0.5, 0.5, 0.5)]
    write("delaunay_mesh_fuzzer", "cube_corners_cospherical",
          dl_box(*UNIT) + b"".join(dl_add(p, i + 1) for i, p in enumerate(cube)) + dl_list())
    # Duplicates, re-used identifiers, the hiding 0 and -1.
    dup = (dl_add((0.25, 0.5, 0.5), 1) + dl_add((0.75, 0.5, 0.5), 2) + dl_add((0.5, 0.25, 0.5), 3) +
           dl_add((0.5, 0.5, 0.75), 4) + dl_list() + dl_repeat(0, 5) + dl_list() + dl_add((0.5, 0.75, 0.25), 2) +
           dl_list() + dl_add((0.5, 0.5, 0.5), 0) + dl_add((0.4, 0.6, 0.5), -1) + dl_list())
    write("delaunay_mesh_fuzzer", "duplicates_and_reused_ids", dl_box(*UNIT) + dup)
    # Non-finite, huge and subnormal coordinates offered to a unit box.
    bad = (dl_add_any((special("nan"), grid(0), grid(0)), 1) + dl_add_any((special("inf"), grid(0), grid(0)), 2) +
           dl_add_any((special("-inf"), grid(0), grid(0)), 3) + dl_add_any((special("FLT_MAX"), grid(0), grid(0)), 4) +
           dl_add_any((special(1e-40), special("denorm"), special("-0")), 5) + dl_add_any((grid(1), grid(1), grid(1)), 6) +
           dl_add_any((grid(1.125), grid(0), grid(0)), 7) + dl_locate([special("nan")] * 3) +
           dl_locate([special("inf"), grid(0), grid(0)]) + dl_locate([grid(0.5)] * 3) + dl_list())
    write("delaunay_mesh_fuzzer", "non_finite_and_extreme_points", dl_box(*UNIT) + bad)
    for name, box in (("huge_box", HUGE), ("huge_symmetric_box", HUGE_NEG), ("subnormal_box", TINY),
                      ("subnormal_cube", TINY_CUBE), ("far_from_origin", FAR)):
        s = b"".join(dl_add(p, i + 1) for i, p in enumerate(sphere(8)))
        write("delaunay_mesh_fuzzer", name, dl_box(*box) + s + dl_list(bytes([2, 1, 1, 1, 1, 7])))
    # A box of zeros (the unit box) and a box with NaN and infinite corners.
    write("delaunay_mesh_fuzzer", "zero_box", dl_box([grid(0)] * 3, [grid(0)] * 3) +
          dl_add_any((grid(0.5), grid(0.25), grid(-0.5)), 1) + dl_add_any((grid(1), grid(-1), grid(1)), 2) + dl_list())
    write("delaunay_mesh_fuzzer", "non_finite_box", dl_box([special("nan"), grid(0), special("-inf")],
                                                            [special("inf"), grid(1), grid(1)]) +
          b"".join(dl_add(p, i + 1) for i, p in enumerate(sphere(5))) + dl_list())

    # The points factory: count, order, the coordinate range, then points.
    def factory(order, lo, hi, points):
        b = bytes([0, len(points) + 1]) + bytes([order if order in (0, 1) else 2])
        if order not in (0, 1):
            b += struct.pack("<i", order)
        b += lo + hi
        for kind, p, i in points:
            if kind == "null":
                b += bytes([16]) + ident(i)
            elif kind == "repeat":
                b += bytes([1, p]) + ident(i)
            else:
                b += bytes([2]) + b"".join(p) + ident(i)
        return b
    fp = [("point", tuple(frac(c) for c in p), i + 1) for i, p in enumerate(sphere(10))]
    write("delaunay_mesh_fuzzer", "factory_input_order", factory(0, grid(-1), grid(1), fp) + dl_list())
    write("delaunay_mesh_fuzzer", "factory_sorted_with_repeats",
          factory(1, grid(-1), grid(1), fp + [("repeat", 2, 20), ("repeat", 3, 3), ("null", None, 21),
                                               ("point", (coord_any(special("nan")), frac(0), frac(0)), 22)]) + dl_list())
    write("delaunay_mesh_fuzzer", "factory_huge", factory(1, grid(0), raw(3e38), fp) + dl_list())
    write("delaunay_mesh_fuzzer", "factory_subnormal", factory(0, grid(0), special(1e-40), fp) + dl_list())
    write("delaunay_mesh_fuzzer", "factory_bad_order", factory(7, grid(0), grid(1), fp[:3]))
    write("delaunay_mesh_fuzzer", "factory_no_point", bytes([0, 0, 0]))


# --- The reconstruction classes ----------------------------------------------
def sphere_cloud(box, n=24, radius=0.45):
    return cloud(box[0], box[1], frac_points(sphere(n, radius)))


def analyzer_seeds():
    t = "analyzer_arrays_fuzzer"
    run_get = bytes([1, 2, 3])  # Run, GetResult, GetResult
    write(t, "unit_sphere", bytes([0, 0]) + sphere_cloud(UNIT) + bytes([0]) + run_get)
    write(t, "unit_sphere_masked", bytes([1, 0]) + sphere_cloud(UNIT) + bytes([1, 0]) + bytes([1] * 12 + [0] * 12) +
          run_get)
    for name, box in (("huge_box", HUGE), ("huge_symmetric_box", HUGE_NEG), ("subnormal_box", TINY),
                      ("subnormal_cube", TINY_CUBE), ("far_from_origin", FAR)):
        write(t, name, bytes([0, 0]) + sphere_cloud(box) + bytes([0]) + run_get)
    write(t, "inverted_box", bytes([0, 0]) + cloud([grid(1)] * 3, [grid(0)] * 3, frac_points(sphere(8)), False) +
          bytes([0]) + run_get)
    write(t, "nan_box", bytes([0, 0]) + cloud([special("nan")] * 3, [grid(1)] * 3, frac_points(sphere(8))) +
          bytes([0]) + run_get)
    write(t, "negative_count", bytes([0, 0]) + sphere_cloud(UNIT, 8) + bytes([15, 0]) + run_get)
    write(t, "null_box", bytes([0, 0]) + sphere_cloud(UNIT, 8) + bytes([13]) + run_get)
    write(t, "no_point", bytes([0, 0]) + cloud(*UNIT, []) + bytes([0]) + run_get)
    outside = [("any", raw(5.0), raw(5.0), raw(5.0)), ("any", special("nan"), grid(0), grid(0)),
               ("any", special("inf"), grid(0), grid(0))]
    write(t, "all_points_outside", bytes([0, 0]) + cloud(*UNIT, outside) + bytes([0]) + run_get)
    write(t, "one_point_repeated", bytes([0, 0]) + cloud(*UNIT, frac_points([(0.5, 0.5, 0.5)]) +
                                                          [("repeat", 0)] * 5) + bytes([0]) + run_get)
    # Init twice on one analyzer, a failing Init after a good one, GetResult first.
    write(t, "init_again", bytes([0, 2]) + sphere_cloud(UNIT, 16) + bytes([0, 1, 0]) +
          cloud([grid(1)] * 3, [grid(0)] * 3, frac_points(sphere(4)), False) + bytes([0, 2]))


def file_text_seeds():
    t = "point_file_fuzzer"
    all_outputs = 0x0F  # -stl -bin -vrml -l
    def text(name, flags, s):
        write(t, name, bytes([flags]) + s.encode())
    text("count_and_box_no_point", all_outputs, "4\n0\n0 0 1 0 0")
    pts = sphere(30)
    body = "".join("%g %g %g\n" % p for p in pts)
    text("unit_sphere", all_outputs, "%d\n0 0 0 1 1 1\n" % len(pts) + body)
    text("unit_sphere_stl_only", 0x01, "%d\n0 0 0 1 1 1\n" % len(pts) + body)
    text("unit_sphere_binary_and_vrml", 0x06, "%d\n0 0 0 1 1 1\n" % len(pts) + body)
    text("huge_box", all_outputs, "%d\n0 0 0 1.8e38 1.8e38 1.8e38\n" % len(pts) +
         "".join("%g %g %g\n" % tuple(c * 1.8e38 for c in p) for p in pts))
    text("subnormal_box", all_outputs, "%d\n0 0 0 0 0 1e-40\n" % len(pts) +
         "".join("0 0 %g\n" % (p[2] * 1e-40) for p in pts))
    text("stops_at_garbage", all_outputs, "%d\n0 0 0 1 1 1\n" % len(pts) + body[:80] + "x y z\n" + body[80:])
    text("nan_and_inf_points", all_outputs, "5\n0 0 0 1 1 1\nnan 0 0\ninf 0 0\n0.5 0.5 0.5\n-inf 1 1\n0.2 0.3 0.4\n")
    text("nan_box", all_outputs, "3\nnan 0 0 1 1 1\n0.5 0.5 0.5\n")
    text("inverted_box", all_outputs, "3\n1 1 1 0 0 0\n0.5 0.5 0.5\n")
    text("no_box", all_outputs, "3\n")
    text("empty", all_outputs, "")
    text("help", 0x20, "3\n0 0 0 1 1 1\n")
    text("unknown_option", 0x11, "3\n0 0 0 1 1 1\n")
    # Points at the largest floats of a box reaching them: their vertices once
    # came back as infinities in the files.
    text("largest_floats_in_the_files", all_outputs,
         "7\n0 -3.40282347e+38 -0 1.70141183e+38 -1 1.69999998e+38\n"
         "6.38029438e+37 -3.19014699e+38 6.37499966e+37\n0 -2.12676479e+38 1.06249999e+37\n"
         "1.0633824e+37 -2.12676479e+38 1.06249999e+37\n1.0633824e+37 -3.40282347e+38 0\n"
         "0 -3.40282347e+38 0\n0 -3.40282347e+38 0\n0 -3.40282347e+38 0\n")
    # Decoded numbers (flag 0x40): printed in full precision.
    write(t, "decoded_far_from_origin", bytes([0x4F]) + sphere_cloud(FAR))
    write(t, "decoded_subnormal_cube", bytes([0x4F]) + sphere_cloud(TINY_CUBE))
    write(t, "decoded_huge_symmetric", bytes([0x4F]) + sphere_cloud(HUGE_NEG))


def interpolator_seeds():
    t = "interpolator_fuzzer"
    def seed(box, points, values=None, form=0, queries=b""):
        b = cloud(box[0], box[1], points)
        for i in range(len(points)):
            b += bytes([1]) if values is None else bytes([0]) + values[i]
        return b + bytes([form]) + queries
    def between(a, b, t):
        return bytes([0, a, b, t])
    def at(xyz):
        return bytes([1]) + b"".join(xyz)
    five = frac_points([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1)])
    q = between(0, 4, 128) + between(1, 2, 64) + at([frac(0.5)] * 3) + at([coord_any(raw(-3e38)), frac(0), frac(0)])
    write(t, "five_sites_huge_box", seed(([grid(0)] * 3, [raw(1.8e38)] * 3), five, queries=q))
    write(t, "five_sites_subnormal_box", seed(TINY, five, queries=q))
    write(t, "five_sites_subnormal_cube", seed(TINY_CUBE, five, queries=q))
    write(t, "unit_sphere", seed(UNIT, frac_points(sphere(30)), queries=q + between(3, 17, 200)))
    write(t, "far_from_origin", seed(FAR, frac_points(sphere(20)), queries=q))
    write(t, "huge_symmetric_box", seed(HUGE_NEG, frac_points(sphere(20)), queries=q))
    vals = [raw(1e38), raw(-1e38), special("nan"), special("inf"), grid(2), special(1e-40)]
    write(t, "extreme_values", seed(UNIT, frac_points(sphere(6)), values=vals, queries=q))
    write(t, "no_values_set", seed(UNIT, frac_points(sphere(10)), form=7, queries=q))
    write(t, "repeated_sites", seed(UNIT, frac_points(sphere(6)) + [("repeat", 0), ("repeat", 3)], queries=q))
    write(t, "null_box", seed(UNIT, five, form=14))
    write(t, "no_point", seed(UNIT, [], form=0))
    write(t, "nan_query", seed(UNIT, five, queries=at([coord_any(special("nan")), frac(0.5), frac(0.5)]) +
                               at([coord_any(special("inf")), frac(0.5), frac(0.5)])))


def oriented_seeds():
    t = "oriented_mesher_fuzzer"
    def seed(box, pts, normals, form=0, choice=0, code=None, pattern=b""):
        b = cloud(box[0], box[1], frac_points(pts) if pts and not isinstance(pts[0][0], bytes) else pts)
        for nrm in normals:
            for c in nrm:
                b += bytes([1, int(round(c * 64)) & 0xFF])
        b += bytes([form, choice])
        b += bytes([1]) if code is None else bytes([0]) + struct.pack("<i", code)
        return b + bytes([len(pattern)]) + pattern
    pts = sphere(24)
    nrm = [tuple(max(-1.98, min(1.98, (c - 0.5) / 0.45)) for c in p) for p in pts]
    write(t, "unit_sphere_normals_only", seed(UNIT, pts, nrm, choice=0))
    write(t, "unit_sphere_all_inside", seed(UNIT, pts, nrm, choice=1))       # 1 / 5 % 4 = 0
    write(t, "unit_sphere_all_outside", seed(UNIT, pts, nrm, choice=6))      # 6 / 5 % 4 = 1
    write(t, "unit_sphere_pattern", seed(UNIT, pts, nrm, choice=11, pattern=bytes([1, 0, 0, 1, 1, 0, 1])))
    write(t, "unit_sphere_out_of_range", seed(UNIT, pts, nrm, choice=16, pattern=bytes([66, 64, 65])))
    write(t, "unit_sphere_failing_code", seed(UNIT, pts, nrm, choice=11, code=-3, pattern=bytes([1, 0])))
    for name, box in (("huge_box", HUGE), ("subnormal_box", TINY), ("subnormal_cube", TINY_CUBE),
                      ("far_from_origin", FAR), ("huge_symmetric_box", HUGE_NEG)):
        write(t, name, seed(box, pts, nrm, choice=11, pattern=bytes([1, 0, 1])))
    # Two points 1.7e38 away from a box of zero extent: nothing usable.
    far = [(coord_any(grid(0)), coord_any(grid(0)), coord_any(grid(0))),
           (coord_any(raw(1.7e38)), coord_any(grid(0)), coord_any(grid(0)))]
    write(t, "zero_box_far_points", seed(([grid(0)] * 3, [grid(0)] * 3), far, [(1, 0, 0), (0, 1, 0)]))
    write(t, "null_box", seed(UNIT, pts[:6], nrm[:6], form=15))
    write(t, "null_normals", seed(UNIT, pts[:6], nrm[:6], form=14))
    write(t, "no_point", seed(UNIT, [], []))
    write(t, "zero_normals", seed(UNIT, pts[:10], [(0, 0, 0)] * 10))


if __name__ == "__main__":
    delaunay_seeds()
    analyzer_seeds()
    file_text_seeds()
    interpolator_seeds()
    oriented_seeds()
