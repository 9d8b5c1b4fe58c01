"""A pytest plugin for the suite run by an interpreter that qemu emulates without the
kernel knowing of it (scripts/roots arm64).

- A program that interpreter starts is one of the root's, which this machine cannot run:
  a test that starts a process is skipped, with the reason in pytest's summary.
- Emulation is slow, and CI's time is bounded: past PELORIX_EMULATED_DEADLINE (seconds
  since the epoch), the tests not yet run are skipped, and the summary counts them.
"""

import multiprocessing.util
import os
import subprocess
import time

import pytest

CHILD_PROCESS = "starts a process: the emulated root's programs cannot run here (qemu without binfmt)"
DEADLINE = float(os.environ.get("PELORIX_EMULATED_DEADLINE") or "inf")


def _refuse(*args, **kwargs):
    pytest.skip(CHILD_PROCESS)


@pytest.fixture(autouse=True)
def _no_child_processes(monkeypatch):
    monkeypatch.setattr(subprocess.Popen, "_execute_child", _refuse)
    monkeypatch.setattr(multiprocessing.util, "spawnv_passfds", _refuse)


def pytest_runtest_setup(item):
    if time.time() > DEADLINE:
        pytest.skip("not run: the emulated suite's time (PELORIX_EMULATED_DEADLINE) was spent")
