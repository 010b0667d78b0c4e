#!/usr/bin/env python3
"""Runs one of Python's codecs over a list of byte strings for the
differential codec tests.
Usage: codec_peer.py <op> <input> <output>
Both files hold records: a 4-byte little-endian length, then the bytes.
"""
import quopri
import struct
import sys

OPS = {
    "quopri_encode": quopri.encodestring,
    "quopri_decode": quopri.decodestring,
}


def read_records(path):
    data = open(path, "rb").read()
    out, i = [], 0
    while i < len(data):
        (n,) = struct.unpack_from("<I", data, i)
        out.append(data[i + 4:i + 4 + n])
        i += 4 + n
    return out


def main():
    op = OPS[sys.argv[1]]
    with open(sys.argv[3], "wb") as f:
        for record in read_records(sys.argv[2]):
            result = op(record)
            f.write(struct.pack("<I", len(result)) + result)


if __name__ == "__main__":
    main()
