#!/usr/bin/env python3
"""Writes data/key_schedule_vectors.txt: the TLS 1.0 and TLS 1.2 PRF outputs
of `openssl kdf ... TLS1-PRF`, and the SSL 3.0 master secret, key block and
Finished computed here with hashlib, for fixed inputs. One value a line:
NAME HEX (a "prf" line: prf DIGEST LABELHEX SECRETHEX SEEDHEX OUTHEX).

  python3 make_key_schedule_vectors.py > ../data/key_schedule_vectors.txt
"""
import hashlib
import subprocess


def tls_prf(digest, secret, label, seed, n):
    out = subprocess.run(["openssl", "kdf", "-keylen", str(n), "-kdfopt", "digest:" + digest,
                          "-kdfopt", "hexsecret:" + secret.hex(), "-kdfopt", "hexseed:" + (label + seed).hex(),
                          "TLS1-PRF"], capture_output=True, text=True, check=True).stdout.strip()
    return bytes.fromhex(out.replace(":", ""))


def ssl3_blocks(secret, first, second, count):
    out = b""
    for i in range(count):
        letters = bytes([ord("A") + i]) * (i + 1)
        out += hashlib.md5(secret + hashlib.sha1(letters + secret + first + second).digest()).digest()
    return out


def ssl3_finished(transcript, sender, master):
    inner_md5 = hashlib.md5(transcript + sender + master + b"\x36" * 48).digest()
    inner_sha = hashlib.sha1(transcript + sender + master + b"\x36" * 40).digest()
    return (hashlib.md5(master + b"\x5c" * 48 + inner_md5).digest() +
            hashlib.sha1(master + b"\x5c" * 40 + inner_sha).digest())


lines = []
prf_cases = [
    ("SHA256", b"master secret", bytes(range(48)), bytes(range(100, 164)), 48),
    ("SHA256", b"key expansion", bytes((i * 7) & 255 for i in range(48)), bytes(range(200, 256)) + bytes(range(8)),
     200),
    ("SHA384", b"extended master secret", bytes((i * 13 + 5) & 255 for i in range(48)), bytes(range(48)), 48),
    ("SHA384", b"server finished", bytes((i * 3) & 255 for i in range(48)), bytes(range(48, 96)), 12),
    ("MD5-SHA1", b"master secret", bytes(range(48)), bytes(range(100, 164)), 48),
    # An odd secret: the halves share the middle byte.
    ("MD5-SHA1", b"key expansion", bytes((i * 11) & 255 for i in range(47)), bytes(range(64)), 150),
    ("MD5-SHA1", b"client finished", bytes((i * 5) & 255 for i in range(48)), bytes(range(36)), 12),
]
for digest, label, secret, seed, n in prf_cases:
    lines.append("prf %s %s %s %s %s" % (digest, label.hex(), secret.hex(), seed.hex(),
                                         tls_prf(digest, secret, label, seed, n).hex()))

premaster = bytes([3, 3]) + bytes((i * 17 + 1) & 255 for i in range(46))
cr = bytes((i * 29 + 3) & 255 for i in range(32))
sr = bytes((i * 31 + 9) & 255 for i in range(32))
# A transcript whose last message is the peer's Finished, from mark on.
transcript = bytes((i * 37 + 11) & 255 for i in range(300))
mark = 260
lines += ["premaster " + premaster.hex(), "client_random " + cr.hex(), "server_random " + sr.hex(),
          "transcript " + transcript.hex(), "finished_mark %d" % mark]

ssl3_master = ssl3_blocks(premaster, cr, sr, 3)
lines.append("ssl3_master " + ssl3_master.hex())
lines.append("ssl3_key_block " + ssl3_blocks(ssl3_master, sr, cr, 16).hex())
lines.append("ssl3_client_finished " + ssl3_finished(transcript, b"CLNT", ssl3_master).hex())
lines.append("ssl3_server_finished_at_mark " + ssl3_finished(transcript[:mark], b"SRVR", ssl3_master).hex())

tls10_master = tls_prf("MD5-SHA1", premaster, b"master secret", cr + sr, 48)
lines.append("tls10_master " + tls10_master.hex())
lines.append("tls10_key_block " + tls_prf("MD5-SHA1", tls10_master, b"key expansion", sr + cr, 256).hex())
lines.append("tls10_client_finished " + tls_prf("MD5-SHA1", tls10_master, b"client finished",
                                                hashlib.md5(transcript).digest() +
                                                hashlib.sha1(transcript).digest(), 12).hex())
lines.append("tls10_ems_master " + tls_prf("MD5-SHA1", premaster, b"extended master secret",
                                           hashlib.md5(transcript).digest() + hashlib.sha1(transcript).digest(),
                                           48).hex())

tls12_master = tls_prf("SHA256", premaster, b"master secret", cr + sr, 48)
lines.append("tls12_master " + tls12_master.hex())
lines.append("tls12_key_block " + tls_prf("SHA256", tls12_master, b"key expansion", sr + cr, 256).hex())
lines.append("tls12_client_finished " + tls_prf("SHA256", tls12_master, b"client finished",
                                                hashlib.sha256(transcript).digest(), 12).hex())
lines.append("tls12_server_finished_at_mark " + tls_prf("SHA256", tls12_master, b"server finished",
                                                        hashlib.sha256(transcript[:mark]).digest(), 12).hex())
lines.append("tls12_ems_master_sha384 " + tls_prf("SHA384", premaster, b"extended master secret",
                                                  hashlib.sha384(transcript).digest(), 48).hex())
print("\n".join(lines))
