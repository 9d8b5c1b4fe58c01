"""Reading .xlsx files: pelorix.xlsx.read against the readers a Python user has.

One generated workbook of 1,000,000 cells (shared strings, numbers, dates, formulas
with cached values), in one sheet and spread over four. Anchors: python-calamine
(open, then every sheet's values as Python objects) and openpyxl in read-only mode
iterating every value. Memory: the peak resident size during `read` against what the
finder keeps afterwards, each measured in a child process of its own.

`pelorix.xlsx.load` of the same file into a writable Book is measured against `read`
(its anchor: the same parse, with records a book can change, each filed in the sheet's
hash map, which a snapshot does without), and the memory the loaded book keeps against
the finder's.
"""

from __future__ import annotations

import pathlib
import subprocess
import sys
import tempfile
import zipfile

from harness import Result, best_time

import pelorix.xlsx

CELLS = 1_000_000
COLUMNS = 4
STRINGS = 5_000

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def sheet_xml(first_row: int, rows: int) -> str:
    """Rows of: a shared string, a number, a date (style 1), a formula with its value."""
    parts = [f'<worksheet xmlns="{MAIN}"><dimension ref="A1:D{rows}"/><sheetData>']
    for r in range(1, rows + 1):
        n = first_row + r
        number = n * 1.25
        parts.append(
            f'<row r="{r}"><c r="A{r}" t="s"><v>{n % STRINGS}</v></c><c r="B{r}"><v>{number!r}</v></c>'
            f'<c r="C{r}" s="1"><v>{40000 + n % 3650}</v></c>'
            f'<c r="D{r}"><f>B{r}*2</f><v>{number * 2!r}</v></c></row>'
        )
    parts.append("</sheetData></worksheet>")
    return "".join(parts)


def write_workbook(path: pathlib.Path, sheets: int) -> None:
    rows = CELLS // COLUMNS // sheets
    strings = "".join(f"<si><t>Customer {i} of region {i % 17}</t></si>" for i in range(STRINGS))
    sheet_elements = "".join(f'<sheet name="Sheet{i}" sheetId="{i}" r:id="rId{i}"/>' for i in range(1, sheets + 1))
    rels = "".join(
        f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>'
        for i in range(1, sheets + 1)
    )
    rels += f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
    rels += f'<Relationship Id="rIdT" Type="{REL}/styles" Target="styles.xml"/>'
    overrides = "".join(
        f'<Override PartName="/xl/worksheets/sheet{i}.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        for i in range(1, sheets + 1)
    )
    files = {
        "[Content_Types].xml": (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/xl/styles.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            f"{overrides}</Types>"
        ),
        "_rels/.rels": (
            f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>'
        ),
        "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>{sheet_elements}</sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}">{rels}</Relationships>',
        "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}" count="{STRINGS}" uniqueCount="{STRINGS}">{strings}</sst>',
        "xl/styles.xml": (
            f'<styleSheet xmlns="{MAIN}"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs></styleSheet>'
        ),
    }
    for i in range(sheets):
        files[f"xl/worksheets/sheet{i + 1}.xml"] = sheet_xml(i * rows, rows)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)


def read_calamine(path: pathlib.Path) -> list:
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_path(str(path))
    return [wb.get_sheet_by_name(name).to_python() for name in wb.sheet_names]


def read_openpyxl(path: pathlib.Path) -> None:
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True)
    for ws in wb.worksheets:
        for _ in ws.iter_rows(values_only=True):
            pass
    wb.close()


MEMORY_PROBE = """
import ctypes, gc, sys
import pelorix.xlsx
def status(key):  # kB figures of this process's own memory (ru_maxrss would count the parent's)
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
base = status("VmRSS")
finder = getattr(pelorix.xlsx, sys.argv[2])(sys.argv[1])
peak = status("VmHWM") - base
gc.collect()
ctypes.CDLL("libc.so.6").malloc_trim(0)  # freed scratch memory goes back: RSS is what is kept
kept = status("VmRSS") - base
print(peak, kept)
"""


def memory(path: pathlib.Path, function: str = "read") -> tuple[int, int]:
    """Peak and kept resident size of pelorix.xlsx.<function>(path), in bytes."""
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_PROBE, str(path), function], check=True, capture_output=True, text=True
    )
    peak, kept = out.stdout.split()
    return int(peak), int(kept)


def run() -> list[Result]:
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for sheets, calamine_target in ((1, "<= 0.7"), (4, "<= 0.4")):
            path = pathlib.Path(tmp) / f"cells_{sheets}.xlsx"
            write_workbook(path, sheets)
            finder = pelorix.xlsx.read(path)
            assert sum(len(s.cells) for s in finder.sheets) == CELLS
            del finder
            label = f"xlsx read: 1M cells, {sheets} sheet{'s' if sheets > 1 else ''}"
            # What each reader returns is kept past the timed call and freed between
            # runs: the time is that of reading, not of freeing the previous result.
            kept: list[object] = []
            ours = best_time(lambda: kept.append(pelorix.xlsx.read(path)), repeat=3, setup=kept.clear)
            calamine = best_time(lambda: kept.append(read_calamine(path)), repeat=3, setup=kept.clear)
            kept.clear()
            results.append(Result(label, "python-calamine, values of every sheet", ours, calamine, "s",
                                  calamine_target))
            if sheets == 1:
                openpyxl_time = best_time(lambda: read_openpyxl(path), repeat=1)
                results.append(Result(label, "openpyxl read-only, iterating values", ours, openpyxl_time, "s",
                                      "<= 0.1"))
            peak, kept_read = memory(path)
            results.append(Result(label, "peak RSS during read / RSS kept", peak, kept_read, "B", "<= 1.5"))
            loaded: list[object] = []
            load = best_time(lambda: loaded.append(pelorix.xlsx.load(path)), repeat=3, setup=loaded.clear)
            loaded.clear()
            load_label = label.replace("xlsx read", "xlsx load")
            results.append(Result(load_label, "pelorix.xlsx.read of the same file", load, ours, "s", "<= 2.0"))
            peak, kept_book = memory(path, "load")
            results.append(Result(load_label, "peak RSS during load / RSS kept", peak, kept_book, "B", "<= 1.5"))
            results.append(Result(load_label, "RSS kept by the book / by read's finder", kept_book, kept_read, "B",
                                  "<= 2.0"))
    return results
