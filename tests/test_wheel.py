"""The installed wheel carries its stubs and license texts, and needs no library of the
system beyond what the manylinux policy lets a wheel expect.

These run where pelorix was installed from the repaired wheel (the clean-room check,
scripts/roots); a build from source has no bundled libraries and skips them.
"""

import importlib.metadata
import os
import pathlib
import platform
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


# The oldest glibc the wheels serve (RHEL 9 and its rebuilds, Amazon Linux 2023); Ubuntu
# 22.04 has 2.35. scripts/wheel builds for it and refuses a shared object that needs more.
FLOOR = (2, 34)


def test_tagged_for_this_interpreter_and_the_floor():
    wheel_file = next(f for f in FILES if f.endswith(".dist-info/WHEEL"))
    tags = [line.split(":", 1)[1].strip() for line in DIST.read_text("WHEEL").splitlines() if line.startswith("Tag:")]
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    assert tags == [f"{python}-{python}-manylinux_{FLOOR[0]}_{FLOOR[1]}_{platform.machine()}"], wheel_file


def glibc_versions_needed(path):
    """The GLIBC_ versions the shared object at path names among its needed symbol versions."""
    from elftools.elf.elffile import ELFFile
    from elftools.elf.gnuversions import GNUVerNeedSection

    with open(path, "rb") as stream:
        for section in ELFFile(stream).iter_sections():
            if isinstance(section, GNUVerNeedSection):
                for _, auxiliaries in section.iter_versions():
                    for auxiliary in auxiliaries:
                        if auxiliary.name.startswith("GLIBC_"):
                            yield tuple(int(part) for part in auxiliary.name.removeprefix("GLIBC_").split("."))


def test_no_shared_object_needs_a_glibc_above_the_floor():
    pytest.importorskip("elftools", reason="pyelftools (auditwheel's) reads the symbol versions")
    needed = {f: list(glibc_versions_needed(DIST.locate_file(f))) for f in FILES if ".so" in pathlib.Path(f).name}
    module = next(f for f in needed if f.startswith("_pelorix"))
    assert needed[module], "the module names no glibc version: the reader missed them"
    for name, versions in needed.items():
        assert max(versions, default=FLOOR) <= FLOOR, f"{name} needs GLIBC_{'.'.join(map(str, max(versions)))}"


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
