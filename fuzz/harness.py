"""What every fuzz target shares: pelorix imported under atheris, the exception types
the targets may see, and the run itself."""

import io
import sys
import zipfile

import atheris

with atheris.instrument_imports():
    import _pelorix
    import pelorix.readable  # noqa: F401  (the package's Python side, instrumented)


def _internal_error_type():
    try:
        _pelorix.Book().add_sheet("S").find_cell_by_letter("")
    except BaseException as error:  # noqa: BLE001  (derives from BaseException on purpose)
        return type(error)
    raise AssertionError("a letter coordinate without letters must fail")


# Raised by operations that break an internal expectation (and by a failed import).
INTERNAL_ERROR = _internal_error_type()


def run(test_one_input):
    """Fuzzes `test_one_input(data: bytes)` with the command line's libFuzzer options.
    The Python code loaded by then (the target's own checks included) is instrumented
    for coverage; the native module is covered where it was built for it."""
    atheris.instrument_all()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


def zipped(parts):
    """An archive of `parts` (name: bytes or str), as a workbook's."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return out.getvalue()
