#!/usr/bin/python3
"""A server's host-key signature over an exchange hash, written from RFC
4253 section 6.6, RFC 5656 section 3.1.2, RFC 8332 and RFC 8709 with
python3-cryptography, for a private key file made by ssh-keygen.

  hostkey_reference.py IN OUT

IN:  key (path of the OpenSSH private key), alg (the signature name:
     ssh-rsa, rsa-sha2-256, rsa-sha2-512, ssh-dss, ecdsa-sha2-nistp256,
     ssh-ed25519), h (hex), r_size (optional, ECDSA: "small" draws
     signatures until r is below 2^248, so its mpint is 31 bytes or
     shorter; "big" until r has its top bit set, so its mpint is 33 bytes)
OUT: blob (the public-key blob K_S), sig (the signature blob), both hex
"""
import base64
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature


def string(b):
    return struct.pack(">I", len(b)) + b


def mpint(n):
    if n == 0:
        return string(b"")
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    if b[0] & 0x80:
        b = b"\x00" + b
    return string(b)


RSA_HASHES = {"ssh-rsa": hashes.SHA1, "rsa-sha2-256": hashes.SHA256, "rsa-sha2-512": hashes.SHA512}


def main():
    fields = {}
    with open(sys.argv[1]) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition(" ")
            fields[name] = value
    with open(fields["key"], "rb") as f:
        key = serialization.load_ssh_private_key(f.read(), password=None)
    alg = fields["alg"]
    h = bytes.fromhex(fields["h"])
    public = key.public_key().public_bytes(serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH)
    blob = base64.b64decode(public.split()[1])

    if alg in RSA_HASHES:
        value = key.sign(h, padding.PKCS1v15(), RSA_HASHES[alg]())
    elif alg == "ssh-dss":
        r, s = decode_dss_signature(key.sign(h, hashes.SHA1()))
        value = r.to_bytes(20, "big") + s.to_bytes(20, "big")
    elif alg == "ecdsa-sha2-nistp256":
        from cryptography.hazmat.primitives.asymmetric import ec
        for _ in range(20000):
            r, s = decode_dss_signature(key.sign(h, ec.ECDSA(hashes.SHA256())))
            size = fields.get("r_size")
            if not size or (size == "small" and r < (1 << 248)) or (size == "big" and r >= (1 << 255)):
                break
        value = mpint(r) + mpint(s)
    elif alg == "ssh-ed25519":
        value = key.sign(h)
    else:
        raise SystemExit("unknown algorithm " + alg)
    with open(sys.argv[2], "w") as f:
        f.write("blob " + blob.hex() + "\n")
        f.write("sig " + (string(alg.encode()) + string(value)).hex() + "\n")


if __name__ == "__main__":
    main()
