#!/usr/bin/env python3
"""Prints, for each DER certificate given, tab-separated lines: file, field,
value, from Python's cryptography (the peer of the certificate accessors)."""
import hashlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.x509.oid import AuthorityInformationAccessOID, ExtensionOID


def ext(cert, oid):
    try:
        return cert.extensions.get_extension_for_oid(oid).value
    except x509.ExtensionNotFound:
        return None
    except Exception:
        return None


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        der = f.read()
    try:
        cert = x509.load_der_x509_certificate(der)
    except Exception:
        continue
    out = {}
    out["serialDecimal"] = str(cert.serial_number) if cert.serial_number >= 0 else ""
    out["sha1"] = hashlib.sha1(der).hexdigest().upper()
    try:
        spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                              serialization.PublicFormat.SubjectPublicKeyInfo)
        out["spkiSha256Hex"] = hashlib.sha256(spki).hexdigest()
    except Exception:
        pass
    ski = ext(cert, ExtensionOID.SUBJECT_KEY_IDENTIFIER)
    out["ski"] = ski.digest.hex().upper() if ski else ""
    aki = ext(cert, ExtensionOID.AUTHORITY_KEY_IDENTIFIER)
    out["aki"] = aki.key_identifier.hex().upper() if aki and aki.key_identifier else ""
    ku = ext(cert, ExtensionOID.KEY_USAGE)
    if ku:
        bits = 0
        for i, name in enumerate(["digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
                                  "key_agreement", "key_cert_sign", "crl_sign"]):
            if getattr(ku, name):
                bits |= 0x80 >> i
        if ku.key_agreement and ku.encipher_only:
            bits |= 0x01
        out["keyUsage"] = "%02X" % bits
    else:
        out["keyUsage"] = "00"
    eku = ext(cert, ExtensionOID.EXTENDED_KEY_USAGE)
    out["eku"] = ",".join(sorted(o.dotted_string for o in eku)) if eku is not None else "-"
    aia = ext(cert, ExtensionOID.AUTHORITY_INFORMATION_ACCESS)
    ocsp = ""
    if aia:
        for d in aia:
            if d.access_method == AuthorityInformationAccessOID.OCSP:
                ocsp = d.access_location.value
                break
    out["ocsp"] = ocsp
    for k, v in out.items():
        print("%s\t%s\t%s" % (path, k, v))
