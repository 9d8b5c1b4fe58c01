"""Service: the base class of report services."""

import gc
import weakref

import pytest

from _pelorix import Book, Service, Sheet

SUMMARY = "Method 'summary_0' is not implemented"
FMT = "Method 'fmt_0' is not implemented"


class Report(Service):
    """A service that defines neither hook."""


class Outer:
    class Inner(Service):
        pass


def test_members_in_registration_order():
    members = [n for n in Service.__dict__ if not n.startswith("__")]
    assert members == [
        "_conn_db", "summary_0", "_fmt_0", "_sheets", "_add_sheet", "_copy_sheet", "_get_sheet_index",
        "_get_sheet_name", "to_json", "to_dict",
    ]
    assert Service.summary_0.__text_signature__ == "($self, sheets, /, **kwargs)"
    assert Service._fmt_0.__text_signature__ == "($self, **kwargs)"
    assert Service.__text_signature__ == "(conn_db)"


def test_new_service_keeps_its_connection_object():
    db = object()
    assert Service(conn_db=db)._conn_db is db
    service = Service(None)
    assert service._conn_db is None
    assert repr(service) == "Service, sheets: 0"
    assert service._sheets == []
    with pytest.raises(AttributeError):
        service.anything = 1  # the base class has no instance dictionary


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Service(), "Service.__new__() missing 1 required positional argument: 'conn_db'"),
        (lambda: Service(1, 2), "Service.__new__() takes 1 positional arguments but 2 were given"),
        (lambda: Service(None, db=2), "Service.__new__() got an unexpected keyword argument 'db'"),
        (lambda: Report(1, 2), "Service.__new__() takes 1 positional arguments but 2 were given"),
    ],
)
def test_constructor_takes_exactly_conn_db(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_base_hooks_refuse_to_run():
    service = Report(None)
    with pytest.raises(NotImplementedError) as info:
        service.summary_0([], month=1)
    assert str(info.value) == SUMMARY
    with pytest.raises(NotImplementedError) as info:
        service._fmt_0(x=1)
    assert str(info.value) == FMT
    with pytest.raises(NotImplementedError, match=f"^{FMT}$"):
        service._fmt_0()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.summary_0((), a=1), "argument 'sheets': 'tuple' object cannot be converted to 'PyList'"),
        (lambda s: s.summary_0(None), "argument 'sheets': 'NoneType' object cannot be converted to 'PyList'"),
        (lambda s: s.summary_0(sheets=[]), "Service.summary_0() missing 1 required positional argument: 'sheets'"),
        (lambda s: s._fmt_0(1), "Service._fmt_0() takes 0 positional arguments but 1 was given"),
    ],
)
def test_hook_arguments_are_checked_first(call, message):
    with pytest.raises(TypeError) as info:
        call(Report(None))
    assert str(info.value) == message


def test_subclass_hooks_replace_the_base_ones():
    class Monthly(Service):
        def summary_0(self, sheets, /, **kwargs):
            return ("summary", len(sheets), kwargs)

        def _fmt_0(self, **kwargs):
            return super()._fmt_0(**kwargs)

    service = Monthly("db")
    assert service.summary_0([1, 2], month=3) == ("summary", 2, {"month": 3})
    with pytest.raises(NotImplementedError, match=f"^{FMT}$"):
        service._fmt_0(x=1)


def test_subclass_gets_its_own_layout_and_dictionary():
    class WithInit(Service):
        def __init__(self, conn_db):
            self.tag = ("init", conn_db)

    class Slotted(Service):
        __slots__ = ("a", "b")

    db = []
    with_init = WithInit(db)
    assert with_init.tag == ("init", db) and with_init._conn_db is db
    slotted = Slotted(db)
    slotted.a, slotted.b = "first", "second"
    slotted._add_sheet("S")
    assert (slotted.a, slotted.b, slotted._conn_db, len(slotted._sheets)) == ("first", "second", db, 1)
    assert isinstance(slotted, Service) and type(slotted) is Slotted


def test_repr_names_the_actual_type():
    service = Report(None)
    assert repr(service) == "Report, sheets: 0"
    service._add_sheet("A")
    service._add_sheet("B")
    assert repr(service) == "Report, sheets: 2"
    assert repr(Outer.Inner(None)) == "Outer.Inner, sheets: 0"


def test_book_members_act_on_the_services_own_book():
    service = Report(None)
    first = service._add_sheet("Data")
    service._add_sheet("Data", sheet_state="hidden")
    assert type(first) is Sheet
    assert [s.sheet_state for s in service._sheets] == ["visible", "hidden"]
    assert service._get_sheet_name("Data") is not first
    assert service._get_sheet_name("Data").sheet_state == "visible"
    assert service._get_sheet_name("data") is None
    assert service._get_sheet_index(1).sheet_state == "hidden"
    assert service._get_sheet_index(2) is None and service._get_sheet_index(-1) is None
    first.cell(1, 1, "shared")
    copy = service._copy_sheet(first)
    assert (copy.name, copy.get_value_cell(1, 1)) == ("Sheet 3", "shared")
    other = Report(None)
    assert other._sheets == [] and other.to_dict() == {"sheets": []}  # each service has its own book


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s._add_sheet(), TypeError, "Service._add_sheet() missing 1 required positional argument: 'name'"),
        (lambda s: s._add_sheet(5), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda s: s._copy_sheet(Book()), TypeError, "argument 'sheet': 'Book' object cannot be converted to 'Sheet'"),
        (lambda s: s._get_sheet_index(2**31), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s._get_sheet_name(None), TypeError, "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda s: Service._add_sheet(Book(), "S"), TypeError, "'Book' object cannot be converted to 'Service'"),
    ],
)
def test_argument_errors_name_service(call, exc, message):
    service = Report(None)
    with pytest.raises(exc) as info:
        call(service)
    assert str(info.value) == message
    assert service._sheets == []


def test_sheets_outlive_the_service():
    service = Service(None)
    sheet = service._add_sheet("S")
    del service
    gc.collect()
    sheet.cell(1, 1, "still here")
    assert sheet.get_value_cell(1, 1) == "still here"


def test_cycles_through_conn_db_are_collected():
    class Db:
        closed = []

        def __del__(self):
            Db.closed.append(True)

    db = Db()
    base = Service(db)
    db.service = base  # base -> db -> base
    del db, base
    gc.collect()
    assert Db.closed == [True]

    holder = []
    report = Report(holder)
    holder.append(report)  # report -> holder -> report
    alive = weakref.ref(report)
    del report, holder
    gc.collect()
    assert alive() is None
