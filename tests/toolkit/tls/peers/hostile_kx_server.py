#!/usr/bin/env python3
"""A TLS 1.2 (or 1.0) server that answers one ClientHello with ServerHello,
Certificate, ServerKeyExchange and ServerHelloDone, one thing in them
wrong, then writes down what the client sent back.

  hostile_kx_server.py CERTDIR CHANGE PORTFILE OUTFILE

CERTDIR holds the fixtures of make_cert_fixtures.sh. CHANGE is one of
  none                 ECDHE-RSA on P-256, signed as it should be
  dhe                  DHE-RSA on group 14, signed as it should be
  tls10_dhe            the same under TLS 1.0
  hash_byte_0          the same with the hash byte 0 (no signature)
  no_ske               ECDHE-RSA without a ServerKeyExchange
  dh_p_512             DHE-RSA with a 512-bit prime
  dh_ys_1              DHE-RSA with Ys = 1
  dh_ys_p_minus_1      DHE-RSA with Ys = p - 1
  off_curve            ECDHE-RSA with a point off P-256
  tls10_ecdsa_sha1     TLS 1.0 ECDHE-ECDSA signed over SHA-1
  tls10_ecdsa_md5sha1  TLS 1.0 ECDHE-ECDSA signed over MD5 || SHA-1
The port listened on (127.0.0.1) goes to PORTFILE; the bytes received
after the ClientHello, until the client closes, go to OUTFILE in hex; the
premaster secret computed from a ClientKeyExchange among them to
OUTFILE.premaster."""
import hashlib
import os
import socket
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils

cert_dir, change, port_file, out_file = sys.argv[1:5]

# RFC 3526 group 14.
P14 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)


def der(name):
    return open(os.path.join(cert_dir, name + ".der"), "rb").read()


def key(name):
    return serialization.load_pem_private_key(open(os.path.join(cert_dir, name + ".key"), "rb").read(), None)


def u16(n):
    return n.to_bytes(2, "big")


def u24(n):
    return n.to_bytes(3, "big")


def number(v):
    b = v.to_bytes((v.bit_length() + 7) // 8 or 1, "big")
    return u16(len(b)) + b


def message(kind, body):
    return bytes([kind]) + u24(len(body)) + body


minor = 1 if change.startswith("tls10") else 3
ecdsa = change.startswith("tls10_ecdsa")
dhe = change.startswith("dh_") or change.endswith("dhe")
suite = 0xC009 if ecdsa else (0x009E if minor == 3 else 0x0033) if dhe else 0xC02F
leaf = "leaf_p256" if ecdsa else "leaf_rsa2048"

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
        piece = conn.recv(n - len(data))
        if not piece:
            raise SystemExit("the client closed before its hello was read")
        data += piece
    return data


header = read_exactly(5)
hello = read_exactly(int.from_bytes(header[3:5], "big"))
client_random = hello[6:38]
server_random = os.urandom(32)

flight = message(2, bytes([3, minor]) + server_random + b"\x00" + u16(suite) + b"\x00")
chain = b"".join(u24(len(d)) + d for d in (der(leaf), der("inter")))
flight += message(11, u24(len(chain)) + chain)

if change != "no_ske":
    if dhe:
        p = (1 << 511) | int.from_bytes(os.urandom(64), "big") | 1 if change == "dh_p_512" else P14
        x = int.from_bytes(os.urandom(32), "big")
        ys = {"dh_ys_1": 1, "dh_ys_p_minus_1": p - 1}.get(change, pow(2, x, p))
        params = number(p) + number(2) + number(ys)
    else:
        ec_key = ec.generate_private_key(ec.SECP256R1())
        point = ec_key.public_key().public_bytes(
            serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        if change == "off_curve":
            point = point[:-1] + bytes([point[-1] ^ 1])
        params = b"\x03" + u16(23) + bytes([len(point)]) + point
    data = client_random + server_random + params
    if ecdsa:
        if change == "tls10_ecdsa_sha1":
            signature = key(leaf).sign(data, ec.ECDSA(hashes.SHA1()))
        else:
            # An old signer's MD5 || SHA-1, cut to the curve's 32 bytes.
            both = hashlib.md5(data).digest() + hashlib.sha1(data).digest()
            signature = key(leaf).sign(both[:32], ec.ECDSA(utils.Prehashed(hashes.SHA256())))
        flight += message(12, params + u16(len(signature)) + signature)
    else:
        if minor == 3:
            signature = key(leaf).sign(data, padding.PKCS1v15(), hashes.SHA256())
        else:
            # TLS 1.0: MD5 || SHA-1 under PKCS#1 type 1, no DigestInfo.
            both = hashlib.md5(data).digest() + hashlib.sha1(data).digest()
            n = key(leaf).private_numbers()
            k = (n.public_numbers.n.bit_length() + 7) // 8
            block = b"\x00\x01" + b"\xff" * (k - 3 - len(both)) + b"\x00" + both
            signature = pow(int.from_bytes(block, "big"), n.d, n.public_numbers.n).to_bytes(k, "big")
        algorithm = b"\x00\x01" if change == "hash_byte_0" else b"\x04\x01"
        if minor != 3:
            algorithm = b""
        flight += message(12, params + algorithm + u16(len(signature)) + signature)
flight += message(14, b"")

conn.sendall(bytes([22, 3, minor]) + u16(len(flight)) + flight)
received = b""
try:
    while True:
        piece = conn.recv(65536)
        if not piece:
            break
        received += piece
except OSError:
    pass
# A ClientKeyExchange in the first record: the premaster it gives us.
if len(received) > 9 and received[0] == 22 and received[5] == 16:
    keys = received[9:]
    if dhe:
        yc = int.from_bytes(keys[2:2 + int.from_bytes(keys[:2], "big")], "big")
        k = pow(yc, x, p)
        premaster = k.to_bytes((k.bit_length() + 7) // 8, "big")
    else:
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), keys[1:1 + keys[0]])
        premaster = ec_key.exchange(ec.ECDH(), peer)
    with open(out_file + ".premaster", "w") as f:
        f.write(premaster.hex())
with open(out_file + ".tmp", "w") as f:
    f.write(received.hex())
os.rename(out_file + ".tmp", out_file)
