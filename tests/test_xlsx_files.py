"""How pelorix.xlsx meets the file system: what a write replaces and keeps, what a
failed or killed write leaves, that its content reaches the disk before it replaces
the target, writes without /proc, how full disks and files that are not regular files
are reported, and that a write prints nothing of its own."""

import contextlib
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import textwrap
import time

import pytest

import _pelorix
from pelorix.xlsx import XlsxError, read, write


def small_book(text="x"):
    book = _pelorix.Book()
    book.add_sheet("S").cell(1, 1, text)
    return book


def first_value(path):
    return read(path).sheets[0].find_cell_by_coords(1, 1).value


def run_python(script, env=None, timeout=120):
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True, text=True, timeout=timeout, env={**os.environ, **(env or {})},
    )
    assert done.returncode == 0, done.stderr
    return done


def test_replacing_keeps_mode_and_symbolic_links_and_breaks_hard_links(tmp_path):
    private = tmp_path / "private.xlsx"
    write(small_book("old"), private)
    private.chmod(0o600)
    hard = tmp_path / "hard.xlsx"
    os.link(private, hard)
    link = tmp_path / "link.xlsx"
    link.symlink_to("private.xlsx")  # relative, as links usually are

    write(small_book("new"), link)
    assert link.is_symlink() and os.readlink(link) == "private.xlsx"
    assert first_value(private) == "new"
    assert stat.S_IMODE(private.stat().st_mode) == 0o600
    assert first_value(hard) == "old"  # the other name keeps the file it named

    dangling = tmp_path / "to-new.xlsx"
    dangling.symlink_to(tmp_path / "sub" / "made.xlsx")
    (tmp_path / "sub").mkdir()
    write(small_book("through"), dangling)
    assert first_value(tmp_path / "sub" / "made.xlsx") == "through"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["hard.xlsx", "link.xlsx", "private.xlsx", "sub", "to-new.xlsx"]


def test_targets_that_are_not_regular_files_are_not_replaced(tmp_path):
    fifo = tmp_path / "pipe.xlsx"
    os.mkfifo(fifo)
    with pytest.raises(XlsxError, match="cannot write '.*pipe.xlsx': it is not a regular file"):
        write(small_book(), fifo)
    loop = tmp_path / "loop.xlsx"
    loop.symlink_to("loop.xlsx")
    with pytest.raises(XlsxError, match="Too many levels of symbolic links"):
        write(small_book(), loop)
    assert stat.S_ISFIFO(fifo.stat().st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["loop.xlsx", "pipe.xlsx"]


@pytest.mark.parametrize("kind", ["/dev/zero", "fifo", "directory"])
def test_read_refuses_what_is_not_a_regular_file(tmp_path, kind):
    # /dev/zero would be read until memory ran out; a FIFO without a writer would
    # block for ever (run in a child so that a hang fails the test, not the run).
    if kind == "fifo":
        path = tmp_path / "pipe"
        os.mkfifo(path)
        expected = "a FIFO"
    elif kind == "directory":
        path, expected = tmp_path, "a directory"
    else:
        path, expected = kind, "a character device"
    done = run_python(f"""
        import pelorix.xlsx
        try:
            pelorix.xlsx.read({str(path)!r})
        except pelorix.xlsx.XlsxError as e:
            print(e)
    """, timeout=30)
    assert done.stdout.strip() == f"cannot read '{path}': not a regular file ({expected})"


def test_failed_writes_leak_no_descriptor_memory_or_temporary_file(tmp_path):
    # Each write fails after its sheet began; with 64 descriptors, 300 failures would
    # exhaust them if each kept one. Then a write and a read still work.
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    done = run_python(f"""
        import os, resource
        import _pelorix
        from pelorix.xlsx import XlsxError, read, write
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        book = _pelorix.Book()
        sheet = book.add_sheet("S")
        for row in range(1, 2001):
            sheet.cell(row, 1, "text")
        sheet.cell(2001, 1, "x").style = "missing"
        nul = _pelorix.Book()
        nul.add_sheet("S").cell(1, 1, "a\\x00b")
        before = len(os.listdir("/proc/self/fd"))
        for i in range(300):
            try:
                write(book if i % 2 else nul, {str(tmp_path / "out.xlsx")!r})
            except XlsxError:
                pass
            else:
                raise AssertionError("written")
        print(len(os.listdir("/proc/self/fd")) - before)
        write(book, {str(tmp_path / "out.xlsx")!r}, styles={{"missing": {{}}}})
        print(len(read({str(tmp_path / "out.xlsx")!r}).sheets[0].find_cells_by_regex("")))
    """, env={"TMPDIR": str(temporary)})
    assert done.stdout.split() == ["0", "2001"]
    assert done.stderr == ""
    assert list(temporary.iterdir()) == []
    assert [p.name for p in tmp_path.iterdir() if p.name != "tmp"] == ["out.xlsx"]


def test_killed_writes_leave_no_temporary_file(tmp_path):
    # A writer killed at any moment leaves complete files only: the new content has
    # no name until it is complete.
    script = f"""
        import itertools, _pelorix
        from pelorix.xlsx import write
        book = _pelorix.Book()
        sheet = book.add_sheet("S")
        for row in range(1, 20001):
            sheet.cell(row, 1, f"text {{row}}")
        for i in itertools.count():
            write(book, {str(tmp_path)!r} + f"/out{{i}}.xlsx")
    """
    for delay in (0.3, 0.6, 0.9, 1.2):
        child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)])
        time.sleep(delay)
        child.send_signal(signal.SIGKILL)
        child.wait()
    names = [p.name for p in tmp_path.iterdir()]
    assert all(name.startswith("out") and name.endswith(".xlsx") for name in names), names
    for name in names:
        assert len(read(tmp_path / name).sheets[0].find_cells_by_regex("")) == 20_000


@contextlib.contextmanager
def small_file_system(path, size="256k"):
    path.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a small file system here")
    try:
        yield path
    finally:
        subprocess.run(["umount", str(path)], check=True)


def big_book():
    book = _pelorix.Book()
    sheet = book.add_sheet("S")
    for row in range(1, 20001):
        sheet.cell(row, 1, f"text number {row} " * 3)
    return book


def test_full_disk_errors_carry_the_systems_reason_and_nothing_is_printed(tmp_path, capfd):
    with small_file_system(tmp_path / "full", "64k") as full:
        target = full / "out.xlsx"
        with pytest.raises(XlsxError, match=f"^cannot write '{target}': No space left on device$"):
            write(big_book(), target)
        assert list(full.iterdir()) == []
        assert os.statvfs(full).f_bfree == os.statvfs(full).f_blocks  # no space held either
    assert capfd.readouterr().err == ""


def test_a_full_temporary_folder_does_not_touch_the_file(tmp_path):
    # The file is assembled in memory: a full temporary folder neither fails the write
    # nor truncates it.
    with small_file_system(tmp_path / "tmp", "64k") as temporary:
        target = tmp_path / "out.xlsx"
        run_python(f"""
            import sys
            sys.path.insert(0, {os.path.dirname(__file__)!r})
            from test_xlsx_files import big_book
            from pelorix.xlsx import write
            write(big_book(), {str(target)!r})
        """, env={"TMPDIR": str(temporary)})
        assert list(temporary.iterdir()) == []
    assert len(read(target).sheets[0].find_cells_by_regex("")) == 20_000


def traced_write(tmp_path, target):
    """The file system calls of writing a small book to `target`, each as (call, arguments)."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    log = tmp_path / "trace"
    script = f"import _pelorix; from pelorix.xlsx import write; b = _pelorix.Book(); b.add_sheet('S'); write(b, {str(target)!r})"
    done = subprocess.run(
        ["strace", "-f", "-y", "-o", str(log), "-e", "trace=fsync,fdatasync,linkat,rename,renameat,renameat2",
         sys.executable, "-c", script],
        capture_output=True, text=True, timeout=120,
    )
    if done.returncode != 0 and "ptrace" in done.stderr:
        pytest.skip(f"strace cannot trace here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    calls = re.findall(r"^\d+\s+(\w+)\((.*)\)\s+= 0$", log.read_text(), re.MULTILINE)
    return [(name, arguments) for name, arguments in calls if str(tmp_path) in arguments]


@pytest.mark.parametrize("replacing", [False, True])
def test_the_content_reaches_the_disk_before_it_replaces_the_target_and_the_folder_after(tmp_path, replacing):
    folder = tmp_path / "out"
    folder.mkdir()
    target = folder / "book.xlsx"
    if replacing:
        write(small_book("old"), target)
    steps = []
    for name, arguments in traced_write(tmp_path, target):
        if name in ("fsync", "fdatasync"):
            steps.append("sync folder" if arguments.endswith(f"<{folder}>") else "sync file")
        elif str(target) + '"' in arguments:
            steps.append("name")  # linked or renamed onto the target
    assert steps == ["sync file", "name", "sync folder"]


def test_writes_work_without_proc_mounted(tmp_path):
    # An unnamed file is linked in through /proc; without it, a named one beside the
    # target takes its place, and nothing else is left behind.
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer's runtime reads /proc as the process starts")
    script = f"""
        import os, _pelorix
        from pelorix.xlsx import XlsxError, read, write
        assert not os.path.exists("/proc/self/fd")
        for text in ("new", "replaced"):
            book = _pelorix.Book()
            book.add_sheet("S").cell(1, 1, text)
            write(book, {str(tmp_path / "book.xlsx")!r})
        print(read({str(tmp_path / "book.xlsx")!r}).sheets[0].find_cell_by_coords(1, 1).value)
        book.sheets[0].cell(2, 1).style = "missing"
        try:
            write(book, {str(tmp_path / "book.xlsx")!r})
        except XlsxError:
            pass
    """
    command = f"mount -t tmpfs none /proc && exec {shlex.quote(sys.executable)} -c {shlex.quote(textwrap.dedent(script))}"
    done = subprocess.run(["unshare", "--mount", "sh", "-c", command], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 and ("unshare" in done.stderr or "mount" in done.stderr) and "Traceback" not in done.stderr:
        pytest.skip(f"no private mount namespace here: {done.stderr.strip()}")
    assert (done.returncode, done.stdout, done.stderr) == (0, "replaced\n", "")
    assert [p.name for p in tmp_path.iterdir()] == ["book.xlsx"]
