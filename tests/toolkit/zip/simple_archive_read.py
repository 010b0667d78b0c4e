#!/usr/bin/env python3
"""An independent reader of a self-extractor's appended archive.

  simple_archive_read.py FILE [PASSWORD]

Finds the archive marker, then prints one line per item, "kind key=value
...": the header (encrypted, key code, check block, password test), each
argument (name, value length), each entry (type, name length, attributes,
FILETIME, size, SHA-256 of the data, chunk words; the name last) and the
end. The key
is MD5(P), and for 192/256 bits MD5(P + "2") cut to 8/16 bytes; every item
is AES-CBC under a zero IV with PKCS#7 padding.
"""
import hashlib
import struct
import sys
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MARKER = struct.pack("<II", 0x5A738E1C, 0xC4B917E6)
ENTRY = 0x6D27E59B


def key_for(password, bits):
    key = hashlib.md5(password).digest()
    if bits == 192:
        key += hashlib.md5(password + b"2").digest()[:8]
    elif bits == 256:
        key += hashlib.md5(password + b"2").digest()
    return key


def decrypt(key, data):
    d = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    padded = d.update(data) + d.finalize()
    u = padding.PKCS7(128).unpadder()
    return u.update(padded) + u.finalize()


class Reader:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError("short archive")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]


def show(kind, fields):
    print(kind + "".join(" %s=%s" % (k, v) for k, v in fields.items()))


def main():
    data = open(sys.argv[1], "rb").read()
    password = sys.argv[2].encode("utf-8") if len(sys.argv) > 2 else None
    at = data.find(MARKER)
    if at < 0:
        show("error", {"what": "marker"})
        return 1
    r = Reader(data, at + 8)
    fmt = r.u32()
    encrypted = r.u8()
    code = r.u8()
    bits = {0: 128, 1: 192}.get(code, 256)
    args = {}
    while True:
        n = r.u16()
        if n == 0:
            break
        name = r.take(n).decode("utf-8")
        args[name] = r.take(r.u16()).decode("utf-8")
    header = {"offset": at, "format": fmt, "encrypted": encrypted, "code": code, "args": args}
    key = None
    if encrypted:
        k = r.u8()
        block = r.take(k)
        header["checkLength"] = k
        if password is not None:
            key = key_for(password, bits)
            try:
                header["passwordOk"] = int(decrypt(key, block) == b"qxjw")
            except ValueError:
                header["passwordOk"] = 0
    show("header", {k: v for k, v in header.items() if k != "args"})
    for name, value in args.items():
        show("arg", {"length": len(value), "name": name})
    if encrypted and not header.get("passwordOk"):
        return 0
    while True:
        if r.u32() != ENTRY:
            show("error", {"what": "entry"})
            return 1
        kind = r.u8()
        if kind == 0:
            show("end", {"at": r.pos})
            return 0
        raw = r.take(r.u16())
        entry = {"type": kind, "nameLength": len(raw)}
        entry["name"] = (decrypt(key, raw) if encrypted else raw).decode("utf-8")
        entry["filetime"] = struct.unpack("<Q", r.take(8))[0]
        entry["attributes"] = r.u32()
        if kind == 2:
            words = []
            digest = hashlib.sha256()
            size = 0
            while True:
                word = r.u32()
                words.append(word)
                if word == 0:
                    break
                chunk = r.take(word & 0x7FFFFFFF)
                if encrypted:
                    chunk = decrypt(key, chunk)
                if not word & 0x80000000:
                    chunk = zlib.decompress(chunk, -15)
                digest.update(chunk)
                size += len(chunk)
            entry["words"] = words
            entry["size"] = size
            entry["sha256"] = digest.hexdigest()
        if "words" in entry:
            entry["words"] = ",".join(str(w) for w in entry["words"])
        name = entry.pop("name")
        entry["name"] = name
        show("entry", entry)


if __name__ == "__main__":
    sys.exit(main())
