#!/usr/bin/python3
"""A scripted SSH server for channels, made with paramiko. Any password
logs in. It takes over paramiko's channel messages, so it answers
CHANNEL_OPEN and every channel message itself and can send what paramiko
would not (a short OPEN_CONFIRMATION, a window never adjusted, keep-alive
requests). Listens on 127.0.0.1 on a port of the system's choosing
(written to argv[1]). The configuration argv[2] holds key=value lines,
read per connection:
  key=<path>          the host key (an OpenSSH private key file), required
  window=<n>          the window of OPEN_CONFIRMATION (default 2097152)
  maxpacket=<n>       its maximum packet (default 32768)
  open=bad            OPEN_CONFIRMATION without window and packet fields
  open=fail           OPEN_FAILURE with failcode= and failtext=
  adjust=none         never send WINDOW_ADJUST
  rekey_in=<n>,...    a key re-exchange of ours once a channel has taken
                      n bytes (renegotiate_keys, on a thread of its own)
  rekey_out=<n>,...   one once "flood" has sent n bytes (the flood waits
                      for it to end)
  rekey_adjust=1      the first WINDOW_ADJUST waits until a re-exchange of
                      ours has ended: the client meets it in a window wait
  rekey_key=<path>    the host key our re-exchanges present instead
  rekey_kex=<name>    the only key exchange our re-exchanges offer
  moduli=<path>       the groups of a group exchange (an OpenSSH moduli
                      file), loaded before the first exchange
An "exec" command picks what the channel does after CHANNEL_SUCCESS:
  "echo hi"   data "hi\\n", exit-status 0, EOF, CLOSE
  "kill"      exit-signal TERM (no core), EOF, CLOSE
  "stderr"    data "out", extended data "err", exit-status 0, EOF, CLOSE
  "keepalive" a keepalive@openssh.com request with want-reply, then data
              "ok" once the client answered
  "flood <n>" n bytes of data within the client's window, then EOF
  "echo"      every byte received sent back; EOF answered with EOF
  "sink"      bytes counted; at EOF "sunk <n> <sha256>" and CLOSE
A "direct-tcpip" channel behaves as "echo". Each connection records in
argv[3]: "<n> open <type> <window> <maxpacket> [<host> <port>]",
"<n> request <name> <want> <hex of the rest>", "<n> reply <type>",
"<n> eof", "<n> close", "<n> sunk <bytes> <sha256>", "<n> rekeyed <bytes>"
and "<n> rekey failed <why>".
Channel messages go out only outside key re-exchanges, as RFC 4253
section 7.1 asks of both sides: a message due meanwhile on the
transport's own thread waits on a thread of its own.
"""
import hashlib
import queue
import socket
import struct
import sys
import threading

import paramiko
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
    for cls in (paramiko.Ed25519Key, paramiko.ECDSAKey, paramiko.RSAKey):
        try:
            return cls.from_private_key_file(path)
        except (paramiko.SSHException, ValueError, TypeError):
            continue
    raise SystemExit("cannot load host key " + path)


class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL


class Chan:
    def __init__(self, t, client_num, window, maxpacket, mode):
        self.t, self.client_num = t, client_num
        self.window, self.maxpacket = window, maxpacket  # the client's
        self.mode = mode
        self.cond = threading.Condition()
        self.closed = self.close_sent = False
        self.received = 0
        self.unadjusted = 0  # bytes taken off our window since the last adjust
        self.sha = hashlib.sha256()
        self.echo_queue = None

    def echo(self, item):
        # One sender per channel keeps the echoed bytes in order.
        if self.echo_queue is None:
            self.echo_queue = queue.Queue()
            threading.Thread(target=self.echo_loop, daemon=True).start()
        self.echo_queue.put(item)

    def echo_loop(self):
        while True:
            item = self.echo_queue.get()
            if item is None:
                self.eof()
                return
            if not self.data(item):
                return

    def msg(self, t):
        m = Message()
        m.add_byte(bytes([t]))
        m.add_int(self.client_num)
        return m

    def send(self, m):
        send_user(self.t, m)

    def data(self, payload, ext=None):
        pos = 0
        while pos < len(payload):
            with self.cond:
                while self.window == 0 and not self.closed:
                    self.cond.wait(0.5)
                if self.closed:
                    return False
                n = min(len(payload) - pos, self.window, self.maxpacket - 64, 32000)
                self.window -= n
            m = self.msg(95 if ext else 94)
            if ext:
                m.add_int(ext)
            m.add_string(payload[pos:pos + n])
            self.send(m)
            pos += n
        return True

    def request(self, name, want):
        m = self.msg(98)
        m.add_string(name)
        m.add_boolean(want)
        self.send(m)

    def exit_status(self, code):
        m = self.msg(98)
        m.add_string("exit-status")
        m.add_boolean(False)
        m.add_int(code)
        self.send(m)

    def eof(self):
        self.send(self.msg(96))

    def close(self):
        with self.cond:
            if self.close_sent:
                return
            self.close_sent = True
        self.send(self.msg(97))


def send_user(t, m):
    if threading.current_thread() is t and not t.clear_to_send.is_set():
        # The transport's thread must go on with the exchange.
        threading.Thread(target=t._send_user_message, args=(m,), daemon=True).start()
    elif threading.current_thread() is t:
        t._send_message(m)
    else:
        t._send_user_message(m)


def marks(t, key):
    return sorted(int(v) for v in t.peer_config.get(key, "").split(",") if v)


def rekey(t, at):
    """A re-exchange of ours; true when it ended."""
    other = t.peer_config.get("rekey_key")
    if other:
        t.add_server_key(load_key(other))
    kex = t.peer_config.get("rekey_kex")
    if kex:
        t.get_security_options().kex = [kex]
    try:
        t.renegotiate_keys()
    except Exception as e:
        record("%d rekey failed %s" % (t.peer_number, e))
        return False
    record("%d rekeyed %d" % (t.peer_number, at))
    return True


def on_open(t, m):
    c, n = t.peer_config, t.peer_number
    kind = m.get_text()
    client_num = m.get_int()
    window = m.get_int()
    maxpacket = m.get_int()
    line = "%d open %s %d %d" % (n, kind, window, maxpacket)
    if kind == "direct-tcpip":
        host = m.get_text()
        port = m.get_int()
        origin = m.get_text()
        m.get_int()
        line += " %s %d %s" % (host, port, origin)
    record(line)
    if c.get("open") == "fail":
        r = Message()
        r.add_byte(bytes([92]))
        r.add_int(client_num)
        r.add_int(int(c.get("failcode", "1")))
        r.add_string(c.get("failtext", "open failed"))
        r.add_string("en")
        return send_user(t, r)
    ours = len(t.peer_channels)
    ch = Chan(t, client_num, window, maxpacket, "echo" if kind == "direct-tcpip" else None)
    t.peer_channels.append(ch)
    r = Message()
    r.add_byte(bytes([91]))
    r.add_int(client_num)
    r.add_int(ours)
    if c.get("open") != "bad":
        r.add_int(int(c.get("window", "2097152")))
        r.add_int(int(c.get("maxpacket", "32768")))
    send_user(t, r)


def chan_of(t, m):
    num = m.get_int()
    if num < len(t.peer_channels):
        return t.peer_channels[num]
    return None


def run_exec(ch, command):
    n = ch.t.peer_number
    if command == "echo hi":
        ch.data(b"hi\n")
        ch.exit_status(0)
        ch.eof()
        ch.close()
    elif command == "kill":
        m = ch.msg(98)
        m.add_string("exit-signal")
        m.add_boolean(False)
        m.add_string("TERM")
        m.add_boolean(False)
        m.add_string("")
        m.add_string("")
        ch.send(m)
        ch.eof()
        ch.close()
    elif command == "stderr":
        ch.data(b"out")
        ch.data(b"err", ext=1)
        ch.exit_status(0)
        ch.eof()
        ch.close()
    elif command == "keepalive":
        ch.request("keepalive@openssh.com", True)
    elif command.startswith("flood "):
        total = int(command.split()[1])
        block = bytes(range(256)) * 128
        left = total
        pending = marks(ch.t, "rekey_out")
        while left > 0:
            piece = block[:min(left, len(block))]
            if not ch.data(piece):
                return
            left -= len(piece)
            while pending and total - left >= pending[0]:
                pending.pop(0)
                if not rekey(ch.t, total - left):
                    return
        ch.eof()


def on_request(t, m):
    n = t.peer_number
    ch = chan_of(t, m)
    name = m.get_text()
    want = m.get_boolean()
    rest = m.get_remainder()
    record("%d request %s %d %s" % (n, name, int(want), rest.hex()))
    if ch is None:
        return
    ok = True
    if name == "env" and b"BAD" in rest:
        ok = False
    if name == "subsystem" and b"nosuch" in rest:
        ok = False
    if want:
        ch.send(ch.msg(99 if ok else 100))
    if name == "exec" and ok:
        command = rest[4:4 + struct.unpack(">I", rest[:4])[0]].decode("utf-8", "replace")
        if command in ("echo", "sink"):
            ch.mode = command  # before any data of the channel is handled
        else:
            threading.Thread(target=run_exec, args=(ch, command), daemon=True).start()


def on_reply(t, m):
    ch = chan_of(t, m)
    record("%d reply %d" % (t.peer_number, m.ptype))
    if ch is not None and ch.mode is None:
        threading.Thread(target=lambda: ch.data(b"ok"), daemon=True).start()


def on_data(t, m, ext=False):
    ch = chan_of(t, m)
    if ext:
        m.get_int()
    data = m.get_binary()
    if ch is None:
        return
    before = ch.received
    ch.received += len(data)
    ch.sha.update(data)
    for at in marks(t, "rekey_in"):
        if before < at <= ch.received:
            threading.Thread(target=rekey, args=(t, ch.received), daemon=True).start()
    ch.unadjusted += len(data)
    if t.peer_config.get("adjust") != "none" and ch.unadjusted >= 65536:
        a = ch.msg(93)
        a.add_int(ch.unadjusted)
        ch.unadjusted = 0
        if t.peer_config.get("rekey_adjust") and not t.peer_rekeyed_adjust:
            t.peer_rekeyed_adjust = True

            def rekey_then_adjust():
                if rekey(t, ch.received):
                    ch.send(a)
            threading.Thread(target=rekey_then_adjust, daemon=True).start()
        else:
            ch.send(a)
    if ch.mode == "echo":
        ch.echo(data)


def on_adjust(t, m):
    ch = chan_of(t, m)
    amount = m.get_int()
    if ch is None:
        return
    with ch.cond:
        ch.window += amount
        ch.cond.notify_all()


def on_eof(t, m):
    ch = chan_of(t, m)
    record("%d eof" % t.peer_number)
    if ch is None:
        return
    if ch.mode == "sink":
        record("%d sunk %d %s" % (t.peer_number, ch.received, ch.sha.hexdigest()))
        ch.close()
    elif ch.mode == "echo":
        ch.echo(None)


def on_close(t, m):
    ch = chan_of(t, m)
    record("%d close" % t.peer_number)
    if ch is None:
        return
    with ch.cond:
        ch.closed = True
        ch.cond.notify_all()
    ch.close()


def wrap(fn, ptype, **kw):
    def handler(t, m):
        m.ptype = ptype
        fn(t, m, **kw)
    return handler


paramiko.Transport._handler_table[90] = on_open
for ptype in (93, 94, 95, 96, 97, 98, 99, 100):
    paramiko.Transport._channel_handler_table.pop(ptype, None)
paramiko.Transport._handler_table[93] = on_adjust
paramiko.Transport._handler_table[94] = on_data
paramiko.Transport._handler_table[95] = wrap(on_data, 95, ext=True)
paramiko.Transport._handler_table[96] = on_eof
paramiko.Transport._handler_table[97] = on_close
paramiko.Transport._handler_table[98] = on_request
paramiko.Transport._handler_table[99] = wrap(on_reply, 99)
paramiko.Transport._handler_table[100] = wrap(on_reply, 100)


def serve(conn, number):
    c = config()
    if c.get("moduli"):
        paramiko.Transport.load_server_moduli(c["moduli"])
    t = paramiko.Transport(conn)
    t.add_server_key(load_key(c["key"]))
    t.peer_config, t.peer_number, t.peer_channels = c, number, []
    t.peer_rekeyed_adjust = False
    try:
        t.start_server(server=Server())
        while t.is_active():
            t.join(0.2)
    except Exception as e:  # the client went away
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
