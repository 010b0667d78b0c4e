#!/usr/bin/env python3
"""Reads a zip archive with Python's zipfile: zip_peer_check.py ARCHIVE.

Prints one line per entry with the fields zipfile decodes from the central
directory, then "testzip None" and exit status 0 when every entry reads back
with its CRC, else the first bad name and status 1."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        print("name=%s flag=%d method=%d needed=%d made_by=%d system=%d external=%08x internal=%d "
              "crc=%08x size=%d compressed=%d offset=%d extra=%s" % (
                  info.filename.encode("utf-8").hex(), info.flag_bits, info.compress_type,
                  info.extract_version, info.create_version, info.create_system, info.external_attr,
                  info.internal_attr, info.CRC, info.file_size, info.compress_size, info.header_offset,
                  info.extra.hex()))
    bad = z.testzip()
    print("testzip %s" % bad)
    sys.exit(0 if bad is None else 1)
