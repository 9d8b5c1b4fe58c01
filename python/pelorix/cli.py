"""The command line: ``pelorix grep PATTERN [PATH ...]``.

Arguments are read and results written here; the native engine (``pelorix._grep``)
reads and searches the files in parallel and hands back each file's lines already
formatted, in the order of the paths.
"""

from __future__ import annotations

import argparse
import os
import sys
import time

# Exit statuses, as grep's.
MATCHED, NOTHING, TROUBLE = 0, 1, 2

PROGRESS_AFTER = 0.5  # seconds before a progress line appears
PROGRESS_EVERY = 0.1

MAX_COUNT = 2**63 - 1  # --max-count's highest value
STDIN_LIMIT = None  # bytes read from standard input at most; None: the engine's max_total_size


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="pelorix", description="Tools over spreadsheet workbooks.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    grep = commands.add_parser(
        "grep",
        help="search the cells of .xlsx workbooks",
        description="Search every worksheet of every workbook under the paths (folders walked, "
        "'-' reads one workbook from standard input) and print each matching cell as path:sheet!B7: value.",
    )
    grep.add_argument("pattern", metavar="PATTERN")
    grep.add_argument("paths", metavar="PATH", nargs="*", help="workbooks or folders (default: the current folder)")
    grep.add_argument("-E", "--regex", action="store_true", help="PATTERN is a regular expression (PCRE2)")
    grep.add_argument("-F", "--fixed-strings", dest="regex", action="store_false", help="PATTERN is a fixed string (default)")
    grep.add_argument("-i", "--ignore-case", action="store_true", help="ignore letter case")
    grep.add_argument("--formula", action="store_true", help="search and show the formula texts instead of the values")
    grep.add_argument(
        "--sheet", action="append", metavar="NAME", help="only worksheets with this name or matching this shell pattern (repeatable)"
    )
    grep.add_argument("-m", "--max-count", type=int, metavar="NUM", help="stop reading a file after NUM matching cells")
    shown = grep.add_mutually_exclusive_group()
    shown.add_argument("-l", "--files-with-matches", action="store_true", help="print only the paths of files with a match")
    shown.add_argument("-c", "--count", action="store_true", help="print the number of matching cells of each file")
    shown.add_argument("--json", action="store_true", help="print one JSON object per matching cell")
    return parser


class _Progress:
    """A line on standard error for long runs, only when it is a terminal."""

    def __init__(self) -> None:
        self.enabled = sys.stderr.isatty()
        self.start = time.monotonic()
        self.last = 0.0
        self.shown = False

    def update(self, done: int, found: int) -> None:
        now = time.monotonic()
        if not self.enabled or now - self.start < PROGRESS_AFTER or now - self.last < PROGRESS_EVERY:
            return
        self.last = now
        sys.stderr.write(f"\r{done}/{found} files")
        sys.stderr.flush()
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self.shown = False


def _read_at_most(stream, limit: int) -> bytes | None:
    """All of `stream`, or None once it brings more than `limit` bytes (it may never end)."""
    chunks, size = [], 0
    while chunk := stream.read(min(1 << 20, limit + 1 - size)):
        chunks.append(chunk)
        size += len(chunk)
        if size > limit:
            return None
    return b"".join(chunks)


def grep(args: argparse.Namespace) -> int:
    from pelorix import _grep  # noqa: PLC0415 (the native module, after the package)

    if args.max_count is not None and args.max_count < 0:
        print("pelorix grep: --max-count must not be negative", file=sys.stderr)
        return TROUBLE
    if args.max_count is not None and args.max_count > MAX_COUNT:
        print(f"pelorix grep: --max-count must not be above {MAX_COUNT}", file=sys.stderr)
        return TROUBLE
    paths = args.paths or [""]  # the current folder, its files shown without "./"
    stdin = None
    if "-" in paths:
        limit = _grep.MAX_TOTAL_SIZE if STDIN_LIMIT is None else STDIN_LIMIT
        stdin = _read_at_most(sys.stdin.buffer, limit)
        if stdin is None:
            print(f"pelorix grep: (standard input): more than {limit} bytes (max_total_size)", file=sys.stderr)
            return TROUBLE
    output = "files" if args.files_with_matches else "counts" if args.count else "json" if args.json else "lines"
    try:
        run = _grep.start(
            args.pattern,
            [os.fsencode(p) for p in paths],
            args.regex,
            args.ignore_case,
            args.formula,
            args.sheet,
            output,
            args.max_count,
            stdin,
        )
    except ValueError as e:
        print(f"pelorix grep: {e}", file=sys.stderr)
        return TROUBLE

    out = sys.stdout.buffer
    progress = _Progress()
    matched = failed = False
    while outcomes := _grep.next(run):
        progress.clear()
        for text, error, matches in outcomes:
            if error is not None:
                out.flush()  # what came before the error stays before it
                print(f"pelorix grep: {error}", file=sys.stderr)
                failed = True
            matched = matched or matches > 0
            if text:
                out.write(text)
        progress.update(*_grep.progress(run))
    progress.clear()
    out.flush()
    return TROUBLE if failed else MATCHED if matched else NOTHING


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        return grep(args)
    except BrokenPipeError:
        # The reader went away (`| head`): stop quietly, as grep does.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return TROUBLE
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
