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
  /truncate           "Content-Length: 1000", 10 bytes, then closes
  /chunkdrop          a chunked body whose last chunk never comes
  /digest             200, JSON: only the body's SHA-256 ("sha256")
  /range/N            N bytes (byte i is i % 251), honouring "Range:
                      bytes=K-" (206, or 416 from K >= N)
  otherwise           200, JSON: verb, target, headers (name/value pairs
                      in the order received), body and the whole request
                      (base64), the body's SHA-256 after undoing a gzip
                      Content-Encoding ("sha256"), and whether Content-MD5
                      matches the bytes received ("md5_ok", null without
                      one)

A third argument "ipv6" makes it listen on ::1 instead."""
import base64
import gzip
import hashlib
import json
import socket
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
        # The answer to HEAD has the header of the GET and no body.
        if self.verb == 'HEAD':
            body = b''
        self.request.sendall(('\r\n'.join(out) + '\r\n\r\n').encode('latin-1') + body)

    def handle(self):
        self.buf = b''
        while True:
            req = self.read_request()
            if req is None:
                return
            verb, target, headers, body, raw = req
            self.verb = verb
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
            elif url.path == '/digest':
                out = json.dumps({'sha256': hashlib.sha256(body).hexdigest(), 'size': len(body)})
                self.answer(200, 'application/json', out.encode())
            elif url.path == '/truncate':
                self.request.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n'
                                     b'Content-Length: 1000\r\n\r\n0123456789')
                return
            elif url.path == '/chunkdrop':
                self.request.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n'
                                     b'Transfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n')
                return
            elif len(parts) == 3 and parts[1] == 'range' and parts[2].isdigit():
                n = int(parts[2])
                data = bytes(i % 251 for i in range(n))
                start = None
                for name, value in headers:
                    if name.lower() == 'range' and value.startswith('bytes=') and value.endswith('-'):
                        start = int(value[6:-1])
                if start is None:
                    self.answer(200, 'application/octet-stream', data)
                elif start >= n:
                    self.answer(416, 'text/plain', b'range not satisfiable',
                                ['Content-Range: bytes */%d' % n])
                else:
                    self.answer(206, 'application/octet-stream', data[start:],
                                ['Content-Range: bytes %d-%d/%d' % (start, n - 1, n)])
            elif url.path == '/redirect':
                self.answer(302, 'text/html', b'moved', ['Location: ' + query['to'][0]])
            else:
                if len(parts) == 3 and parts[1] == 'slow' and parts[2].isdigit():
                    time.sleep(int(parts[2]) / 1000.0)
                fields = {n.lower(): v for n, v in headers}
                content = body
                if fields.get('content-encoding', '').lower() == 'gzip':
                    content = gzip.decompress(body)
                md5_ok = None
                if 'content-md5' in fields:
                    md5_ok = base64.b64encode(hashlib.md5(body).digest()).decode() == fields['content-md5']
                out = json.dumps({'verb': verb, 'target': target, 'headers': headers,
                                  'body': base64.b64encode(body).decode(),
                                  'raw': base64.b64encode(raw).decode(),
                                  'sha256': hashlib.sha256(content).hexdigest(), 'md5_ok': md5_ok})
                self.answer(200, 'application/json', out.encode())


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many clients connect at once in the load test.
    request_queue_size = 128


class Server6(Server):
    address_family = socket.AF_INET6


if __name__ == '__main__':
    if len(sys.argv) > 2 and sys.argv[2] == 'ipv6':
        server = Server6(('::1', 0), Handler)
    else:
        server = Server(('127.0.0.1', 0), Handler)
    path = sys.argv[1]
    with open(path + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(path + '.tmp', path)
    server.serve_forever()
