#!/usr/bin/env python3
"""An OCSP responder and a TSA over plain HTTP on 127.0.0.1, each a POST
handed to openssl: /ocsp to `openssl ocsp -index`, /tsa to `openssl ts
-reply`.

ocsp_tsa_server.py PORT_FILE PKI_DIR: PKI_DIR holds index.txt, ca.pem,
responder.pem/.key, tsa.cnf and tsa.pem/.key as the tests make them.
"""
import os
import subprocess
import sys
import tempfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PKI = sys.argv[2]


def p(name):
    return os.path.join(PKI, name)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory(dir=PKI) as d:
            req, out = os.path.join(d, "in"), os.path.join(d, "out")
            with open(req, "wb") as f:
                f.write(body)
            if self.path == "/ocsp" and self.headers.get("Content-Type") == "application/ocsp-request":
                args = ["openssl", "ocsp", "-index", p("index.txt"), "-CA", p("ca.pem"), "-rsigner",
                        p("responder.pem"), "-rkey", p("responder.key"), "-reqin", req, "-respout", out,
                        "-ndays", "1"]
                ctype = "application/ocsp-response"
            elif self.path == "/tsa" and self.headers.get("Content-Type") == "application/timestamp-query":
                args = ["openssl", "ts", "-reply", "-config", p("tsa.cnf"), "-queryfile", req, "-inkey",
                        p("tsa.key"), "-signer", p("tsa.pem"), "-out", out]
                ctype = "application/timestamp-reply"
            else:
                return self.answer(400, b"unexpected request", "text/plain")
            done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if done.returncode != 0:
                return self.answer(500, b"openssl failed", "text/plain")
            with open(out, "rb") as f:
                return self.answer(200, f.read(), ctype)

    def answer(self, status, body, ctype):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
