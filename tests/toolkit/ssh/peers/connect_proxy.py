# An HTTP proxy that answers CONNECT and relays the bytes both ways, for the
# tests that reach sshd through a proxy. Listens on 127.0.0.1 on a port of
# the system's choosing (written to argv[1]); connects only to 127.0.0.1
# and localhost. argv[2] is not read. argv[3] gets one line per request:
# its request line.
import os
import socket
import socketserver
import sys
import threading

port_file, _config_file, record_file = sys.argv[1:4]
lock = threading.Lock()


def record(text):
    with lock, open(record_file, "a") as f:
        f.write(text + "\n")


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        s.settimeout(10)
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 16384:
            b = s.recv(1)
            if not b:
                return
            head += b
        request = head.split(b"\r\n", 1)[0].decode("latin-1")
        record(request)
        parts = request.split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT" or ":" not in parts[1]:
            s.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = parts[1].rsplit(":", 1)
        if host not in ("127.0.0.1", "localhost"):
            s.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            target = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except OSError:
            s.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        s.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        s.settimeout(None)
        target.settimeout(None)
        back = threading.Thread(target=pump, args=(target, s), daemon=True)
        back.start()
        pump(s, target)
        back.join(30)
        target.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
