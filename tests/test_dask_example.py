"""The Dask example on a local cluster of two worker processes gives exactly what
`pelorix grep --json` gives on the same folder."""

import json
import pathlib
import subprocess
import sys

import pytest

distributed = pytest.importorskip("distributed")

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))  # also the workers' path: they import the example

from dask_grep import search_folder  # noqa: E402
from grep_run import ENV, write  # noqa: E402


def test_dask_matches_grep(tmp_path):
    for i in range(12):
        cells = {(r, c): f"order {r * c + i}" for r in range(1, 60) for c in range(1, 4)}
        cells[(61, 1)] = ("17", "=SUM(A1:A3)")
        write(tmp_path / f"part{i % 3}" / f"book{i}.xlsx", {"Orders": cells, "Notes": {(1, 1): "order 17 noted"}})
    folder = str(tmp_path)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            files = search_folder(client, "17", folder)

    done = subprocess.run([sys.executable, "-m", "pelorix", "grep", "--json", "17", folder], capture_output=True,
                          env=ENV, timeout=120, check=True)
    expected = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(expected) > 24
    assert [match for matches, _ in files for match in matches] == expected
    assert all(error is None for _, error in files)


def run_example(*args):
    done = subprocess.run([sys.executable, str(EXAMPLES / "dask_grep.py"), *args], capture_output=True, text=True,
                          env=ENV, timeout=300)
    return done.returncode, done.stdout, done.stderr


def test_usage_and_a_corrupt_workbook_are_reported_as_grep_reports_them(tmp_path):
    status, out, err = run_example()
    assert (status, out) == (2, "")
    assert err == "usage: python dask_grep.py PATTERN FOLDER [SCHEDULER]\n"

    write(tmp_path / "a.xlsx", {"S": {(1, 1): "order 17"}})
    (tmp_path / "b.xlsx").write_bytes(b"not a zip")
    write(tmp_path / "c.xlsx", {"S": {(2, 2): "17 again"}})
    status, out, err = run_example("17", str(tmp_path))
    grep = subprocess.run([sys.executable, "-m", "pelorix", "grep", "--json", "17", str(tmp_path)], capture_output=True,
                          text=True, env=ENV, timeout=120)
    lines = [json.loads(line) for line in out.splitlines()]
    assert (status, lines) == (grep.returncode, [json.loads(line) for line in grep.stdout.splitlines()])
    assert status == 2 and [line["path"] for line in lines] == [str(tmp_path / "a.xlsx"), str(tmp_path / "c.xlsx")]
    reported = [line for line in err.splitlines() if line.startswith("dask_grep: ")]  # not the cluster's own log
    assert reported == [line.replace("pelorix grep:", "dask_grep:") for line in grep.stderr.splitlines()]
    assert reported == [f"dask_grep: {tmp_path / 'b.xlsx'}: not an .xlsx file: not a zip archive"]
