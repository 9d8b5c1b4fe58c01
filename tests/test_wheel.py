"""The installed wheel carries its stubs and license texts, and needs no library of the
system beyond what the manylinux policy lets a wheel expect.

These run where pelorix was installed from the repaired wheel (the clean-room check,
scripts/roots); a build from source has no bundled libraries and skips them.
"""

import importlib.metadata
import os
import pathlib
import subprocess
import sys

import pytest

try:
    DIST = importlib.metadata.distribution("pelorix")
    FILES = {str(f) for f in DIST.files or ()}
except importlib.metadata.PackageNotFoundError:
    DIST, FILES = None, set()
BUNDLED = sorted(f for f in FILES if f.startswith("pelorix.libs/"))

pytestmark = pytest.mark.skipif(not BUNDLED, reason="pelorix is not installed from a repaired wheel")


def test_stubs_and_marker():
    expected = {"pelorix/py.typed", "pelorix/__init__.pyi", "pelorix/readable.pyi", "pelorix/xlsx.pyi",
                "_pelorix-stubs/__init__.pyi"}
    assert expected <= FILES


def test_a_license_text_for_every_bundled_library():
    index_file = next(f for f in FILES if f.endswith(".dist-info/licenses/LIBRARIES"))
    licenses = pathlib.Path(DIST.locate_file(index_file)).parent
    index = dict(line.split() for line in (licenses / "LIBRARIES").read_text().splitlines())
    for bundled in BUNDLED:
        name = pathlib.Path(bundled).name
        # auditwheel names a bundled library NAME-HASH.so.VERSION
        stem, _, rest = name.partition(".so")
        original = stem.rsplit("-", 1)[0] + ".so" + rest
        assert original in index, f"no license text names {original}"
    for text in set(index.values()):
        assert (licenses / text).stat().st_size > 0
    # The libraries linked in from archives have theirs too.
    assert any(library.endswith(".a") for library in index)


BUNDLED_NAMES = {pathlib.Path(f).name.split("-")[0] for f in BUNDLED}


@pytest.mark.skipif("libzip" in BUNDLED_NAMES, reason="the reader's zip library brings its own (until it goes)")
def test_no_library_pelorix_never_calls():
    assert not BUNDLED_NAMES & {"libcrypto", "libssl", "libbz2", "libgnutls", "libnettle", "liblzma", "libzstd"}


@pytest.mark.skipif(not os.environ.get("PELORIX_WHEEL"), reason="PELORIX_WHEEL names no wheel file")
def test_auditwheel_finds_the_wheel_within_its_policy():
    wheel = pathlib.Path(os.environ["PELORIX_WHEEL"])
    shown = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel)],
                           capture_output=True, text=True, check=True).stdout
    tag = wheel.name.rsplit("-", 1)[1].removesuffix(".whl")
    assert f'consistent with the following platform tag: "{tag}"' in " ".join(shown.split())
    assert "requires no external shared libraries" in shown or "The following external" not in shown
