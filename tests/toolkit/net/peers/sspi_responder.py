"""A server side of NTLM and of Negotiate (NTLM inside SPNEGO) for the SSPI
tests, over a line protocol on 127.0.0.1:

  client: "<NTLM|Negotiate> <base64 first token>"
  server: "401 <base64 challenge>"   or "400 <what was wrong>"
  client: "<base64 authenticate token>"
  server: "200"                      or "403 <what did not check>"

Usage: sspi_responder.py PORTFILE CONFIG RECORD. CONFIG holds a JSON object
with the expected "user", "domain" and "password" (read for every
connection); RECORD gets the last answer of each connection, one a line. The challenge is random with target
information; the answer must be NTLMv2 (checked by ntlm_peer.check) with a
time within an hour of now. SPNEGO is unwrapped with the small DER reader
below.
"""
import base64
import json
import os
import socketserver
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "auth", "data"))
import ntlm_peer  # noqa: E402

SPNEGO_OID = bytes.fromhex("2b0601050502")
NTLM_OID = bytes.fromhex("2b0601040182370202 0a".replace(" ", ""))


def tlv(buf, at=0):
    """The tag, contents and end of the DER element at `at`."""
    if at + 2 > len(buf):
        raise ValueError("element cut short")
    tag, n = buf[at], buf[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        if count == 0 or count > 4 or at + count > len(buf):
            raise ValueError("bad length")
        n = int.from_bytes(buf[at:at + count], "big")
        at += count
    if at + n > len(buf):
        raise ValueError("contents run past the token")
    return tag, buf[at:at + n], at + n


def elements(buf):
    at, out = 0, []
    while at < len(buf):
        tag, contents, at = tlv(buf, at)
        out.append((tag, contents))
    return out


def der(tag, contents):
    n = len(contents)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        length = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([tag, 0x80 | len(length)]) + length
    return head + contents


def unwrap_init(token):
    tag, body, end = tlv(token)
    if tag != 0x60 or end != len(token):
        raise ValueError("no GSS-API framing")
    (t1, oid), (t2, init) = elements(body)
    if t1 != 0x06 or oid != SPNEGO_OID or t2 != 0xA0:
        raise ValueError("not SPNEGO")
    [(t, seq)] = elements(init)
    if t != 0x30:
        raise ValueError("NegTokenInit is no sequence")
    fields = dict(elements(seq))
    [(t, mechs)] = elements(fields[0xA0])
    if t != 0x30 or (0x06, NTLM_OID) not in elements(mechs):
        raise ValueError("NTLMSSP not offered")
    [(t, mech_token)] = elements(fields[0xA2])
    if t != 0x04:
        raise ValueError("mechToken is no octet string")
    return mech_token


def unwrap_response(token):
    tag, body, end = tlv(token)
    if tag != 0xA1 or end != len(token):
        raise ValueError("not a NegTokenResp")
    [(t, seq)] = elements(body)
    if t != 0x30:
        raise ValueError("NegTokenResp is no sequence")
    fields = dict(elements(seq))
    [(t, response)] = elements(fields[0xA2])
    if t != 0x04:
        raise ValueError("responseToken is no octet string")
    return response


def wrap_challenge(type2):
    return der(0xA1, der(0x30, der(0xA0, der(0x0A, b"\x01")) + der(0xA1, der(0x06, NTLM_OID)) +
                         der(0xA2, der(0x04, type2))))


def av(kind, text):
    data = text.encode("utf-16-le")
    return struct.pack("<HH", kind, len(data)) + data


def challenge_for(type1):
    if type1[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", type1, 8)[0] != 1:
        raise ValueError("not a negotiate message")
    asked = struct.unpack_from("<I", type1, 12)[0]
    unicode = bool(asked & 1)
    flags = (1 if unicode else 2) | 0x4 | 0x200 | 0x8000 | 0x10000 | 0x800000 | (asked & 0x80000)
    target = "TESTDOM".encode("utf-16-le" if unicode else "ascii")
    info = av(2, "TESTDOM") + av(1, "SERVER") + av(4, "testdom.example") + struct.pack("<HH", 0, 0)
    head = 48
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), head) +
            struct.pack("<I", flags) + os.urandom(8) + b"\0" * 8 +
            struct.pack("<HHI", len(info), len(info), head + len(target)) + target + info)


def check_answer(type2, type3, creds):
    t3 = type3
    nt = ntlm_peer.field(t3, 20)
    if len(nt) < 32:
        return "no NTLMv2 response"
    stamp = struct.unpack_from("<Q", nt, 24)[0]
    now = int((time.time() + 11644473600) * 10000000)
    if abs(stamp - now) > 3600 * 10000000:
        return "time %d too far from now" % stamp
    flags = struct.unpack_from("<I", t3, 60)[0]
    workstation = ntlm_peer.field(t3, 44).decode("utf-16-le" if flags & 1 else "cp437")
    case = dict(creds, type2=base64.b64encode(type2).decode(), type3=base64.b64encode(type3).decode(),
                time=stamp, workstation=workstation)
    return ntlm_peer.check(case)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            scheme, first = self.rfile.readline().decode().split()
            token = base64.b64decode(first)
            negotiate = scheme == "Negotiate"
            type2 = challenge_for(unwrap_init(token) if negotiate else token)
            out = wrap_challenge(type2) if negotiate else type2
            self.wfile.write(b"401 " + base64.b64encode(out) + b"\n")
            answer = base64.b64decode(self.rfile.readline().strip())
            type3 = unwrap_response(answer) if negotiate else answer
            with open(sys.argv[2], encoding="utf-8") as f:
                creds = json.load(f)
            verdict = check_answer(type2, type3, creds)
            answer = "200" if verdict == "ok" else "403 " + verdict
        except Exception as e:  # a malformed token is a finding, not a crash
            answer = "400 %s" % e
        self.wfile.write((answer + "\n").encode())
        with open(sys.argv[3], "a") as record:
            record.write(answer + "\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    request_queue_size = 64


with Server(("127.0.0.1", 0), Handler) as server:
    port_file = sys.argv[1]
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()
