#!/usr/bin/env python3
"""An http.server on 127.0.0.1 whose answer carries the header shapes a
response can have: repeated names, a folded field, an empty value.

header_server.py PORT_FILE: listens on a port of the system's choice and
writes it, with a line feed, to PORT_FILE once it accepts connections."""
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'<p>hello</p>\n'
        self.send_response(200)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Set-Cookie', 'a=1; Path=/')
        self.send_header('Set-Cookie', 'b=2; HttpOnly')
        self.send_header('X-Dup', 'one')
        self.send_header('x-dup', 'two')
        self.send_header('X-Folded', 'first part\r\n\tsecond part\r\n  third')
        self.send_header('X-Empty', '')
        self.send_header('Link', '</style.css>; rel=preload; as="style"')
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    server = HTTPServer(('127.0.0.1', 0), Handler)
    path = sys.argv[1]
    with open(path + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(path + '.tmp', path)
    server.serve_forever()
