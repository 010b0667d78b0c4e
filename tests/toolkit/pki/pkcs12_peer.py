#!/usr/bin/env python3
"""Peer side of the PFX tests, with Python's cryptography.

make CERT KEY CA OUT           write a PFX (BestAvailableEncryption, "pw")
check PFX PASSWORD KEY NCERTS  load a PFX, compare its key, count certificates
mixed CERT KEY1 CERT2 KEY2 OUT a PFX without MAC whose one SafeContents holds a
                               key bag under "other" and then one under "pw"
mac PFX FIELD OUT              the PFX with its MAC iteration count set to
                               2^31 - 1 (FIELD count) or its MAC digest OID
                               replaced by an unknown one (FIELD oid)
"""
import subprocess
import sys
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12


def tlv(data, pos=0):
    """(tag, header length, content length) of the element at pos."""
    tag = data[pos]
    first = data[pos + 1]
    if first < 0x80:
        return tag, 2, first
    n = first & 0x7F
    return tag, 2 + n, int.from_bytes(data[pos + 2:pos + 2 + n], "big")


def children(data):
    tag, hl, cl = tlv(data)
    out, pos = [], hl
    while pos < hl + cl:
        _, h, c = tlv(data, pos)
        out.append(data[pos:pos + h + c])
        pos += h + c
    return out


def element(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + content


def content_of(data):
    _, hl, cl = tlv(data)
    return data[hl:hl + cl]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def load_pem(path):
    with open(path, "rb") as f:
        return f.read()


def shrouded_bags(cert, key, password, tmp):
    """The SafeBags of the data ContentInfo that holds openssl's key bag."""
    out = tmp + "/one.p12"
    openssl("pkcs12", "-export", "-in", cert, "-inkey", key, "-nomac", "-certpbe", "NONE",
            "-passout", "pass:" + password, "-out", out)
    pfx = load_pem(out)
    safe = content_of(children(children(pfx)[1])[1])
    safe = content_of(safe)  # the OCTET STRING inside [0]
    for info in children(safe):
        contents = content_of(content_of(children(info)[1]))
        for bag in children(contents):
            if b"\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x0a\x01\x02" in children(bag)[0]:
                return bag, contents
    raise SystemExit("no key bag")


def mixed(cert, key1, cert2, key2, out):
    with tempfile.TemporaryDirectory() as tmp:
        good, _ = shrouded_bags(cert, key1, "pw", tmp)
        bad, _ = shrouded_bags(cert2, key2, "other", tmp)
        with open(cert, "rb") as f:
            der = x509.load_pem_x509_certificate(f.read()).public_bytes(serialization.Encoding.DER)
    oid = lambda b: element(0x06, b)
    cert_bag = element(0x30, oid(bytes.fromhex("2a864886f70d010c0a0103")) + element(
        0xA0, element(0x30, oid(bytes.fromhex("2a864886f70d01091601")) + element(0xA0, element(0x04, der)))))
    data_oid = oid(bytes.fromhex("2a864886f70d010701"))

    def data_info(safe_contents):
        return element(0x30, data_oid + element(0xA0, element(0x04, safe_contents)))

    auth_safe = element(0x30, data_info(element(0x30, cert_bag)) + data_info(element(0x30, bad + good)))
    pfx = element(0x30, element(0x02, b"\x03") + data_info(auth_safe))
    with open(out, "wb") as f:
        f.write(pfx)


def mac(path, field, out):
    pfx = load_pem(path)
    version, auth, mac_data = children(pfx)
    digest_info, salt, count = children(mac_data)[:3]
    if field == "count":
        count = element(0x02, b"\x7f\xff\xff\xff")
    else:
        alg, digest = children(digest_info)
        digest_info = element(0x30, element(0x30, element(0x06, bytes.fromhex("2a0304"))) + digest)
    with open(out, "wb") as f:
        f.write(element(0x30, version + auth + element(0x30, digest_info + salt + count)))


def main():
    mode = sys.argv[1]
    if mode == "make":
        cert, key, ca, out = sys.argv[2:6]
        data = pkcs12.serialize_key_and_certificates(
            b"friendly",
            serialization.load_pem_private_key(load_pem(key), None),
            x509.load_pem_x509_certificate(load_pem(cert)),
            [x509.load_pem_x509_certificate(load_pem(ca))],
            serialization.BestAvailableEncryption(b"pw"))
        with open(out, "wb") as f:
            f.write(data)
    elif mode == "check":
        path, password, key, ncerts = sys.argv[2:6]
        k, c, extra = pkcs12.load_key_and_certificates(load_pem(path), password.encode())
        want = serialization.load_pem_private_key(load_pem(key), None)
        fmt = (serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
        if k is None or k.private_bytes(*fmt) != want.private_bytes(*fmt):
            raise SystemExit("key differs")
        if c is None or 1 + len(extra) != int(ncerts):
            raise SystemExit("certificates differ")
        print("ok")
    elif mode == "mixed":
        mixed(*sys.argv[2:7])
    elif mode == "mac":
        mac(*sys.argv[2:5])


if __name__ == "__main__":
    main()
