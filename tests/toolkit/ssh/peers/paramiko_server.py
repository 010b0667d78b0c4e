#!/usr/bin/python3
"""An SSH server made with paramiko, for key exchanges and re-exchanges
before user authentication (which OpenSSH's sshd does not take). Listens on
127.0.0.1 on a port of the system's choosing (written to argv[1]). The
configuration argv[2] holds key=value lines, read per connection:
  key=<path>     the host key (an OpenSSH private key file), required
  kex=<names>    the key exchanges offered, comma-separated (default:
                 paramiko's)
  cipher=, mac=  likewise
Each connection records in argv[3]: "<connection> kex <engine class> <host
key algorithm>" after every completed exchange (when the client's keys come
into force). Service requests are answered as paramiko does.
"""
import socket
import sys
import threading

import paramiko

port_file, config_file, record_file = sys.argv[1:4]
lock = threading.Lock()


def config():
    c = {}
    with open(config_file, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line:
                k, v = line.split("=", 1)
                c[k] = v
    return c


def record(line):
    with lock:
        with open(record_file, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def load_key(path):
    for cls in (paramiko.Ed25519Key, paramiko.ECDSAKey, paramiko.RSAKey, paramiko.DSSKey):
        try:
            return cls.from_private_key_file(path)
        except (paramiko.SSHException, ValueError, TypeError):
            continue
    raise SystemExit("cannot load host key " + path)


class Server(paramiko.ServerInterface):
    pass


def serve(conn, number):
    c = config()
    t = paramiko.Transport(conn)
    # Group exchange needs the groups of OpenSSH's moduli file.
    t.load_server_moduli()
    t.add_server_key(load_key(c["key"]))
    options = t.get_security_options()
    if c.get("kex"):
        options.kex = tuple(c["kex"].split(","))
    if c.get("cipher"):
        options.ciphers = tuple(c["cipher"].split(","))
    if c.get("mac"):
        options.digests = tuple(c["mac"].split(","))

    original = t._activate_inbound

    def activated():
        original()
        record("%d kex %s %s" % (number, t.kex_engine.__class__.__name__, t.host_key_type))

    t._activate_inbound = activated
    try:
        t.start_server(server=Server())
        while t.is_active():
            t.join(0.2)
    except Exception as e:  # the client went away or the exchange failed
        record("%d error %s" % (number, e))
    finally:
        t.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(conn, number), daemon=True).start()


if __name__ == "__main__":
    main()
