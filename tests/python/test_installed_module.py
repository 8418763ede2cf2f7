"""The module as installed: `cmake --install` puts it into the prefix's
site-packages directory, from where a fresh interpreter imports it and it
finds the installed libzormesh.so through its own relative run path (no
LD_LIBRARY_PATH, no build tree)."""

import os
import pathlib
import subprocess

import pytest

STAGE = os.environ.get("ZORMESH_STAGE_DIR")
SITE = os.environ.get("ZORMESH_STAGE_SITE_DIR")


@pytest.fixture
def site():
    if not STAGE or not SITE:
        pytest.fail("ZORMESH_STAGE_DIR and ZORMESH_STAGE_SITE_DIR name the staged install (ctest sets them)")
    path = pathlib.Path(STAGE) / SITE
    modules = list(path.glob("zormesh*.so"))
    assert len(modules) == 1, f"no zormesh module in {path}"
    return path, modules[0]


def test_installed_module_imports_and_works(site, tmp_path):
    path, module = site
    script = (
        "import numpy as np, zormesh\n"
        "print(zormesh.__file__)\n"
        "k = np.arange(400) + 0.5\n"
        "p = np.arccos(1 - 2 * k / 400); a = np.pi * (1 + 5 ** 0.5) * k\n"
        "pts = np.column_stack([np.cos(a) * np.sin(p), np.sin(a) * np.sin(p), np.cos(p)])\n"
        "v, t = zormesh.reconstruct(pts)\n"
        "print(zormesh.check_mesh(v, t)['watertight'])\n"
    )
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(path)
    done = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True,
                          cwd=tmp_path, env=environment, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split()
    assert pathlib.Path(lines[0]).resolve() == module.resolve()
    assert lines[1] == "True"


def test_installed_module_loads_the_installed_library(site):
    _, module = site
    done = subprocess.run(["readelf", "-d", str(module)], capture_output=True, text=True, check=True)
    runpath = [line for line in done.stdout.splitlines() if "RUNPATH" in line or "RPATH" in line]
    assert runpath and "$ORIGIN/" in runpath[0], runpath
    assert "build" not in runpath[0]
    environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    done = subprocess.run(["ldd", str(module)], capture_output=True, text=True, env=environment, check=True)
    library = [line for line in done.stdout.splitlines() if "libzormesh.so" in line]
    assert library and str(pathlib.Path(STAGE).resolve()) in library[0], done.stdout
