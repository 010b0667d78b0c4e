#!/usr/bin/env python3
"""Writes the seeds of toolkit_zip_simple_archive_fuzz: make_sa_seeds.py
(from this folder). Each seed is a self-extractor's archive without its
marker (the target puts it in front): plain, and AES-128 and AES-256 with
the password "pw", each with a folder, a stored and a deflated file. Needs
python3 with cryptography; the seeds are committed."""
import hashlib
import os
import struct
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "toolkit_zip_simple_archive_fuzz")


def key_for(bits):
    key = hashlib.md5(b"pw").digest()
    if bits > 128:
        key += hashlib.md5(b"pw2").digest()[: 8 if bits == 192 else 16]
    return key


def encrypt(key, data):
    p = padding.PKCS7(128).padder()
    e = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
    return e.update(p.update(data) + p.finalize()) + e.finalize()


def archive(bits):
    key = key_for(bits) if bits else None
    seal = (lambda b: encrypt(key, b)) if key else (lambda b: b)
    config = b'<?xml version="1.0" encoding="utf-8"?><SfxConfig><ShowMain>0</ShowMain></SfxConfig>'
    code = {0: 0, 128: 0, 192: 1, 256: 2}[bits]
    a = struct.pack("<IBB", 1, 1 if bits else 0, code)
    a += struct.pack("<H", 9) + b"xmlConfig" + struct.pack("<H", len(config)) + config + struct.pack("<H", 0)
    if bits:
        check = encrypt(key, b"qxjw")
        a += bytes([len(check)]) + check
    when = struct.pack("<Q", 133000000000000000)

    def entry(kind, name, attributes):
        n = seal(name)
        return struct.pack("<IBH", 0x6D27E59B, kind, len(n)) + n + when + struct.pack("<I", attributes)

    a += entry(1, b"dir", 0x10)
    stored = seal(b"stored bytes")
    a += entry(2, b"dir/a.gif", 0x21) + struct.pack("<I", len(stored) | 0x80000000) + stored + struct.pack("<I", 0)
    packed = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = seal(packed.compress(b"deflated text " * 40) + packed.flush())
    a += entry(2, b"dir/b.txt", 0x20) + struct.pack("<I", len(body)) + body + struct.pack("<I", 0)
    a += entry(2, b"empty", 0x20) + struct.pack("<I", 0)
    return a + struct.pack("<IB", 0x6D27E59B, 0)


os.makedirs(out, exist_ok=True)
for bits, name in ((0, "plain"), (128, "aes128"), (256, "aes256")):
    with open(os.path.join(out, name), "wb") as f:
        f.write(archive(bits))
