"""Point clouds with a known surface, and what an independent library
(Open3D) says of a triangle mesh."""

import pathlib

import numpy as np

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUNNY = SOURCE_DIR / "examples" / "bunny" / "bunny.pts"


def sphere_points(count, radius=1.0, centre=(0.0, 0.0, 0.0)):
    """count points spread evenly over a sphere (a Fibonacci spiral)."""
    k = np.arange(count) + 0.5
    polar = np.arccos(1.0 - 2.0 * k / count)
    azimuth = np.pi * (1.0 + 5.0 ** 0.5) * k
    unit = np.column_stack(
        [np.cos(azimuth) * np.sin(polar), np.sin(azimuth) * np.sin(polar), np.cos(polar)])
    return np.asarray(centre) + radius * unit, unit


def torus_points(around=72, across=30, major=1.0, minor=0.4):
    """A torus sampled on a staggered grid, with its outward normals."""
    u = 2.0 * np.pi * np.arange(around) / around
    v = 2.0 * np.pi * np.arange(across) / across
    uu, vv = np.meshgrid(u, v, indexing="ij")
    # Staggering every other ring keeps the samples from lining up into
    # squares, whose four corners lie on one circle.
    vv = vv + (np.arange(around)[:, None] % 2) * (np.pi / across)
    uu, vv = uu.ravel(), vv.ravel()
    normal = np.column_stack([np.cos(vv) * np.cos(uu), np.cos(vv) * np.sin(uu), np.sin(vv)])
    centre = np.column_stack([major * np.cos(uu), major * np.sin(uu), np.zeros_like(uu)])
    return centre + minor * normal, normal


def with_noise(points, sigma, seed):
    """points moved by Gaussian noise of standard deviation sigma in each
    coordinate (the same for the same seed)."""
    return points + np.random.default_rng(seed).normal(0.0, sigma, np.shape(points))


def distance_to_sphere(points, radius=1.0):
    """The exact distance of each point to the sphere about the origin."""
    return np.abs(np.linalg.norm(points, axis=1) - radius)


def bunny_points():
    """The bundled example: a count, a box, then x y z per point."""
    return np.loadtxt(BUNNY, skiprows=2)


def signed_volume(vertices, triangles):
    """The volume a closed, outward-oriented triangle mesh encloses."""
    v = np.asarray(vertices, dtype=np.float64)
    a, b, c = v[triangles[:, 0]], v[triangles[:, 1]], v[triangles[:, 2]]
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)


class Open3DReading:
    """What Open3D, an independent library, says of a triangle mesh."""

    def __init__(self, vertices, triangles):
        import open3d as o3d

        self.mesh = o3d.geometry.TriangleMesh(
            o3d.utility.Vector3dVector(np.asarray(vertices, dtype=np.float64)),
            o3d.utility.Vector3iVector(np.asarray(triangles, dtype=np.int32)))
        self.mesh.remove_unreferenced_vertices()
        clusters, _, _ = self.mesh.cluster_connected_triangles()
        self.components = len(set(np.asarray(clusters).tolist()))
        self.edge_manifold = self.mesh.is_edge_manifold(allow_boundary_edges=False)
        self.vertex_manifold = self.mesh.is_vertex_manifold()
        self.orientable = self.mesh.is_orientable()
        self.euler = self.mesh.euler_poincare_characteristic()

    def genus(self):
        """The genus of a single closed orientable manifold surface."""
        assert self.components == 1 and self.edge_manifold and self.vertex_manifold and self.orientable
        return (2 - self.euler) // 2

    def watertight(self):
        """Open3D's own verdict; its self-intersection test is quadratic, so
        keep it to meshes of a few thousand triangles."""
        return self.mesh.is_watertight()
