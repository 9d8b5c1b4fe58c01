import os
from collections.abc import Iterable
from typing import Any, BinaryIO

from _pelorix import Book, Service
from pelorix.readable import Finder

__all__ = ["XlsxError", "read", "write"]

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
    max_formula_size: int | None = None,
) -> Finder: ...
