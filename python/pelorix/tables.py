"""Tables of sheet cells as Arrow columns, for polars, pandas and pyarrow.

The work is done by the extension; this module only names what it offers.
``pelorix.xlsx.read_table`` reads a worksheet of a file straight to a ``Table``.
"""

from pelorix._tables import Table, TableError, table

__all__ = ["Table", "TableError", "table"]
