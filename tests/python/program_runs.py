"""The installed zormesh program, run as a user runs it, beside the module."""

import os
import subprocess

import pytest


def program():
    path = os.environ.get("ZORMESH_PROGRAM")
    if not path:
        pytest.fail("ZORMESH_PROGRAM names the zormesh program under test (ctest sets it)")
    return path


def run_program(*arguments):
    # The program is instrumented itself when the module is: it needs no
    # preloaded runtime, and its leaks are worth reporting.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    environment["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1"
    return subprocess.run([program(), *arguments], capture_output=True, text=True, timeout=300, env=environment)
