"""Prints the fields of each DER certificate named on the command line, as
Python's `cryptography` reads them: one "file<TAB>field<TAB>value" line each."""
import base64
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtensionOID, NameOID

LABELS = {"2.5.4.3": "CN", "2.5.4.10": "O", "2.5.4.11": "OU", "2.5.4.6": "C", "2.5.4.7": "L", "2.5.4.8": "ST",
          "1.2.840.113549.1.9.1": "E", "2.5.4.5": "SERIALNUMBER", "2.5.4.4": "SN", "2.5.4.42": "G",
          "0.9.2342.19200300.100.1.25": "DC", "2.5.4.12": "Title", "2.5.4.9": "STREET"}


def quoted(v):
    if any(c in v for c in ',"\\'):
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return v


def dn(name, labels):
    parts = []
    for rdn in name.rdns:
        a = list(rdn)[0]
        oid = a.oid.dotted_string
        value = a.value if isinstance(a.value, str) else a.value.decode("latin-1")
        label = LABELS.get(oid, "OID." + oid)
        parts.append((label + "=" if labels else "") + quoted(value))
    return ", ".join(parts)


def ext(cert, oid):
    try:
        return cert.extensions.get_extension_for_oid(oid).value
    except x509.ExtensionNotFound:
        return None


def fields(path):
    with open(path, "rb") as f:
        cert = x509.load_der_x509_certificate(f.read())
    out = {}
    out["version"] = "" if cert.version == x509.Version.v1 else "3"
    n = cert.serial_number
    out["serial"] = n.to_bytes((n.bit_length() + 8) // 8, "big", signed=True).hex().upper()
    out["sigalg"] = cert.signature_algorithm_oid.dotted_string
    out["signature"] = cert.signature.hex().upper()
    out["subject"] = dn(cert.subject, False)
    out["subjectLabels"] = dn(cert.subject, True)
    out["issuer"] = dn(cert.issuer, False)
    out["issuerLabels"] = dn(cert.issuer, True)
    for key, oid in (("subjectCN", NameOID.COMMON_NAME), ("subjectO", NameOID.ORGANIZATION_NAME),
                     ("subjectC", NameOID.COUNTRY_NAME), ("subjectE", NameOID.EMAIL_ADDRESS)):
        values = cert.subject.get_attributes_for_oid(oid)
        out[key] = values[0].value if values else ""
    values = cert.issuer.get_attributes_for_oid(NameOID.COMMON_NAME)
    out["issuerCN"] = values[0].value if values else ""
    out["notBefore"] = cert.not_valid_before_utc.strftime("%Y%m%d%H%M%S")
    out["notAfter"] = cert.not_valid_after_utc.strftime("%Y%m%d%H%M%S")
    ski = ext(cert, ExtensionOID.SUBJECT_KEY_IDENTIFIER)
    out["ski"] = base64.b64encode(ski.digest).decode() if ski else ""
    aki = ext(cert, ExtensionOID.AUTHORITY_KEY_IDENTIFIER)
    out["aki"] = base64.b64encode(aki.key_identifier).decode() if aki and aki.key_identifier else ""
    san = ext(cert, ExtensionOID.SUBJECT_ALTERNATIVE_NAME)
    if san is None:
        out["san"] = ""
    else:
        names = list(san)
        if len(names) > 0 and isinstance(names[0], x509.RFC822Name):
            out["san"] = names[0].value
        elif len(names) > 1 and isinstance(names[1], x509.RFC822Name):
            out["san"] = names[1].value
        else:
            out["san"] = ",".join(g.value for g in names if isinstance(g, x509.DNSName) and g.value)
    eku = ext(cert, ExtensionOID.EXTENDED_KEY_USAGE)
    out["ekuPresent"] = "1" if eku is not None else "0"
    try:
        key = cert.public_key()
        if isinstance(key, rsa.RSAPublicKey):
            der = key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
        else:
            der = key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        out["publicKey"] = der.hex().upper()
    except Exception:
        pass
    out["sha1"] = cert.fingerprint(hashes.SHA1()).hex().upper()
    return out


for path in sys.argv[1:]:
    # A certificate the peer cannot read (PKITS has DSA keys with inherited
    # parameters) is left out.
    try:
        out = fields(path)
    except ValueError:
        continue
    for k, v in out.items():
        print(f"{path}\t{k}\t{v}")
