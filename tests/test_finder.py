"""Finder and create_finder: construction, positions, name filters and name searches."""

import pytest

from pelorix.readable import Finder, create_finder
from readable_objects import PyCell, PySheet, internal_error

NAMES = ["Intro", "Data", "Summary 2024", "Data", "Total Summary", "data", "Data "]


@pytest.fixture(scope="module")
def finder():
    return create_finder([PySheet([PyCell(i + 1, 1, name)], name=name) for i, name in enumerate(NAMES)])


def positions(sheets):
    """Each sheet's position in NAMES, told by the row of its one cell."""
    return [s.cells[0].row - 1 for s in sheets]


def position(sheet):
    return None if sheet is None else positions([sheet])[0]


@pytest.mark.parametrize("make", [create_finder, Finder])
def test_construction_and_repr(make):
    finder = make([PySheet(name="A"), PySheet(name="B"), PySheet(name="A")])
    assert repr(finder) == "Finder, sheets: 3"
    assert [s.name for s in finder.sheets] == ["A", "B", "A"]
    assert repr(make(sheets=[])) == "Finder, sheets: 0"


@pytest.mark.parametrize("make", [create_finder, Finder])
@pytest.mark.parametrize("sheets", [(PySheet(),), (s for s in [PySheet()]), {"name": "x"}, None])
def test_sheets_must_be_a_list(make, sheets):
    with pytest.raises(TypeError, match=r"^argument 'sheets': '\w+' object cannot be converted to 'PyList'$"):
        make(sheets)


def test_an_unreadable_sheet_creates_nothing():
    error = internal_error(lambda: Finder([PySheet(), PySheet(name=None)]))
    assert str(error) == "conversion error: TypeError: 'NoneType' object cannot be converted to 'PyString'"


def test_sheets_share_their_snapshot(finder):
    first, again = finder.get_sheet_index(1), finder.sheets[1]
    assert first is not again
    assert first.cells[0].value == again.cells[0].value == "Data"


@pytest.mark.parametrize("idx, expected", [(0, 0), (6, 6), (7, None), (-1, None), (2**31 - 1, None)])
def test_get_sheet_index(finder, idx, expected):
    assert position(finder.get_sheet_index(idx)) == expected


@pytest.mark.parametrize(
    "name_list, with_names, without_names",
    [
        (["Data"], [1, 3], [0, 2, 4, 5, 6]),
        (("Data", "Data", "Intro"), [0, 1, 3], [2, 4, 5, 6]),
        ([], [], [0, 1, 2, 3, 4, 5, 6]),
        (["DATA", "Summary"], [], [0, 1, 2, 3, 4, 5, 6]),  # exact bytes: no case folding, no prefix
    ],
)
def test_name_filters(finder, name_list, with_names, without_names):
    assert positions(finder.get_sheets_with_names(name_list)) == with_names
    assert positions(finder.get_sheets_without_names(name_list=name_list)) == without_names


@pytest.mark.parametrize(
    "name, expected",
    [("Data", 1), ("data", 5), ("Data ", 6), ("Summary", None), ("", None)],
)
def test_find_sheet_by_name(finder, name, expected):
    assert position(finder.find_sheet_by_name(name)) == expected


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("^Sum", 2),
        ("Sum", 2),
        ("Summary$", 4),
        ("^[Dd]ata$", 1),
        ("(?i)^DATA\\s$", 6),
        ("(a)\\1", None),
        ("(?<=Total )Sum", 4),
        ("", 0),
    ],
)
def test_find_sheet_by_regex(finder, pattern, expected):
    assert position(finder.find_sheet_by_regex(pattern)) == expected


@pytest.mark.parametrize("pattern", ["(unclosed", "[", "a{2,1}", "\\"])
def test_bad_patterns_are_internal_errors(finder, pattern):
    assert str(internal_error(lambda: finder.find_sheet_by_regex(pattern))).startswith("Error compiling regex: ")


def test_a_match_failing_at_run_time_is_no_match():
    finder = create_finder([PySheet(name="a" * 40 + "!"), PySheet(name="zzz")])
    assert finder.find_sheet_by_regex("^(a|a)+$|zzz").name == "zzz"


@pytest.mark.parametrize("length", [2_001, 100_001])
@pytest.mark.parametrize("pattern", [r"^(a|b)*c$", r"(.)+c", r"^(\w)+$"])
def test_long_names_match_as_short_ones(pattern, length):
    stem = "ab" * (length // 2)
    finder = create_finder([PySheet(name=stem + "-"), PySheet(name=stem + "c")])
    assert finder.find_sheet_by_regex(pattern).name == stem + "c"


def test_a_runaway_pattern_on_a_long_name_still_ends():
    finder = create_finder([PySheet(name="a" * 100_000 + "!"), PySheet(name="zzz")])
    assert finder.find_sheet_by_regex("^(a|aa)+$|zzz").name == "zzz"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda f: f.get_sheet_index(2**31), OverflowError, "out of range integral type conversion attempted"),
        (lambda f: f.get_sheet_index("0"), TypeError, "argument 'idx': 'str' object cannot be interpreted as an integer"),
        (lambda f: f.get_sheets_without_names("Data"), TypeError, "argument 'name_list': Can't extract `str` to `Vec`"),
        (lambda f: f.get_sheets_with_names(5), TypeError, "argument 'name_list': 'int' object cannot be converted to 'Sequence'"),
        (lambda f: f.get_sheets_with_names(["a", 1]), TypeError, "argument 'name_list': 'int' object cannot be converted to 'PyString'"),
        (lambda f: f.find_sheet_by_name(None), TypeError, "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda f: f.find_sheet_by_regex(b"x"), TypeError, "argument 'pattern': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_errors(finder, call, error, message):
    with pytest.raises(error) as info:
        call(finder)
    assert str(info.value) == message


def test_many_sheets_keep_finder_order():
    names = [f"s{i}" for i in range(5000)]
    names[37] = names[4999] = "target"
    finder = create_finder([PySheet([PyCell(i + 1, 1, "")], name=n) for i, n in enumerate(names)])
    assert position(finder.find_sheet_by_name("target")) == position(finder.find_sheet_by_regex("^tar")) == 37
    assert positions(finder.get_sheets_with_names(["target", "s4998"])) == [37, 4998, 4999]
    assert len(finder.get_sheets_without_names(["target"])) == 4998
