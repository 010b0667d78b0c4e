#!/usr/bin/env python3
"""An HTTP/1.1 http.server on 127.0.0.1 that checks and echoes request bodies.

body_echo_server.py PORT_FILE: listens on a port of the system's choice and
writes it, with a line feed, to PORT_FILE once it accepts connections. For
every request (any verb) the body is read by its Content-Length; the answer
is JSON: the verb, the target, the header fields in order, the body's
length, the body as hex after undoing a gzip Content-Encoding, whether a
Content-MD5 field matches those bytes, and, for multipart/form-data, the
parts as the email package splits them (name, filename, hex of the
content)."""
import base64
import email.parser
import email.policy
import gzip
import hashlib
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def handle_any(self):
        raw = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        body = raw
        if self.headers.get('Content-Encoding', '') == 'gzip':
            body = gzip.decompress(raw)
        md5 = self.headers.get('Content-MD5')
        answer = {
            'verb': self.command,
            'target': self.path,
            'headers': [[k, v] for k, v in self.headers.items()],
            'rawLength': len(raw),
            'bodyHex': body.hex(),
            'md5Matches': md5 == base64.b64encode(hashlib.md5(body).digest()).decode() if md5 else None,
        }
        ctype = self.headers.get('Content-Type', '')
        if ctype.startswith('multipart/'):
            msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b'Content-Type: ' + ctype.encode() + b'\r\n\r\n' + body)
            answer['parts'] = [
                {'name': p.get_param('name', header='content-disposition'),
                 'filename': p.get_filename(),
                 'hex': p.get_payload(decode=True).hex()}
                for p in msg.iter_parts()]
        out = json.dumps(answer).encode('utf-8')
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    server = HTTPServer(('127.0.0.1', 0), Handler)
    path = sys.argv[1]
    with open(path + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(path + '.tmp', path)
    server.serve_forever()
