#!/usr/bin/env python3
"""Runs one of Python's codecs over a list of byte strings for the
differential codec tests.
Usage: codec_peer.py <op> <input> <output>
Both files hold records: a 4-byte little-endian length, then the bytes.
"""
import email.header
import quopri
import struct
import sys
import urllib.parse

def decode_header(b):
    return str(email.header.make_header(email.header.decode_header(b.decode("ascii")))).encode("utf-8")


OPS = {
    "quopri_encode": quopri.encodestring,
    "quopri_decode": quopri.decodestring,
    "iso2022_jp_decode": lambda b: b.decode("iso2022_jp").encode("utf-8"),
    "iso2022_kr_decode": lambda b: b.decode("iso2022_kr").encode("utf-8"),
    "utf_7_decode": lambda b: b.decode("utf_7").encode("utf-8"),
    "unquote_to_bytes": urllib.parse.unquote_to_bytes,
    "unquote_plus_to_bytes": lambda b: urllib.parse.unquote_to_bytes(b.replace(b"+", b" ")),
    "quote_from_bytes": lambda b: urllib.parse.quote_from_bytes(b, safe="").encode("ascii"),
    "quote_plus": lambda b: urllib.parse.quote_plus(b, safe="").encode("ascii"),
    "decode_header": decode_header,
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
