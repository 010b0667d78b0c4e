#!/usr/bin/env python3
"""Writes the seed inputs of the compression fuzz targets, one folder named
after each target: small valid streams, so that a short run starts past
the magic numbers and checksums. Run from this folder:
python3 make_seeds.py"""
import bz2
import gzip
import lzma
import os
import struct
import zlib

TEXT = b"the backup archive of files and folders is kept in zip form, every night. " * 3
ZEROS = bytes(300)


def write(short, name, data):
    target = "toolkit_compress_%s_fuzz" % short
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, name), "wb") as f:
        f.write(data)


def raw_deflate(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


# inflate: the first byte picks raw (0), zlib (1) or Deflate64 (2) and the
# piece size.
for i, (level, strategy) in enumerate([(0, 0), (1, 0), (9, 0), (6, zlib.Z_FIXED), (6, zlib.Z_HUFFMAN_ONLY)]):
    write("inflate", "raw%d" % i, bytes([4 * (i + 1)]) + raw_deflate(TEXT + ZEROS, level, strategy))
write("inflate", "zlib", bytes([1 + 4 * 3]) + zlib.compress(TEXT, 6))

# gzip: one member with every header field, and two plain members.
body = raw_deflate(TEXT, 6)
head = b"\x1f\x8b\x08" + bytes([2 | 4 | 8 | 16]) + b"\0\0\0\0\0\x0b"
head += struct.pack("<H", 4) + b"XY\0\0" + b"a.txt\0" + b"note\0"
head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
write("gzip", "fields", head + body + struct.pack("<II", zlib.crc32(TEXT), len(TEXT)))
write("gzip", "two", gzip.compress(TEXT, mtime=0) + gzip.compress(ZEROS, mtime=0))

# bzip2: a stream, and the compressed-memory container.
stream = bz2.compress(TEXT, 3)
write("bzip2", "stream", stream)
write("bzip2", "container", struct.pack("<II", 0xB394A7E1, len(TEXT)) + stream)

# lzma: the first byte's bit 0 asks for the 8-byte size, bit 1 makes the
# given size unknown; the next two bytes are the given size.
alone = lzma.compress(TEXT, format=lzma.FORMAT_ALONE, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
write("lzma", "alone", bytes([3, 0, 0]) + alone)
raw = lzma.compress(TEXT, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
write("lzma", "zipform", bytes([0]) + struct.pack("<H", len(TEXT)) + alone[:5] + raw)
