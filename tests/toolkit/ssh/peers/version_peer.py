# A server that greets SSH clients with canned bytes, for the version-line
# tests. Listens on 127.0.0.1 on a port of the system's choosing (written to
# argv[1]). For each connection it reads the client's first line, records it
# in argv[3] ("<connection> <line as Python repr>"), and answers what the
# configuration argv[2] says, in key=value lines with Python escapes:
#   send=<bytes>    sent once, or times=<n> times, or endlessly with
#                   endless=1 (until the client goes);
#   after=<bytes>   sent once after that.
# Then it keeps the connection until the client closes it, and records
# "<connection> closed <line>".
import codecs
import os
import socketserver
import sys
import threading

port_file, config_file, record_file = sys.argv[1:4]
lock = threading.Lock()
connections = [0]


def config():
    c = {}
    with open(config_file, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line:
                k, v = line.split("=", 1)
                c[k] = v
    return c


def unescape(text):
    return codecs.decode(text, "unicode_escape").encode("latin-1")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        with lock:
            connections[0] += 1
            n = connections[0]
        s = self.request
        s.settimeout(5)
        first = b""
        try:
            while not first.endswith(b"\n") and len(first) < 1024:
                b = s.recv(1)
                if not b:
                    break
                first += b
        except OSError:
            pass
        with lock, open(record_file, "a") as f:
            f.write("%d %r\n" % (n, first))
        c = config()
        try:
            send = unescape(c.get("send", ""))
            if c.get("endless") == "1":
                s.settimeout(20)
                while True:
                    s.sendall(send)
            for _ in range(int(c.get("times", "1"))):
                s.sendall(send)
            s.sendall(unescape(c.get("after", "")))
            s.settimeout(20)
            while s.recv(4096):
                pass
        except OSError:
            pass
        with lock, open(record_file, "a") as f:
            f.write("%d closed %r\n" % (n, first))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
