"""Sheets searched while they grow: random interleavings of additions (ascending,
descending, anywhere), value changes, deletions and copies, with every search compared
against a plain sorted model of the same operations."""

import threading

from hypothesis import given, settings
from hypothesis import strategies as st

import _pelorix

TEXTS = ["Total", "sub Total", "item", "other", ""]
NEEDLES = ["Total", "item", ""]


class Record:
    """A cell record, shared by the model sheets a copy made."""

    def __init__(self, row, col, value):
        self.row, self.col, self.value = row, col, value


class Model:
    """One sheet: records filed by map key, as the sheet files its cells."""

    def __init__(self, filed=None):
        self.filed = dict(filed or {})

    def cell(self, row, col, value):
        if (row, col) in self.filed:
            self.filed[(row, col)].value = value
        else:
            self.filed[(row, col)] = Record(row, col, value)

    def delete(self, axis, idx, amount):
        if amount == 0:
            return
        kept = {}
        for key, rec in self.filed.items():
            n = key[axis]
            if idx <= n < idx + amount:
                continue
            if n >= idx + amount:
                key = (n - amount, key[1]) if axis == 0 else (key[0], n - amount)
                rec.row, rec.col = key
            kept[key] = rec
        self.filed = kept

    def in_order(self):
        return [rec for key, rec in sorted(self.filed.items(), key=lambda kv: ((kv[1].row, kv[1].col), kv[0]))]


def seen(cells):
    return [(c.row, c.column, c.value) for c in cells]


def expected(records):
    return [(r.row, r.col, r.value) for r in records]


rows = st.integers(0, 40)
cols = st.integers(0, 5)
texts = st.sampled_from(TEXTS)
sheet_index = st.integers(0, 3)
operations = st.one_of(
    st.tuples(st.just("add"), sheet_index, rows, cols, texts),
    # a run of new cells down (step 1) or up (step -1) one column
    st.tuples(st.just("run"), sheet_index, rows, cols, st.sampled_from([1, -1]), st.integers(1, 12)),
    st.tuples(st.just("set"), sheet_index, st.integers(0, 10_000), texts),
    st.tuples(st.just("delete"), sheet_index, st.sampled_from([0, 1]), st.integers(0, 40), st.integers(0, 3)),
    st.tuples(st.just("copy"), sheet_index),
    st.tuples(st.just("search"), sheet_index, st.sampled_from(NEEDLES)),
)


@settings(max_examples=120, deadline=None)
@given(st.lists(operations, max_size=60))
def test_searches_match_a_plain_sorted_model(ops):
    book = _pelorix.Book()
    sheets, models = [book.add_sheet("S")], [Model()]
    for op in ops:
        kind, i = op[0], op[1] % len(sheets)
        sheet, model = sheets[i], models[i]
        if kind == "add":
            _, _, row, col, text = op
            sheet.cell(row, col, text)
            model.cell(row, col, text)
        elif kind == "run":
            _, _, row, col, step, length = op
            for k in range(length):
                r = max(0, row + step * k + 30 * (step < 0))
                sheet.cell(r, col, "Total run")
                model.cell(r, col, "Total run")
        elif kind == "set" and model.filed:
            # through a Cell object: the record changes in every sheet that holds it
            _, _, k, text = op
            target = sheet.cells[k % len(model.filed)]
            target.value = text
            model.in_order()[k % len(model.filed)].value = text
        elif kind == "delete":
            _, _, axis, idx, amount = op
            (sheet.delete_rows if axis == 0 else sheet.delete_cols)(idx, amount)
            model.delete(axis, idx, amount)
        elif kind == "copy" and len(sheets) < 4:
            sheets.append(book.copy_sheet(sheet))
            models.append(Model(model.filed))
        elif kind == "search":
            needle = op[2]
            want = [r for r in model.in_order() if needle in r.value]
            assert seen(sheet.find_cells_by_regex(needle)) == expected(want)
            first = sheet.find_cell_by_regex(needle)
            assert (seen([first]) if first else []) == expected(want[:1])
    for sheet, model in zip(sheets, models):
        assert seen(sheet.cells) == expected(model.in_order())
        assert seen(sheet.find_cells_by_regex("Total")) == expected(r for r in model.in_order() if "Total" in r.value)


def test_searches_beside_a_thread_that_rewrites_and_adds_cells(sheet):
    """Sheet searches read cells without their locks; every writer waits for the
    interpreter lock, which a search keeps, so no search reads a value half-changed
    or freed (a fault here shows under the sanitizers), and the order keeps up."""
    long_text = "a long text that lives on the heap, needle"
    cells = [sheet.cell(r, 1, "short") for r in range(1, 3001)]
    stop, wrote = threading.Event(), threading.Event()

    def writer():
        k = 0
        while not stop.is_set():
            k += 1
            for c in cells[k % 7::7]:
                c.value = long_text if k % 2 else "short"
            sheet.cell(3000 + k, 2, "needle")
            wrote.set()

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(100):
            sheet.find_cells_by_regex("needle")
            sheet.find_cells_by_str("short")
        assert wrote.wait(10)
    finally:
        stop.set()
        thread.join()
    everything = sheet.cells
    assert [(c.row, c.column) for c in sheet.find_cells_by_regex("needle")] == [
        (c.row, c.column) for c in everything if "needle" in c.value
    ]
    assert len(everything) > 3000
