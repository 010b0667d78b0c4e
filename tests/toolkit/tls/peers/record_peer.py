#!/usr/bin/env python3
"""An independent TLS record protector for the record-layer tests, on
Python's cryptography, hmac and hashlib.

  record_peer.py protect|open MODE MINOR KEY IV MACKEY INFILE > lines

MODE is cbc-sha1, cbc-sha256, cbc-sha384, gcm or chacha; MINOR the TLS minor
version (0 for SSL 3.0). protect reads lines "TYPE:DATAHEX" and writes one
whole record in hex per line; open reads record lines and writes "TYPE:
DATAHEX", or exits with status 1 at the first record that does not check.
Sequence numbers count from 0; CBC under SSL 3.0 and TLS 1.0 chains the
IV from record to record."""
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

op, mode, minor, key, iv, mac_key = sys.argv[1], sys.argv[2], int(sys.argv[3]), *map(bytes.fromhex, sys.argv[4:7])
hashes = {"cbc-sha1": "sha1", "cbc-sha256": "sha256", "cbc-sha384": "sha384"}


def mac(seq, ctype, data):
    h = hashes[mode]
    if minor == 0:
        pad = 40 if h == "sha1" else 48
        inner = hashlib.new(h, mac_key + b"\x36" * pad + seq.to_bytes(8, "big") + bytes([ctype]) +
                            len(data).to_bytes(2, "big") + data).digest()
        return hashlib.new(h, mac_key + b"\x5c" * pad + inner).digest()
    return hmac.new(mac_key, seq.to_bytes(8, "big") + bytes([ctype, 3, minor]) + len(data).to_bytes(2, "big") + data,
                    h).digest()


def aead_nonce(seq):
    if mode == "gcm":
        return iv + seq.to_bytes(8, "big")
    return bytes(a ^ b for a, b in zip(iv, bytes(4) + seq.to_bytes(8, "big")))


def aad(seq, ctype, length):
    return seq.to_bytes(8, "big") + bytes([ctype, 3, minor]) + length.to_bytes(2, "big")


chain = iv
out = []
with open(sys.argv[7]) as f:
    lines = f.read().split()
for seq, line in enumerate(lines):
    if op == "protect":
        ctype, data = int(line.split(":")[0]), bytes.fromhex(line.split(":")[1])
        if mode in hashes:
            plain = data + mac(seq, ctype, data)
            pad = 16 - (len(plain) + 1) % 16
            plain += bytes([pad]) * (pad + 1)
            record_iv = os.urandom(16) if minor >= 2 else b""
            start = record_iv if minor >= 2 else chain
            enc = Cipher(algorithms.AES(key), modes.CBC(start)).encryptor()
            body = enc.update(plain) + enc.finalize()
            chain = body[-16:]
            body = record_iv + body
        else:
            aead = AESGCM(key) if mode == "gcm" else ChaCha20Poly1305(key)
            sealed = aead.encrypt(aead_nonce(seq), data, aad(seq, ctype, len(data)))
            body = (seq.to_bytes(8, "big") if mode == "gcm" else b"") + sealed
        out.append((bytes([ctype, 3, minor]) + len(body).to_bytes(2, "big") + body).hex())
    else:
        record = bytes.fromhex(line)
        ctype, body = record[0], record[5:]
        try:
            if mode in hashes:
                if minor >= 2:
                    start, body = body[:16], body[16:]
                else:
                    start = chain
                dec = Cipher(algorithms.AES(key), modes.CBC(start)).decryptor()
                plain = dec.update(body) + dec.finalize()
                chain = body[-16:]
                pad = plain[-1]
                if minor > 0 and plain[-pad - 1:] != bytes([pad]) * (pad + 1):
                    raise ValueError("padding")
                size = hashlib.new(hashes[mode]).digest_size
                plain = plain[:-pad - 1]
                data, tag = plain[:-size], plain[-size:]
                if not hmac.compare_digest(tag, mac(seq, ctype, data)):
                    raise ValueError("mac")
            else:
                aead = AESGCM(key) if mode == "gcm" else ChaCha20Poly1305(key)
                explicit = body[:8] if mode == "gcm" else b""
                sealed = body[8:] if mode == "gcm" else body
                nonce = iv + explicit if mode == "gcm" else aead_nonce(seq)
                data = aead.decrypt(nonce, sealed, aad(seq, ctype, len(sealed) - 16))
        except Exception as e:
            print(f"record {seq}: {e}", file=sys.stderr)
            sys.exit(1)
        out.append(f"{ctype}:{data.hex()}")
print("\n".join(out))
