"""The mesh page in a real browser: headless Chromium opens pages written by
zormesh.write_page from disk, and the screenshots show the object, its back
faces where a hole or a flipped patch lets them be seen, and the border of a
hole in red.

The page sets its title once it has drawn the mesh (or on any script error);
Chromium's --dump-dom prints it. Chromium's own log (--enable-logging) lists
what the page wrote to the console, uncaught errors included.
"""

import os
import re
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image

import zormesh
from program_runs import run_program
from shapes import sphere_points

WIDTH, HEIGHT = 1000, 700
VIEW = np.array([1.0, 0.6, 1.6]) / np.linalg.norm([1.0, 0.6, 1.6])  # the page's default view
BACKGROUND = np.array([0x1D, 0x21, 0x26])
READY = re.compile(r"zormesh page ready: (\d+) triangles, (\d+) border edges, (\d+) non-manifold edges; "
                   r"canvas (\d+)x(\d+)\+(\d+)\+(\d+)")


def chromium():
    path = shutil.which("chromium") or shutil.which("chromium-browser")
    if path is None:
        pytest.fail("chromium is not installed (./test.sh installs Debian's chromium)")
    return path


def run_chromium(tmp_path, url, *action):
    # The sanitized build preloads ASan into python; the browser must not
    # inherit it.
    environment = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    command = [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--enable-unsafe-swiftshader",
               "--no-first-run", "--disable-extensions", "--hide-scrollbars",
               f"--user-data-dir={tmp_path / 'profile'}", "--enable-logging=stderr", "--v=0",
               f"--window-size={WIDTH},{HEIGHT}", *action, url]
    return subprocess.run(command, capture_output=True, text=True, timeout=240, env=environment)


def open_page(tmp_path, page, fragment=""):
    """The page's title once loaded, and its screenshot as an RGB array."""
    url = page.as_uri() + fragment
    dom = run_chromium(tmp_path, url, "--dump-dom")
    title = re.search(r"<title>(.*?)</title>", dom.stdout, re.S)
    assert title, dom.stderr[-2000:]
    console = [line for line in dom.stderr.splitlines() if "CONSOLE" in line]
    assert not any("Uncaught" in line or "Error" in line for line in console), console
    match = READY.search(title.group(1))
    assert match, f"the page did not draw: {title.group(1)}"
    shot = tmp_path / f"{page.stem}-{len(list(tmp_path.glob('*.png')))}.png"  # one per opening
    run_chromium(tmp_path, url, f"--screenshot={shot}")
    assert shot.exists()
    pixels = np.asarray(Image.open(shot).convert("RGB")).astype(int)
    triangles, border, non_manifold, w, h, x, y = (int(g) for g in match.groups())
    canvas = pixels[y:y + h, x:x + w]
    return {"triangles": triangles, "border": border, "non_manifold": non_manifold}, canvas


def shares(canvas):
    """The shares of the canvas that the object covers, that are red (the
    edges) and that are orange (back faces)."""
    r, g, b = canvas[..., 0], canvas[..., 1], canvas[..., 2]
    covered = np.abs(canvas - BACKGROUND).sum(axis=-1) > 40
    red = (r >= 170) & (g <= 90) & (b <= 90)
    orange = (r >= 120) & (g >= 0.45 * r) & (g <= 0.75 * r) & (b <= 0.4 * r)
    n = canvas.shape[0] * canvas.shape[1]
    return covered.sum() / n, red, orange.sum() / n


@pytest.fixture(scope="module")
def sphere():
    return zormesh.reconstruct(sphere_points(1500)[0])


def facing(vertices, triangles, limit):
    """Which triangles' centres lie towards the page's default camera."""
    return vertices[triangles].mean(axis=1) @ VIEW > limit


def test_closed_mesh_shows_whole_with_no_red_and_no_back_face(tmp_path, sphere):
    vertices, triangles = sphere
    page = tmp_path / "closed.html"
    zormesh.write_page(page, vertices, triangles, title="closed sphere")
    facts, canvas = open_page(tmp_path, page)
    assert facts == {"triangles": len(triangles), "border": 0, "non_manifold": 0}
    covered, red, orange = shares(canvas)
    # The sphere fills the view's height: a disc of diameter about 0.9 h.
    assert 0.25 < covered < 0.85
    assert red.sum() == 0
    assert orange < 0.001


def test_hole_shows_its_back_faces_and_a_red_border(tmp_path, sphere):
    vertices, triangles = sphere
    holed = triangles[~facing(vertices, triangles, 0.85)]
    page = tmp_path / "hole.html"
    zormesh.write_page(page, vertices, holed, title="sphere with a hole")
    facts, canvas = open_page(tmp_path, page)
    report = zormesh.check_mesh(vertices, holed)
    # The page's own edge count agrees with the quality report's.
    assert facts == {"triangles": len(holed), "border": report["border_edges"], "non_manifold": 0}
    assert report["border_edges"] > 10
    covered, red, orange = shares(canvas)
    assert 0.25 < covered < 0.85
    # Through the hole the inside of the far side shows, in orange.
    assert orange > 0.05
    # The red border is a ring round the middle of the view.
    rows, columns = np.nonzero(red)
    assert len(rows) > 200
    h, w = red.shape
    assert abs(rows.mean() - h / 2) < 0.15 * h and abs(columns.mean() - w / 2) < 0.15 * w
    assert rows.max() - rows.min() > 0.2 * h and columns.max() - columns.min() > 0.2 * w


def test_flipped_patch_shows_as_back_faces_without_red(tmp_path, sphere):
    vertices, triangles = sphere
    flipped = triangles.copy()
    patch = facing(vertices, triangles, 0.9)
    flipped[patch] = flipped[patch][:, ::-1]
    page = tmp_path / "flipped.html"
    zormesh.write_page(page, vertices, flipped)
    facts, canvas = open_page(tmp_path, page)
    assert facts["border"] == 0 and facts["non_manifold"] == 0
    _, red, orange = shares(canvas)
    assert red.sum() == 0
    assert orange > 0.02


def test_non_manifold_edge_is_counted_and_drawn(tmp_path):
    # Three flaps on one edge, seen from the side.
    vertices = np.array([[0, 0, -1], [0, 0, 1], [1, 0, 0], [-0.5, 0.87, 0], [-0.5, -0.87, 0]], dtype=np.float64)
    triangles = np.array([[0, 1, 2], [0, 1, 3], [0, 1, 4]])
    page = tmp_path / "flaps.html"
    zormesh.write_page(page, vertices, triangles, title="</script><b>three flaps</b>")
    facts, canvas = open_page(tmp_path, page, "#view=0,0,1&flat")
    assert facts == {"triangles": 3, "border": 6, "non_manifold": 1}
    _, red, _ = shares(canvas)
    assert red.sum() > 100


def test_a_million_triangles_still_open(tmp_path):
    # A torus grid of 500 x 1000 quads: 10^6 triangles over 5 * 10^5 vertices.
    around, across = 1000, 500
    u = 2 * np.pi * np.arange(around) / around
    v = 2 * np.pi * np.arange(across) / across
    uu, vv = np.meshgrid(u, v, indexing="ij")
    vertices = np.column_stack([((1 + 0.4 * np.cos(vv)) * np.cos(uu)).ravel(),
                                ((1 + 0.4 * np.cos(vv)) * np.sin(uu)).ravel(),
                                (0.4 * np.sin(vv)).ravel()])
    i, j = np.meshgrid(np.arange(around), np.arange(across), indexing="ij")
    a = i * across + j
    b = ((i + 1) % around) * across + j
    c = ((i + 1) % around) * across + (j + 1) % across
    d = i * across + (j + 1) % across
    triangles = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3), np.stack([a, c, d], -1).reshape(-1, 3)])
    page = tmp_path / "million.html"
    zormesh.write_page(page, vertices, triangles)
    three_js = 1_000_000  # the inlined libraries, rounded up
    assert page.stat().st_size - three_js <= 40 * len(triangles)
    facts, canvas = open_page(tmp_path, page)
    assert facts == {"triangles": 1_000_000, "border": 0, "non_manifold": 0}
    covered, red, _ = shares(canvas)
    assert covered > 0.2 and red.sum() == 0


def test_page_needs_no_network(tmp_path, sphere):
    vertices, triangles = sphere
    page = tmp_path / "offline.html"
    zormesh.write_page(page, vertices, triangles)
    text = page.read_text()
    # Nothing is fetched: no element loads a source, and the only
    # addresses are those inside three.js's comments and strings.
    assert not re.search(r"<(script|link|img|iframe)[^>]*\s(src|href)=", text)
    assert "zormesh-positions" in text and "OrbitControls" in text


def embedded(text, name):
    return re.search(rf'<script id="zormesh-{name}" type="[^"]+">(.*?)</script>', text, re.S).group(1)


@pytest.mark.parametrize("count", [0, 1, 2, 3, 4, 5])  # every remainder of base64's groups of three bytes
def test_embedded_arrays_decode_to_the_mesh(tmp_path, count):
    import base64
    import json

    rng = np.random.default_rng(count)
    # Far from the origin, with unused vertices and a triangle naming none.
    vertices = 1e6 + rng.random((3 * count + 4, 3))
    triangles = rng.permutation(len(vertices))[:3 * count].reshape(-1, 3)
    triangles = np.vstack([triangles, [[0, 1, len(vertices)]]])
    page = tmp_path / "arrays.html"
    zormesh.write_page(page, vertices, triangles)
    text = page.read_text()
    meta = json.loads(embedded(text, "meta"))
    positions = np.frombuffer(base64.b64decode(embedded(text, "positions")), dtype="<f4").reshape(-1, 3)
    indices = np.frombuffer(base64.b64decode(embedded(text, "indices")), dtype="<u4").reshape(-1, 3)
    assert meta["triangles"] == len(indices) == count and meta["skipped_triangles"] == 1
    assert meta["vertices"] == len(positions) == len(np.unique(triangles[:-1]))
    # Each drawn corner is its vertex, about the centre, to float precision
    # of the offset (not of 10^6).
    drawn = positions[indices].astype(np.float64) + np.array(meta["centre"])
    np.testing.assert_allclose(drawn, vertices[triangles[:-1]], rtol=0, atol=1e-6)
    assert json.loads(embedded(text, "report"))["invalid_triangles"] == 1


def test_view_command_writes_the_page_of_a_mesh_file(tmp_path, sphere):
    vertices, triangles = sphere
    holed = triangles[~facing(vertices, triangles, 0.85)]
    mesh = tmp_path / "holed sphere.ply"
    zormesh.write_mesh(mesh, vertices, holed)
    done = run_program("view", str(mesh))
    assert done.returncode == 0, done.stderr
    page = tmp_path / "holed sphere.html"  # beside the mesh by default
    assert f"wrote {page}" in done.stdout
    facts, canvas = open_page(tmp_path, page)
    assert facts == {"triangles": len(holed), "border": zormesh.check_mesh(vertices, holed)["border_edges"],
                     "non_manifold": 0}
    _, red, orange = shares(canvas)
    assert red.sum() > 200 and orange > 0.05
    assert "holed sphere.ply" in page.read_text()  # the heading


@pytest.mark.parametrize("arguments, status, message", [
    (["view", "missing.ply"], 1, "missing.ply"),
    (["view", "MESH", "-o", "page.ply"], 2, "written over a mesh file"),
    (["view", "-"], 2, "needs a page name"),
])
def test_view_command_errors(tmp_path, arguments, status, message):
    mesh = tmp_path / "mesh.ply"
    zormesh.write_mesh(mesh, *zormesh.reconstruct(sphere_points(200)[0]))
    arguments = [str(mesh) if a == "MESH" else str(tmp_path / a) if a.endswith(".ply") else a for a in arguments]
    done = run_program(*arguments)
    assert done.returncode == status
    assert message in done.stderr
    assert not list(tmp_path.glob("*.html"))


def test_reconstruct_writes_the_page_beside_the_mesh(tmp_path, bunny):
    points = tmp_path / "bunny.xyz"
    np.savetxt(points, bunny[::4], fmt="%.9g")
    mesh, page = tmp_path / "bunny.ply", tmp_path / "bunny.html"
    done = run_program("reconstruct", str(points), "-o", str(mesh), "--html", str(page), "-q")
    assert done.returncode == 0, done.stderr
    facts, canvas = open_page(tmp_path, page)
    vertices, triangles = zormesh.reconstruct(bunny[::4])
    assert facts == {"triangles": len(triangles), "border": 0, "non_manifold": 0}
    covered, red, orange = shares(canvas)
    assert covered > 0.1 and red.sum() == 0 and orange < 0.005


def test_flat_shading_shows_the_facets(tmp_path):
    vertices, triangles = zormesh.reconstruct(sphere_points(300)[0])
    page = tmp_path / "coarse.html"
    zormesh.write_page(page, vertices, triangles)
    _, smooth = open_page(tmp_path, page)
    _, flat = open_page(tmp_path, page, "#flat")
    inside = (np.abs(smooth - BACKGROUND).sum(axis=-1) > 40) & (np.abs(flat - BACKGROUND).sum(axis=-1) > 40)
    # The same outline; inside it, flat facets change the shade at every
    # edge where smooth shading changes it gradually.
    assert inside.mean() > 0.25
    assert np.abs(smooth - flat).sum(axis=-1)[inside].mean() > 5

    def jumps(image):
        grey = image.sum(axis=-1)
        return (np.abs(np.diff(grey, axis=1))[inside[:, 1:] & inside[:, :-1]] > 12).mean()

    assert jumps(flat) > 2 * jumps(smooth)


def test_a_broken_page_says_so_in_its_title_and_console(tmp_path, sphere):
    # The checks above rely on the page reporting its own failures: a page
    # whose mesh data is damaged must not pass for one that drew.
    page = tmp_path / "broken.html"
    zormesh.write_page(page, *sphere)
    text = page.read_text()
    tag = '<script id="zormesh-indices" type="application/octet-stream">'
    start = text.index(tag) + len(tag)
    page.write_text(text[:start] + "!!not base64!!" + text[start + 14:])
    dom = run_chromium(tmp_path, page.as_uri(), "--dump-dom")
    title = re.search(r"<title>(.*?)</title>", dom.stdout, re.S).group(1)
    assert title.startswith("zormesh page error: ")
    assert any("Uncaught" in line for line in dom.stderr.splitlines() if "CONSOLE" in line)
