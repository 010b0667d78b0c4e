#!/usr/bin/env python3
"""A threaded TLS echo server on Python's ssl module.

  threaded_ssl_server.py CERT KEY PORTFILE

Each connection is handshaken and served in a thread of its own: every
line received is sent back. The port (127.0.0.1) goes to PORTFILE; the
server runs until it is killed."""
import os
import socketserver
import ssl
import sys

cert, key, port_file = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(10)
        try:
            with context.wrap_socket(self.request, server_side=True) as tls:
                buffered = b""
                while True:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    buffered += chunk
                    while b"\n" in buffered:
                        line, buffered = buffered.split(b"\n", 1)
                        tls.sendall(line + b"\n")
        except (OSError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


server = Server(("127.0.0.1", 0), Echo)
with open(port_file + ".tmp", "w") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
