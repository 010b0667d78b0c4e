#!/usr/bin/python3
"""A scripted SSH server for user authentication, made with paramiko. It
takes over paramiko's handling of USERAUTH_REQUEST and
USERAUTH_INFO_RESPONSE, so it can send what paramiko has no API for
(PASSWD_CHANGEREQ, any method list) and see every byte the client sent.
Listens on 127.0.0.1 on a port of the system's choosing (written to
argv[1]). The configuration argv[2] holds key=value lines, read per
connection:
  key=<path>          the host key (an OpenSSH private key file), required
  methods=<names>     the list of USERAUTH_FAILURE (default
                      password,keyboard-interactive)
  none=success        USERAUTH_SUCCESS to the "none" request
  banner=<text>       a USERAUTH_BANNER after SERVICE_ACCEPT
  accept=<hex,...>    passwords (their bytes in hex) that succeed; a
                      password change succeeds when its old password is one
  changereq=1         every password request gets PASSWD_CHANGEREQ
  kbd_name=, kbd_instruction=   of the INFO_REQUEST
  kbd_prompts=<a|b>   its prompts, split at "|" (empty: no prompt)
  kbd_echo=<1,0,...>  the echo flag of each prompt (default 0)
  kbd_result=success  the INFO_RESPONSE succeeds (else USERAUTH_FAILURE)
  pk=ok|partial       a publickey query gets PK_OK; a signed request gets
                      a partial-success FAILURE with pk_methods (default
                      password) when "partial", else FAILURE
  pw_partial=1        an accepted password after the key is another
                      partial-success FAILURE
Each connection records in argv[3], in hex where bytes are shown:
  "<n> none <user>", "<n> password <user> <0|1> <password> [<new>]",
  "<n> kbd <user>", "<n> answers <count> <a1> <a2> ...",
  "<n> publickey <user> <0|1> <algorithm>".
"""
import socket
import sys
import threading

import paramiko
from paramiko.auth_handler import AuthHandler
from paramiko.common import (AUTH_SUCCESSFUL, MSG_USERAUTH_INFO_RESPONSE,
                             MSG_USERAUTH_REQUEST)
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
    def __init__(self, c):
        self.c = c

    def get_banner(self):
        return (self.c.get("banner"), "en") if self.c.get("banner") else (None, None)


def send_failure(handler, methods=None, partial=False):
    m = Message()
    m.add_byte(bytes([51]))
    m.add_string(methods or handler.transport.peer_config.get("methods", "password,keyboard-interactive"))
    m.add_boolean(partial)
    handler.transport._send_message(m)


def succeed(handler, user, method):
    handler._send_auth_result(user.decode("utf-8", "replace"), method, AUTH_SUCCESSFUL)


def on_request(handler, m):
    t = handler.transport
    c, n = t.peer_config, t.peer_number
    if handler.authenticated:
        return
    user = m.get_binary()
    m.get_binary()  # service
    method = m.get_text()
    if method == "none":
        record("%d none %s" % (n, user.hex()))
        if c.get("none") == "success":
            return succeed(handler, user, method)
        return send_failure(handler)
    if method == "password":
        change = m.get_boolean()
        password = m.get_binary()
        line = "%d password %s %d %s" % (n, user.hex(), int(change), password.hex())
        if change:
            line += " " + m.get_binary().hex()
        record(line)
        if c.get("changereq"):
            r = Message()
            r.add_byte(bytes([60]))
            r.add_string("Password expired, change it")
            r.add_string("en")
            return t._send_message(r)
        if password.hex() in [a for a in c.get("accept", "").split(",") if a]:
            if c.get("pw_partial") and getattr(handler, "pk_passed", False):
                return send_failure(handler, "keyboard-interactive", True)
            return succeed(handler, user, method)
        return send_failure(handler)
    if method == "publickey" and c.get("pk"):
        signed = m.get_boolean()
        algorithm = m.get_text()
        record("%d publickey %s %d %s" % (n, user.hex(), int(signed), algorithm))
        if not signed:
            r = Message()
            r.add_byte(bytes([60]))
            r.add_string(algorithm)
            r.add_string(m.get_binary())
            return t._send_message(r)
        if c.get("pk") == "partial":
            handler.pk_passed = True
            return send_failure(handler, c.get("pk_methods", "password"), True)
        return send_failure(handler)
    if method == "keyboard-interactive":
        record("%d kbd %s" % (n, user.hex()))
        handler.kbd_user = user
        prompts = [p for p in c.get("kbd_prompts", "").split("|") if p]
        r = Message()
        r.add_byte(bytes([60]))
        r.add_string(c.get("kbd_name", ""))
        r.add_string(c.get("kbd_instruction", ""))
        r.add_string("")
        r.add_int(len(prompts))
        echo = [e == "1" for e in c.get("kbd_echo", "").split(",")]
        for i, p in enumerate(prompts):
            r.add_string(p)
            r.add_boolean(echo[i] if i < len(echo) else False)
        return t._send_message(r)
    send_failure(handler)


def on_info_response(handler, m):
    t = handler.transport
    c, n = t.peer_config, t.peer_number
    count = m.get_int()
    answers = [m.get_binary().hex() for _ in range(count)]
    record("%d answers %d %s" % (n, count, " ".join(answers)))
    if c.get("kbd_result") == "success":
        return succeed(handler, handler.kbd_user, "keyboard-interactive")
    send_failure(handler)


AuthHandler._server_handler_table[MSG_USERAUTH_REQUEST] = on_request
AuthHandler._server_handler_table[MSG_USERAUTH_INFO_RESPONSE] = on_info_response


def serve(conn, number):
    c = config()
    t = paramiko.Transport(conn)
    t.add_server_key(load_key(c["key"]))
    if c.get("compression"):
        t.get_security_options().compression = tuple(c["compression"].split(","))
    t.peer_config, t.peer_number = c, number
    try:
        t.start_server(server=Server(c))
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
