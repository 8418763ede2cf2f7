"""zormesh.read_points, write_mesh and check_mesh, with Open3D reading back
what the module wrote and judging what check_mesh judges."""

import numpy as np
import pytest

import zormesh
from shapes import BUNNY, Open3DReading, signed_volume, sphere_points, torus_points

SPHERE, SPHERE_NORMALS = sphere_points(1500)
TORUS, _ = torus_points()


def tetrahedron():
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float64)
    triangles = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]], dtype=np.int32)
    return vertices, triangles


def test_bundled_point_file_reads_like_numpy(bunny):
    points, normals = zormesh.read_points(BUNNY)
    assert normals is None
    assert points.dtype == np.float64 and points.shape == (40000, 3)
    np.testing.assert_array_equal(points, bunny)


def test_points_with_normals_read_back(tmp_path):
    path = tmp_path / "cloud.xyz"
    data = np.column_stack([SPHERE[:100], SPHERE_NORMALS[:100]])
    np.savetxt(path, data, fmt="%.17g")
    points, normals = zormesh.read_points(str(path))
    np.testing.assert_array_equal(points, SPHERE[:100])
    assert normals.dtype == np.float32
    np.testing.assert_array_equal(normals, SPHERE_NORMALS[:100].astype(np.float32))


@pytest.mark.parametrize("name, ascii", [
    ("mesh.ply", False), ("mesh.ply", True), ("mesh.obj", False), ("mesh.off", False),
    ("mesh.stl", False), ("mesh.stl", True),
])
def test_written_meshes_read_back_in_open3d(tmp_path, name, ascii):
    import open3d as o3d

    vertices, triangles = zormesh.reconstruct(SPHERE)
    path = tmp_path / name
    zormesh.write_mesh(path, vertices, triangles, ascii=ascii)
    mesh = o3d.io.read_triangle_mesh(str(path))
    back_vertices, back_triangles = np.asarray(mesh.vertices), np.asarray(mesh.triangles)
    assert len(back_triangles) == len(triangles)
    # Open3D may renumber the vertices (OBJ) or keep one per corner (STL):
    # each triangle's corners must still be the same points, in order.
    np.testing.assert_allclose(back_vertices[back_triangles], vertices[triangles], rtol=0, atol=1e-6)
    if not name.endswith(".stl"):
        assert len(back_vertices) == len(vertices)


def test_write_errors(tmp_path):
    vertices, triangles = tetrahedron()
    with pytest.raises(OSError, match="extension|format"):
        zormesh.write_mesh(tmp_path / "mesh.unknown", vertices, triangles)
    with pytest.raises(OSError):
        zormesh.write_mesh(tmp_path / "missing-folder" / "mesh.ply", vertices, triangles)
    with pytest.raises(ValueError, match="vertices 0 .. 4 - 1, got indices from 1 to 4"):
        zormesh.write_mesh(tmp_path / "mesh.ply", vertices, triangles + 1)
    with pytest.raises(ValueError, match="got indices from -1"):
        zormesh.write_mesh(tmp_path / "mesh.ply", vertices, triangles - 1)
    with pytest.raises(TypeError, match="integer dtype"):
        zormesh.write_mesh(tmp_path / "mesh.ply", vertices, triangles.astype(np.float64))
    with pytest.raises(ValueError, match=r"shape \(M, 3\)"):
        zormesh.write_mesh(tmp_path / "mesh.ply", vertices, triangles[:, :2])
    with pytest.raises(ValueError, match=r"confidence must have shape \(4,\), got \(3,\)"):
        zormesh.write_mesh(tmp_path / "mesh.ply", vertices, triangles, confidence=np.ones(3))
    with pytest.raises(TypeError, match="confidence must have dtype float32 or float64"):
        zormesh.write_mesh(tmp_path / "mesh.ply", vertices, triangles, confidence=np.ones(4, dtype=np.int32))
    assert not list(tmp_path.iterdir())  # nothing half-written left behind


def ply_faces(path):
    """The face property names and the face rows of an ASCII PLY file."""
    lines = path.read_text().splitlines()
    end = lines.index("end_header")
    header = lines[:end]
    vertex_count = int(next(line.split()[2] for line in header if line.startswith("element vertex")))
    at_face = next(i for i, line in enumerate(header) if line.startswith("element face"))
    properties = [line.split()[-1] for line in header[at_face + 1:] if line.startswith("property")]
    return properties, [line.split() for line in lines[end + 1 + vertex_count:]]


def test_confidence_is_written_as_the_ply_face_property(tmp_path):
    points = sphere_points(2000)[0]
    vertices, triangles, report = zormesh.reconstruct(points[points[:, 2] > -0.5], report=True)
    confidence = report["confidence"]
    assert (confidence < 0.5).any() and (confidence > 0.9).any()
    path = tmp_path / "cap.ply"
    zormesh.write_mesh(path, vertices, triangles, ascii=True, confidence=confidence)
    properties, faces = ply_faces(path)
    assert properties == ["vertex_indices", "confidence"]
    assert len(faces) == len(triangles)
    np.testing.assert_array_equal(np.array([row[1:4] for row in faces], dtype=np.int64), triangles)
    np.testing.assert_array_equal(np.array([row[4] for row in faces], dtype=np.float32), confidence)
    # Without it, and in formats without face values, nothing changes.
    zormesh.write_mesh(path, vertices, triangles, ascii=True)
    assert ply_faces(path)[0] == ["vertex_indices"]
    zormesh.write_mesh(tmp_path / "cap.off", vertices, triangles, confidence=confidence)
    zormesh.write_mesh(tmp_path / "plain.off", vertices, triangles)
    assert (tmp_path / "cap.off").read_bytes() == (tmp_path / "plain.off").read_bytes()


def test_read_errors_name_the_file(tmp_path):
    with pytest.raises(OSError, match="nothing-here.xyz"):
        zormesh.read_points(tmp_path / "nothing-here.xyz")
    broken = tmp_path / "broken.xyz"
    broken.write_text("1 2 3\n4 5\n")
    with pytest.raises(OSError, match="broken.xyz:2"):
        zormesh.read_points(broken)


@pytest.mark.parametrize("points, genus", [(SPHERE, 0), (TORUS, 1)], ids=["sphere", "torus"])
def test_check_mesh_agrees_with_open3d_on_reconstructions(points, genus):
    vertices, triangles = zormesh.reconstruct(points)
    report = zormesh.check_mesh(vertices, triangles)
    reading = Open3DReading(vertices, triangles)
    assert report["closed"] and report["watertight"] and report["consistently_oriented"]
    assert report["border_edges"] == 0 and report["non_manifold_edges"] == 0
    assert len(report["components"]) == reading.components == 1
    assert report["components"][0]["genus"] == reading.genus() == genus
    assert report["components"][0]["euler"] == reading.euler
    assert report["triangles"] == len(triangles)
    assert report["signed_volume"] == pytest.approx(signed_volume(vertices, triangles), rel=1e-9)


def test_bunny_reconstruction_is_watertight(bunny):
    vertices, triangles = zormesh.reconstruct(bunny)
    report = zormesh.check_mesh(vertices, triangles)
    assert report["watertight"]
    assert [c["genus"] for c in report["components"]] == [0]
    assert report["signed_volume"] > 0


def test_check_mesh_names_what_is_wrong():
    vertices, triangles = tetrahedron()
    holed = zormesh.check_mesh(vertices, triangles[:3])
    assert not holed["closed"] and holed["border_edges"] == 3
    assert holed["components"][0]["genus"] is None

    flipped = triangles.copy()
    flipped[0] = flipped[0, ::-1]
    report = zormesh.check_mesh(vertices, flipped)
    assert report["closed"] and not report["consistently_oriented"] and report["misoriented_edges"] == 3

    broken = np.vstack([triangles, [[0, 1, 1], [0, 1, 9], [1, 2, 3]]])
    report = zormesh.check_mesh(vertices, broken)
    assert report["degenerate_triangles"] == 1
    assert report["invalid_triangles"] == 1
    assert report["duplicate_triangles"] == 1
    assert not report["watertight"]

    empty = zormesh.check_mesh(np.zeros((0, 3)), np.zeros((0, 3), dtype=np.int64))
    assert empty["triangles"] == 0 and not empty["closed"]


def test_check_mesh_refuses_what_is_not_a_mesh():
    vertices, triangles = tetrahedron()
    with pytest.raises(ValueError, match="int32"):
        zormesh.check_mesh(vertices, triangles.astype(np.int64) + 2 ** 40)
    with pytest.raises(TypeError, match="vertices must have dtype"):
        zormesh.check_mesh(vertices.astype(np.int32), triangles)
    with pytest.raises(TypeError, match="triangles must"):
        zormesh.check_mesh(vertices, None)
