"""zormesh.reconstruct as a Python user meets it: arrays in, arrays out."""

import os
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import zormesh
from shapes import Open3DReading, signed_volume, sphere_points, torus_points

SPHERE, SPHERE_NORMALS = sphere_points(1500)
TORUS, TORUS_NORMALS = torus_points()


@pytest.fixture(scope="module")
def sphere_reference():
    """The sphere's triangles from a float32 C-contiguous array: the layout
    the library reads in place."""
    return zormesh.reconstruct(np.ascontiguousarray(SPHERE, dtype=np.float32))[1]


def layouts(points):
    """The same coordinates in every layout a caller may hold them in."""
    wide = np.zeros((len(points), 5), dtype=np.float64)
    wide[:, 1:4] = points
    return {
        "float32 C": np.ascontiguousarray(points, dtype=np.float32),
        "float64 C": np.ascontiguousarray(points, dtype=np.float64),
        "float32 F": np.asfortranarray(points, dtype=np.float32),
        "float64 F": np.asfortranarray(points, dtype=np.float64),
        "float64 column view": wide[:, 1:4],
        "float32 reversed rows": np.ascontiguousarray(points[::-1], dtype=np.float32)[::-1],
        "read-only float32": np.require(points.astype(np.float32), requirements="C"),
        "list of lists": points.tolist(),
    }


@pytest.mark.parametrize("layout", list(layouts(SPHERE)))
def test_every_layout_gives_the_same_triangles(layout, sphere_reference):
    points = layouts(SPHERE)[layout]
    if layout == "read-only float32":
        points.setflags(write=False)
    vertices, triangles = zormesh.reconstruct(points)
    assert vertices.dtype == np.float32 and vertices.shape == (len(SPHERE), 3)
    assert vertices.flags.c_contiguous
    np.testing.assert_array_equal(vertices, np.asarray(SPHERE, dtype=np.float32))
    assert triangles.dtype == np.int32 and triangles.ndim == 2 and triangles.shape[1] == 3
    assert triangles.flags.c_contiguous
    np.testing.assert_array_equal(triangles, sphere_reference)


def test_float32_c_array_is_read_in_place():
    points = np.ascontiguousarray(SPHERE, dtype=np.float32)
    vertices, _ = zormesh.reconstruct(points)
    assert vertices is points


def test_triangles_outlive_everything_else():
    # The triangle array owns the library's block: it must stay valid after
    # the inputs and the vertex array are gone.
    points = np.ascontiguousarray(SPHERE, dtype=np.float64)
    vertices, triangles = zormesh.reconstruct(points)
    del points, vertices
    assert triangles.base is not None
    assert 0 <= triangles.min() and triangles.max() < len(SPHERE)
    view = triangles[::2]
    del triangles
    assert view.shape[1] == 3 and view.max() < len(SPHERE)


def test_sphere_is_one_closed_outward_surface_of_genus_0():
    vertices, triangles = zormesh.reconstruct(SPHERE)
    reading = Open3DReading(vertices, triangles)
    assert reading.watertight()
    assert reading.genus() == 0
    # Every sample lies on the surface, and the inscribed polyhedron of
    # 1500 samples holds nearly the ball's volume: positive means outward.
    assert len(np.unique(triangles)) == len(SPHERE)
    assert signed_volume(vertices, triangles) == pytest.approx(4.0 / 3.0 * np.pi, rel=0.02)


def test_torus_is_one_closed_surface_of_genus_1():
    vertices, triangles = zormesh.reconstruct(TORUS)
    reading = Open3DReading(vertices, triangles)
    assert reading.watertight()
    assert reading.genus() == 1
    assert signed_volume(vertices, triangles) == pytest.approx(2 * np.pi ** 2 * 1.0 * 0.4 ** 2, rel=0.03)


@pytest.mark.parametrize("points, normals, volume", [
    (SPHERE, SPHERE_NORMALS, 4.0 / 3.0 * np.pi),
    (TORUS, TORUS_NORMALS, 2 * np.pi ** 2 * 1.0 * 0.4 ** 2),
], ids=["sphere", "torus"])
def test_oriented_points_give_the_closed_surface(points, normals, volume):
    vertices, triangles = zormesh.reconstruct(points, normals)
    assert triangles.dtype == np.int32 and triangles.shape[1] == 3
    reading = Open3DReading(vertices, triangles)
    assert reading.edge_manifold and reading.components == 1
    assert signed_volume(vertices, triangles) == pytest.approx(volume, rel=0.03)


def test_flipped_normals_turn_the_surface_inside_out():
    _, outward = zormesh.reconstruct(SPHERE, SPHERE_NORMALS)
    _, inward = zormesh.reconstruct(SPHERE, -SPHERE_NORMALS)
    assert signed_volume(SPHERE, outward) > 0
    assert signed_volume(SPHERE, inward) < 0


def test_bunny_is_edge_manifold_in_open3d(bunny):
    vertices, triangles = zormesh.reconstruct(bunny)
    assert len(triangles) > 70000
    reading = Open3DReading(vertices, triangles)
    # Open3D's watertight test adds a quadratic self-intersection search,
    # too slow for 80,000 triangles; its manifold and orientation tests and
    # the Euler characteristic say the rest.
    assert reading.edge_manifold and reading.vertex_manifold and reading.orientable
    assert reading.components == 1
    assert signed_volume(vertices, triangles) > 0


NAN_POINTS = SPHERE.copy()
NAN_POINTS[7, 1] = np.nan
INF_POINTS = SPHERE.copy()
INF_POINTS[3, 2] = np.inf
HUGE_POINTS = SPHERE.copy()
HUGE_POINTS[9, 0] = 1e300  # finite as a double, infinite as a float


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((None,), {}, TypeError, "points must be"),
    (("points",), {}, TypeError, "dtype float32 or float64"),
    ((np.zeros((10, 3), dtype=np.int64),), {}, TypeError, "got int64"),
    ((np.zeros((10, 3), dtype=np.float16),), {}, TypeError, "got float16"),
    ((SPHERE.astype(">f8"),), {}, TypeError, "dtype float32 or float64"),
    ((np.zeros((10, 2)),), {}, ValueError, "shape (N, 3), got (10, 2)"),
    ((np.zeros(30),), {}, ValueError, "shape (N, 3), got (30,)"),
    ((np.zeros((2, 5, 3)),), {}, ValueError, "shape (N, 3), got (2, 5, 3)"),
    ((SPHERE[:3],), {}, ValueError, "at least 4 rows, got 3"),
    ((np.zeros((0, 3)),), {}, ValueError, "at least 4 rows, got 0"),
    ((NAN_POINTS,), {}, ValueError, "row 7"),
    ((INF_POINTS,), {}, ValueError, "row 3"),
    ((HUGE_POINTS,), {}, ValueError, "row 9"),
    ((SPHERE, SPHERE_NORMALS[:-1]), {}, ValueError, "as many rows as points"),
    ((SPHERE, SPHERE_NORMALS[:, :2]), {}, ValueError, "normals must have shape (N, 3)"),
    ((SPHERE, np.where(NAN_POINTS != NAN_POINTS, np.nan, SPHERE_NORMALS)), {}, ValueError, "normals must be finite"),
    ((SPHERE, SPHERE_NORMALS.astype(np.int32)), {}, TypeError, "normals must have dtype"),
    ((SPHERE,), {"threads": -1}, ValueError, "threads"),
    ((SPHERE,), {"threads": "two"}, TypeError, ""),
    ((SPHERE, None, 2), {}, TypeError, ""),  # threads is keyword-only
    ((SPHERE,), {"robust": 1}, TypeError, "robust must be True or False, got int"),
    ((SPHERE,), {"robust": None}, TypeError, "robust must be True or False"),
    ((SPHERE,), {"keep_small": "yes"}, TypeError, "keep_small must be True or False, got str"),
    ((SPHERE,), {"report": 1.0}, TypeError, "report must be True or False, got float"),
    ((SPHERE,), {"denoise": -0.1}, ValueError, "denoise must be None, \"auto\" or a positive number"),
    ((SPHERE,), {"denoise": 0}, ValueError, "got 0"),
    ((SPHERE,), {"denoise": float("nan")}, ValueError, "got nan"),
    ((SPHERE,), {"denoise": float("inf")}, ValueError, "got inf"),
    ((SPHERE,), {"denoise": 1e300}, ValueError, "got 1e+300"),  # infinite as a float
    ((SPHERE,), {"denoise": 1e-50}, ValueError, "got 1e-50"),   # 0 as a float
    ((SPHERE,), {"denoise": "fast"}, ValueError, "got 'fast'"),
    ((SPHERE,), {"denoise": True}, TypeError, "denoise must be None"),
    ((SPHERE,), {"denoise": [0.1]}, TypeError, "got list"),
    ((SPHERE,), {"denoise": 1j}, TypeError, "got complex"),
    ((SPHERE,), {"robust": False, "denoise": "auto"}, ValueError, "robust=False turns off"),
    ((SPHERE,), {"robust": False, "keep_small": True}, ValueError, "robust=False turns off"),
    ((SPHERE, SPHERE_NORMALS), {"denoise": 0.01}, ValueError, "pass normals=None"),
])
def test_bad_arguments_raise_with_a_clear_message(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        zormesh.reconstruct(*args, **kwargs)
    assert message in str(raised.value)


@pytest.mark.parametrize("points", [
    np.zeros((10, 3)),                                   # all one point
    np.array([[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0]], dtype=float),  # on a line
    np.column_stack([np.random.default_rng(3).random((50, 2)), np.zeros(50)]),  # in a plane
    np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float32),
    np.full((6, 3), 3.0e38),                             # at the float range's end
], ids=["coincident", "collinear", "coplanar", "tetrahedron", "huge"])
@pytest.mark.parametrize("options", [{"robust": False}, {}, {"denoise": "auto"}], ids=["plain", "robust", "denoised"])
def test_degenerate_clouds_return_arrays_without_crashing(points, options):
    vertices, triangles, report = zormesh.reconstruct(points, report=True, **options)
    assert vertices.shape == points.shape
    assert triangles.dtype == np.int32 and triangles.ndim == 2 and triangles.shape[1] == 3
    assert triangles.size == 0 or (0 <= triangles.min() and triangles.max() < len(points))
    assert report["confidence"].shape == (len(triangles),)


def test_gil_is_released_while_the_library_works():
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    points = sphere_points(30000)[0]
    counter = threading.Thread(target=count)
    counter.start()
    try:
        start = time.perf_counter()
        zormesh.reconstruct(points)
        end = time.perf_counter()
    finally:
        stop.set()
        counter.join()
    # Holding the GIL through the library's work would leave the counting
    # thread no bytecode to run anywhere inside the call; away from its
    # edges (the argument checks hold the GIL) it must keep ticking.
    inner = [t for t in ticks if start + 0.1 * (end - start) < t < end - 0.1 * (end - start)]
    assert end - start > 0.05
    assert len(inner) > 100


def test_two_threads_at_once_get_the_results_of_one_after_the_other():
    inputs = [SPHERE, TORUS, SPHERE * 2.0 + 1.0, TORUS[::-1]]
    sequential = [zormesh.reconstruct(points)[1] for points in inputs]
    with ThreadPoolExecutor(max_workers=2) as pool:
        concurrent = list(pool.map(lambda points: zormesh.reconstruct(points)[1], inputs * 2))
    for k, triangles in enumerate(concurrent):
        np.testing.assert_array_equal(triangles, sequential[k % len(inputs)])



def stage_runs(reports):
    """The reports grouped into consecutive runs of one stage."""
    runs = []
    for stage, fraction in reports:
        if not runs or runs[-1][0] != stage:
            runs.append((stage, []))
        runs[-1][1].append(fraction)
    return runs


PLAIN_STAGES = ["tetrahedralisation", "normals", "orientation", "evaluation", "extraction", "repair", "extraction"]


@pytest.mark.parametrize("normals, options, stages", [
    (None, {"robust": False}, PLAIN_STAGES),
    (None, {}, ["outliers", *PLAIN_STAGES, "robust"]),
    (None, {"denoise": "auto"}, ["outliers", "denoise", *PLAIN_STAGES, "robust"]),
    (SPHERE_NORMALS, {"robust": False}, ["tetrahedralisation", "evaluation", "extraction"]),
    (SPHERE_NORMALS, {}, ["tetrahedralisation", "evaluation", "extraction", "robust"]),
], ids=["points plain", "points robust", "points denoised", "oriented points plain", "oriented points robust"])
def test_progress_hears_every_stage_from_0_to_1(normals, options, stages):
    reports = []
    caller = threading.get_ident()

    def progress(stage, fraction):
        assert threading.get_ident() == caller
        reports.append((stage, fraction))

    _, triangles = zormesh.reconstruct(SPHERE, normals, progress=progress, **options)
    _, quiet = zormesh.reconstruct(SPHERE, normals, **options)
    np.testing.assert_array_equal(triangles, quiet)
    runs = stage_runs(reports)
    assert [stage for stage, _ in runs] == stages
    for stage, fractions in runs:
        assert isinstance(stage, str)
        assert fractions[0] == 0.0 and fractions[-1] == 1.0, stage
        assert all(a <= b for a, b in zip(fractions, fractions[1:])), stage
        assert len(fractions) <= 102, stage


@pytest.mark.parametrize("normals, options, stop_in", [
    pytest.param(normals, options, stage, id=f"{label}-{stage}")
    for label, normals, options, stages in [
        ("points plain", None, {"robust": False}, ["tetrahedralisation", "evaluation", "extraction"]),
        ("points denoised", None, {"denoise": "auto"},
         ["outliers", "denoise", "tetrahedralisation", "evaluation", "extraction", "robust"]),
        ("oriented points plain", SPHERE_NORMALS, {"robust": False}, ["tetrahedralisation", "evaluation", "extraction"]),
        ("oriented points robust", SPHERE_NORMALS, {}, ["tetrahedralisation", "evaluation", "extraction", "robust"]),
    ]
    for stage in stages
])
def test_false_from_progress_cancels(normals, options, stop_in):
    reports = []

    def progress(stage, fraction):
        reports.append(stage)
        return not (stage == stop_in and fraction >= 0.5)

    with pytest.raises(zormesh.Cancelled):
        zormesh.reconstruct(SPHERE, normals, progress=progress, **options)
    # Nothing after the stopped stage was heard, and the next run is whole.
    assert reports[-1] == stop_in
    _, triangles = zormesh.reconstruct(SPHERE, normals, **options)
    assert len(triangles) > 0


def test_an_exception_in_progress_stops_the_run_and_propagates():
    calls = []

    def progress(stage, fraction):
        calls.append(stage)
        if stage == "normals":
            raise ZeroDivisionError("from the callback")

    with pytest.raises(ZeroDivisionError, match="from the callback"):
        zormesh.reconstruct(SPHERE, progress=progress)
    assert calls[-1] == "normals"


def test_truthy_answers_go_on_and_falsy_ones_stop():
    _, triangles = zormesh.reconstruct(SPHERE, progress=lambda stage, fraction: 1)
    assert len(triangles) > 0
    with pytest.raises(zormesh.Cancelled):
        zormesh.reconstruct(SPHERE, progress=lambda stage, fraction: 0)


@pytest.mark.parametrize("options", [
    {"denoise": np.float64(0.01)}, {"denoise": np.float32(0.01)}, {"denoise": 1}, {"denoise": "auto"},
    {"robust": np.bool_(True)}, {"keep_small": np.bool_(False)}, {"report": False},
], ids=["float64 scalar", "float32 scalar", "int", "auto", "numpy bool robust", "numpy bool keep_small",
        "report False"])
def test_numbers_and_flags_of_every_python_kind_are_taken(options):
    result = zormesh.reconstruct(SPHERE, **options)
    assert len(result) == 2 and len(result[1]) > 0


def test_progress_must_be_callable():
    with pytest.raises(TypeError, match="progress must be None or a callable"):
        zormesh.reconstruct(SPHERE, progress=3)


def test_every_thread_count_gives_the_same_triangles():
    points = sphere_points(20000)[0]
    reference = zormesh.reconstruct(points, threads=1)[1]
    for threads in (0, 2, 3, 8):
        np.testing.assert_array_equal(zormesh.reconstruct(points, threads=threads)[1], reference)


def test_ctrl_c_stops_a_run_on_the_main_thread():
    assert threading.current_thread() is threading.main_thread()
    points = sphere_points(400000)[0]
    returned = False
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            zormesh.reconstruct(points)
            returned = True
            time.sleep(30)  # a signal arriving after the run still lands in here
    finally:
        timer.cancel()
    assert not returned
