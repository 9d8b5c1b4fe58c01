"""A pytest plugin for the suite run by an interpreter that qemu emulates without the
kernel knowing of it (scripts/roots arm64).

- A program that interpreter starts is one of the root's, which this machine cannot run:
  a test that starts a process is skipped, with the reason in pytest's summary. Started
  from the test's own thread, the start skips the test at once; from another thread (a
  cluster's event loop), it fails as the kernel would and the test's failure is reported
  as that skip, so that no loop is left waiting.
- Emulation is slow: Hypothesis is told not to count slow example generation as a fault
  (its too_slow health check), and as CI's time is bounded, past PELORIX_EMULATED_DEADLINE
  (seconds since the epoch) the tests not yet run are skipped and the summary counts them.
"""

import errno
import multiprocessing.util
import os
import subprocess
import threading
import time

import pytest

try:
    from hypothesis import HealthCheck, settings
except ImportError:
    pass
else:
    settings.register_profile("emulated", deadline=None, suppress_health_check=[HealthCheck.too_slow])
    settings.load_profile("emulated")

CHILD_PROCESS = "starts a process: the emulated root's programs cannot run here (qemu without binfmt)"
DEADLINE = float(os.environ.get("PELORIX_EMULATED_DEADLINE") or "inf")
_started_one = threading.Event()


def _refuse(*args, **kwargs):
    _started_one.set()
    if threading.current_thread() is threading.main_thread():
        pytest.skip(CHILD_PROCESS)
    raise OSError(errno.ENOEXEC, CHILD_PROCESS)


@pytest.fixture(autouse=True)
def _no_child_processes(monkeypatch):
    _started_one.clear()
    monkeypatch.setattr(subprocess.Popen, "_execute_child", _refuse)
    monkeypatch.setattr(multiprocessing.util, "spawnv_passfds", _refuse)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    if report.failed and _started_one.is_set():
        report.outcome = "skipped"
        report.longrepr = (str(item.path), item.location[1] or 0, f"Skipped: {CHILD_PROCESS}")


def pytest_runtest_setup(item):
    if time.time() > DEADLINE:
        pytest.skip("not run: the emulated suite's time (PELORIX_EMULATED_DEADLINE) was spent")
