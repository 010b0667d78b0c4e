"""An NTLMv2 server's check of authenticate messages, as the peer of the
NTLM tests: MD4 in pure Python (hashlib may lack it), hmac for HMAC-MD5.

Usage: ntlm_peer.py CASES OUT. Each line of CASES is a JSON object with the
base64 challenge ("type2") and answer ("type3"), the credentials ("user",
"domain", "password", "workstation") and the expected file time ("time",
null for any).
OUT gets one line per case: "ok" or what did not check.
"""
import base64
import hmac
import json
import struct
import sys


def md4(data):
    def rol(v, s):
        v &= 0xFFFFFFFF
        return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF

    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", 8 * len(data))
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    rounds = [
        (lambda x, y, z: (x & y) | (~x & z), 0, list(range(16)), [3, 7, 11, 19]),
        (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5A827999,
         [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], [3, 5, 9, 13]),
        (lambda x, y, z: x ^ y ^ z, 0x6ED9EBA1,
         [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15], [3, 9, 11, 15]),
    ]
    for i in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[i:i + 64])
        a, b, c, d = h
        for f, k, order, shifts in rounds:
            for j, idx in enumerate(order):
                a, b, c, d = d, rol(a + f(b, c, d) + x[idx] + k, shifts[j % 4]), b, c
        h = [(v + w) & 0xFFFFFFFF for v, w in zip(h, (a, b, c, d))]
    return struct.pack("<4I", *h)


def upper_simple(s):
    # One character to one, as the Windows upper-casing does.
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in s)


def field(msg, at):
    length, _, offset = struct.unpack_from("<HHI", msg, at)
    if offset + length > len(msg):
        raise ValueError("security buffer at %d runs past the message" % at)
    return msg[offset:offset + length]


def check(case):
    t2 = base64.b64decode(case["type2"])
    t3 = base64.b64decode(case["type3"])
    if t3[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", t3, 8)[0] != 3:
        return "not an authenticate message"
    server_challenge = t2[24:32]
    target_info = field(t2, 40)
    flags = struct.unpack_from("<I", t3, 60)[0]
    codec = "utf-16-le" if flags & 1 else "cp437"
    for name, at in (("domain", 28), ("user", 36), ("workstation", 44)):
        got = field(t3, at).decode(codec)
        if got != case[name]:
            return "%s %r, expected %r" % (name, got, case[name])
    if field(t3, 52):
        return "a session key was sent"
    key = hmac.new(md4(case["password"].encode("utf-16-le")),
                   (upper_simple(case["user"]) + case["domain"]).encode("utf-16-le"), "md5").digest()
    lm = field(t3, 12)
    nt = field(t3, 20)
    client_challenge = lm[16:]
    if len(lm) != 24 or lm[:16] != hmac.new(key, server_challenge + client_challenge, "md5").digest():
        return "LMv2 response does not check"
    blob = nt[16:]
    # A time of None: the client's own clock, taken from the blob.
    when = case["time"] if case["time"] is not None else struct.unpack_from("<Q", blob, 8)[0]
    expected_blob = (b"\x01\x01" + b"\0" * 6 + struct.pack("<Q", when) + client_challenge + b"\0" * 4 +
                     target_info + b"\0" * 4)
    if blob != expected_blob:
        return "blob %s, expected %s" % (blob.hex(), expected_blob.hex())
    if nt[:16] != hmac.new(key, server_challenge + blob, "md5").digest():
        return "NTProofStr does not check"
    return "ok"


def main():
    with open(sys.argv[1], encoding="utf-8") as cases, open(sys.argv[2], "w", encoding="utf-8") as out:
        for line in cases:
            try:
                result = check(json.loads(line))
            except Exception as e:  # a malformed message is a finding, not a crash
                result = "error: %s" % e
            out.write(result + "\n")


if __name__ == "__main__":
    main()
