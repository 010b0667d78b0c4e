#!/usr/bin/python3
"""A relay on 127.0.0.1 between an SSH client and a server, for the strict
key-exchange tests. Listens on a port of the system's choosing (written to
argv[1]); the configuration argv[2] holds key=value lines:
  target=<port>  the server's port on 127.0.0.1
  inject=1       an IGNORE packet goes to the client just before the
                 server's first NEWKEYS
argv[3] gets "client marker" / "server marker" when the client's or the
server's KEXINIT lists its strict key-exchange marker, and "injected".
Packets before the first NEWKEYS are plaintext, so they can be read and
one added without breaking the stream.
"""
import socket
import struct
import sys
import threading

port_file, config_file, record_file = sys.argv[1:4]
lock = threading.Lock()


def record(line):
    with lock, open(record_file, "a") as f:
        f.write(line + "\n")


def config():
    c = {}
    with open(config_file) as f:
        for line in f:
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                c[k] = v
    return c


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def ignore_packet():
    payload = bytes([2]) + struct.pack(">I", 5) + b"noise"
    padding = 8 - (5 + len(payload)) % 8
    if padding < 4:
        padding += 8
    return struct.pack(">IB", 1 + len(payload) + padding, padding) + payload + b"\0" * padding


def client_side(client, server):
    # The version line, then plaintext packets until the client's NEWKEYS.
    try:
        line = b""
        while not line.endswith(b"\n"):
            line += recv_exact(client, 1)
        server.sendall(line)
        while True:
            head = recv_exact(client, 5)
            length, _ = struct.unpack(">IB", head)
            rest = recv_exact(client, length - 1)
            if rest[0] == 20 and b"kex-strict-c-v00@openssh.com" in rest:
                record("client marker")
            server.sendall(head + rest)
            if rest[0] == 21:
                break
    except (EOFError, OSError, struct.error):
        return
    pump(client, server)


def server_side(server, client, inject):
    try:
        while True:
            line = b""
            while not line.endswith(b"\n"):
                line += recv_exact(server, 1)
            client.sendall(line)
            if line.startswith(b"SSH-"):
                break
        while True:
            head = recv_exact(server, 5)
            length, _ = struct.unpack(">IB", head)
            rest = recv_exact(server, length - 1)
            if rest[0] == 20 and b"kex-strict-s-v00@openssh.com" in rest:
                record("server marker")
            if rest[0] == 21:
                if inject:
                    client.sendall(ignore_packet())
                    record("injected")
                client.sendall(head + rest)
                break
            client.sendall(head + rest)
    except (EOFError, OSError, struct.error):
        return
    pump(server, client)


def serve(client):
    c = config()
    try:
        server = socket.create_connection(("127.0.0.1", int(c["target"])))
    except OSError:
        client.close()
        return
    threading.Thread(target=client_side, args=(client, server), daemon=True).start()
    server_side(server, client, c.get("inject") == "1")


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
