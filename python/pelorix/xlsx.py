"""Native reading and writing of .xlsx workbook files.

The work is done by the extension; this module only names what it offers.
"""

from pelorix._xlsx import XlsxError, write

__all__ = ["XlsxError", "write"]
