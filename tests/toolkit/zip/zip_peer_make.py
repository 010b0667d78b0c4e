#!/usr/bin/env python3
"""Writes archives with Python's zipfile: zip_peer_make.py tree SRC DST, or
zip_peer_make.py many DST COUNT.

tree: every folder and file of SRC, files stored and deflated in turn, every
third one with a Zip64 local extra field. many: COUNT one-byte entries."""
import os
import sys
import zipfile

if sys.argv[1] == "tree":
    src, dst = sys.argv[2], sys.argv[3]
    with zipfile.ZipFile(dst, "w") as z:
        i = 0
        for root, dirs, files in os.walk(src):
            dirs.sort()
            rel = os.path.relpath(root, src)
            if rel != ".":
                z.write(root, rel)
            for f in sorted(files):
                path = os.path.join(root, f)
                info = zipfile.ZipInfo.from_file(path, os.path.normpath(os.path.join(rel, f)))
                info.compress_type = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
                with open(path, "rb") as s, z.open(info, "w", force_zip64=(i % 3 == 0)) as d:
                    d.write(s.read())
                i += 1
else:
    dst, count = sys.argv[2], int(sys.argv[3])
    with zipfile.ZipFile(dst, "w") as z:
        for i in range(count):
            z.writestr("many/%05d" % i, str(i % 10))
