from collections.abc import Mapping, Sequence
from typing import Any, Literal, TypedDict, Unpack

from pelorix.readable import ReadableSheet

__all__ = ["Table", "TableError", "table"]

TypeName = Literal["int64", "float64", "bool", "timestamp[ms]", "utf8"]
Bound = int | None
ColumnBound = int | str | None
ColumnRef = str | int

class TableError(ValueError): ...

class Table:
    @property
    def column_names(self) -> list[str]: ...
    @property
    def dtypes(self) -> list[str]: ...
    @property
    def num_rows(self) -> int: ...
    @property
    def num_columns(self) -> int: ...
    def __len__(self) -> int: ...
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def to_polars(self) -> Any: ...
    def to_pandas(self) -> Any: ...

class _TableOptions(TypedDict, total=False):
    rows: tuple[Bound, Bound] | None
    columns: tuple[ColumnBound, ColumnBound] | None
    section: tuple[str, str] | None
    header_row: int | None  # default 0
    skip_rows: int
    n_rows: int | None
    use_columns: Sequence[ColumnRef] | None
    dtypes: TypeName | Mapping[ColumnRef, TypeName] | None
    strict: bool
    formulas: bool
    fill_merged: bool

def table(sheet: ReadableSheet, **options: Unpack[_TableOptions]) -> Table: ...
