#!/usr/bin/python3
"""Serves a fixed table of HTTP responses on 127.0.0.1 for the response
tests, one per path, each connection closed after its answer. Usage:
body_server.py PORTFILE. Writes the port it listens on into PORTFILE, and
stops by itself after 120 s."""
import socket
import sys
import threading

CRLF = b'\r\n'

TABLE = {
    '/charset': ([b'Content-Type: text/html; charset=ISO-8859-1'], b'caf\xe9'),
    '/json': ([b'Content-Type: application/json'], '{"a":"\u00e9"}'.encode('utf-8')),
    '/json-params': ([b'Content-Type: application/json; x=1'], '{"a":"\u00e9"}'.encode('utf-8')),
    '/html-meta': ([b'Content-Type: text/html'],
                   b'<html><head><meta charset="iso-8859-1"></head><body>caf\xe9</body></html>'),
    '/xml-decl': ([b'Content-Type: application/xml'],
                  b'<?xml version="1.0" encoding="ISO-8859-1"?><a>caf\xe9</a>'),
    '/xml-noctype': ([], b'<?xml version="1.0"?><r>x</r>'),
    '/bom': ([b'Content-Type: text/plain; charset=iso-8859-1'], b'\xef\xbb\xbfcaf\xc3\xa9'),
    '/nocharset': ([b'Content-Type: text/plain'], b'caf\xe9'),
    '/png': ([b'Content-Type: image/png'], b'\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR'),
    '/empty': ([b'Content-Type: text/plain'], b''),
    '/cookies': ([b'Content-Type: text/plain', b'Set-Cookie: a=1', b'Set-Cookie: SID=xyz; Path=/x',
                  b'Set-Cookie: e=; Expires=Wed, 21 Oct 2037 07:28:00 GMT'], b'ok'),
}


def answer(conn):
    data = b''
    while b'\r\n\r\n' not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    path = data.split(b' ')[1].decode()
    bare_lf = path == '/bare-lf'
    headers, body = TABLE.get(path, ([b'Content-Type: text/plain'], b'bare'))
    eol = b'\n' if bare_lf else CRLF
    lines = [b'HTTP/1.1 200 OK', b'Date: Tue, 10 Mar 2020 14:05:09 GMT'] + headers + [
        b'Content-Length: ' + str(len(body)).encode(), b'Connection: close']
    conn.sendall(eol.join(lines) + eol + eol + body)


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', 0))
    srv.listen(16)
    srv.settimeout(120)
    with open(sys.argv[1] + '.tmp', 'w') as f:
        f.write(str(srv.getsockname()[1]) + '\n')
    import os
    os.rename(sys.argv[1] + '.tmp', sys.argv[1])
    threading.Timer(120, lambda: os._exit(0)).start()
    while True:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            return
        with conn:
            conn.settimeout(10)
            try:
                answer(conn)
            except OSError:
                pass


if __name__ == '__main__':
    main()
