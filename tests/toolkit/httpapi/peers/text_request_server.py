#!/usr/bin/env python3
"""An HTTP/1.1 http.server on 127.0.0.1 for text requests.

text_request_server.py PORT_FILE: listens on a port of the system's choice
and writes it, with a line feed, to PORT_FILE once it accepts connections.
Each connection has a thread of its own, so kept-alive connections of one
client do not hold up another.

  /status/N  answers status N with the page "page for status N"
  /big/N     answers N bytes of "0123456789" repeated
  otherwise  answers JSON: the verb, the target as received and the
             Authorization field (null when there is none)"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self, status, ctype, body):
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        self.rfile.read(int(self.headers.get('Content-Length', '0')))
        parts = self.path.split('/')
        if len(parts) == 3 and parts[1] == 'status' and parts[2].isdigit():
            code = int(parts[2])
            self.answer(code, 'text/html', ('page for status %d' % code).encode())
        elif len(parts) == 3 and parts[1] == 'big' and parts[2].isdigit():
            n = int(parts[2])
            self.answer(200, 'text/plain', (b'0123456789' * (n // 10 + 1))[:n])
        else:
            out = json.dumps({'verb': self.command, 'target': self.path,
                              'authorization': self.headers.get('Authorization')})
            self.answer(200, 'application/json', out.encode())

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    path = sys.argv[1]
    with open(path + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(path + '.tmp', path)
    server.serve_forever()
