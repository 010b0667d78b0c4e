#!/usr/bin/env python3
"""Writes the seed inputs of the resource editor's fuzz targets, one folder
named after each target: a small PE32 image with an icon group, an icon and
a named RCDATA resource (its .rsrc followed by .reloc, some bytes after the
last section), and .ico files. Run from this folder: python3 make_pe_seeds.py"""
import os
import struct

RSRC_RVA = 0x3000


def resource_section(rva):
    """root -> types 3, 10, 14; one entry each; language 1033."""
    icon = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0) + bytes(16 * 16 * 4 + 64)
    group = struct.pack("<HHHBBBBHHIH", 0, 1, 1, 16, 16, 0, 0, 1, 32, len(icon), 1)
    items = [(3, None, 1, icon), (10, "A", None, b"PK\x05\x06" + bytes(18)), (14, None, 1, group)]
    tables = []  # (offset, named, ids, entries)
    # Offsets: root, three type tables, three name tables, then data entries,
    # then the name, then the data.
    root_size = 16 + 8 * 3
    type_at = [root_size + 24 * i for i in range(3)]
    name_at = [root_size + 72 + 24 * i for i in range(3)]
    entry_at = [root_size + 144 + 16 * i for i in range(3)]
    name_string_at = root_size + 192
    data_at = name_string_at + 2 + 2 * 1
    out = bytearray()
    out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 3)
    for i, (t, _, _, _) in enumerate(items):
        out += struct.pack("<II", t, 0x80000000 | type_at[i])
    for i, (_, name, ident, _) in enumerate(items):
        if name:
            out += struct.pack("<IIHHHH", 0, 0, 0, 0, 1, 0) + struct.pack("<II", 0x80000000 | name_string_at,
                                                                          0x80000000 | name_at[i])
        else:
            out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", ident, 0x80000000 | name_at[i])
    for i in range(3):
        out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1033, entry_at[i])
    offset = data_at
    blobs = b""
    for i, (_, _, _, data) in enumerate(items):
        out += struct.pack("<IIII", rva + offset + len(blobs), len(data), 0, 0)
        blobs += data
        while (offset + len(blobs)) % 8:
            blobs += b"\0"
    out += struct.pack("<HH", 1, ord("A"))
    assert len(out) == data_at
    return bytes(out + blobs)


def pe_image():
    rsrc = resource_section(RSRC_RVA)
    raw = lambda n: (n + 0x1FF) // 0x200 * 0x200
    sections = [(b".text", 0x1000, b"\xc3" * 0x10, 0x60000020), (b".data", 0x2000, b"\0" * 0x10, 0xC0000040),
                (b".rsrc", RSRC_RVA, rsrc, 0x40000040), (b".reloc", 0x4000 + (len(rsrc) // 0x1000) * 0x1000,
                                                       struct.pack("<II", 0x1000, 8), 0x42000040)]
    headers = 0x400
    pointer = headers
    table = b""
    body = b""
    for name, va, data, flags in sections:
        table += struct.pack("<8sIIIIIIHHI", name, len(data), va, raw(len(data)), pointer, 0, 0, 0, 0, flags)
        body += data + bytes(raw(len(data)) - len(data))
        pointer += raw(len(data))
    last_va, last_data = sections[-1][1], sections[-1][2]
    directories = [(0, 0)] * 16
    directories[2] = (RSRC_RVA, len(rsrc))
    directories[5] = (last_va, len(last_data))
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 2, 30, 0x200, 0x200, 0, 0x1000, 0x1000, 0x2000,
                           0x400000, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0, last_va + 0x1000, headers, 0, 3, 0x140,
                           0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    assert len(optional) == 224
    nt = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, len(sections), 0, 0, 0, 224, 0x102) + optional
    dos = b"MZ" + bytes(58) + struct.pack("<I", 0x80)
    image = dos + bytes(0x80 - len(dos)) + nt + table
    image += bytes(headers - len(image)) + body
    return image + b"overlay bytes"


def ico(specs):
    out = struct.pack("<HHH", 0, 1, len(specs))
    offset = 6 + 16 * len(specs)
    body = b""
    for w, bits in specs:
        data = struct.pack("<IiiHHIIiiII", 40, w, 2 * w, 1, bits, 0, 0, 0, 0, 0, 0)
        data += bytes((4 << bits) if bits <= 8 else 0) + bytes(w * w * bits // 8 + w * w // 8)
        out += struct.pack("<BBBBHHII", w & 0xFF, w & 0xFF, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def write(target, name, data):
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, name), "wb") as f:
        f.write(data)


image = pe_image()
for edits in (0, 1, 3, 5, 0x15):
    write("toolkit_zip_pe_image_fuzz", "image_%02x" % edits, bytes([edits]) + image)
write("toolkit_zip_icon_file_fuzz", "three", ico([(16, 32), (32, 8), (48, 4)]))
write("toolkit_zip_icon_file_fuzz", "section", resource_section(0x1000))
