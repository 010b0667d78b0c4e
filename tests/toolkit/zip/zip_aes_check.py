#!/usr/bin/env python3
"""Checks the WinZip AES entries of an archive from first principles:
zip_aes_check.py ARCHIVE PASSWORD.

For every entry of method 99: PBKDF2-HMAC-SHA1 (1000 iterations) of the
password and the stored salt gives the AES key, the HMAC key and the
verifier; the stored verifier must match, the stored 10-byte code must be
the HMAC-SHA1 of the ciphertext cut to 10 bytes, and the data decrypts with
AES-ECB of little-endian counters from 1. Prints one line per entry:
"NAME verifier=ok|bad mac=ok|bad sha256=HEX" with the digest of the
decrypted data, inflated when the real method is 8."""
import hashlib
import hmac
import struct
import sys
import zipfile
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def main():
    path, password = sys.argv[1], sys.argv[2].encode()
    raw = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.compress_type != 99:
                continue
            at = info.header_offset
            name_len, extra_len = struct.unpack_from("<HH", raw, at + 26)
            extra = raw[at + 30 + name_len:at + 30 + name_len + extra_len]
            pos = 0
            strength = method = None
            while pos + 4 <= len(extra):
                tag, size = struct.unpack_from("<HH", extra, pos)
                if tag == 0x9901:
                    strength = extra[pos + 8]
                    method = struct.unpack_from("<H", extra, pos + 9)[0]
                pos += 4 + size
            key_len = {1: 16, 2: 24, 3: 32}[strength]
            salt_len = key_len // 2
            data = raw[at + 30 + name_len + extra_len:][:info.compress_size]
            salt, verifier = data[:salt_len], data[salt_len:salt_len + 2]
            body, code = data[salt_len + 2:-10], data[-10:]
            derived = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key_len + 2)
            aes_key, mac_key, expected = derived[:key_len], derived[key_len:2 * key_len], derived[2 * key_len:]
            mac = hmac.new(mac_key, body, hashlib.sha1).digest()[:10]
            blocks = (len(body) + 15) // 16
            counters = b"".join(struct.pack("<QQ", i, 0) for i in range(1, blocks + 1))
            enc = Cipher(algorithms.AES(aes_key), modes.ECB()).encryptor()
            stream = enc.update(counters) + enc.finalize()
            plain = bytes(a ^ b for a, b in zip(body, stream))
            if method == 8:
                plain = zlib.decompress(plain, -15)
            print("%s verifier=%s mac=%s sha256=%s" % (
                info.filename, "ok" if verifier == expected else "bad", "ok" if hmac.compare_digest(mac, code) else "bad",
                hashlib.sha256(plain).hexdigest()))


if __name__ == "__main__":
    main()
