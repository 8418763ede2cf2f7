"""zormesh.reconstruct's robust surface mode, as a Python user meets it: noisy,
cluttered and partial clouds in, closed manifold surfaces out, checked by the
module's own census and by Open3D."""

import numpy as np
import pytest

import zormesh
from program_runs import run_program
from shapes import (Open3DReading, distance_to_sphere, signed_volume, sphere_points, torus_points,
                    with_noise)

SPHERE = sphere_points(1500)[0]
# Gaussian noise of about 1 % of the box diagonal (3.46): the plain surface
# follows the noisy points into folds, pinched vertices and small pieces.
NOISY_SPHERE = with_noise(sphere_points(3000)[0], 0.035, seed=5)
NOISY_TORUS = with_noise(torus_points()[0], 0.01, seed=6)


def census(vertices, triangles):
    """The figures of check_mesh that say whether a surface is a closed
    manifold: components, border and non-manifold edges, pinched vertices,
    misoriented edges."""
    report = zormesh.check_mesh(vertices, triangles)
    return {"components": len(report["components"]), "border_edges": report["border_edges"],
            "non_manifold_edges": report["non_manifold_edges"],
            "non_manifold_vertices": report["non_manifold_vertices"],
            "misoriented_edges": report["misoriented_edges"]}


CLOSED_MANIFOLD = {"components": 1, "border_edges": 0, "non_manifold_edges": 0, "non_manifold_vertices": 0,
                   "misoriented_edges": 0}


def test_the_plain_surface_of_the_noisy_sphere_is_not_a_closed_manifold():
    # The fixture shows the fault the robust mode removes.
    vertices, triangles, report = zormesh.reconstruct(NOISY_SPHERE, robust=False, report=True)
    assert census(vertices, triangles) != CLOSED_MANIFOLD
    assert census(vertices, triangles)["non_manifold_vertices"] > 0
    assert report["manifold"] is False and report["robust"] is False


@pytest.mark.parametrize("points, denoise, genus", [
    (NOISY_SPHERE, None, None),
    (NOISY_SPHERE, "auto", 0),
    (NOISY_SPHERE, 0.035, 0),
    (NOISY_TORUS, None, None),
    (NOISY_TORUS, "auto", 1),
], ids=["sphere", "sphere auto", "sphere 0.035", "torus", "torus auto"])
def test_robust_surface_is_one_closed_outward_manifold(points, denoise, genus):
    vertices, triangles, report = zormesh.reconstruct(points, denoise=denoise, report=True)
    assert census(vertices, triangles) == CLOSED_MANIFOLD
    assert zormesh.check_mesh(vertices, triangles)["watertight"]
    reading = Open3DReading(vertices, triangles)
    assert reading.watertight() and reading.edge_manifold and reading.vertex_manifold and reading.orientable
    if genus is not None:
        # Without denoising the noise may still leave a tunnel; smoothed, the
        # surface has the true genus.
        assert reading.genus() == genus
    assert signed_volume(vertices, triangles) > 0
    assert report["manifold"] is True and report["robust"] is True
    assert report["denoised"] is (denoise is not None)


def test_default_is_the_robust_mode_and_robust_false_the_plain_one():
    plain = zormesh.reconstruct(NOISY_SPHERE, robust=False)[1]
    robust = zormesh.reconstruct(NOISY_SPHERE, robust=True)[1]
    np.testing.assert_array_equal(zormesh.reconstruct(NOISY_SPHERE)[1], robust)
    assert census(NOISY_SPHERE, robust) == CLOSED_MANIFOLD
    assert not np.array_equal(plain, robust)


def test_a_surface_already_manifold_comes_out_unchanged():
    plain = zormesh.reconstruct(SPHERE, robust=False)[1]
    assert census(SPHERE, plain) == CLOSED_MANIFOLD
    np.testing.assert_array_equal(zormesh.reconstruct(SPHERE)[1], plain)


def read_off(path):
    """The vertices (float64) and triangles of an OFF file of triangles."""
    words = path.read_text().split()
    assert words[0] == "OFF"
    vertex_count, triangle_count = int(words[1]), int(words[2])
    numbers = words[4:]
    vertices = np.array(numbers[:3 * vertex_count], dtype=np.float64).reshape(-1, 3)
    faces = np.array(numbers[3 * vertex_count:], dtype=np.int64).reshape(triangle_count, 4)
    assert (faces[:, 0] == 3).all()
    return vertices, faces[:, 1:]


@pytest.mark.parametrize("options, kwargs", [
    (["--as-specified"], {"robust": False}),
    ([], {}),
    (["--keep-small"], {"keep_small": True}),
    (["--denoise"], {"denoise": "auto"}),
    (["--denoise", "0.02"], {"denoise": 0.02}),
], ids=["plain", "robust", "keep small", "denoise auto", "denoise 0.02"])
def test_the_module_gives_the_surface_of_the_program(tmp_path, options, kwargs):
    # The same points through `zormesh reconstruct`, an independent caller of
    # the library: its mesh file must hold the module's triangles, in the
    # same order, over the same (with denoising, smoothed) positions.
    points = np.ascontiguousarray(NOISY_SPHERE, dtype=np.float32)
    cloud = tmp_path / "noisy.xyz"
    np.savetxt(cloud, points, fmt="%.9g")  # reads back to the same floats
    mesh = tmp_path / "noisy.off"
    done = run_program("reconstruct", str(cloud), "-o", str(mesh), "-q", *options)
    assert done.returncode == 0, done.stderr
    vertices, triangles = zormesh.reconstruct(points, **kwargs)
    file_vertices, file_triangles = read_off(mesh)
    # The file lists the vertices used, by position; find each one's row.
    row = {tuple(v): i for i, v in enumerate(vertices.tolist())}
    rows = np.array([row[tuple(v)] for v in file_vertices.astype(np.float32).tolist()])
    np.testing.assert_array_equal(rows[file_triangles], triangles)
    assert (vertices is points) is ("denoise" not in kwargs)


@pytest.mark.parametrize("denoise", ["auto", 0.035])
def test_denoise_returns_the_smoothed_points_the_surface_lies_over(denoise):
    points = NOISY_SPHERE.astype(np.float32)
    vertices, triangles = zormesh.reconstruct(points, denoise=denoise)
    assert vertices is not points
    assert vertices.dtype == np.float32 and vertices.shape == points.shape and vertices.flags.c_contiguous
    used = np.unique(triangles)
    # The smoothed points lie much nearer the true sphere than the samples
    # (mean distance 0.028 for noise of 0.035 per coordinate).
    before = distance_to_sphere(points[used].astype(np.float64)).mean()
    after = distance_to_sphere(vertices[used].astype(np.float64)).mean()
    assert after < 0.4 * before
    # Each smoothed point stays near its own sample.
    assert np.linalg.norm(vertices - points, axis=1).max() < 0.3
    # The caller's array is not changed.
    np.testing.assert_array_equal(points, NOISY_SPHERE.astype(np.float32))


def oriented_triangle_set(triangles):
    """The triangles, each turned to start at its least corner (keeping its
    orientation), in sorted order: equal for the same oriented triangles."""
    turns = np.argmin(triangles, axis=1)
    rows = np.arange(len(triangles))[:, None]
    turned = triangles[rows, (turns[:, None] + np.arange(3)) % 3]
    return turned[np.lexsort(turned.T[::-1])]


BIG = sphere_points(2000)[0]
SMALL_FAR = sphere_points(80, radius=0.08, centre=(4.0, 0.0, 0.0))[0]


def test_a_small_far_piece_is_dropped_unless_keep_small():
    points = np.vstack([BIG, SMALL_FAR])
    small_rows = np.arange(len(BIG), len(points))
    vertices, triangles, report = zormesh.reconstruct(points, report=True)
    assert report["components_dropped"] == 1 and report["outliers_removed"] == 0
    assert not np.isin(small_rows, triangles).any()
    assert census(vertices, triangles) == CLOSED_MANIFOLD

    vertices, kept, report = zormesh.reconstruct(points, keep_small=True, report=True)
    assert report["components_dropped"] == 0
    assert np.isin(small_rows, kept).all()
    assert census(vertices, kept) == dict(CLOSED_MANIFOLD, components=2)
    # The big sphere's triangles are those of the default run.
    np.testing.assert_array_equal(oriented_triangle_set(kept[(kept < len(BIG)).all(axis=1)]),
                                  oriented_triangle_set(triangles))


def test_stray_points_far_from_the_surface_are_left_out():
    rng = np.random.default_rng(2)
    directions = rng.normal(size=(30, 3))
    stray = directions / np.linalg.norm(directions, axis=1)[:, None] * rng.uniform(2.0, 3.0, (30, 1))
    points = np.vstack([BIG, stray])
    stray_rows = np.arange(len(BIG), len(points))
    _, plain = zormesh.reconstruct(points, robust=False)
    assert np.isin(stray_rows, plain).any()  # the plain surface reaches out to them
    vertices, triangles, report = zormesh.reconstruct(points, report=True)
    assert not np.isin(stray_rows, triangles).any()
    assert 0 < report["outliers_removed"] <= len(stray)
    assert census(vertices, triangles) == CLOSED_MANIFOLD


def test_confidence_marks_the_triangles_that_close_an_unscanned_region():
    # A sphere scanned above z = -0.5 only: the closed surface bridges the
    # cut with a disk of radius sqrt(0.75), a fifth of the closed area.
    points = sphere_points(4000)[0]
    points = points[points[:, 2] > -0.5]
    vertices, triangles, report = zormesh.reconstruct(points, report=True)
    assert census(vertices, triangles) == CLOSED_MANIFOLD
    confidence = report["confidence"]
    assert confidence.dtype == np.float32 and confidence.shape == (len(triangles),)
    assert 0.0 < confidence.min() and confidence.max() <= 1.0
    low = confidence < 0.5
    assert low.any()
    centres = vertices[triangles].astype(np.float64).mean(axis=1)
    # Every bridging triangle lies on the cut; the scanned cap keeps
    # confidence near 1.
    assert np.abs(centres[low, 2] + 0.5).max() < 0.05
    assert np.median(confidence[~low]) > 0.9
    disk = np.pi * 0.75 / (np.pi * 0.75 + 2 * np.pi * 1.5)
    assert 0.5 * disk * 100 < report["bridged_area_percent"] < 1.1 * disk * 100


def test_an_open_cap_comes_out_closed_with_a_bridge_across_its_rim():
    # The upper half of a sphere: the surface is the half ball's boundary,
    # the disk across the rim (a third of the area) bridged.
    points = sphere_points(4000)[0]
    points = points[points[:, 2] > 0]
    vertices, triangles, report = zormesh.reconstruct(points, report=True)
    assert report["manifold"] is True
    assert census(vertices, triangles) == CLOSED_MANIFOLD
    reading = Open3DReading(vertices, triangles)
    assert reading.watertight() and reading.edge_manifold and reading.vertex_manifold and reading.orientable
    assert reading.genus() == 0
    assert signed_volume(vertices, triangles) == pytest.approx(2 * np.pi / 3, rel=0.03)
    low = report["confidence"] < 0.5
    centres = vertices[triangles].astype(np.float64).mean(axis=1)
    assert low.any() and np.abs(centres[low, 2]).max() < 0.05
    assert 0.5 * 100 / 3 < report["bridged_area_percent"] < 1.1 * 100 / 3


def test_report_with_normals_and_without_robust_mode():
    points, normals = sphere_points(1500)
    vertices, triangles, report = zormesh.reconstruct(points, normals, report=True)
    assert set(report) == {"robust", "manifold", "outliers_removed", "components_dropped", "denoised",
                           "confidence", "bridged_area_percent"}
    assert report["robust"] is True and report["manifold"] is True and report["outliers_removed"] == 0
    assert report["confidence"].shape == (len(triangles),)
    np.testing.assert_array_equal(triangles, zormesh.reconstruct(points, normals)[1])
    _, _, plain = zormesh.reconstruct(points, normals, robust=False, report=True)
    assert plain["robust"] is False and plain["denoised"] is False


def test_every_thread_count_gives_the_same_robust_denoised_surface():
    points = with_noise(sphere_points(6000)[0], 0.02, seed=9)
    vertices, triangles = zormesh.reconstruct(points, denoise="auto", threads=1)
    for threads in (2, 8):
        other_vertices, other_triangles = zormesh.reconstruct(points, denoise="auto", threads=threads)
        np.testing.assert_array_equal(other_vertices, vertices)
        np.testing.assert_array_equal(other_triangles, triangles)
