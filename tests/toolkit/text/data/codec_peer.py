#!/usr/bin/env python3
"""Runs one of Python's codecs over a list of byte strings for the
differential codec tests.
Usage: codec_peer.py <op> <input> <output>
Both files hold records: a 4-byte little-endian length, then the bytes.
"""
import base64
import email.header
import quopri
import struct
import sys
import urllib.parse

def decode_header(b):
    return str(email.header.make_header(email.header.decode_header(b.decode("ascii")))).encode("utf-8")


B58 = b"123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b58encode(b):
    """Base58 by Python's own integers: '1' per leading zero byte."""
    v, digits = int.from_bytes(b, "big"), b""
    while v:
        v, d = divmod(v, 58)
        digits = B58[d:d + 1] + digits
    return b"1" * (len(b) - len(b.lstrip(b"\0"))) + digits


OPS = {
    "quopri_encode": quopri.encodestring,
    "quopri_decode": quopri.decodestring,
    "iso2022_jp_decode": lambda b: b.decode("iso2022_jp").encode("utf-8"),
    "iso2022_kr_decode": lambda b: b.decode("iso2022_kr").encode("utf-8"),
    "hz_decode": lambda b: b.decode("hz").encode("utf-8"),
    "utf_7_decode": lambda b: b.decode("utf_7").encode("utf-8"),
    "unquote_to_bytes": urllib.parse.unquote_to_bytes,
    "unquote_plus_to_bytes": lambda b: urllib.parse.unquote_to_bytes(b.replace(b"+", b" ")),
    "quote_from_bytes": lambda b: urllib.parse.quote_from_bytes(b, safe="").encode("ascii"),
    "quote_plus": lambda b: urllib.parse.quote_plus(b, safe="").encode("ascii"),
    "decode_header": decode_header,
    "a85encode": base64.a85encode,
    "a85decode": base64.a85decode,
    "b58encode": b58encode,
    "punycode_encode": lambda b: b.decode("utf-8").encode("punycode"),
    "punycode_decode": lambda b: b.decode("punycode").encode("utf-8"),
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
