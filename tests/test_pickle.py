"""Finders, readable sheets and readable cells pickle as their compact form and load
back equal: every search gives the same answer, in this process or another. Bytes
that are cut short, altered or made up are refused with ValueError, never loaded."""

import concurrent.futures
import copy
import copyreg
import datetime
import multiprocessing
import pickle

import pytest

import pelorix
import pelorix.readable as readable
import pelorix.xlsx
from pelorix.readable import Finder, ReadableCell, ReadableSheet, create_finder
from readable_objects import PyCell, PySheet

CELLS = [
    PyCell(1, 1, "Region"),
    PyCell(1, 2, "Total é€", "s"),
    PyCell(2, 1, "North\nline two"),
    PyCell(2, 2, "1234.5", "n"),
    PyCell(2, 3, "42", "n", "=B2*2"),
    PyCell(3, 1, "true", "b"),
    PyCell(3, 2, "2024-02-29 10:20:30.250", "d"),
    PyCell(3, 3, None, "General"),
    PyCell(4, 1, "a\0b" + "x" * 40, "custom type"),
    PyCell(5, 2, "Total", "s"),
    PyCell(70000, 16384, "far", "s"),
]
SHEETS = [
    PySheet(CELLS, name="Summary", merge_cells=[(1, 1, 1, 2)]),
    PySheet([], name="Empty", sheet_state="hidden"),
    PySheet([PyCell(r, c, f"item {r * 7 + c}") for r in range(1, 3000) for c in range(1, 5)], name="Big"),
]


def fields(cell):
    return (cell.row, cell.column, cell.letter, cell.value, cell.formula, cell.style, cell.data_type, cell.is_formula,
            cell.is_value_bool, cell.is_value_numeric, cell.is_value_integer, cell.is_value_datetime, cell.is_value_empty)


def answers(finder):
    """What every kind of search gives on `finder`, as plain values."""
    def cells(found):
        return None if found is None else [fields(c) for c in found] if isinstance(found, list) else fields(found)

    out = [[(s.name, s.sheet_state, s.merge_cells, s.max_row, s.max_column, cells(s.cells)) for s in finder.sheets]]
    out.append([s.name for s in [finder.find_sheet_by_regex("^[SD]"), *finder.get_sheets_without_names(["Big"])]])
    for sheet in finder.sheets:
        out += [
            cells(sheet.find_cells_by_regex("o")),
            cells(sheet.find_cell_by_regex("item 9")),
            cells(sheet.find_cells_by_str("Total")),
            cells(sheet.find_cell_by_letter("B3")),
            cells(sheet.find_cell_by_coords(2, 2)),
            cells(sheet.find_cells_between_regex("Region", "Total")),
            cells(sheet.find_cells_for_rows_by_regex("Total", 3)),
            cells(sheet.get_cells_by_range(2, 3, 1, 2)),
            cells(sheet.find_cells_range_cols(2, 3)),
            sheet.find_values_by_col_rows(2, [1, 2, 3, 4]),
            sheet.find_value_by_coords(2, 3),
            sheet.get_value_cell(3, 2),
        ]
    every = [c for s in finder.sheets for c in s.cells]
    out += [cells(readable.find_cells_by_regex("2", every)), cells(readable.find_cell_by_str("Total", every))]
    return out


@pytest.fixture(scope="module")
def finders(tmp_path_factory):
    made = create_finder(SHEETS)
    path = tmp_path_factory.mktemp("pickle") / "book.xlsx"
    book = pelorix.Book()
    sheet = book.add_sheet("Data")
    for r in range(1, 200):
        sheet.cell(r, 1, f"name {r}")
        sheet.cell(r, 2, str(r * 1.5))
        sheet.cell(r, 3).set_value_datetime(datetime.datetime(2024, 1, 1) + datetime.timedelta(days=r))
        sheet.cell(r, 4, str(r * 3)).formula = f"=B{r}*2"
        # Long shared strings: one block of text that the cells holding it share.
        sheet.cell(r, 5, f"a longer text that many cells hold, number {r % 3}")
    pelorix.xlsx.write(book, path)
    return {"create_finder": made, "xlsx": pelorix.xlsx.read(path)}


@pytest.mark.parametrize("source", ["create_finder", "xlsx"])
@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_finder_round_trip(finders, source, protocol):
    finder = finders[source]
    loaded = pickle.loads(pickle.dumps(finder, protocol=protocol))
    assert type(loaded) is Finder and loaded is not finder
    assert answers(loaded) == answers(finder)
    assert answers(copy.deepcopy(finder)) == answers(finder)


def test_sheets_and_cells_travel_alone(finders):
    sheet = finders["create_finder"].get_sheet_index(0)
    loaded = pickle.loads(pickle.dumps(sheet))
    assert type(loaded) is ReadableSheet
    assert [fields(c) for c in loaded.find_cells_by_regex("")] == [fields(c) for c in sheet.cells]
    cells = pickle.loads(pickle.dumps(sheet.cells))
    assert all(type(c) is ReadableCell for c in cells)
    assert [fields(c) for c in cells] == [fields(c) for c in sheet.cells]
    # The module-level searches take cells that came back on their own.
    assert [fields(c) for c in readable.find_cells_by_regex("Total", cells)] == [fields(cells[1]), fields(cells[9])]
    assert readable.find_value_by_coords(3, 2, cells) == "2024-02-29 10:20:30.250"


def search_shipped(finder):
    """In another process: the cells holding "Total", returned to the caller."""
    return [c for sheet in finder.sheets for c in sheet.find_cells_by_regex("Total")]


def test_process_pool_ships_finders_and_results(finders):
    finder = finders["create_finder"]
    # Spawned, not forked: the parent's pool threads do not survive a fork.
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        shipped = pool.submit(search_shipped, finder).result()
    assert [fields(c) for c in shipped] == [fields(c) for c in search_shipped(finder)]


def compact(obj):
    """The loader and the compact form a pickle of `obj` holds."""
    loader, (data,) = copyreg.dispatch_table[type(obj)](obj)
    return loader, data


@pytest.mark.parametrize("kind", ["finder", "sheet", "cell"])
def test_damaged_bytes_are_refused(kind):
    finder = create_finder([PySheet(CELLS[:4], merge_cells=[(1, 1, 1, 2)])])
    objects = {"finder": finder, "sheet": finder.get_sheet_index(0), "cell": finder.get_sheet_index(0).cells[1]}
    obj = objects[kind]
    loader, data = compact(obj)
    for size in range(len(data)):
        with pytest.raises(ValueError, match="invalid snapshot data: "):
            loader(data[:size])
    for at in range(len(data)):
        altered = bytearray(data)
        altered[at] ^= 0x20
        with pytest.raises(ValueError, match="invalid snapshot data: "):
            loader(bytes(altered))
    # Through pickle itself, and with the wrong loader.
    with pytest.raises(ValueError, match="the data was altered"):
        pickle.loads(pickle.dumps(obj).replace(data[-3:], b"\x00\x00\x00"))
    other_loader = compact(objects[{"finder": "sheet", "sheet": "cell", "cell": "finder"}[kind]])[0]
    with pytest.raises(ValueError, match="something else than was asked for"):
        other_loader(data)


def test_loaders_take_bytes_like_objects_only():
    loader, data = compact(create_finder([PySheet(CELLS)]))
    assert answers(loader(bytearray(data))) == answers(loader(memoryview(data)))
    with pytest.raises(TypeError):
        loader("text")
    with pytest.raises(ValueError, match="not the compact form of a snapshot"):
        loader(b"x" * 64)
