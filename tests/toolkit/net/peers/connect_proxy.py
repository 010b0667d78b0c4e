# A CONNECT proxy that replays canned answers, for the proxy client's tests.
# Listens on 127.0.0.1 on a port of the system's choosing (written to
# argv[1]). The configuration argv[2] holds key=value lines: "case" (a new
# value starts the answers again), "user", "password", "domain",
# "workstation" for the NTLM check, and one "answer=" line per request in
# the order the requests arrive (over every connection), with Python escapes.
# An answer may start with flags: "drip:" sends one byte a second, "close:"
# closes the connection after it. Two answers are made here:
#   NTLM-CHALLENGE[:extra header lines] a 407 with our own NTLM challenge;
#   NTLM-CHECK  checks the authenticate message with our own NTLMv2 and
#               answers 200, or 407 when it does not check.
# argv[3] gets one line per request: "<connection> <hex of the request>",
# and "<connection> check <result>" for every NTLM check.
import base64
import codecs
import os
import socketserver
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "auth", "data"))
import ntlm_peer  # noqa: E402

port_file, config_file, record_file = sys.argv[1:4]
lock = threading.Lock()
state = {"case": None, "next": 0, "connections": 0}
SERVER_CHALLENGE = bytes.fromhex("0123456789abcdef")


def config():
    c = {"answers": []}
    with open(config_file, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" not in line:
                continue
            k, v = line.split("=", 1)
            if k == "answer":
                c["answers"].append(codecs.decode(v, "unicode_escape").encode("latin-1"))
            else:
                c[k] = v
    return c


def record(text):
    with lock, open(record_file, "a") as f:
        f.write(text + "\n")


def av_pair(kind, text):
    data = text.encode("utf-16-le")
    return struct.pack("<HH", kind, len(data)) + data


def challenge_message():
    target = "DOMAIN".encode("utf-16-le")
    info = av_pair(2, "DOMAIN") + av_pair(1, "SERVER") + struct.pack("<HH", 0, 0)
    flags = 0x00898205  # unicode, target, NTLM, always sign, domain, extended, target info
    head = b"NTLMSSP\0" + struct.pack("<I", 2)
    at = 48
    msg = head + struct.pack("<HHI", len(target), len(target), at) + struct.pack("<I", flags)
    msg += SERVER_CHALLENGE + b"\0" * 8 + struct.pack("<HHI", len(info), len(info), at + len(target))
    return msg + target + info


def ntlm_line(request, name):
    for line in request.split(b"\r\n"):
        if line.startswith(name):
            return line[len(name):].strip().decode("ascii")
    return ""


def checked(case):
    try:
        return ntlm_peer.check(case)
    except Exception as e:  # a malformed message is a finding
        return "error: %s" % e


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        with lock:
            state["connections"] += 1
            conn = state["connections"]
        pending = b""
        type2 = None
        try:
            while True:
                while b"\r\n\r\n" not in pending:
                    chunk = sock.recv(4096)
                    if not chunk:
                        return
                    pending += chunk
                end = pending.index(b"\r\n\r\n") + 4
                request, pending = pending[:end], pending[end:]
                record("%d %s" % (conn, request.hex()))
                c = config()
                with lock:
                    if state["case"] != c.get("case"):
                        state["case"], state["next"] = c.get("case"), 0
                    n = state["next"]
                    state["next"] += 1
                if n >= len(c["answers"]):
                    return
                answer = c["answers"][n]
                drip = close = False
                while True:
                    if answer.startswith(b"drip:"):
                        drip, answer = True, answer[5:]
                    elif answer.startswith(b"close:"):
                        close, answer = True, answer[6:]
                    else:
                        break
                if answer.startswith(b"NTLM-CHALLENGE"):
                    type2 = challenge_message()
                    extra = answer[len(b"NTLM-CHALLENGE:"):] if answer.startswith(b"NTLM-CHALLENGE:") else b""
                    body = c.get("challenge_body", "\\r\\n").encode()
                    answer = (b"HTTP/1.1 407 Proxy Authentication Required\r\n" + extra +
                              b"Proxy-Authenticate: NTLM " + base64.b64encode(type2) + b"\r\n" +
                              codecs.decode(body, "unicode_escape").encode("latin-1"))
                elif answer == b"NTLM-CHECK":
                    result = "no challenge sent"
                    if type2 is not None:
                        result = checked({
                            "type2": base64.b64encode(type2).decode(),
                            "type3": ntlm_line(request, b"Proxy-Authorization: NTLM "),
                            "user": c.get("user", ""), "domain": c.get("domain", ""),
                            "password": c.get("password", ""), "workstation": c.get("workstation", ""),
                            "time": None})
                    record("%d check %s" % (conn, result))
                    answer = (b"HTTP/1.1 200 Connection established\r\n\r\n" if result == "ok" else
                              b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
                if drip:
                    for b in answer:
                        sock.sendall(bytes([b]))
                        time.sleep(1)
                else:
                    sock.sendall(answer)
                if close:
                    return
        except (ConnectionError, OSError):
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


with Server(("127.0.0.1", 0), Handler) as server:
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()
