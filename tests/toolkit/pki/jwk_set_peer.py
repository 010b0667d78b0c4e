#!/usr/bin/python3
"""JWK sets made and checked with jwcrypto.

make OUT: a set with an RSA, a P-256 and an Ed25519 private key, each with a
self-signed certificate in "x5c", and an "oct" key whose kid holds quotes.
check EXPECTED ACTUAL: every key of EXPECTED is in ACTUAL under its kid
lower-cased, with equal key parameters, chain and algorithm.
"""
import datetime
import json
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
from cryptography.x509.oid import NameOID
from jwcrypto import jwk


def self_signed(key, name):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime(2024, 1, 1)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, None if isinstance(key, ed25519.Ed25519PrivateKey) else hashes.SHA256()))
    import base64
    return base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode()


def private_jwk(key, kid, cn):
    obj = json.loads(jwk.JWK.from_pyca(key).export_private())
    obj["kid"] = kid
    obj["x5c"] = [self_signed(key, cn)]
    return obj


def make(out):
    keys = [
        private_jwk(rsa.generate_private_key(65537, 2048), "RSA-Key", "Peer RSA"),
        private_jwk(ec.generate_private_key(ec.SECP256R1()), "p256 Key", "Peer EC"),
        private_jwk(ed25519.Ed25519PrivateKey.generate(), "Edwards", "Peer Ed25519"),
        json.loads(jwk.JWK.generate(kty="oct", size=128).export()),
    ]
    keys[3]["alg"] = "AES"
    keys[3]["kid"] = 'Session "Key"'
    with open(out, "w") as f:
        json.dump({"keys": keys}, f)


def check(expected_path, actual_path):
    with open(expected_path) as f:
        expected = json.load(f)["keys"]
    with open(actual_path) as f:
        text = f.read()
    # jwcrypto must accept the set as it is written.
    actual_set = jwk.JWKSet.from_json(text)
    actual = {k["kid"]: k for k in json.loads(text)["keys"]}
    if len(actual) != len(expected) or len(actual_set["keys"]) != len(expected):
        sys.exit("key count %d, want %d" % (len(actual), len(expected)))
    for want in expected:
        kid = want["kid"].lower()
        got = actual.get(kid)
        if got is None:
            sys.exit("no key with kid %r" % kid)
        for name in ("kty", "n", "e", "d", "p", "q", "dp", "dq", "qi", "crv", "x", "y", "k", "alg", "x5c"):
            if want.get(name) != got.get(name):
                sys.exit("kid %r: %s differs: %r != %r" % (kid, name, got.get(name), want.get(name)))
        # The key itself opens in jwcrypto.
        if jwk.JWK(**got).thumbprint() != jwk.JWK(**want).thumbprint():
            sys.exit("kid %r: thumbprint differs" % kid)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
