#!/usr/bin/env python3
"""Writes seeds/toolkit_tls_record_fuzz/: records protected with the keys the
fuzz target installs (key bytes 0x11, IV bytes 0x22), sequence numbers from
0, after the mode byte of record_fuzz.cpp's table."""
import os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

out = os.path.join(os.path.dirname(__file__), "seeds", "toolkit_tls_record_fuzz")


def tls13(aead, iv, seq, inner_type, data, padding=0):
    nonce = bytearray(iv)
    for i in range(8):
        nonce[4 + i] ^= (seq >> (8 * (7 - i))) & 0xFF
    plain = data + bytes([inner_type]) + bytes(padding)
    header = bytes([23, 3, 3]) + (len(plain) + 16).to_bytes(2, "big")
    return header + aead.encrypt(bytes(nonce), plain, header)


def tls12_gcm(aead, salt, seq, content_type, data):
    explicit = seq.to_bytes(8, "big")
    aad = explicit + bytes([content_type, 3, 3]) + len(data).to_bytes(2, "big")
    body = explicit + aead.encrypt(salt + explicit, data, aad)
    return bytes([content_type, 3, 3]) + len(body).to_bytes(2, "big") + body


def write(name, mode, records):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode]) + b"".join(records))


os.makedirs(out, exist_ok=True)
iv12 = b"\x22" * 12
gcm128 = AESGCM(b"\x11" * 16)
write("tls13_aes128gcm", 11, [tls13(gcm128, iv12, 0, 22, b"\x08\x00\x00\x02\x00\x00"),
                              tls13(gcm128, iv12, 1, 23, b"hello", padding=7),
                              tls13(gcm128, iv12, 2, 21, b"\x01\x00")])
chacha = ChaCha20Poly1305(b"\x11" * 32)
write("tls13_chacha20", 13, [tls13(chacha, iv12, 0, 23, b"data"), tls13(chacha, iv12, 1, 21, b"\x02\x32")])
write("tls12_aes128gcm", 9, [tls12_gcm(gcm128, b"\x22" * 4, 0, 23, b"hello"),
                             tls12_gcm(gcm128, b"\x22" * 4, 1, 21, b"\x01\x00")])
