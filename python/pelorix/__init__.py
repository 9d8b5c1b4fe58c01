"""pelorix: build workbooks, export them as JSON, and search sheets in parallel.

The native module ``_pelorix`` does the work; this package re-exports it. Importing
it also makes ``pelorix.readable`` available, and lets the read side's objects pickle.
"""

import copyreg as _copyreg

from _pelorix import *  # noqa: F403
from _pelorix import __all__, __version__, readable  # noqa: F401

from pelorix import _snapshots

# Finders, their sheets and cells travel between processes as their compact form
# (the cells' data and one text buffer, never an object per cell).
_copyreg.pickle(readable.Finder, _snapshots.reduce_finder)
_copyreg.pickle(readable.ReadableSheet, _snapshots.reduce_sheet)
_copyreg.pickle(readable.ReadableCell, _snapshots.reduce_cell)
del _copyreg, _snapshots
