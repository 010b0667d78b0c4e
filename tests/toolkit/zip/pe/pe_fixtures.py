#!/usr/bin/env python3
"""Executables for the resource editor's tests, and the independent checks
of what it writes.

  pe_fixtures.py make DIR         builds the fixtures into DIR with mingw-w64
  pe_fixtures.py tree EXE         pefile's resource tree, one line per leaf
  pe_fixtures.py check NEW OLD    pefile's verdict on a saved image NEW made
                                  from OLD; prints the tree as `tree` does

Resources are added as raw numbered types (3 for icons, 14 for groups) so
that groups may share icons and names may be given to both.
"""
import os
import struct
import subprocess
import sys

GCC32 = "i686-w64-mingw32-gcc"
WINDRES32 = "i686-w64-mingw32-windres"
GCC64 = "x86_64-w64-mingw32-gcc"
WINDRES64 = "x86_64-w64-mingw32-windres"


def icon_image(width, height, bits, seed):
    """A bitmap icon image: header, colour table, colour rows, mask rows."""
    colours = (1 << bits) if bits <= 8 else 0
    row = ((width * bits + 31) // 32) * 4
    mask_row = ((width + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0, (row + mask_row) * height, 0, 0, 0, 0)
    table = bytes((seed + i) & 0xFF for i in range(4 * colours))
    pixels = bytes((seed * 7 + i) & 0xFF for i in range(row * height))
    mask = bytes(mask_row * height)
    return header + table + pixels + mask


def ico_file(images):
    """images: (width, height, bits, bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for w, h, bits, data in images:
        out += struct.pack("<BBBBHHII", w & 0xFF, h & 0xFF, (1 << bits) & 0xFF if bits < 8 else 0, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
        body += data
    return out + body


def group_data(entries):
    """entries: (width, height, bits, size, icon id)."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    for w, h, bits, size, ident in entries:
        out += struct.pack("<BBBBHHIH", w & 0xFF, h & 0xFF, 0, 0, 1, bits, size, ident)
    return out


def build(directory, name, resources, gcc=GCC32, windres=WINDRES32, extra=()):
    """resources: (name or id, type, bytes); None builds without resources."""
    src = os.path.join(directory, name + ".c")
    with open(src, "w") as f:
        f.write("int main(void) { return 0; }\n")
    objects = []
    if resources is not None:
        rc = os.path.join(directory, name + ".rc")
        with open(rc, "w") as f:
            f.write("LANGUAGE 9, 1\n")
            for i, (ident, rtype, data) in enumerate(resources):
                blob = os.path.join(directory, "%s_%d.bin" % (name, i))
                with open(blob, "wb") as b:
                    b.write(data)
                f.write('%s %s "%s"\n' % (ident, rtype, blob))
        obj = os.path.join(directory, name + "_rc.o")
        subprocess.check_call([windres, rc, "-O", "coff", "-o", obj])
        objects.append(obj)
    exe = os.path.join(directory, name + ".exe")
    subprocess.check_call([gcc, "-s", "-O1", "-Wl,--dynamicbase", *extra, src, *objects, "-o", exe])
    return exe


def rsrc_root(data):
    """File offset of the resource root and the .rsrc section's RVA and raw pointer."""
    lfanew = struct.unpack_from("<I", data, 60)[0]
    count = struct.unpack_from("<H", data, lfanew + 6)[0]
    optional = struct.unpack_from("<H", data, lfanew + 20)[0]
    table = lfanew + 24 + optional
    for i in range(count):
        h = table + 40 * i
        if data[h:h + 8].rstrip(b"\0") == b".rsrc":
            va, _, raw = struct.unpack_from("<III", data, h + 12)
            return raw, va
    raise SystemExit("no .rsrc")


def patched(path, out, patch):
    data = bytearray(open(path, "rb").read())
    patch(data)
    open(out, "wb").write(data)


def make(directory):
    os.makedirs(directory, exist_ok=True)
    img16 = icon_image(16, 16, 4, 1)
    img32 = icon_image(32, 32, 8, 2)
    img48 = icon_image(48, 48, 32, 3)
    # The three-image .ico file the replacements take.
    open(os.path.join(directory, "three.ico"), "wb").write(
        ico_file([(16, 16, 32, icon_image(16, 16, 32, 4)), (32, 32, 32, icon_image(32, 32, 32, 5)),
                  (48, 48, 32, icon_image(48, 48, 32, 6))]))
    rcdata = b"plain RCDATA bytes\n" * 3
    one = build(directory, "one_group", [
        (137, 14, group_data([(16, 16, 4, len(img16), 1)])),
        (1, 3, img16),
        ("PAYLOAD", 10, rcdata),
    ])
    # Group 101 uses icons 1 and 2, group 102 icons 2 and 3.
    build(directory, "two_groups", [
        (101, 14, group_data([(16, 16, 4, len(img16), 1), (32, 32, 8, len(img32), 2)])),
        (102, 14, group_data([(32, 32, 8, len(img32), 2), (48, 48, 32, len(img48), 3)])),
        (1, 3, img16),
        (2, 3, img32),
        (3, 3, img48),
    ])
    build(directory, "named", [
        (137, 14, group_data([(16, 16, 4, len(img16), 1)])),
        ("NAMEDGROUP", 14, group_data([(32, 32, 8, len(img32), 2)])),
        (1, 3, img16),
        (2, 3, img32),
        ("NAMEDICON", 3, img48),
        ("Zeta", 10, b"z"),
        ("alpha", 10, b"a"),
    ])
    build(directory, "no_resources", None)
    data = open(one, "rb").read()
    overlay = bytes((i * 31) & 0xFF for i in range(3000))
    open(os.path.join(directory, "overlay.exe"), "wb").write(data + overlay)
    build(directory, "pe32plus", [(1, 10, rcdata)], gcc=GCC64, windres=WINDRES64)

    root, _ = rsrc_root(data)
    # Truncated inside the resource section.
    open(os.path.join(directory, "truncated.exe"), "wb").write(data[:root + 20])
    patched(one, os.path.join(directory, "lfanew_past_end.exe"),
            lambda d: struct.pack_into("<I", d, 60, len(d) + 100))
    patched(one, os.path.join(directory, "lfanew_small.exe"), lambda d: struct.pack_into("<I", d, 60, 8))

    def first_entry(d):
        return root + 16

    # The first type's subdirectory is the root itself.
    patched(one, os.path.join(directory, "cyclic.exe"),
            lambda d: struct.pack_into("<I", d, first_entry(d) + 4, 0x80000000))

    # A subdirectory offset, a name offset and a data entry offset beyond
    # the section.
    patched(one, os.path.join(directory, "dir_outside.exe"),
            lambda d: struct.pack_into("<I", d, first_entry(d) + 4, 0x80000000 | 0x7FFFFFF0))

    def name_outside(d):
        # The root's named entries come first; this image has none at the
        # root, so make the first type entry a named one.
        struct.pack_into("<I", d, first_entry(d), 0x80000000 | 0x00FFFFF0)
        struct.pack_into("<HH", d, root + 12, 1, struct.unpack_from("<H", d, root + 14)[0] - 1)

    patched(one, os.path.join(directory, "name_outside.exe"), name_outside)

    def data_outside(d):
        # Follow the first type down to its first language entry.
        t = struct.unpack_from("<I", d, root + 16 + 4)[0] & 0x7FFFFFFF
        n = struct.unpack_from("<I", d, root + t + 16 + 4)[0] & 0x7FFFFFFF
        leaf = struct.unpack_from("<I", d, root + n + 16 + 4)[0]
        struct.pack_into("<I", d, root + leaf, 0x7FFF0000)

    patched(one, os.path.join(directory, "data_outside.exe"), data_outside)


def tree(path):
    import pefile
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    lines = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return lines

    def label(entry):
        return str(entry.name) if entry.name is not None else "#%d" % entry.id

    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in getattr(t, "directory", None).entries if hasattr(t, "directory") else []:
            for lang in n.directory.entries if hasattr(n, "directory") else []:
                size = lang.data.struct.Size
                blob = pe.get_data(lang.data.struct.OffsetToData, size)
                lines.append("%s %s %s %d %08x" % (label(t), label(n), label(lang), size, zlib_crc(blob)))
    return lines


def zlib_crc(data):
    import zlib
    return zlib.crc32(data) & 0xFFFFFFFF


def check(new_path, old_path):
    import pefile
    new = pefile.PE(new_path)
    old = pefile.PE(old_path)
    problems = []
    if new.OPTIONAL_HEADER.Magic != 0x10B:
        problems.append("not PE32")
    sections = {s.Name.rstrip(b"\0").decode(): s for s in new.sections}
    dirs = new.OPTIONAL_HEADER.DATA_DIRECTORY
    rsrc = sections.get(".rsrc")
    if rsrc is None or dirs[2].VirtualAddress != rsrc.VirtualAddress or dirs[2].Size > rsrc.Misc_VirtualSize:
        problems.append("entry 2 does not describe .rsrc")
    reloc = sections.get(".reloc")
    if reloc is not None and (dirs[5].VirtualAddress != reloc.VirtualAddress or dirs[5].Size > reloc.Misc_VirtualSize):
        problems.append("entry 5 does not describe .reloc")
    if dirs[4].VirtualAddress or dirs[4].Size:
        problems.append("the certificate entry is not cleared")
    for s in old.sections:
        name = s.Name.rstrip(b"\0").decode()
        if name == ".rsrc":
            continue
        if name not in sections or sections[name].get_data() != s.get_data():
            problems.append("section %s differs" % name)
    last_new = max(s.PointerToRawData + s.SizeOfRawData for s in new.sections if s.PointerToRawData)
    last_old = max(s.PointerToRawData + s.SizeOfRawData for s in old.sections if s.PointerToRawData)
    if new.__data__[last_new:] != old.__data__[last_old:]:
        problems.append("the overlay does not follow the last section")
    if new.OPTIONAL_HEADER.SizeOfImage < max(s.VirtualAddress + s.Misc_VirtualSize for s in new.sections):
        problems.append("SizeOfImage too small")
    # The byte-frequency note is a guess about packed files, not a fault:
    # the section is padded with "X" and a test resource may repeat a byte.
    warnings = [w for w in new.get_warnings() if "checksum" not in w.lower() and "makes up" not in w]
    if warnings:
        problems.append("pefile warnings: " + "; ".join(warnings))
    for line in tree(new_path):
        print(line)
    # Where objdump -p must find the two directories.
    if rsrc is not None:
        print("ENTRY Entry 2 %08x" % rsrc.VirtualAddress)
    if reloc is not None:
        print("ENTRY Entry 5 %08x" % reloc.VirtualAddress)
    for p in problems:
        print("PROBLEM " + p)
    return 1 if problems else 0


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2])
    elif cmd == "tree":
        for line in tree(sys.argv[2]):
            print(line)
    elif cmd == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))


if __name__ == "__main__":
    main()
