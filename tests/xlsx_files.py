"""Workbook archives built by hand, part by part, for the reader's tests."""

import io
import struct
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


def workbook(sheets, strings=None, style_sheet=None, date1904=False, parts=None, kinds=None, archive=None):
    """The bytes of an .xlsx archive.

    `sheets` lists (name, worksheet XML) or (name, worksheet XML, state); `kinds` maps a
    sheet's position to a relationship type other than "worksheet"; `parts` adds or
    replaces parts by name (None removes one); `archive` makes the bytes from the parts
    (`zipped` by default).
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
    return (archive or zipped)({name: data for name, data in files.items() if data is not None})


def zipped(files, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


# ---- Zip records, edited in place for hostile archives -------------------------------

LOCAL, CENTRAL, END = b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06"
# Offsets of the fields an entry has in both headers: (local, central, struct format).
ENTRY_FIELDS = {
    "flags": (6, 8, "<H"),
    "method": (8, 10, "<H"),
    "crc": (14, 16, "<I"),
    "compressed_size": (18, 20, "<I"),
    "size": (22, 24, "<I"),
}


def headers(data):
    """(kind, offset, name) of every local and central header, walking the directory."""
    end = data.rindex(END)
    count, _, directory = struct.unpack_from("<HII", data, end + 10)
    out, at = [], directory
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        name = data[at + 46 : at + 46 + name_length].decode()
        (local,) = struct.unpack_from("<I", data, at + 42)
        out += [(CENTRAL, at, name), (LOCAL, local, name)]
        at += 46 + name_length + extra_length + comment_length
    return out


def patch_entry(data, name, **fields):
    """The archive with the given header fields of entry `name` replaced in both its
    headers; a callable value maps the old value to the new."""
    data = bytearray(data)
    for kind, at, entry in headers(bytes(data)):
        if entry != name:
            continue
        for field, value in fields.items():
            local, central, fmt = ENTRY_FIELDS[field]
            offset = at + (local if kind == LOCAL else central)
            (old,) = struct.unpack_from(fmt, data, offset)
            struct.pack_into(fmt, data, offset, value(old) if callable(value) else value)
    return bytes(data)


def as_zip64(data):
    """The same archive with its directory in zip64 form: every size and offset moved
    to a zip64 field, and a zip64 end record with its locator before the end record."""
    end = data.rindex(END)
    count, size, directory = struct.unpack_from("<HII", data, end + 10)
    entries, at = [], directory
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        length = 46 + name_length + extra_length + comment_length
        entry = bytearray(data[at : at + length])
        csize, usize = struct.unpack_from("<II", entry, 20)
        (local,) = struct.unpack_from("<I", entry, 42)
        struct.pack_into("<II", entry, 20, 0xFFFFFFFF, 0xFFFFFFFF)
        struct.pack_into("<I", entry, 42, 0xFFFFFFFF)
        extra = struct.pack("<HHQQQ", 1, 24, usize, csize, local)
        struct.pack_into("<H", entry, 30, extra_length + len(extra))
        body = 46 + name_length
        entries.append(bytes(entry[:body]) + extra + bytes(entry[body:]))
        at += length
    new_directory = b"".join(entries)
    zip64_end = directory + len(new_directory)
    return (
        data[:directory]
        + new_directory
        + struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(new_directory), directory)
        + struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
        + END
        + struct.pack("<HHHHIIH", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    )


def unseekable(files):
    """An archive written as to a pipe: sizes and CRCs in data descriptors after each
    entry, zeros in the local headers."""

    class Pipe(io.RawIOBase):
        def __init__(self):
            self.out = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.out += b
            return len(b)

    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return bytes(pipe.out)
