import os
from typing import Any

from _pelorix import Book, Service

__all__ = ["XlsxError", "write"]

class XlsxError(ValueError): ...

def write(
    source: Book | Service | str | dict[str, Any],
    path: str | os.PathLike[str] | bytes,
    *,
    styles: dict[str, dict[str, bool | float | str]] | None = None,
) -> None: ...
