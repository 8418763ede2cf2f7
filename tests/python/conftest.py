"""Fixtures of the zormesh Python tests and the check that the module under
test is the build tree's.

ctest runs these tests with PYTHONPATH naming the build tree's module and
ZORMESH_MODULE_DIR naming the same folder, so that a zormesh installed
elsewhere can never be the one tested.
"""

import os
import pathlib

import pytest

import zormesh
from shapes import bunny_points


def pytest_configure(config):
    expected = os.environ.get("ZORMESH_MODULE_DIR")
    if expected:
        here = pathlib.Path(zormesh.__file__).resolve().parent
        if here != pathlib.Path(expected).resolve():
            raise pytest.UsageError(f"imported zormesh from {here}, expected {expected}")


@pytest.fixture(scope="session")
def bunny():
    return bunny_points()
