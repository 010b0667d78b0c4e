#!/usr/bin/env python3
"""Decodes raw deflate streams with Python's zlib: raw_inflate.py IN OUT.

Exits 1 with a message when the stream is not one complete raw deflate
stream, or when bytes follow its end."""
import sys
import zlib

with open(sys.argv[1], "rb") as f:
    stream = f.read()
d = zlib.decompressobj(-15)
try:
    data = d.decompress(stream) + d.flush()
except zlib.error as e:
    sys.exit("zlib: %s" % e)
if not d.eof:
    sys.exit("stream ends before its last block")
if d.unused_data:
    sys.exit("%d bytes after the last block" % len(d.unused_data))
with open(sys.argv[2], "wb") as f:
    f.write(data)
