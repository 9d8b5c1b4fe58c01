"""Searching a folder of workbooks on a Dask cluster, one file per task.

Each worker reads its workbook natively and searches every sheet; the matching cells
come back to the client as ReadableCells, which pickle as their compact form. The
matches are those of `pelorix grep --json PATTERN FOLDER`, in the same order.

Usage: python examples/dask_grep.py PATTERN FOLDER [SCHEDULER]
  without SCHEDULER a local cluster of worker processes is started; with one (for
  example tcp://scheduler:8786) the search runs on that cluster, whose workers must
  have pelorix installed and see FOLDER at the same path.
"""

from __future__ import annotations

import json
import os
import sys


def workbooks(folder: str) -> list[str]:
    """The workbooks under `folder` as `pelorix grep` walks it: each folder's entries
    sorted by name, .xlsx and .xlsm files, lock files ("~$...") left out, symbolic links
    to folders not followed."""
    found = []
    for entry in sorted(os.scandir(folder), key=lambda e: os.fsencode(e.name)):
        if entry.is_dir() and not entry.is_symlink():
            found += workbooks(os.path.join(folder, entry.name))
        elif entry.is_file() and entry.name.lower().endswith((".xlsx", ".xlsm")) and not entry.name.startswith("~$"):
            found.append(os.path.join(folder, entry.name))
    return found


def search_file(path: str, pattern: str) -> tuple[list[tuple[str, str, object]], str | None]:
    """Runs on a worker: (path, sheet name, ReadableCell) for every cell holding
    `pattern`, and the file's error as `pelorix grep` words it (None when it was read)."""
    import pelorix.xlsx

    try:
        finder = pelorix.xlsx.read(path)
    except pelorix.xlsx.XlsxError as e:
        return [], f"{path}: {e}"
    except OSError as e:
        return [], f"{path}: {e.strerror}"
    return [(path, sheet.name, cell) for sheet in finder.sheets for cell in sheet.find_cells_by_regex(pattern)], None


def as_json(path: str, sheet: str, cell) -> dict:
    """A match as `pelorix grep --json` prints it."""
    return {"path": path, "sheet": sheet, "row": cell.row, "column": cell.column, "letter": cell.letter,
            "value": cell.value, "formula": cell.formula, "data_type": cell.data_type}


def search_folder(client, pattern: str, folder: str) -> list[tuple[list[dict], str | None]]:
    """Each file's matches and error under `folder`, in the order of the files; the
    matches in the order of their sheets."""
    futures = client.map(search_file, workbooks(folder), pattern=pattern)
    return [([as_json(*match) for match in matches], error) for matches, error in client.gather(futures)]


def main(argv: list[str]) -> int:
    """Exit status as grep's: 0 when a cell matched, 1 when none did, 2 when a file
    could not be read (the others' matches are printed all the same) or the
    arguments are wrong."""
    if len(argv) not in (2, 3):
        print(f"usage: python {os.path.basename(__file__)} PATTERN FOLDER [SCHEDULER]", file=sys.stderr)
        return 2
    from dask.distributed import Client, LocalCluster

    pattern, folder, *scheduler = argv
    if scheduler:
        client = Client(scheduler[0])
        client.upload_file(__file__)  # the workers import this module to run search_file
    else:
        client = Client(LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None))
    with client:
        files = search_folder(client, pattern, folder)
    matched = failed = False
    for matches, error in files:
        if error is not None:
            sys.stdout.flush()  # what came before the error stays before it
            print(f"dask_grep: {error}", file=sys.stderr)
            failed = True
        for match in matches:
            print(json.dumps(match, ensure_ascii=False))
        matched = matched or bool(matches)
    return 2 if failed else 0 if matched else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
