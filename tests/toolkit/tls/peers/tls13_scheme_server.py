#!/usr/bin/env python3
"""A TLS 1.3 server (x25519, TLS_AES_128_GCM_SHA256) whose CertificateVerify
uses the signature scheme it is told, signed for real.

  tls13_scheme_server.py CHAIN_PEM KEY_PEM SCHEME PORTFILE OUTFILE

SCHEME is the scheme in hex: 0804 (rsa_pss_rsae_sha256), 0809
(rsa_pss_pss_sha256, signed the same way, which an rsaEncryption key may
not claim) or 0401 (rsa_pkcs1_sha256, which TLS 1.3 forbids here). The port (127.0.0.1) goes
to PORTFILE; the plaintexts of the client's protected records (content
with its inner type byte) go to OUTFILE in hex, one a line."""
import hashlib
import hmac
import os
import socket
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

chain_pem, key_pem, scheme_hex, port_file, out_file = sys.argv[1:6]
scheme = bytes.fromhex(scheme_hex)
end_marker = b"-----END CERTIFICATE-----"
chain = [x509.load_pem_x509_certificate(block + end_marker)
         for block in open(chain_pem, "rb").read().split(end_marker) if b"BEGIN" in block]
key = serialization.load_pem_private_key(open(key_pem, "rb").read(), None)


def h(data):
    return hashlib.sha256(data).digest()


def hkdf_extract(salt, ikm):
    return hmac.new(salt, ikm, hashlib.sha256).digest()


def expand_label(secret, label, context, length):
    full = b"tls13 " + label
    info = struct.pack(">HB", length, len(full)) + full + bytes([len(context)]) + context
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(secret, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def handshake(kind, body):
    return bytes([kind]) + len(body).to_bytes(3, "big") + body


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(port_file + ".tmp", "w") as f:
    f.write("%d\n" % listener.getsockname()[1])
os.rename(port_file + ".tmp", port_file)
listener.settimeout(10)
conn, _ = listener.accept()
conn.settimeout(5)


def read_exactly(n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_record():
    header = read_exactly(5)
    return header[0], read_exactly(int.from_bytes(header[3:5], "big"))


_, client_hello = read_record()
p = 4 + 2 + 32
session_id = client_hello[p + 1:p + 1 + client_hello[p]]
p += 1 + client_hello[p]
p += 2 + int.from_bytes(client_hello[p:p + 2], "big")
p += 1 + client_hello[p]
end = p + 2 + int.from_bytes(client_hello[p:p + 2], "big")
p += 2
client_share = None
while p < end:
    kind, n = struct.unpack(">HH", client_hello[p:p + 4])
    data = client_hello[p + 4:p + 4 + n]
    if kind == 51:
        q = 2
        while q < len(data):
            group, m = struct.unpack(">HH", data[q:q + 4])
            if group == 0x1D:
                client_share = data[q + 4:q + 4 + m]
            q += 4 + m
    p += 4 + n
if client_share is None:
    raise SystemExit("no x25519 share")

own = x25519.X25519PrivateKey.generate()
shared = own.exchange(x25519.X25519PublicKey.from_public_bytes(client_share))
own_public = own.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
extensions = struct.pack(">HHH", 43, 2, 0x0304) + struct.pack(">HHHH", 51, 36, 0x1D, 32) + own_public
server_hello = handshake(2, b"\x03\x03" + os.urandom(32) + bytes([len(session_id)]) + session_id + b"\x13\x01\x00" +
                         len(extensions).to_bytes(2, "big") + extensions)
conn.sendall(b"\x16\x03\x03" + len(server_hello).to_bytes(2, "big") + server_hello)
transcript = client_hello + server_hello

early = hkdf_extract(bytes(32), bytes(32))
handshake_secret = hkdf_extract(expand_label(early, b"derived", h(b""), 32), shared)
client_secret = expand_label(handshake_secret, b"c hs traffic", h(transcript), 32)
server_secret = expand_label(handshake_secret, b"s hs traffic", h(transcript), 32)
seq = {"out": 0, "in": 0}


def protect(secret, inner, direction):
    k = expand_label(secret, b"key", b"", 16)
    iv = expand_label(secret, b"iv", b"", 12)
    nonce = bytes(a ^ b for a, b in zip(iv, seq[direction].to_bytes(12, "big")))
    seq[direction] += 1
    return k, nonce


def send_protected(message):
    inner = message + b"\x16"
    k, nonce = protect(server_secret, inner, "out")
    aad = b"\x17\x03\x03" + (len(inner) + 16).to_bytes(2, "big")
    conn.sendall(aad + AESGCM(k).encrypt(nonce, inner, aad))


certificates = b"".join(len(c.public_bytes(serialization.Encoding.DER)).to_bytes(3, "big") +
                        c.public_bytes(serialization.Encoding.DER) + b"\x00\x00" for c in chain)
encrypted_extensions = handshake(8, b"\x00\x00")
certificate = handshake(11, b"\x00" + len(certificates).to_bytes(3, "big") + certificates)
transcript += encrypted_extensions + certificate
content = b"\x20" * 64 + b"TLS 1.3, server CertificateVerify\x00" + h(transcript)
if scheme in (b"\x08\x04", b"\x08\x09"):
    signature = key.sign(content, padding.PSS(padding.MGF1(hashes.SHA256()), 32), hashes.SHA256())
else:
    signature = key.sign(content, padding.PKCS1v15(), hashes.SHA256())
certificate_verify = handshake(15, scheme + len(signature).to_bytes(2, "big") + signature)
transcript += certificate_verify
finished_key = expand_label(server_secret, b"finished", b"", 32)
finished = handshake(20, hmac.new(finished_key, h(transcript), hashlib.sha256).digest())
for message in (encrypted_extensions, certificate, certificate_verify, finished):
    send_protected(message)

lines = []
try:
    while True:
        kind, body = read_record()
        if kind != 23:
            continue
        k, nonce = protect(client_secret, b"", "in")
        aad = b"\x17\x03\x03" + len(body).to_bytes(2, "big")
        lines.append(AESGCM(k).decrypt(nonce, body, aad).hex())
except (EOFError, socket.timeout, ConnectionResetError):
    pass
with open(out_file, "w") as f:
    f.write("\n".join(lines))
