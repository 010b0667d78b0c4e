#!/usr/bin/env python3
"""Reads a zip archive with Python's zipfile: zip_fields.py ARCHIVE OUTDIR.

Prints one line per entry with the fields zipfile decodes from the central
directory, extracts every entry to OUTDIR/<index>, and ends with the line
"testzip None" when every entry's CRC checks out."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    for i, info in enumerate(z.infolist()):
        print("entry %d name=%s flag=%d method=%d made_by=%d system=%d needed=%d "
              "external=%08x date=%04d-%02d-%02d time=%02d:%02d:%02d crc=%08x size=%d "
              "compressed=%d offset=%d extra=%s" % (
                  i, info.orig_filename.encode("cp437").hex(), info.flag_bits, info.compress_type,
                  info.create_version, info.create_system, info.extract_version,
                  info.external_attr, *info.date_time, info.CRC, info.file_size,
                  info.compress_size, info.header_offset, info.extra.hex()))
        with open("%s/%d" % (sys.argv[2], i), "wb") as out:
            out.write(z.read(info))
    print("testzip %s" % z.testzip())
