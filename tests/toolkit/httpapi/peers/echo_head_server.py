#!/usr/bin/env python3
"""A keep-alive HTTP/1.1 responder on 127.0.0.1 that reads requests as raw
bytes, so a test sees exactly what was sent.

echo_head_server.py PORT_FILE: listens on a port of the system's choice
and writes it, with a line feed, to PORT_FILE once it accepts connections.
One thread per connection.

  /status/N           status N, "page for status N" (text/html)
  /type/NAME          200 with a body and Content-Type chosen by NAME
                      (see TYPES)
  /big/N              N bytes of "0123456789" repeated, text/plain
  /lastmod?v=TEXT     200 with "Last-Modified: TEXT" (TEXT URL-decoded)
  /redirect?to=URL    302 to URL (URL-decoded)
  /slow/MS            waits MS milliseconds, then answers as the default
  otherwise           200, JSON: verb, target, headers (name/value pairs
                      in the order received), body and the whole request
                      (base64)"""
import base64
import json
import os
import socketserver
import sys
import time
import urllib.parse

TYPES = {
    'png': ('image/png', b'\x89PNG\r\n\x1a\n\x00\x00binary'),
    'xml-latin1': ('application/xml; charset=iso-8859-1', b'<a>caf\xe9</a>'),
    'json': ('application/json', b'{"a":"\xc3\xa9"}'),
    'text-utf8': ('text/plain; charset="UTF-8"', b'na\xc3\xafve'),
    'octet': ('application/octet-stream', b'\x00\x01\x02text'),
}


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        while b'\r\n\r\n' not in self.buf:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        head, rest = self.buf.split(b'\r\n\r\n', 1)
        lines = head.split(b'\r\n')
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(b':')
            headers.append([name.decode('latin-1'), value.strip().decode('latin-1')])
        length = 0
        for name, value in headers:
            if name.lower() == 'content-length':
                length = int(value)
        while len(rest) < length:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            rest += chunk
        body, self.buf = rest[:length], rest[length:]
        raw = head + b'\r\n\r\n' + body
        verb, target = lines[0].decode('latin-1').split(' ')[:2]
        return verb, target, headers, body, raw

    def answer(self, status, ctype, body, extra=()):
        if status in (204, 304) or status < 200:
            body = b''
        out = ['HTTP/1.1 %d X' % status, 'Content-Type: ' + ctype]
        if body or status not in (204, 304):
            out.append('Content-Length: %d' % len(body))
        out += list(extra)
        self.request.sendall(('\r\n'.join(out) + '\r\n\r\n').encode('latin-1') + body)

    def handle(self):
        self.buf = b''
        while True:
            req = self.read_request()
            if req is None:
                return
            verb, target, headers, body, raw = req
            url = urllib.parse.urlsplit(target)
            query = urllib.parse.parse_qs(url.query)
            parts = url.path.split('/')
            if len(parts) == 3 and parts[1] == 'status' and parts[2].isdigit():
                code = int(parts[2])
                self.answer(code, 'text/html', ('page for status %d' % code).encode())
            elif len(parts) == 3 and parts[1] == 'type' and parts[2] in TYPES:
                ctype, data = TYPES[parts[2]]
                self.answer(200, ctype, data)
            elif len(parts) == 3 and parts[1] == 'big' and parts[2].isdigit():
                n = int(parts[2])
                self.answer(200, 'text/plain', (b'0123456789' * (n // 10 + 1))[:n])
            elif url.path == '/lastmod':
                self.answer(200, 'text/plain', b'x', ['Last-Modified: ' + query['v'][0]])
            elif url.path == '/redirect':
                self.answer(302, 'text/html', b'moved', ['Location: ' + query['to'][0]])
            else:
                if len(parts) == 3 and parts[1] == 'slow' and parts[2].isdigit():
                    time.sleep(int(parts[2]) / 1000.0)
                out = json.dumps({'verb': verb, 'target': target, 'headers': headers,
                                  'body': base64.b64encode(body).decode(),
                                  'raw': base64.b64encode(raw).decode()})
                self.answer(200, 'application/json', out.encode())


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == '__main__':
    server = Server(('127.0.0.1', 0), Handler)
    path = sys.argv[1]
    with open(path + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(path + '.tmp', path)
    server.serve_forever()
