import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, BinaryIO

from _pelorix import Book, Service
from pelorix.readable import Finder
from pelorix.tables import Bound, ColumnBound, ColumnRef, Table, TypeName

__all__ = ["XlsxError", "read", "read_table", "write"]

class XlsxError(ValueError): ...

def write(
    source: Book | Service | str | dict[str, Any],
    path: str | os.PathLike[str] | bytes,
    *,
    styles: dict[str, dict[str, bool | float | str]] | None = None,
) -> None: ...

def read(
    source: str | os.PathLike[str] | bytes | BinaryIO,
    *,
    sheets: Iterable[str] | None = None,
    max_part_size: int | None = None,
    max_total_size: int | None = None,
    max_ratio: float | None = None,
) -> Finder: ...

def read_table(
    source: str | os.PathLike[str] | bytes | BinaryIO,
    sheet: int | str = 0,
    *,
    rows: tuple[Bound, Bound] | None = None,
    columns: tuple[ColumnBound, ColumnBound] | None = None,
    section: tuple[str, str] | None = None,
    header_row: int | None = 0,
    skip_rows: int = 0,
    n_rows: int | None = None,
    use_columns: Sequence[ColumnRef] | None = None,
    dtypes: TypeName | Mapping[ColumnRef, TypeName] | None = None,
    strict: bool = False,
    formulas: bool = False,
    fill_merged: bool = False,
    max_part_size: int | None = None,
    max_total_size: int | None = None,
    max_ratio: float | None = None,
) -> Table: ...
