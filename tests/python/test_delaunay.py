"""zormesh.delaunay against exact brute force and against SciPy (Qhull).

The points lie on a lattice of step 2^-16 inside the unit cube: exactly
representable as float32 and exactly on the library's snapping grid (the
coordinates bound 2, so its step is 2^-21), which makes every check below
exact on the very positions the library meshed.
"""

from collections import Counter
from fractions import Fraction

import numpy as np
import pytest
import scipy.spatial

import zormesh

SCALE = 2 ** 16


def lattice_points(count, seed):
    rng = np.random.default_rng(seed)
    return rng.integers(0, SCALE, size=(count, 3)) / SCALE


def integer_rows(points):
    return [tuple(int(round(c * SCALE)) for c in row) for row in points]


def orientation(a, b, c, d):
    """det(b - a, c - a, d - a) in exact integers."""
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    w = [d[i] - a[i] for i in range(3)]
    return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0])
            + u[2] * (v[0] * w[1] - v[1] * w[0]))


def circumcentre(a, b, c, d):
    """The exact centre of the sphere through four affinely independent
    points, as Fractions (Cramer's rule on 2 (p - a) . x = |p|^2 - |a|^2)."""
    rows = [[2 * (p[i] - a[i]) for i in range(3)] for p in (b, c, d)]
    rhs = [sum(p[i] ** 2 - a[i] ** 2 for i in range(3)) for p in (b, c, d)]

    def det3(m):
        return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))

    den = det3(rows)
    centre = []
    for col in range(3):
        m = [r[:] for r in rows]
        for k in range(3):
            m[k][col] = rhs[k]
        centre.append(Fraction(det3(m), den))
    return centre


def squared_distance(p, centre):
    return sum((p[i] - centre[i]) ** 2 for i in range(3))


def cube_corners(points):
    """The corners of the library's enclosing cube, of half-size about 2B,
    B the power of two bounding the box (the points' box widened by a tenth
    of its extent per side)."""
    low, high = points.min(axis=0), points.max(axis=0)
    widening = (high - low) / 10
    bound = 2.0 ** np.ceil(np.log2(np.abs(np.concatenate([low - widening, high + widening])).max()))
    return np.array([[sx, sy, sz] for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]) * 2 * bound


def assert_qhull_tetrahedra_missing_only_near_the_cube(points, tetrahedra):
    """The library tetrahedralises the points together with the corners of
    its enclosing cube and leaves out the tetrahedra touching a corner. In
    general position the Delaunay tetrahedralisation is unique, so: each of
    its tetrahedra is one of Qhull's, and each of Qhull's it lacks is one
    whose circumsphere holds a cube corner (a flat tetrahedron on the hull,
    replaced by tetrahedra reaching out to the corner)."""
    ours = tetrahedron_set(tetrahedra)
    theirs = tetrahedron_set(scipy.spatial.Delaunay(points).simplices)
    assert ours <= theirs
    corners = cube_corners(points)
    for t in theirs - ours:
        p = points[list(t)]
        a = 2 * (p[1:] - p[0])
        b = (p[1:] ** 2).sum(axis=1) - (p[0] ** 2).sum()
        centre = np.linalg.solve(a, b)
        radius = np.linalg.norm(p[0] - centre)
        assert (np.linalg.norm(corners - centre, axis=1) < radius * (1 + 1e-6)).any(), t
    # Away from the hull nothing is missing: the lacking ones are a thin
    # layer on the hull.
    assert len(theirs - ours) < 0.2 * len(theirs)


def tetrahedron_set(tetrahedra):
    return {tuple(sorted(t)) for t in np.asarray(tetrahedra).tolist()}


@pytest.mark.parametrize("order", ["sorted", "input"])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_small_meshes_are_exactly_delaunay(order, seed):
    points = lattice_points(40, seed)
    tetrahedra = zormesh.delaunay(points, order=order)
    assert tetrahedra.dtype == np.int32 and tetrahedra.shape[1] == 4
    assert 0 <= tetrahedra.min() and tetrahedra.max() < len(points)
    exact = integer_rows(points)

    volume = 0
    faces = Counter()
    for t in tetrahedra.tolist():
        a, b, c, d = (exact[k] for k in t)
        o = orientation(a, b, c, d)
        assert o > 0, f"tetrahedron {t} is not positively oriented"
        volume += o
        for face in ((t[0], t[1], t[2]), (t[0], t[1], t[3]), (t[0], t[2], t[3]), (t[1], t[2], t[3])):
            faces[tuple(sorted(face))] += 1
        centre = circumcentre(a, b, c, d)
        radius = squared_distance(a, centre)
        for k, e in enumerate(exact):
            if k not in t:
                assert squared_distance(e, centre) > radius, f"point {k} inside the sphere of {t}"

    # The tetrahedra never overlap (no face is shared by more than two of
    # them) and lie in the convex hull; how much of the hull they fill is
    # what the comparison with Qhull below settles.
    assert max(faces.values()) == 2
    assert volume / 6 / SCALE ** 3 <= scipy.spatial.ConvexHull(points).volume * (1 + 1e-12)
    assert_qhull_tetrahedra_missing_only_near_the_cube(points, tetrahedra)


@pytest.mark.parametrize("order", ["sorted", "input"])
def test_same_tetrahedra_as_scipy(order):
    points = lattice_points(600, seed=7)
    ours = zormesh.delaunay(points, order=order)
    assert_qhull_tetrahedra_missing_only_near_the_cube(points, ours)


def test_layouts_and_orders_agree():
    points = lattice_points(300, seed=11)
    reference = tetrahedron_set(zormesh.delaunay(np.ascontiguousarray(points, dtype=np.float32)))
    for variant in (np.asfortranarray(points), points.astype(np.float32)[::-1][::-1], points.tolist()):
        assert tetrahedron_set(zormesh.delaunay(variant)) == reference
    assert tetrahedron_set(zormesh.delaunay(points, order="input")) == reference


def test_coincident_rows_are_one_vertex_named_by_the_last():
    points = lattice_points(30, seed=5)
    doubled = np.vstack([points, points[[4]]])  # row 30 repeats row 4
    tetrahedra = zormesh.delaunay(doubled)
    used = set(np.unique(tetrahedra).tolist())
    assert 4 not in used and 30 in used
    renamed = np.where(tetrahedra == 30, 4, tetrahedra)
    assert tetrahedron_set(renamed) == tetrahedron_set(zormesh.delaunay(points))


def test_points_in_a_plane_give_no_tetrahedron():
    flat = np.column_stack([lattice_points(20, seed=9)[:, :2], np.full(20, 0.5)])
    tetrahedra = zormesh.delaunay(flat)
    assert tetrahedra.shape == (0, 4) and tetrahedra.dtype == np.int32


@pytest.mark.parametrize("points, kwargs, error, message", [
    (lattice_points(3, 1), {}, ValueError, "at least 4 rows, got 3"),
    (lattice_points(10, 1), {"order": "random"}, ValueError, 'order must be "sorted" or "input"'),
    (lattice_points(10, 1), {"order": 1}, TypeError, ""),
    (np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, np.nan]]), {}, ValueError, "row 3"),
    (np.zeros((5, 4)), {}, ValueError, "shape (N, 3)"),
    (np.zeros((5, 3), dtype=np.int32), {}, TypeError, "got int32"),
])
def test_bad_arguments_raise(points, kwargs, error, message):
    with pytest.raises(error) as raised:
        zormesh.delaunay(points, **kwargs)
    assert message in str(raised.value)
