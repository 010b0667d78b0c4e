#!/usr/bin/python3
"""The server's half of an SSH key exchange, the exchange hash and keys A
to F, written from RFC 4253 sections 7.2 and 8, RFC 4419, RFC 5656 and
RFC 8731 with hashlib and python3-cryptography.

  kex_reference.py IN OUT

IN and OUT hold one "name value" per line, values in hex unless said.
IN:  kind (dh, gex, x25519, ecdh256, ecdh384, ecdh521; text), hash (sha1,
     sha256, sha384, sha512; text), vc, vs, ic, is, ks, client (e as
     unsigned big-endian bytes, or Q_C), server_secret (y, or the X25519
     or EC private scalar), group (2 or 14, dh), p and g (gex), pbits and
     old (decimal, gex), session (empty: H itself), la .. lf (decimal key lengths).
OUT: server (f as unsigned big-endian bytes, or Q_S), k (K as unsigned
     big-endian bytes), h, a .. f.
"""
import hashlib
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ec, x25519
from cryptography.hazmat.primitives import serialization


def string(b):
    return struct.pack(">I", len(b)) + b


def mpint(n):
    if n == 0:
        return string(b"")
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    if b[0] & 0x80:
        b = b"\x00" + b
    return string(b)


def unsigned(b):
    return int.from_bytes(b, "big")


def minimal(n):
    return n.to_bytes(max(1, (n.bit_length() + 7) // 8), "big")


# The Oakley group 2 prime (RFC 2409 section 6.2) and the MODP group 14
# prime (RFC 3526 section 3), both with generator 2.
OAKLEY_2 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
MODP_14 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)
GROUPS = {"2": OAKLEY_2, "14": MODP_14}

CURVES = {"ecdh256": ec.SECP256R1(), "ecdh384": ec.SECP384R1(), "ecdh521": ec.SECP521R1()}


def main():
    fields = {}
    with open(sys.argv[1]) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition(" ")
            fields[name] = value
    hx = lambda name: bytes.fromhex(fields.get(name, ""))
    kind = fields["kind"]
    hash_fn = getattr(hashlib, fields["hash"])
    client = hx("client")
    secret = hx("server_secret")

    tail = b""
    if kind in ("dh", "gex"):
        p, g, y, e = unsigned(hx("p")), unsigned(hx("g")), unsigned(secret), unsigned(client)
        if kind == "dh":
            # The fixed groups are the published ones, whatever the client says.
            p, g = GROUPS[fields["group"]], 2
        f = pow(g, y, p)
        k = pow(e, y, p)
        server = minimal(f)
        if kind == "gex":
            pbits = int(fields["pbits"])
            if fields.get("old") == "1":
                tail += struct.pack(">I", pbits)
            else:
                tail += struct.pack(">III", 1024, pbits, 8192)
            tail += mpint(p) + mpint(g)
        tail += mpint(e) + mpint(f)
        k_bytes = minimal(k)
    elif kind == "x25519":
        priv = x25519.X25519PrivateKey.from_private_bytes(secret)
        server = priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        k_bytes = priv.exchange(x25519.X25519PublicKey.from_public_bytes(client))
        tail += string(client) + string(server)
    else:
        curve = CURVES[kind]
        priv = ec.derive_private_key(unsigned(secret), curve)
        server = priv.public_key().public_bytes(serialization.Encoding.X962,
                                                serialization.PublicFormat.UncompressedPoint)
        peer = ec.EllipticCurvePublicKey.from_encoded_point(curve, client)
        k_bytes = priv.exchange(ec.ECDH(), peer)
        tail += string(client) + string(server)
    k_mpint = mpint(unsigned(k_bytes))
    h = hash_fn(string(hx("vc")) + string(hx("vs")) + string(hx("ic")) + string(hx("is")) + string(hx("ks")) +
                tail + k_mpint).digest()
    session = hx("session") or h

    out = {"server": server, "k": k_bytes, "h": h}
    for letter in "abcdef":
        length = int(fields["l" + letter])
        key = hash_fn(k_mpint + h + letter.upper().encode() + session).digest()
        while len(key) < length:
            key += hash_fn(k_mpint + h + key).digest()
        out[letter] = key[:length]
    with open(sys.argv[2], "w") as f:
        for name, value in out.items():
            f.write(name + " " + value.hex() + "\n")


if __name__ == "__main__":
    main()
