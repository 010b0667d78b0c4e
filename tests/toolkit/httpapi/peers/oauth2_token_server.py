#!/usr/bin/env python3
"""A small OAuth 2 token endpoint on 127.0.0.1 for the JWT bearer grant
(RFC 7523), answering as RFC 6749 section 5.1 and 5.2 ask.

oauth2_token_server.py PORT_FILE CERT_PEM: writes its port to PORT_FILE.
POST /token checks "grant_type", the RS256 signature of the assertion
against the certificate's public key, "aud" (this endpoint's URL; its
query string arrives as form parameters), "iat" (within a minute of now) and "exp" (after now
when the lifetime is positive). The token it hands out is "tok." and the
base64url claim set as received, so the client can see what arrived.
/token400, /token400tok and /notjson answer an error, an error that holds
an access_token, and a 200 that is not JSON."""
import base64
import json
import os
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

PUBLIC_KEY = None


def b64url_decode(s):
    return base64.urlsafe_b64decode(s + '=' * (-len(s) % 4))


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self, status, body, ctype='application/json'):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Cache-Control', 'no-store')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, error, description):
        self.answer(400, json.dumps({'error': error, 'error_description': description}))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0'))).decode()
        path = self.path.split('?', 1)[0]
        if path == '/token400':
            return self.refuse('invalid_scope', 'scope refused')
        if path == '/token400tok':
            return self.answer(400, '{"error":"invalid_grant","access_token":"should-not-be-used"}')
        if path == '/notjson':
            return self.answer(200, 'access_token is here, but not as JSON', 'text/plain')
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        if form.get('grant_type') != ['urn:ietf:params:oauth:grant-type:jwt-bearer']:
            return self.refuse('unsupported_grant_type', 'grant_type')
        parts = form.get('assertion', [''])[0].split('.')
        if len(parts) != 3:
            return self.refuse('invalid_grant', 'not a JWS')
        header = json.loads(b64url_decode(parts[0]))
        if header != {'alg': 'RS256', 'typ': 'JWT'}:
            return self.refuse('invalid_grant', 'header')
        try:
            PUBLIC_KEY.verify(b64url_decode(parts[2]), (parts[0] + '.' + parts[1]).encode(),
                              padding.PKCS1v15(), hashes.SHA256())
        except Exception:  # noqa: BLE001 - any failure is a bad signature
            return self.refuse('invalid_grant', 'signature')
        claims = json.loads(b64url_decode(parts[1]))
        port = self.server.server_address[1]
        # The aud URL's query travels as form parameters.
        aud = str(claims.get('aud'))
        if aud.split('?', 1)[0] != 'http://127.0.0.1:%d%s' % (port, path):
            return self.refuse('invalid_grant', 'aud')
        now = time.time()
        if not isinstance(claims.get('iat'), int) or abs(claims['iat'] - now) > 60:
            return self.refuse('invalid_grant', 'iat')
        if not isinstance(claims.get('exp'), int):
            return self.refuse('invalid_grant', 'exp')
        if claims['exp'] > claims['iat'] and claims['exp'] <= now:
            return self.refuse('invalid_grant', 'expired')
        extra = {k: v[0] for k, v in form.items() if k not in ('grant_type', 'assertion')}
        token = 'tok.' + base64.urlsafe_b64encode(json.dumps({'claims': claims, 'form': extra, 'payload': parts[1], 'signature': parts[2]}).encode()).decode()
        self.answer(200, json.dumps({'access_token': token, 'token_type': 'Bearer', 'expires_in': 3600},
                                    indent=1, separators=(',', ' :  ')))

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    with open(sys.argv[2], 'rb') as f:
        PUBLIC_KEY = x509.load_pem_x509_certificate(f.read()).public_key()
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    path = sys.argv[1]
    with open(path + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(path + '.tmp', path)
    server.serve_forever()
