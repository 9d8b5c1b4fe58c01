"""The process exits cleanly while daemon threads are inside calls that let go of the
interpreter lock (the interpreter ends such threads when they take the lock back)."""

import subprocess
import sys

import pytest

SCRIPT = """
import threading, time
import pelorix
from pelorix import readable as rd

class C:
    def __init__(s, r): s.row, s.column, s.value, s.formula, s.data_type = r, 1, f"v{r}", None, "s"

class S:
    name, sheet_state, merge_cells = "D", "visible", None
    def __init__(s, n): s.cells = [C(r) for r in range(1, n + 1)]

class Slow:
    row, column, formula, data_type = 1, 1, None, "s"
    @property
    def value(s):
        time.sleep(0.0001)  # lets go of the lock in the middle of an import
        return "v"

class SlowIndex:
    def __index__(s):
        time.sleep(0.0001)  # lets go of the lock while an argument is converted
        return 3

slow_sheet = S(0)
slow_sheet.cells = [Slow()] * 50
sheet = rd.create_finder([S(CELLS)]).get_sheet_index(0)
cells = sheet.find_cells_by_regex("v2")

def loop():
    while True:
        CALL

for _ in range(3):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.2)
"""

CALLS = {
    # Long searches: a thread is almost always detached when the interpreter finalises.
    "ReadableSheet search": (100_000, 'sheet.find_cells_by_regex("v1")'),
    "module-level search": (100_000, 'rd.find_cells_by_str("v7", cells)'),
    # Short detached stretches, many of them: threads queue for the lock to come back.
    "short searches": (50, 'sheet.find_cell_by_letter("A7")'),
    "create_finder assembly": (0, "rd.create_finder([])"),
    # Not detached by pelorix: report code run by the import lets go of the lock.
    "import calling report code": (0, "rd.create_finder([slow_sheet])"),
    "argument conversion calling report code": (0, "pelorix.column_number_to_letter(SlowIndex())"),
}


@pytest.mark.parametrize("cells, call", CALLS.values(), ids=CALLS.keys())
def test_exit_with_detached_daemon_threads_is_clean(cells, call):
    script = SCRIPT.replace("CELLS", str(cells)).replace("CALL", call)
    for _ in range(4):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        assert (done.returncode, done.stderr) == (0, "")
