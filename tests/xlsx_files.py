"""Workbook archives built by hand, part by part, for the reader's tests."""

import io
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def worksheet(sheet_data="", rest=""):
    return f'<worksheet xmlns="{MAIN}"><sheetData>{sheet_data}</sheetData>{rest}</worksheet>'


def shared_strings(*items):
    """`items` are the inner XML of each <si>."""
    return f'<sst xmlns="{MAIN}">' + "".join(f"<si>{i}</si>" for i in items) + "</sst>"


def styles(*num_fmt_ids, custom=None):
    """Cell formats with the given number formats; `custom` maps ids to format codes."""
    fmts = "".join(f'<numFmt numFmtId="{i}" formatCode="{c}"/>' for i, c in (custom or {}).items())
    xfs = "".join(f'<xf numFmtId="{i}"/>' for i in num_fmt_ids)
    return f'<styleSheet xmlns="{MAIN}"><numFmts>{fmts}</numFmts><cellXfs>{xfs}</cellXfs></styleSheet>'


def workbook(sheets, strings=None, style_sheet=None, date1904=False, parts=None, kinds=None):
    """The bytes of an .xlsx archive.

    `sheets` lists (name, worksheet XML) or (name, worksheet XML, state); `kinds` maps a
    sheet's position to a relationship type other than "worksheet"; `parts` adds or
    replaces parts by name (None removes one).
    """
    sheet_elements, rels = [], []
    files = {}
    for i, sheet in enumerate(sheets, 1):
        name, xml, state = (*sheet, None)[:3]
        kind = (kinds or {}).get(i - 1, "worksheet")
        state_attr = f' state="{state}"' if state else ""
        sheet_elements.append(f'<sheet name="{name}" sheetId="{i}"{state_attr} r:id="rId{i}"/>')
        rels.append(f'<Relationship Id="rId{i}" Type="{REL}/{kind}" Target="worksheets/sheet{i}.xml"/>')
        files[f"xl/worksheets/sheet{i}.xml"] = xml
    if strings is not None:
        rels.append(f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
        files["xl/sharedStrings.xml"] = strings
    if style_sheet is not None:
        rels.append(f'<Relationship Id="rIdT" Type="{REL}/styles" Target="styles.xml"/>')
        files["xl/styles.xml"] = style_sheet
    pr = '<workbookPr date1904="1"/>' if date1904 else ""
    files["xl/workbook.xml"] = (
        f'<workbook xmlns="{MAIN}" xmlns:r="{REL}">{pr}<sheets>{"".join(sheet_elements)}</sheets></workbook>'
    )
    files["xl/_rels/workbook.xml.rels"] = f'<Relationships xmlns="{PKG}">{"".join(rels)}</Relationships>'
    files["_rels/.rels"] = (
        f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
        'Target="xl/workbook.xml"/></Relationships>'
    )
    files.update(parts or {})
    return zipped({name: data for name, data in files.items() if data is not None})


def zipped(files, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()
