import os
from collections.abc import Iterable
from typing import Any, BinaryIO, TypedDict, Unpack

from _pelorix import Book, Service
from pelorix.readable import Finder
from pelorix.tables import Table, _TableOptions

__all__ = ["XlsxError", "load", "read", "read_table", "write"]

class XlsxError(ValueError): ...

class _ReadLimits(TypedDict, total=False):
    """The bounds on what a workbook's archive may make a reader inflate."""

    max_part_size: int | None
    max_total_size: int | None
    max_ratio: float | None
    max_formula_size: int | None

def write(
    source: Book | Service | str | dict[str, Any],
    path: str | os.PathLike[str] | bytes,
    *,
    styles: dict[str, dict[str, bool | float | str]] | None = None,
    template: str | os.PathLike[str] | bytes | BinaryIO | None = None,
    **limits: Unpack[_ReadLimits],
) -> None: ...

def read(
    source: str | os.PathLike[str] | bytes | BinaryIO,
    *,
    sheets: Iterable[str] | None = None,
    **limits: Unpack[_ReadLimits],
) -> Finder: ...

def load(
    source: str | os.PathLike[str] | bytes | BinaryIO,
    *,
    sheets: Iterable[str] | None = None,
    **limits: Unpack[_ReadLimits],
) -> Book: ...

class _ReadTableOptions(_TableOptions, _ReadLimits, total=False): ...

def read_table(
    source: str | os.PathLike[str] | bytes | BinaryIO,
    sheet: int | str = 0,
    **options: Unpack[_ReadTableOptions],
) -> Table: ...
