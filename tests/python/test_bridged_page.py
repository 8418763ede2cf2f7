"""The bridged triangles on the mesh page, as a user meets them: a mesh whose
triangles carry a confidence (reconstruct's robust mode, or a PLY file with
the face property) opens in headless Chromium with its low-confidence
triangles tinted yellow-green and the bridged part of its area in the
report; the tint goes with "#...&nobridged" (the checkbox's state at load)
and never shows on a mesh without a confidence.
"""

import re

import numpy as np
import pytest

from PIL import Image

import zormesh
from program_runs import run_program
from shapes import sphere_points
from test_mesh_page import READY, facing, run_chromium, shares


def tinted(canvas):
    """The canvas's yellow-green pixels: green at least about as strong as
    red and far above blue, bright enough not to be the background. The
    page's other colours all fail it: blue-grey front faces (blue above
    green), orange back faces (green at most three quarters of red), red
    edges, the background."""
    r, g, b = canvas[..., 0], canvas[..., 1], canvas[..., 2]
    return (g >= 60) & (g >= 0.9 * r) & (b <= 0.6 * g)


def area_percent(vertices, triangles, low):
    """The part of the area, in percent, carried by the triangles `low`."""
    corners = vertices[triangles].astype(np.float64)
    areas = 0.5 * np.linalg.norm(np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]), axis=1)
    return 100 * areas[low].sum() / areas.sum()


def dom(tmp_path, page, fragment=""):
    """The page's document once it has drawn, and the canvas's place
    (width, height, left, top) from its title."""
    done = run_chromium(tmp_path, page.as_uri() + fragment, "--dump-dom")
    match = READY.search(done.stdout)
    assert match, done.stdout[:500] + done.stderr[-2000:]
    console = [line for line in done.stderr.splitlines() if "CONSOLE" in line]
    assert not any("Uncaught" in line or "Error" in line for line in console), console
    return done.stdout, tuple(int(g) for g in match.groups()[3:])


def screenshot(tmp_path, page, box, fragment=""):
    """The canvas at `box` (as dom gives it) in a screenshot of the page.
    Chromium's own window is the same at every opening, and so is the
    canvas, whatever the fragment."""
    shot = tmp_path / f"{page.stem}-{len(list(tmp_path.glob('*.png')))}.png"
    run_chromium(tmp_path, page.as_uri() + fragment, f"--screenshot={shot}")
    w, h, x, y = box
    return np.asarray(Image.open(shot).convert("RGB")).astype(int)[y:y + h, x:x + w]


def open_page(tmp_path, page, fragment=""):
    """The page's document and its canvas, from one opening of each kind."""
    text, box = dom(tmp_path, page, fragment)
    return text, box, screenshot(tmp_path, page, box, fragment)


def bridged_row(text):
    """The value of the report panel's "bridged area" row, None without one."""
    match = re.search(r"<td>bridged area</td><td>([^<]*)</td>", text)
    return match.group(1) if match else None


@pytest.fixture(scope="module")
def sphere():
    return zormesh.reconstruct(sphere_points(1500)[0])


def test_view_tints_the_bridged_patch_of_a_ply_and_the_fragment_removes_it(tmp_path, sphere):
    vertices, triangles = sphere
    patch = facing(vertices, triangles, 0.85)  # a cap facing the page's default camera
    confidence = np.where(patch, 0.2, 1.0).astype(np.float32)
    confidence[np.flatnonzero(~patch)[::7]] = 0.5  # on the limit: not bridged
    mesh = tmp_path / "capped.ply"
    zormesh.write_mesh(mesh, vertices, triangles, confidence=confidence)
    done = run_program("view", str(mesh))
    assert done.returncode == 0, done.stderr
    page = tmp_path / "capped.html"
    text, box, canvas = open_page(tmp_path, page)
    assert f"zormesh page ready: {len(triangles)} triangles, 0 border edges, 0 non-manifold edges" in text
    # The panel: the row, the legend and the checkbox, all shown.
    assert bridged_row(text) == f"{area_percent(vertices, triangles, patch):.1f} %"
    assert 'id="bridged-legend" hidden' not in text and 'id="bridged-toggle" hidden' not in text
    assert re.search(r'<input type="checkbox" id="show-bridged" checked="">', text)

    tint = tinted(canvas)
    covered, red, orange = shares(canvas)
    assert red.sum() == 0 and orange < 0.001
    # The same cap flipped shows as orange back faces over the same pixels
    # (the same vertices, so the same camera): an oracle of the cap's share
    # of the canvas that the tint does not take part in.
    flipped = triangles.copy()
    flipped[patch] = flipped[patch][:, ::-1]
    reference = tmp_path / "flipped.html"
    zormesh.write_page(reference, vertices, flipped)
    flipped_canvas = screenshot(tmp_path, reference, box)
    _, _, cap_share = shares(flipped_canvas)
    assert cap_share > 0.03
    assert abs(tint.mean() - cap_share) < 0.25 * cap_share, (tint.mean(), cap_share)
    # In the same place, with the blue-grey rest of the sphere round it.
    r, g, b = flipped_canvas[..., 0], flipped_canvas[..., 1], flipped_canvas[..., 2]
    cap = (r >= 120) & (g >= 0.45 * r) & (g <= 0.75 * r) & (b <= 0.4 * r)
    assert np.linalg.norm(np.mean(np.nonzero(tint), axis=1) - np.mean(np.nonzero(cap), axis=1)) < 0.03 * tint.shape[1]
    assert covered - tint.mean() > 0.1

    # Opened untinted: the same object, all of it blue-grey.
    plain = screenshot(tmp_path, page, box, "#nobridged")
    assert tinted(plain).sum() == 0
    assert abs(shares(plain)[0] - covered) < 0.01


def test_a_mesh_without_confidence_has_no_tint_and_no_bridged_row(tmp_path, sphere):
    vertices, triangles = sphere
    mesh = tmp_path / "plain.ply"
    zormesh.write_mesh(mesh, vertices, triangles)
    assert run_program("view", str(mesh)).returncode == 0
    page = tmp_path / "plain.html"
    text, _, canvas = open_page(tmp_path, page)
    assert shares(canvas)[0] > 0.25 and tinted(canvas).sum() == 0
    assert bridged_row(text) is None
    assert 'id="bridged-legend" hidden' in text and 'id="bridged-toggle" hidden' in text


def test_write_page_takes_a_confidence_and_checks_its_length(tmp_path, sphere):
    vertices, triangles = sphere
    everything = np.zeros(len(triangles), dtype=np.float32)
    page = tmp_path / "all.html"
    zormesh.write_page(page, vertices, triangles, confidence=everything)
    _, _, canvas = open_page(tmp_path, page, "#flat")
    covered = shares(canvas)[0]
    # Every triangle is bridged: all the object is tinted.
    assert covered > 0.25 and tinted(canvas).mean() > 0.95 * covered
    with pytest.raises(ValueError, match="confidence"):
        zormesh.write_page(tmp_path / "short.html", vertices, triangles, confidence=everything[1:])


def test_reconstruct_html_tints_the_disk_that_closes_an_unscanned_cut(tmp_path):
    # A sphere scanned above z = -0.5 only: the robust surface closes the
    # cut with a bridging disk, seen face on from below.
    points = sphere_points(4000)[0]
    points = points[points[:, 2] > -0.5]
    cloud = tmp_path / "cut.xyz"
    np.savetxt(cloud, points, fmt="%.9g")
    mesh, page = tmp_path / "cut.ply", tmp_path / "cut.html"
    done = run_program("reconstruct", str(cloud), "-o", str(mesh), "--html", str(page))
    assert done.returncode == 0, done.stderr
    printed = re.search(r"bridged area: ([\d.]+) % of the surface", done.stdout + done.stderr)
    assert printed and float(printed.group(1)) > 5
    # The page's row says what the program said.
    text, box, below = open_page(tmp_path, page, "#view=0,0,-1")
    assert bridged_row(text) == printed.group(1) + " %"
    covered = shares(below)[0]
    # The disk of radius 0.87 at z = -0.5 covers most of the outline of the
    # unit sphere behind it.
    assert covered > 0.2 and tinted(below).mean() > 0.5 * covered
    # From above, only the scanned cap shows: no tint.
    above = screenshot(tmp_path, page, box, "#view=0,0,1")
    assert tinted(above).mean() < 0.002
    # The mesh file written beside the page carries the same confidence:
    # its page, made by the view command from the PLY, says the same.
    view = tmp_path / "from-file.html"
    assert run_program("view", str(mesh), "-o", str(view)).returncode == 0
    assert bridged_row(dom(tmp_path, view)[0]) == printed.group(1) + " %"
    # Without the robust mode there is no confidence to show.
    plain = tmp_path / "plain.html"
    done = run_program("reconstruct", str(cloud), "-o", str(tmp_path / "plain.ply"), "--html", str(plain),
                       "--as-specified", "-q")
    assert done.returncode == 0, done.stderr
    assert bridged_row(dom(tmp_path, plain)[0]) is None


def test_embedded_flags_and_area_skip_the_triangles_not_drawn(tmp_path):
    import base64
    import json

    from test_mesh_page import embedded

    rng = np.random.default_rng(3)
    vertices = rng.random((40, 3))
    triangles = rng.integers(0, 40, (30, 3))
    triangles[[4, 17]] = [[0, 1, 40], [-1, 2, 3]]  # corners outside the vertices: not drawn
    confidence = rng.random(30).astype(np.float32)
    confidence[4] = confidence[17] = 0.0  # bridged, but without area to count
    page = tmp_path / "flags.html"
    zormesh.write_page(page, vertices, triangles, confidence=confidence)
    text = page.read_text()
    meta = json.loads(embedded(text, "meta"))
    flags = np.frombuffer(base64.b64decode(embedded(text, "bridged")), dtype=np.uint8)
    drawn = np.ones(30, dtype=bool)
    drawn[[4, 17]] = False
    np.testing.assert_array_equal(flags, (confidence[drawn] < 0.5).astype(np.uint8))
    assert meta["bridged_area_percent"] == pytest.approx(
        area_percent(vertices, triangles[drawn], confidence[drawn] < 0.5), rel=1e-12)
    # Without a confidence: neither the figure nor a flag.
    zormesh.write_page(page, vertices, triangles)
    text = page.read_text()
    assert "bridged_area_percent" not in json.loads(embedded(text, "meta")) and embedded(text, "bridged") == ""
