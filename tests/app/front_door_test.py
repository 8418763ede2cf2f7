#!/usr/bin/env python3
"""End-to-end tests of the installed program's subcommands, run as a user
runs them: the executable of the staged install, real files, a pseudo-
terminal for the progress line. Python's standard library only.

Environment: ZORMESH_PROGRAM (the installed zormesh), ZORMESH_VERSION (the
project's version), ZORMESH_TEST_DIR (a scratch directory).

The oracles are independent of the program: a PLY reader and an edge census
written here, closed forms (a sphere's area and volume, a tetrahedron's
volume, linear functions for interpolation) and brute force (the empty
circumsphere of every Delaunay tetrahedron).
"""
import json
import math
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

PROGRAM = os.environ.get("ZORMESH_PROGRAM", "")
VERSION = os.environ.get("ZORMESH_VERSION", "")
WORK = os.environ.get("ZORMESH_TEST_DIR", "/tmp/zormesh-front-door")


# --- Fixtures ---------------------------------------------------------------

def sphere_points(n, radius=1.0, centre=(0.0, 0.0, 0.0)):
    """n points spread evenly on a sphere (the Fibonacci spiral), with their
    outward unit normals."""
    golden = math.pi * (3.0 - math.sqrt(5.0))
    points, normals = [], []
    for i in range(n):
        z = 1.0 - 2.0 * (i + 0.5) / n
        r = math.sqrt(1.0 - z * z)
        a = golden * i
        u = (r * math.cos(a), r * math.sin(a), z)
        normals.append(u)
        points.append(tuple(centre[k] + radius * u[k] for k in range(3)))
    return points, normals


def write_xyz(path, points, normals=None):
    with open(path, "w") as f:
        for i, p in enumerate(points):
            fields = list(p) + (list(normals[i]) if normals else [])
            f.write(" ".join(repr(float(v)) for v in fields) + "\n")


def write_ply(path, points, normals=None, binary=True):
    """A PLY point file with float x y z (and nx ny nz)."""
    names = ["x", "y", "z"] + (["nx", "ny", "nz"] if normals else [])
    header = "ply\nformat %s 1.0\nelement vertex %d\n%send_header\n" % (
        "binary_little_endian" if binary else "ascii", len(points),
        "".join("property float %s\n" % n for n in names))
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        for i, p in enumerate(points):
            values = list(p) + (list(normals[i]) if normals else [])
            if binary:
                f.write(struct.pack("<%df" % len(values), *values))
            else:
                f.write((" ".join(repr(float(v)) for v in values) + "\n").encode("ascii"))


def read_ply_mesh(path):
    """Vertices and triangles of a PLY mesh (ascii or binary little-endian,
    any scalar vertex properties, a face list of int indices)."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").split("\n")
    fmt = None
    elements = []
    for line in header:
        words = line.split()
        if not words:
            continue
        if words[0] == "format":
            fmt = words[1]
        elif words[0] == "element":
            elements.append([words[1], int(words[2]), []])
        elif words[0] == "property":
            elements[-1][2].append(words[1:])
    sizes = {"char": "b", "uchar": "B", "short": "h", "ushort": "H", "int": "i", "uint": "I",
             "float": "f", "double": "d", "int8": "b", "uint8": "B", "int16": "h", "uint16": "H",
             "int32": "i", "uint32": "I", "float32": "f", "float64": "d"}
    vertices, triangles = [], []
    if fmt == "ascii":
        tokens = data[end:].split()
        at = 0
        for name, count, props in elements:
            for _ in range(count):
                record = []
                for prop in props:
                    if prop[0] == "list":
                        n = int(tokens[at]); at += 1
                        record.append([int(t) for t in tokens[at:at + n]]); at += n
                    else:
                        record.append(float(tokens[at])); at += 1
                (vertices if name == "vertex" else triangles).append(record)
    else:
        assert fmt == "binary_little_endian", fmt
        at = end
        for name, count, props in elements:
            for _ in range(count):
                record = []
                for prop in props:
                    if prop[0] == "list":
                        (n,) = struct.unpack_from("<" + sizes[prop[1]], data, at)
                        at += struct.calcsize(sizes[prop[1]])
                        item = sizes[prop[2]]
                        record.append(list(struct.unpack_from("<%d%s" % (n, item), data, at)))
                        at += n * struct.calcsize(item)
                    else:
                        (v,) = struct.unpack_from("<" + sizes[prop[0]], data, at)
                        at += struct.calcsize(sizes[prop[0]])
                        record.append(v)
                (vertices if name == "vertex" else triangles).append(record)
    xyz = [tuple(v[:3]) for v in vertices]
    faces = [tuple(t[0]) for t in triangles]
    return xyz, faces


def edge_census(faces):
    """(border edges, non-manifold edges, misoriented edges, components, euler
    of the whole) of a triangle list, counted here independently."""
    uses = {}
    for t in faces:
        for k in range(3):
            a, b = t[k], t[(k + 1) % 3]
            key = (min(a, b), max(a, b))
            forward, backward = uses.get(key, (0, 0))
            uses[key] = (forward + (a < b), backward + (a > b))
    border = sum(1 for f, b in uses.values() if f + b == 1)
    non_manifold = sum(1 for f, b in uses.values() if f + b > 2)
    misoriented = sum(1 for f, b in uses.values() if f + b == 2 and f != 1)
    parent = {}

    def find(v):
        while parent.setdefault(v, v) != v:
            parent[v] = parent[parent[v]]
            v = parent[v]
        return v

    for t in faces:
        for k in (1, 2):
            parent[find(t[0])] = find(t[k])
    vertices = {v for t in faces for v in t}
    components = len({find(v) for v in vertices})
    euler = len(vertices) - len(uses) + len(faces)
    return border, non_manifold, misoriented, components, euler


def signed_volume(xyz, faces):
    total = 0.0
    for a, b, c in faces:
        p, q, r = xyz[a], xyz[b], xyz[c]
        total += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0])
                  + p[2] * (q[0] * r[1] - q[1] * r[0])) / 6.0
    return total


# --- Running the program ----------------------------------------------------

class Run:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def __repr__(self):
        return "exit %d\nstdout: %r\nstderr: %r" % (self.status, self.out[:2000], self.err[:2000])


def zormesh(*args, stdin=None, cwd=None, preexec=None):
    done = subprocess.run([PROGRAM] + [str(a) for a in args], input=stdin, capture_output=True, cwd=cwd,
                          preexec_fn=preexec, timeout=600)
    return Run(done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace"))


def zormesh_on_terminal(*args):
    """Runs the program with its standard error on a pseudo-terminal and
    returns (status, everything written to the terminal)."""
    master, slave = pty.openpty()
    process = subprocess.Popen([PROGRAM] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        ready, _, _ = select.select([master], [], [], 600)
        if not ready:
            process.kill()
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal is closed once the program has exited
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    return process.wait(), b"".join(chunks).decode("utf-8", "replace")


def report_of(path):
    with open(path) as f:
        return json.load(f)


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(WORK, self.id().split(".", 1)[1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_one_error_line(self, run, status, fragment):
        """The run failed with `status` and said why in one line
        "zormesh: ...", with nothing else on either stream but the plain
        stage lines of the stages it began."""
        self.assertEqual(run.status, status, run)
        lines = [line for line in run.err.splitlines() if not re.fullmatch(r"zormesh: [a-z ]+ \.\.\.", line)]
        self.assertEqual(len(lines), 1, run)
        self.assertTrue(lines[0].startswith("zormesh: "), run)
        self.assertIn(fragment, lines[0], run)
        self.assertEqual(run.out, "", run)


# --- reconstruct --------------------------------------------------------------

class Reconstruct(ProgramTest):
    def test_sphere_gives_a_closed_genus_zero_surface_through_every_point(self):
        points, _ = sphere_points(600)
        write_ply(self.path("sphere.ply"), points)
        run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("mesh.ply"),
                      "-o", self.path("mesh.stl"), "--report", self.path("report.json"))
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.out, "", run)
        xyz, faces = read_ply_mesh(self.path("mesh.ply"))
        # One vertex per input point, with the input's own coordinates.
        self.assertEqual(len(xyz), 600)
        for got, want in zip(xyz, points):
            for k in range(3):
                self.assertEqual(got[k], struct.unpack("<f", struct.pack("<f", want[k]))[0])
        border, non_manifold, misoriented, components, euler = edge_census(faces)
        self.assertEqual((border, non_manifold, misoriented, components, euler), (0, 0, 0, 1, 2))
        self.assertEqual(len(faces), 2 * 600 - 4)
        # A polyhedron inscribed in the unit sphere, oriented outward: a
        # little less than the ball's volume.
        volume = signed_volume(xyz, faces)
        self.assertGreater(volume, 0.98 * 4.0 / 3.0 * math.pi)
        self.assertLess(volume, 4.0 / 3.0 * math.pi)
        # The binary STL holds the same triangles.
        with open(self.path("mesh.stl"), "rb") as f:
            stl = f.read()
        self.assertEqual(struct.unpack_from("<I", stl, 80)[0], len(faces))
        self.assertEqual(len(stl), 84 + 50 * len(faces))
        report = report_of(self.path("report.json"))
        self.assertEqual(report["points"]["read"], 600)
        self.assertEqual(report["input_format"], "ply")
        self.assertEqual(report["points"]["used"], 600)
        self.assertEqual(report["points"]["skipped"], 0)
        self.assertEqual(report["triangles"], len(faces))
        self.assertEqual(report["vertices"], 600)
        self.assertTrue(report["closed"])
        self.assertTrue(report["watertight"])
        self.assertEqual(report["border_edges"], 0)
        self.assertEqual(report["non_manifold_vertices"], 0)
        self.assertEqual(len(report["components"]), 1)
        self.assertEqual(report["components"][0]["euler"], 2)
        self.assertEqual(report["components"][0]["genus"], 0)
        self.assertAlmostEqual(report["signed_volume"], volume, delta=1e-9 * abs(volume))
        self.assertGreater(report["peak_memory_bytes"], 0)
        stage_names = [s["name"] for s in report["stages"]]
        self.assertEqual(stage_names[0], "reading")
        self.assertIn("writing", stage_names)
        self.assertTrue(all(s["seconds"] >= 0 for s in report["stages"]))
        # The human report names the same counts.
        self.assertIn("600 points read, 600 used", run.err)

    def test_report_agrees_with_info_on_the_written_mesh(self):
        points, _ = sphere_points(300, radius=2.5, centre=(10.0, -3.0, 1.0))
        write_xyz(self.path("sphere.xyz"), points)
        for name in ("mesh.ply", "mesh.obj", "mesh.off"):
            run = zormesh("reconstruct", self.path("sphere.xyz"), "-o", self.path(name),
                          "--report", self.path(name + ".json"), "--quiet")
            self.assertEqual(run.status, 0, run)
            info = zormesh("info", self.path(name), "--report", "-")
            self.assertEqual(info.status, 0, info)
            from_info = json.loads(info.out)
            from_run = report_of(self.path(name + ".json"))
            for key in ("vertices", "triangles", "closed", "border_edges", "non_manifold_edges",
                        "non_manifold_vertices", "consistently_oriented", "watertight", "components"):
                self.assertEqual(from_info[key], from_run[key], (name, key))
            for key in ("signed_volume", "area"):
                self.assertAlmostEqual(from_info[key], from_run[key], delta=1e-9 * abs(from_run[key]))
            # A sphere of radius 2.5: area and volume a little below the ball's.
            self.assertLess(from_run["area"], 4 * math.pi * 2.5 ** 2)
            self.assertGreater(from_run["area"], 0.97 * 4 * math.pi * 2.5 ** 2)
            self.assertGreater(from_run["signed_volume"], 0.95 * 4 / 3 * math.pi * 2.5 ** 3)

    def test_every_point_format_is_read(self):
        points, normals = sphere_points(250)
        text = "".join("%r %r %r\n" % p for p in points)
        files = {
            "sphere.obj": "".join("v %r %r %r\n" % p for p in points),
            "sphere.off": "OFF\n%d 0 0\n%s" % (len(points), text),
            "sphere.pts": "%d\n-1 -1 -1 1 1 1\n%s" % (len(points), text),
            # No extension that names a format: told by the contents.
            "sphere.txt": text,
        }
        for name, contents in files.items():
            with open(self.path(name), "w") as f:
                f.write(contents)
        write_ply(self.path("ascii.ply"), points, normals, binary=False)
        for name, fmt in (("sphere.obj", "obj"), ("sphere.off", "off"), ("sphere.pts", "points"),
                          ("sphere.txt", "xyz"), ("ascii.ply", "ply")):
            with self.subTest(name=name):
                run = zormesh("reconstruct", self.path(name), "-o", self.path(name + ".ply"),
                              "--report", self.path(name + ".json"), "--quiet")
                self.assertEqual(run.status, 0, run)
                report = report_of(self.path(name + ".json"))
                self.assertEqual(report["input_format"], fmt)
                self.assertEqual(report["points"]["used"], 250)
                self.assertEqual(report["normals"], "given" if fmt == "ply" else "estimated")
                self.assertTrue(report["watertight"])
                self.assertEqual(report["triangles"], 2 * 250 - 4)

    def test_default_output_is_beside_the_input(self):
        points, _ = sphere_points(200)
        os.makedirs(self.path("scans"))
        write_xyz(self.path("scans/part.xyz"), points)
        run = zormesh("reconstruct", "scans/part.xyz", "--quiet", cwd=self.dir)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.err, "")
        self.assertTrue(os.path.isfile(self.path("scans/part-mesh.ply")))
        self.assertEqual(sorted(os.listdir(self.path("scans"))), ["part-mesh.ply", "part.xyz"])

    def test_output_equal_to_input_is_refused_and_the_input_kept(self):
        points, _ = sphere_points(100)
        write_ply(self.path("scan.ply"), points)
        with open(self.path("scan.ply"), "rb") as f:
            before = f.read()
        for same in (self.path("scan.ply"), os.path.join(self.dir, ".", "scan.ply")):
            run = zormesh("reconstruct", self.path("scan.ply"), "-o", same)
            self.assert_one_error_line(run, 2, "overwrite the input")
        with open(self.path("scan.ply"), "rb") as f:
            self.assertEqual(f.read(), before)

    def test_standard_input(self):
        points, _ = sphere_points(150)
        write_xyz(self.path("sphere.xyz"), points)
        with open(self.path("sphere.xyz"), "rb") as f:
            text = f.read()
        run = zormesh("reconstruct", "-", "-o", self.path("mesh.ply"), "--report", self.path("r.json"),
                      stdin=text)
        self.assertEqual(run.status, 0, run)
        report = report_of(self.path("r.json"))
        self.assertEqual(report["points"]["read"], 150)
        self.assertTrue(report["closed"])
        # Without a file there is no name to put the mesh beside.
        run = zormesh("reconstruct", "-", stdin=text)
        self.assert_one_error_line(run, 2, "-o OUTPUT")

    def test_non_finite_and_duplicate_points_are_skipped_and_counted(self):
        points, _ = sphere_points(200)
        bad = list(points)
        bad.insert(5, (float("nan"), 0.0, 0.0))
        bad.insert(9, (0.0, float("inf"), 0.0))
        bad.append(points[17])
        write_ply(self.path("scan.ply"), bad)
        run = zormesh("reconstruct", self.path("scan.ply"), "-o", self.path("mesh.ply"),
                      "--report", self.path("r.json"))
        self.assertEqual(run.status, 0, run)
        skipped = [line for line in run.err.splitlines() if line.startswith("zormesh: skipped")]
        self.assertEqual(skipped, ["zormesh: skipped 3 of 203 points: 2 not finite, 1 duplicate"], run)
        report = report_of(self.path("r.json"))
        self.assertEqual(report["points"], {"read": 203, "used": 200, "skipped": 3, "non_finite": 2,
                                            "duplicates": 1})
        # Every point used is a vertex with its own coordinates; the skipped
        # ones are not in the mesh.
        xyz, faces = read_ply_mesh(self.path("mesh.ply"))
        self.assertEqual(len(xyz), 200)
        self.assertTrue(all(math.isfinite(v) for p in xyz for v in p))
        self.assertEqual(edge_census(faces)[:3], (0, 0, 0))

    def test_given_normals_decide_the_orientation(self):
        points, outward = sphere_points(400)
        inward = [tuple(-c for c in n) for n in outward]
        write_ply(self.path("inward.ply"), points, inward)
        write_ply(self.path("outward.ply"), points, outward)
        volumes = {}
        for name, args in (("inward", ["inward.ply"]), ("outward", ["outward.ply", "--normals", "given"]),
                           ("estimated", ["inward.ply", "--normals", "estimate"])):
            run = zormesh("reconstruct", *args, "-o", name + "-mesh.ply", "--report", name + ".json",
                          "--quiet", cwd=self.dir)
            self.assertEqual(run.status, 0, (name, run))
            report = report_of(self.path(name + ".json"))
            self.assertTrue(report["closed"], name)
            self.assertEqual(report["normals"], "estimated" if name == "estimated" else "given")
            volumes[name] = report["signed_volume"]
        ball = 4.0 / 3.0 * math.pi
        # Normals pointing into the sphere make its inside the outside: the
        # surface faces inward and encloses a negative volume.
        self.assertLess(volumes["inward"], -0.9 * ball)
        self.assertGreater(volumes["outward"], 0.9 * ball)
        self.assertGreater(volumes["estimated"], 0.9 * ball)

    def test_normals_given_without_normals_is_an_error(self):
        points, _ = sphere_points(100)
        write_xyz(self.path("plain.xyz"), points)
        run = zormesh("reconstruct", self.path("plain.xyz"), "--normals", "given", "-o", self.path("m.ply"))
        self.assert_one_error_line(run, 1, "no normals")
        self.assertFalse(os.path.exists(self.path("m.ply")))

    def test_input_problems_exit_with_one_and_one_line(self):
        write_xyz(self.path("three.xyz"), [(0, 0, 0), (1, 0, 0), (0, 1, 0)])
        write_xyz(self.path("repeated.xyz"), [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 0, 0), (0, 0, 0)])
        with open(self.path("empty.xyz"), "w"):
            pass
        with open(self.path("truncated.ply"), "wb") as f:
            f.write(b"ply\nformat binary_little_endian 1.0\nelement vertex 5000\nproperty float x\n"
                    b"property float y\nproperty float z\nend_header\n" + b"\0" * 12 * 1000)
        os.makedirs(self.path("folder.xyz"))
        cases = [
            ("missing.xyz", "missing.xyz"),
            ("three.xyz", "3 usable points, at least 4"),
            ("repeated.xyz", "3 usable points, at least 4"),
            ("empty.xyz", "empty.xyz"),
            ("truncated.ply", "truncated.ply"),
            ("folder.xyz", "folder.xyz"),
        ]
        for name, fragment in cases:
            with self.subTest(name=name):
                run = zormesh("reconstruct", self.path(name), "-o", self.path("out.ply"), "--quiet")
                self.assert_one_error_line(run, 1, fragment)
                self.assertFalse(os.path.exists(self.path("out.ply")))

    def test_failed_write_leaves_no_target_file(self):
        points, _ = sphere_points(2000)
        write_ply(self.path("sphere.ply"), points)
        # A directory that does not exist.
        run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("nowhere/mesh.ply"), "--quiet")
        self.assert_one_error_line(run, 1, "nowhere/mesh.ply")
        self.assertFalse(os.path.exists(self.path("nowhere")))

        # A write that fails half-way: files may not grow beyond 16 KiB, far
        # less than the mesh. The target is neither created nor, when it
        # exists, touched; no temporary file is left beside it.
        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        for existing in (False, True):
            with self.subTest(existing=existing):
                if existing:
                    with open(self.path("mesh.ply"), "w") as f:
                        f.write("old contents\n")
                run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("mesh.ply"), "--quiet",
                              preexec=small_files)
                self.assert_one_error_line(run, 1, "mesh.ply")
                if existing:
                    with open(self.path("mesh.ply")) as f:
                        self.assertEqual(f.read(), "old contents\n")
                else:
                    self.assertFalse(os.path.exists(self.path("mesh.ply")))
                self.assertEqual(sorted(os.listdir(self.dir)), ["mesh.ply"] * existing + ["sphere.ply"])

    def test_library_messages_go_to_the_log_only(self):
        # A zero normal makes the library warn on its message stream.
        points, normals = sphere_points(300)
        normals[7] = (0.0, 0.0, 0.0)
        write_ply(self.path("sphere.ply"), points, normals)
        warning = "points have a zero normal"
        run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("m.ply"))
        self.assertEqual(run.status, 0, run)
        # Everything on the standard error stream is the program's own: its
        # stage lines and the report, no line of the library.
        self.assertNotIn(warning, run.err)
        for line in run.err.splitlines():
            self.assertRegex(line, r"^(zormesh: |mesh: |closed: |component |volume |stages: |  )", run)
        run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("m.ply"), "--quiet",
                      "--log", self.path("library.log"))
        self.assertEqual((run.status, run.out, run.err), (0, "", ""), run)
        with open(self.path("library.log")) as f:
            self.assertIn(warning, f.read())
        run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("m.ply"),
                      "--log", self.path("no/such/dir/library.log"))
        self.assert_one_error_line(run, 1, "library.log")

    def test_quiet_prints_nothing_on_success(self):
        points, _ = sphere_points(200)
        write_xyz(self.path("sphere.xyz"), points + [points[3]])
        run = zormesh("reconstruct", self.path("sphere.xyz"), "-o", self.path("m.ply"), "--quiet")
        self.assertEqual((run.status, run.out, run.err), (0, "", ""), run)
        self.assertTrue(os.path.isfile(self.path("m.ply")))

    def test_thread_count_leaves_the_mesh_as_it_is(self):
        points, _ = sphere_points(3000)
        write_ply(self.path("sphere.ply"), points)
        meshes = []
        for threads in ("1", "3", "0"):
            run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("m%s.ply" % threads),
                          "--threads", threads, "--quiet")
            self.assertEqual(run.status, 0, run)
            with open(self.path("m%s.ply" % threads), "rb") as f:
                meshes.append(f.read())
        self.assertEqual(meshes[0], meshes[1])
        self.assertEqual(meshes[0], meshes[2])

    def test_ascii_outputs(self):
        points, _ = sphere_points(120)
        write_xyz(self.path("sphere.xyz"), points)
        run = zormesh("reconstruct", self.path("sphere.xyz"), "-o", self.path("m.ply"), "-o", self.path("m.stl"),
                      "--ascii", "--quiet")
        self.assertEqual(run.status, 0, run)
        with open(self.path("m.ply"), "rb") as f:
            self.assertIn(b"format ascii 1.0\n", f.read(200))
        with open(self.path("m.stl"), "rb") as f:
            stl = f.read()
        self.assertTrue(stl.startswith(b"solid"))
        xyz, faces = read_ply_mesh(self.path("m.ply"))
        self.assertEqual(stl.count(b"endfacet"), len(faces))
        self.assertEqual(edge_census(faces)[:3], (0, 0, 0))


# --- delaunay -----------------------------------------------------------------

def circumsphere(a, b, c, d):
    """Centre and squared radius of the sphere through four points (Cramer's
    rule on the three bisector planes)."""
    rows, rhs = [], []
    for p in (b, c, d):
        rows.append([2 * (p[k] - a[k]) for k in range(3)])
        rhs.append(sum(p[k] ** 2 - a[k] ** 2 for k in range(3)))

    def det(m):
        return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))

    full = det(rows)
    centre = []
    for k in range(3):
        m = [row[:] for row in rows]
        for i in range(3):
            m[i][k] = rhs[i]
        centre.append(det(m) / full)
    return centre, sum((centre[k] - a[k]) ** 2 for k in range(3))


def tet_volume(a, b, c, d):
    u = [b[k] - a[k] for k in range(3)]
    v = [c[k] - a[k] for k in range(3)]
    w = [d[k] - a[k] for k in range(3)]
    return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0])
            + u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0


class Delaunay(ProgramTest):
    def random_points(self, n, seed):
        rng = random.Random(seed)
        # Coordinates on a grid of 1/1024, exact in float: the library's
        # snapping leaves them where they are.
        return [tuple(rng.randrange(1024) / 1024.0 for _ in range(3)) for _ in range(n)]

    def read_tets(self, path):
        with open(path) as f:
            return [tuple(int(v) for v in line.split()) for line in f if line.strip()]

    def test_tetrahedra_have_empty_circumspheres(self):
        points = self.random_points(60, 11)
        write_xyz(self.path("cloud.xyz"), points)
        run = zormesh("delaunay", self.path("cloud.xyz"), "-o", self.path("cloud.tet"))
        self.assertEqual(run.status, 0, run)
        tets = self.read_tets(self.path("cloud.tet"))
        self.assertGreater(len(tets), 60)
        total = 0.0
        for t in tets:
            self.assertEqual(len(t), 4)
            self.assertEqual(len(set(t)), 4)
            self.assertTrue(all(0 <= i < 60 for i in t))
            corners = [points[i] for i in t]
            volume = tet_volume(*corners)
            self.assertNotEqual(volume, 0.0)
            total += abs(volume)
            centre, r2 = circumsphere(*corners)
            for i, p in enumerate(points):
                if i in t:
                    continue
                d2 = sum((p[k] - centre[k]) ** 2 for k in range(3))
                self.assertGreater(d2, r2 * (1 - 1e-9), (t, i))
        # The tetrahedra do not overlap: together at most the unit cube.
        self.assertLessEqual(total, 1.0 + 1e-9)

    def test_both_orders_give_the_same_tetrahedra(self):
        points = self.random_points(200, 5)
        write_xyz(self.path("cloud.xyz"), points)
        sets = []
        for order in ("input", "sorted"):
            run = zormesh("delaunay", self.path("cloud.xyz"), "-o", self.path(order + ".tet"), "--order", order,
                          "--quiet")
            self.assertEqual((run.status, run.err), (0, ""), run)
            sets.append({tuple(sorted(t)) for t in self.read_tets(self.path(order + ".tet"))})
        self.assertEqual(sets[0], sets[1])

    def test_vtu_holds_the_points_and_tetrahedra(self):
        points = self.random_points(80, 3)
        write_ply(self.path("cloud.ply"), points)
        for extra in ([], ["--ascii"]):
            run = zormesh("delaunay", self.path("cloud.ply"), "-o", self.path("cloud.vtu"), "--quiet", *extra)
            self.assertEqual(run.status, 0, run)
            run = zormesh("delaunay", self.path("cloud.ply"), "-o", self.path("cloud.tet"), "--quiet")
            tets = self.read_tets(self.path("cloud.tet"))
            with open(self.path("cloud.vtu"), "rb") as f:
                text = f.read()
            # The XML part (before any appended raw data) names the sizes.
            head = text.split(b"<AppendedData")[0].decode("ascii")
            self.assertIn('NumberOfPoints="80"', head)
            self.assertIn('NumberOfCells="%d"' % len(tets), head)
            if extra:
                root = ElementTree.fromstring(text)
                types = [a for a in root.iter("DataArray") if a.get("Name") == "types"][0]
                self.assertEqual(types.text.split(), ["10"] * len(tets))

    def test_errors(self):
        write_xyz(self.path("flat.xyz"), [(x, y, 0.0) for x in range(4) for y in range(4)])
        run = zormesh("delaunay", self.path("flat.xyz"), "-o", self.path("flat.tet"))
        self.assert_one_error_line(run, 1, "no tetrahedron")
        self.assertFalse(os.path.exists(self.path("flat.tet")))
        run = zormesh("delaunay", self.path("flat.xyz"), "-o", self.path("flat.vtk"))
        self.assert_one_error_line(run, 2, ".vtu or .tet")
        run = zormesh("delaunay", self.path("flat.xyz"))
        self.assertEqual(run.status, 2, run)
        run = zormesh("delaunay", self.path("flat.xyz"), "-o", self.path("x.tet"), "--order", "random")
        self.assertEqual(run.status, 2, run)


# --- interpolate --------------------------------------------------------------

class Interpolate(ProgramTest):
    def test_linear_values_are_reproduced_inside_and_refused_outside(self):
        rng = random.Random(2)

        def f(p):
            return 1.0 + 2.0 * p[0] - p[1] + 3.0 * p[2]

        sites = [(rng.random(), rng.random(), rng.random()) for _ in range(400)]
        sites += [(x, y, z) for x in (0.0, 1.0) for y in (0.0, 1.0) for z in (0.0, 1.0)]
        with open(self.path("sites.txt"), "w") as out:
            out.write("# x y z value\n")
            for p in sites:
                out.write("%r %r %r %r\n" % (p[0], p[1], p[2], f(p)))
        queries = [(0.2 + 0.6 * rng.random(), 0.2 + 0.6 * rng.random(), 0.2 + 0.6 * rng.random())
                   for _ in range(50)]
        queries.append((1.0e6, 0.5, 0.5))
        write_xyz(self.path("queries.xyz"), queries)
        run = zormesh("interpolate", self.path("sites.txt"), self.path("queries.xyz"), "-o", self.path("v.csv"))
        self.assertEqual(run.status, 0, run)
        with open(self.path("v.csv")) as fcsv:
            lines = fcsv.read().splitlines()
        self.assertEqual(lines[0], "x,y,z,value,code")
        self.assertEqual(len(lines), 1 + len(queries))
        for line, q in zip(lines[1:-1], queries):
            x, y, z, value, code = line.split(",")
            self.assertEqual((float(x), float(y), float(z)), q)
            self.assertEqual(code, "0")
            # Natural-neighbour interpolation reproduces linear functions;
            # the library computes in floats.
            self.assertAlmostEqual(float(value), f(q), delta=2e-3)
        self.assertNotEqual(lines[-1].split(",")[4], "0")

    def test_bad_sites(self):
        with open(self.path("sites.txt"), "w") as out:
            out.write("0 0 0 1\n1 0 0 2\n0 1 0\n")
        write_xyz(self.path("q.xyz"), [(0.1, 0.1, 0.1)])
        run = zormesh("interpolate", self.path("sites.txt"), self.path("q.xyz"), "-o", self.path("v.csv"))
        self.assert_one_error_line(run, 1, "sites.txt:3: expected 4 numbers (x y z value), found 3")
        self.assertFalse(os.path.exists(self.path("v.csv")))
        run = zormesh("interpolate", self.path("sites.txt"), "-o", self.path("v.csv"))
        self.assertEqual(run.status, 2, run)


# --- info ---------------------------------------------------------------------

class Info(ProgramTest):
    TETRAHEDRON = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
    OUTWARD = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]

    def write_off(self, name, vertices, faces):
        with open(self.path(name), "w") as f:
            f.write("OFF\n%d %d 0\n" % (len(vertices), len(faces)))
            for v in vertices:
                f.write("%r %r %r\n" % v)
            for t in faces:
                f.write("3 %d %d %d\n" % t)

    def info(self, name):
        run = zormesh("info", self.path(name), "--report", "-")
        self.assertEqual(run.status, 0, run)
        return json.loads(run.out)

    def test_closed_forms(self):
        self.write_off("tet.off", self.TETRAHEDRON, self.OUTWARD)
        report = self.info("tet.off")
        self.assertEqual((report["vertices"], report["triangles"]), (4, 4))
        self.assertTrue(report["closed"] and report["watertight"] and report["consistently_oriented"])
        self.assertEqual(report["components"][0]["euler"], 2)
        self.assertEqual(report["components"][0]["genus"], 0)
        self.assertAlmostEqual(report["signed_volume"], 1.0 / 6.0, places=12)
        self.assertAlmostEqual(report["area"], 1.5 + math.sqrt(3) / 2, places=12)
        self.assertEqual(report["bounding_box"], {"min": [0, 0, 0], "max": [1, 1, 1]})
        # One face missing: three border edges, not closed.
        self.write_off("open.off", self.TETRAHEDRON, self.OUTWARD[:3])
        report = self.info("open.off")
        self.assertFalse(report["closed"])
        self.assertEqual(report["border_edges"], 3)
        # One face turned: two edges traversed twice the same way.
        self.write_off("turned.off", self.TETRAHEDRON, self.OUTWARD[:3] + [(1, 3, 2)])
        report = self.info("turned.off")
        self.assertFalse(report["consistently_oriented"])
        self.assertEqual(report["misoriented_edges"], 3)
        # Two tetrahedra sharing one corner: closed, but the corner is a
        # non-manifold vertex (two fans), which an edge census cannot see.
        second = [(-x, -y, -z) for (x, y, z) in self.TETRAHEDRON[1:]]
        faces = self.OUTWARD + [(0, 5, 4), (0, 4, 6), (0, 6, 5), (4, 5, 6)]
        self.write_off("pinched.off", self.TETRAHEDRON + second, faces)
        report = self.info("pinched.off")
        self.assertTrue(report["closed"])
        self.assertEqual(report["non_manifold_vertices"], 1)
        self.assertFalse(report["watertight"])
        self.assertEqual(len(report["components"]), 2)
        self.assertEqual(report["non_manifold_edges"], 0)

    def test_human_lines_and_errors(self):
        self.write_off("tet.off", self.TETRAHEDRON, self.OUTWARD)
        run = zormesh("info", self.path("tet.off"))
        self.assertEqual(run.status, 0, run)
        self.assertIn("4 vertices", run.out)
        self.assertIn("4 triangles", run.out)
        # Standard input, the format told by the contents.
        with open(self.path("tet.off"), "rb") as f:
            run = zormesh("info", "-", "--report", "-", stdin=f.read())
        self.assertEqual(run.status, 0, run)
        self.assertAlmostEqual(json.loads(run.out)["signed_volume"], 1.0 / 6.0, places=12)
        run = zormesh("info", self.path("missing.off"))
        self.assert_one_error_line(run, 1, "missing.off")
        run = zormesh("info")
        self.assertEqual(run.status, 2, run)


# --- The command line ---------------------------------------------------------

class CommandLine(ProgramTest):
    def test_help_and_version(self):
        run = zormesh("--help")
        self.assertEqual((run.status, run.err), (0, ""), run)
        for command in ("reconstruct", "delaunay", "interpolate", "info"):
            self.assertIn(command, run.out)
        run = zormesh("reconstruct", "--help")
        self.assertEqual((run.status, run.err), (0, ""), run)
        for option in ("--normals", "--threads", "--report", "--quiet", "--ascii", "--log", "--max-memory"):
            self.assertIn(option, run.out)
        for command in ("delaunay", "interpolate", "info"):
            run = zormesh(command, "--help")
            self.assertEqual(run.status, 0, run)
            self.assertIn(command, run.out)
        run = zormesh("--version")
        self.assertEqual((run.status, run.out, run.err), (0, "zormesh %s\n" % VERSION, ""), run)

    def test_first_form_still_owns_dash_arguments(self):
        # "--help" among other arguments, or "-h", is the first form's, which
        # knows no such option or prints its own usage.
        run = zormesh("--help", "reconstruct")
        self.assertEqual(run.status, 2, run)
        self.assertTrue(run.err.startswith("Unrecognized command\n"), run)
        run = zormesh("-h")
        self.assertEqual(run.status, 2, run)
        self.assertTrue(run.err.startswith("No file to be processed\n-f_name : the file to be processed\n"), run)

    def test_usage_errors_exit_with_two(self):
        write_xyz(self.path("p.xyz"), sphere_points(50)[0])
        cases = [
            (["frobnicate", "p.xyz"], "unknown command 'frobnicate' (see zormesh --help)"),
            (["reconstruct"], "INPUT is required (see zormesh reconstruct --help)"),
            (["reconstruct", "p.xyz", "--normals", "sideways"], "--normals"),
            (["reconstruct", "p.xyz", "--threads", "-2"], "--threads"),
            (["reconstruct", "p.xyz", "--bogus"], "--bogus"),
            (["reconstruct", "p.xyz", "-o", "mesh.xyz"], "mesh.xyz: unknown mesh format"),
            (["reconstruct", "p.xyz", "--max-memory", "lots"], "--max-memory"),
            (["delaunay", "p.xyz"], "(see zormesh delaunay --help)"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                run = zormesh(*args, cwd=self.dir)
                self.assert_one_error_line(run, 2, fragment)
        self.assertEqual(sorted(os.listdir(self.dir)), ["p.xyz"])

    def test_runs_that_would_not_fit_in_memory_are_refused(self):
        points, _ = sphere_points(5000)
        write_ply(self.path("sphere.ply"), points)
        for command in (["reconstruct", "sphere.ply", "-o", "m.ply"], ["delaunay", "sphere.ply", "-o", "m.tet"]):
            with self.subTest(command=command[0]):
                run = zormesh(*command, "--max-memory", "4M", "--quiet", cwd=self.dir)
                self.assert_one_error_line(run, 3, "would need about")
                self.assertIn("5000 points", run.err)
                self.assertIn("more than the 4 MiB available", run.err)
        # A limit above the estimate lets the run go ahead.
        run = zormesh("reconstruct", "sphere.ply", "-o", "m.ply", "--max-memory", "1G", "--quiet", cwd=self.dir)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(sorted(os.listdir(self.dir)), ["m.ply", "sphere.ply"])


# --- Progress -----------------------------------------------------------------

class Progress(ProgramTest):
    def test_terminal_gets_one_line_updated_in_place(self):
        points, _ = sphere_points(3000)
        write_ply(self.path("sphere.ply"), points)
        status, screen = zormesh_on_terminal("reconstruct", self.path("sphere.ply"), "-o", self.path("m.ply"))
        self.assertEqual(status, 0, screen)
        # Each update returns to the start of the line and erases it.
        updates = screen.count("\r\x1b[K" + "zormesh: ")
        self.assertGreaterEqual(updates, 4, repr(screen))
        self.assertIn("\r\x1b[Kzormesh: reading", screen)
        self.assertIn("\r\x1b[Kzormesh: writing", screen)
        self.assertRegex(screen, r"\r\x1b\[Kzormesh: [a-z ]+ +\d+%  \d+\.\d s")
        # No stage line of the non-terminal form, and the progress line is
        # erased before the report is printed.
        self.assertNotIn(" ...\n", screen.replace("\r\n", "\n"))
        self.assertIn("\r\x1b[Kzormesh: 3000 points read", screen)

    def test_without_terminal_one_plain_line_per_stage(self):
        points, _ = sphere_points(500)
        write_ply(self.path("sphere.ply"), points)
        run = zormesh("reconstruct", self.path("sphere.ply"), "-o", self.path("m.ply"))
        self.assertEqual(run.status, 0, run)
        self.assertNotIn("\r", run.err)
        self.assertNotIn("\x1b", run.err)
        stage_lines = [line for line in run.err.splitlines() if line.endswith(" ...")]
        self.assertEqual(stage_lines[0], "zormesh: reading ...")
        self.assertEqual(stage_lines[-2:], ["zormesh: writing ...", "zormesh: report ..."])
        self.assertGreaterEqual(len(stage_lines), 4)
        # One line per stage: a stage is announced once when it begins, not
        # again while it runs.
        self.assertTrue(all(a != b for a, b in zip(stage_lines, stage_lines[1:])), run)

    def test_interrupt_stops_the_run_without_a_file(self):
        points, _ = sphere_points(200000)
        write_ply(self.path("sphere.ply"), points)
        process = subprocess.Popen([PROGRAM, "reconstruct", self.path("sphere.ply"), "-o", self.path("m.ply")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = []
        # Interrupt as soon as the library's first stage has begun.
        for line in process.stderr:
            seen.append(line.decode())
            if line == b"zormesh: tetrahedralisation ...\n":
                process.send_signal(signal.SIGINT)
                break
        seen += [line.decode() for line in process.stderr]
        process.stderr.close()
        status = process.wait(timeout=600)
        self.assertEqual(status, 130, seen)
        self.assertEqual(seen[-1], "zormesh: interrupted\n", seen)
        self.assertNotIn("zormesh: writing ...\n", seen)
        self.assertEqual(os.listdir(self.dir), ["sphere.ply"])

    def test_quiet_on_a_terminal_shows_nothing(self):
        points, _ = sphere_points(300)
        write_ply(self.path("sphere.ply"), points)
        status, screen = zormesh_on_terminal("reconstruct", self.path("sphere.ply"), "-o", self.path("m.ply"),
                                             "--quiet")
        self.assertEqual((status, screen), (0, ""))


if __name__ == "__main__":
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        sys.exit("ZORMESH_PROGRAM must name the installed zormesh")
    unittest.main(verbosity=2)
