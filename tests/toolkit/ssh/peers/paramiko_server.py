#!/usr/bin/python3
"""An SSH server made with paramiko, for key exchanges and re-exchanges
before user authentication (which OpenSSH's sshd does not take). Listens on
127.0.0.1 on a port of the system's choosing (written to argv[1]). The
configuration argv[2] holds key=value lines, read per connection:
  key=<path>     the host key (an OpenSSH private key file), required
  kex=<names>    the key exchanges offered, comma-separated (default:
                 paramiko's)
  cipher=, mac=  likewise
  compression=<names>  the compressions offered
  gex_group=<bits>     a group exchange answers with the fixed group of
                 that size (1024: Oakley group 2) whatever was asked
  refuse_new_gex=1     the first connection closes at the three-value
                 group request, so the client retries with the old one
  before_kexinit=<types>  IGNORE (2) and DEBUG (4) messages sent before
                 our KEXINIT, comma-separated
  after_kex=<actions>  sent once the client's keys are in force:
                 banner, global (a request wanting a reply),
                 disconnect, kexdh_reply (a KEXDH_REPLY nobody awaits)
Each connection records in argv[3]: "<connection> kex <engine class> <host
key algorithm>" after every completed exchange (when the client's keys come
into force), "<connection> gex <form> <bits asked>" for group requests
(with record_gex=1),
"<connection> request_failure" and "<connection> disconnect <code>" as
they arrive. Service requests are answered as paramiko does.
"""
import socket
import sys
import threading

import paramiko
import paramiko.kex_gex
from paramiko.common import MSG_REQUEST_FAILURE
from paramiko.message import Message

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


# RFC 2409's Oakley group 2: a 1024-bit group no client should take.
OAKLEY2_P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)

original_gex_request = paramiko.kex_gex.KexGex._parse_kexdh_gex_request
original_gex_request_old = paramiko.kex_gex.KexGex._parse_kexdh_gex_request_old


def patched_gex_request(self, m):
    c, number = self.transport.peer_config, self.transport.peer_number
    bits = m.get_int(), m.get_int(), m.get_int()
    if c.get("record_gex"):
        record("%d gex new %d" % (number, bits[1]))
    if c.get("refuse_new_gex") and number == 1:
        self.transport.close()
        return
    if c.get("gex_group"):
        return send_fixed_group(self)
    m.rewind()
    original_gex_request(self, m)


def patched_gex_request_old(self, m):
    c, number = self.transport.peer_config, self.transport.peer_number
    bits = m.get_int()
    if c.get("record_gex"):
        record("%d gex old %d" % (number, bits))
    if c.get("gex_group"):
        self.old_style = True
        return send_fixed_group(self)
    m.rewind()
    original_gex_request_old(self, m)


def send_fixed_group(kex):
    kex.p, kex.g = OAKLEY2_P, 2
    kex.min_bits, kex.preferred_bits, kex.max_bits = 1024, 1024, 8192
    m = Message()
    m.add_byte(paramiko.kex_gex.c_MSG_KEXDH_GEX_GROUP)
    m.add_mpint(kex.p)
    m.add_mpint(kex.g)
    kex.transport._send_message(m)
    kex.transport._expect_packet(paramiko.kex_gex._MSG_KEXDH_GEX_INIT)


paramiko.kex_gex.KexGex._parse_kexdh_gex_request = patched_gex_request
paramiko.kex_gex.KexGex._parse_kexdh_gex_request_old = patched_gex_request_old


def after_kex(t, actions):
    for action in actions:
        m = Message()
        if action == "banner":
            m.add_byte(bytes([53]))
            m.add_string("Authorised users only.\r\n")
            m.add_string("en")
        elif action == "global":
            m.add_byte(bytes([80]))
            m.add_string("keepalive@openssh.com")
            m.add_boolean(True)
        elif action == "disconnect":
            m.add_byte(bytes([1]))
            m.add_int(11)
            m.add_string("closing for maintenance")
            m.add_string("")
        elif action == "kexdh_reply":
            m.add_byte(bytes([31]))
            m.add_string("not awaited")
        else:
            continue
        t._send_message(m)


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
    if c.get("compression"):
        options.compression = tuple(c["compression"].split(","))
    t.peer_config, t.peer_number = c, number

    if c.get("before_kexinit"):
        original_kexinit = t._send_kex_init
        sent = []

        def kexinit_after_noise():
            if not sent:
                sent.append(1)
                for kind in c["before_kexinit"].split(","):
                    m = Message()
                    if kind == "2":
                        m.add_byte(bytes([2]))
                        m.add_string("noise")
                    else:
                        m.add_byte(bytes([4]))
                        m.add_boolean(False)
                        m.add_string("debug text")
                        m.add_string("")
                    t.packetizer.send_message(m)
            original_kexinit()

        t._send_kex_init = kexinit_after_noise

    # Before user authentication paramiko turns connection-layer messages
    # away before its handlers see them: they are recorded at that gate.
    original_gate = t._ensure_authed

    def gate(ptype, m):
        if ptype == MSG_REQUEST_FAILURE:
            record("%d request_failure" % number)
        return original_gate(ptype, m)

    t._ensure_authed = gate

    def disconnected(m):
        record("%d disconnect %d" % (number, m.get_int()))

    t._parse_disconnect = disconnected

    original = t._activate_inbound
    actions = [a for a in c.get("after_kex", "").split(",") if a]

    def activated():
        original()
        record("%d kex %s %s" % (number, t.kex_engine.__class__.__name__, t.host_key_type))
        if actions:
            after_kex(t, actions)
            del actions[:]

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
