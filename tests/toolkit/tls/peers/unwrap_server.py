#!/usr/bin/env python3
"""A server that leaves TLS on request and goes on in plain bytes.

  unwrap_server.py CERT KEY PORTFILE

One connection on 127.0.0.1 (port to PORTFILE): after the handshake it
answers the first line with "tls:" and the line, then waits for the
client's close_notify (answering it, Python's unwrap), then sends
"plain hello\\n" and answers one more line with "plain:" and the line."""
import os
import socket
import ssl
import sys

cert, key, port_file = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]) + "\n")
os.rename(port_file + ".tmp", port_file)


def read_line(recv):
    data = b""
    while not data.endswith(b"\n"):
        chunk = recv(1)
        if not chunk:
            break
        data += chunk
    return data


conn, _ = listener.accept()
conn.settimeout(10)
tls = context.wrap_socket(conn, server_side=True)
tls.sendall(b"tls:" + read_line(tls.recv))
plain = tls.unwrap()
plain.sendall(b"plain hello\n")
plain.sendall(b"plain:" + read_line(plain.recv))
plain.close()
