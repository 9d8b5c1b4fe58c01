"""`pelorix grep` over a folder of 1,000 workbooks (about 100 MB; four sheets each, half
of the cells numbers and dates), for a word in 0.1% of the cells, run as a user runs
it (a new process, output to a pipe). Anchor: a Python script that reads each file
with python-calamine on a thread pool and tests each text value with `in`; for -l,
the same script stopping at a file's first match.

The folder is made once per run: 40 workbooks generated as export documents and
written by pelorix.xlsx.write on a thread pool (a document is rendered without the
interpreter lock), the other files copies of them; every file is read and searched
in full by both sides, so copies cost what distinct files would."""

from __future__ import annotations

import concurrent.futures
import datetime
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

from harness import Result, best_time

import pelorix.xlsx

FILES = 1_000
SHEETS = 4
ROWS = 400  # per sheet; 8 columns
DISTINCT = 40  # workbooks generated; the other files are copies of them
WORD = "quartz"
REGIONS = ["North", "South", "East", "West", "Central", "Overseas"]


def document(seed: int) -> str:
    """An export document: per row a customer, a region, an amount, a price, an order date, a
    delivery date-time, a quantity and a product code; the word in 0.1% of the cells."""
    rng = random.Random(seed)
    base = datetime.datetime(2020, 1, 1)
    sheets = []
    for s in range(SHEETS):
        cells = []
        for r in range(1, ROWS + 1):
            customer = f"Customer {rng.randrange(100_000)} {rng.choice(REGIONS)} branch"
            code = f"P-{rng.randrange(10_000):05d} {rng.choice(['steel', 'oak', 'glass', 'cotton'])}"
            if rng.random() < 0.008:  # one cell in eight per row holds the word: 0.1% of the cells
                code = f"P-{rng.randrange(10_000):05d} {WORD} inlay"
            day = base + datetime.timedelta(days=rng.randrange(2000))
            row = [
                (customer, "s"), (rng.choice(REGIONS), "s"),
                (round(rng.uniform(10, 99_999), 2), "n"), (round(rng.uniform(1, 500), 2), "n"),
                (day.strftime("%Y-%m-%dT00:00:00"), "d"), ((day + datetime.timedelta(hours=rng.randrange(200))).isoformat(), "d"),
                (rng.randrange(1, 1000), "n"), (code, "s"),
            ]
            cells += [{"row": r, "column": c, "value": v, "data_type": t} for c, (v, t) in enumerate(row, 1)]
        sheets.append({"name": f"Orders {s + 1}", "sheet_state": "visible", "cells": cells,
                       "row_dimensions": {"default_height": 20.0}, "column_dimensions": {"default_width": 22.5},
                       "comments": []})
    return json.dumps({"sheets": sheets})


def make_folder(root: pathlib.Path) -> None:
    paths = [root / f"batch{i // 100:02d}" / f"report{i:04d}.xlsx" for i in range(FILES)]
    for path in paths:
        path.parent.mkdir(exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(lambda i: pelorix.xlsx.write(document(i), paths[i]), range(DISTINCT)))
    for i in range(DISTINCT, FILES):
        shutil.copyfile(paths[i % DISTINCT], paths[i])


def calamine_grep(root: pathlib.Path, first_only: bool) -> list:
    from python_calamine import CalamineWorkbook

    def search(path: pathlib.Path) -> list:
        hits = []
        workbook = CalamineWorkbook.from_path(str(path))
        for name in workbook.sheet_names:
            for r, row in enumerate(workbook.get_sheet_by_name(name).to_python(), 1):
                for c, value in enumerate(row, 1):
                    if isinstance(value, str) and WORD in value:
                        hits.append((str(path), name, r, c, value))
                        if first_only:
                            return hits
        return hits

    paths = sorted(root.rglob("*.xlsx"))
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        return [hit for hits in pool.map(search, paths) for hit in hits]


def pelorix_grep(root: pathlib.Path, *options: str) -> bytes:
    return subprocess.run([sys.executable, "-m", "pelorix", "grep", *options, WORD, str(root)], check=True,
                          capture_output=True).stdout


def run() -> list[Result]:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        make_folder(root)
        size = sum(p.stat().st_size for p in root.rglob("*.xlsx"))
        lines = pelorix_grep(root).splitlines()
        assert len(lines) == len(calamine_grep(root, False)) > 0
        files = pelorix_grep(root, "-l").splitlines()
        assert len(files) == len({hit[0] for hit in calamine_grep(root, True)})
        label = f"grep {FILES} files ({size / 1e6:.0f} MB), 0.1% hits"
        ours = best_time(lambda: pelorix_grep(root), repeat=3)
        anchor = best_time(lambda: calamine_grep(root, False), repeat=2)
        ours_l = best_time(lambda: pelorix_grep(root, "-l"), repeat=3)
        anchor_l = best_time(lambda: calamine_grep(root, True), repeat=2)
    return [
        Result(label, "calamine on a thread pool, `in` per value", ours, anchor, "s", "<= 0.3"),
        Result(label.replace("grep", "grep -l"), "the same, stopping at a file's first match", ours_l, anchor_l, "s",
               "<= 0.3"),
    ]
