"""Native reading and writing of .xlsx workbook files.

The work is done by the extension; this module only names what it offers.
"""

from pelorix._tables import read_table
from pelorix._xlsx import XlsxError, load, read, write

__all__ = ["XlsxError", "load", "read", "read_table", "write"]
