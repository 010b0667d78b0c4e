#!/usr/bin/env python3
"""An http.server on 127.0.0.1 that echoes the header of each request.

echo_server.py PORT_FILE RAW_LOG: listens on a port of the system's choice
and writes it, with a line feed, to PORT_FILE once it accepts connections.
Every byte of each request header (request line to the empty line) is
appended to RAW_LOG; the answer's body is JSON: the header fields as
http.server parsed them, [[name, value], ...]."""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


class Recorder:
    """The request stream, remembering every line read from it."""

    def __init__(self, stream):
        self.stream = stream
        self.raw = b''

    def readline(self, *args):
        line = self.stream.readline(*args)
        self.raw += line
        return line

    def read(self, *args):
        return self.stream.read(*args)

    def close(self):
        self.stream.close()


class Handler(BaseHTTPRequestHandler):
    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def do_GET(self):
        with open(self.server.raw_log, 'ab') as f:
            f.write(self.rfile.raw)
        body = json.dumps([[k, v] for k, v in self.headers.items()]).encode('utf-8')
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    server = HTTPServer(('127.0.0.1', 0), Handler)
    server.raw_log = sys.argv[2]
    path = sys.argv[1]
    with open(path + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(path + '.tmp', path)
    server.serve_forever()
