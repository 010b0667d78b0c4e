#!/usr/bin/env python3
"""An http.server on 127.0.0.1 that keeps the body of each POST.

form_echo_server.py PORT_FILE BODY_FILE: listens on a port of the system's
choice and writes it, with a line feed, to PORT_FILE once it accepts
connections. The body of every POST (read by its Content-Length) replaces
BODY_FILE; the answer is 200 with an empty body."""
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(self.server.body_file + '.part', 'wb') as f:
            f.write(body)
        os.replace(self.server.body_file + '.part', self.server.body_file)
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    port_file, body_file = sys.argv[1:3]
    server = HTTPServer(('127.0.0.1', 0), Handler)
    server.body_file = body_file
    with open(port_file + '.part', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.replace(port_file + '.part', port_file)
    server.serve_forever()
