"""A pytest plugin for the suite run by an interpreter that qemu emulates without the
kernel knowing of it (scripts/roots arm64): a program that interpreter starts is one of
the root's, which this machine cannot run, so a test that starts a process is skipped,
with the reason in pytest's summary.
"""

import multiprocessing.util
import subprocess

import pytest

REASON = "starts a process: the emulated root's programs cannot run here (qemu without binfmt)"


def _refuse(*args, **kwargs):
    pytest.skip(REASON)


@pytest.fixture(autouse=True)
def _no_child_processes(monkeypatch):
    monkeypatch.setattr(subprocess.Popen, "_execute_child", _refuse)
    monkeypatch.setattr(multiprocessing.util, "spawnv_passfds", _refuse)
