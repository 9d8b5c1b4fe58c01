"""``python -m pelorix``: the command line (see pelorix.cli)."""

import sys

from pelorix.cli import main

sys.exit(main())
