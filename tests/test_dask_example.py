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
            matches = search_folder(client, "17", folder)

    done = subprocess.run([sys.executable, "-m", "pelorix", "grep", "--json", "17", folder], capture_output=True,
                          env=ENV, timeout=120, check=True)
    expected = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(expected) > 24
    assert matches == expected
