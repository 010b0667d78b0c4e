#!/usr/bin/env python3
"""A server that answers one ClientHello with a recorded ServerHello in
which one field is changed, then writes down what the client sent back.

  hostile_server.py HELLOHEX CHANGE PORTFILE OUTFILE

HELLOHEX is a file with the recorded ServerHello message in hex; CHANGE is
"none", "suite=XXXX", "compression=XX", "random_tail=HEX" (the last bytes
of the random), "group=XXXX" or "zero_key" (the key share's key all zero).
The port listened on (127.0.0.1) goes to PORTFILE; after the ServerHello
the bytes received until the client closes go to OUTFILE in hex."""
import os
import socket
import sys

hello_file, change, port_file, out_file = sys.argv[1:5]
msg = bytearray(bytes.fromhex(open(hello_file).read().strip()))

# Field offsets in the message: 4 header bytes, version, random, session id.
random_at = 4 + 2
sid_len = msg[random_at + 32]
suite_at = random_at + 32 + 1 + sid_len
compression_at = suite_at + 2


def key_share_at():
    p = compression_at + 1 + 2
    while p + 4 <= len(msg):
        kind, n = int.from_bytes(msg[p:p + 2], "big"), int.from_bytes(msg[p + 2:p + 4], "big")
        if kind == 51:
            return p + 4
        p += 4 + n
    raise SystemExit("no key share in the recorded hello")


name, _, value = change.partition("=")
if name == "suite":
    msg[suite_at:suite_at + 2] = bytes.fromhex(value)
elif name == "compression":
    msg[compression_at] = int(value, 16)
elif name == "random_tail":
    tail = bytes.fromhex(value)
    msg[random_at + 32 - len(tail):random_at + 32] = tail
elif name == "group":
    p = key_share_at()
    msg[p:p + 2] = bytes.fromhex(value)
elif name == "zero_key":
    p = key_share_at()
    n = int.from_bytes(msg[p + 2:p + 4], "big")
    msg[p + 4:p + 4 + n] = bytes(n)
elif name != "none":
    raise SystemExit("unknown change " + change)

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
read_exactly(int.from_bytes(header[3:5], "big"))
conn.sendall(bytes([22, 3, 3]) + len(msg).to_bytes(2, "big") + msg)
received = b""
try:
    while True:
        piece = conn.recv(4096)
        if not piece:
            break
        received += piece
except socket.timeout:
    pass
with open(out_file, "w") as f:
    f.write(received.hex())
