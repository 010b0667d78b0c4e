#!/usr/bin/env python3
"""Writes the seeds of the certificate-message, CertificateStatus and
key-exchange fuzz targets from the TLS test fixtures (real certificates and
the Certificate messages s_server sent), each after the target's flag byte."""
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "..", "tests", "toolkit", "tls", "data")
seeds = os.path.join(here, "seeds")


def der(name):
    return open(os.path.join(data, "certs", name + ".der"), "rb").read()


def recorded_body(name):
    return bytes.fromhex(open(os.path.join(data, name)).read().strip())[4:]


def u16(n):
    return n.to_bytes(2, "big")


def u24(n):
    return n.to_bytes(3, "big")


def write(target, name, flag, body):
    d = os.path.join(seeds, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes([flag]) + body)


def tls12_body(names):
    entries = b"".join(u24(len(der(n))) + der(n) for n in names)
    return u24(len(entries)) + entries


def tls13_body(names, context=b"", extension=b""):
    entries = b"".join(u24(len(der(n))) + der(n) + u16(len(extension)) + extension for n in names)
    return bytes([len(context)]) + context + u24(len(entries)) + entries


t = "toolkit_tls_certificate_message_fuzz"
write(t, "s_server_tls12", 0, recorded_body("s_server_certificate_tls12.hex"))
write(t, "s_server_tls13", 1, recorded_body("s_server_certificate_tls13.hex"))
write(t, "out_of_order", 0, tls12_body(["leaf_p256", "ca", "inter"]))
write(t, "client_chain", 2, tls12_body(["leaf_client", "inter"]))
write(t, "tls13_context_extension", 3, tls13_body(["leaf_dsa", "inter"], b"ctx", b"\x00\x05\x00\x00"))
write(t, "self_signed", 0, tls12_body(["self"]))

status = os.path.join(seeds, "toolkit_tls_certificate_status_fuzz")
os.makedirs(status, exist_ok=True)
with open(os.path.join(status, "ocsp"), "wb") as f:
    f.write(b"\x01\x00\x00\x05hello")

point = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
    serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
signature = u16(8) + b"signatur"
ecdhe = b"\x03" + u16(23) + bytes([len(point)]) + point
x25519 = b"\x03" + u16(29) + b"\x20" + bytes(range(1, 33))
p14 = int("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
          "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
          "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
          "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
          "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
          "15728E5A8AACAA68FFFFFFFFFFFFFFFF", 16).to_bytes(256, "big")
dhe = u16(256) + p14 + u16(1) + b"\x02" + u16(256) + pow(2, 12345, int.from_bytes(p14, "big")).to_bytes(256, "big")
t = "toolkit_tls_key_exchange_fuzz"
# Flag: bit 0 ServerKeyExchange, bits 1-2 the suite (ECDHE-RSA, DHE-RSA,
# RSA, ECDHE-ECDSA), bits 3-4 the minor version.
write(t, "ske_ecdhe_tls12", 0x19, ecdhe + b"\x04\x01" + signature)
write(t, "ske_x25519_tls12", 0x19, x25519 + b"\x04\x03" + signature)
write(t, "ske_ecdhe_tls10", 0x0F, ecdhe + signature)
write(t, "ske_dhe_tls12", 0x1B, dhe + b"\x04\x01" + signature)
write(t, "ske_dhe_ssl3", 0x03, dhe + signature)
write(t, "cke_ecdhe", 0x18, bytes([len(point)]) + point)
write(t, "cke_rsa", 0x1C, u16(256) + bytes(range(256)))
write(t, "cke_ssl3", 0x04, bytes(range(256)))
