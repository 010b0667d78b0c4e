#!/usr/bin/env python3
"""A server that plays a script of raw records against one client.

  scripted_server.py PORTFILE OUTFILE STEP...

Each STEP is "wait" (read one record from the client) or the hex of bytes
to send. The port listened on (127.0.0.1) goes to PORTFILE; what the
client sends after the script, until it closes, goes to OUTFILE in hex."""
import os
import socket
import sys

port_file, out_file = sys.argv[1:3]
steps = sys.argv[3:]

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
            raise SystemExit("the client closed during the script")
        data += chunk
    return data


for step in steps:
    if step == "wait":
        header = read_exactly(5)
        read_exactly(int.from_bytes(header[3:5], "big"))
    else:
        conn.sendall(bytes.fromhex(step))
received = b""
try:
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            break
        received += chunk
except (socket.timeout, ConnectionResetError):
    pass
with open(out_file, "w") as f:
    f.write(received.hex())
