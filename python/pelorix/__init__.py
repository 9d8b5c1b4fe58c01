"""pelorix: build workbooks, export them as JSON, and search sheets in parallel.

The native module ``_pelorix`` does the work; this package re-exports it. Importing
it also makes ``pelorix.readable`` available.
"""

from _pelorix import *  # noqa: F403
from _pelorix import __all__, __version__, readable  # noqa: F401
