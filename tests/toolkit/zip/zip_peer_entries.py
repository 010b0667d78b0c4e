#!/usr/bin/env python3
"""Writes an archive with Python's zipfile from a list of entries:
zip_peer_entries.py LIST DST. Each line of LIST is YEAR<TAB>NAME<TAB>DATA;
the entry's time is YEAR-06-15 12:00:00, a NAME ending in '/' is a
directory, DATA longer than three bytes is deflated, shorter is stored.
Names are written exactly as given, so they may be hostile."""
import sys
import zipfile

src, dst = sys.argv[1], sys.argv[2]
with open(src, encoding="utf-8") as f, zipfile.ZipFile(dst, "w") as z:
    for line in f.read().splitlines():
        year, name, data = line.split("\t", 2)
        info = zipfile.ZipInfo(name, (int(year), 6, 15, 12, 0, 0))
        if name.endswith("/"):
            info.external_attr = (0o40755 << 16) | 0x10
        else:
            info.compress_type = zipfile.ZIP_DEFLATED if len(data) > 3 else zipfile.ZIP_STORED
        z.writestr(info, data)
