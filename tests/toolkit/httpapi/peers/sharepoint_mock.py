#!/usr/bin/env python3
"""The SharePoint Online sign-in endpoints over https on 127.0.0.1, in one
server: the site, the realm and token endpoints of the sign-in service and
the site's cookie endpoint.

sharepoint_mock.py PORT_FILE CERT KEY RECORD_FILE

The first path segment of the site URL (/MODE/site/) chooses how the
following requests of the sign-in are answered; every request is appended
to RECORD_FILE as one JSON line (path, headers, body, envelope check).

  ok          401 challenge, Managed realm, a token, SPOIDCRL cookie
  federated   the realm answers Federated with an AuthURL
  status200   the site answers 200 instead of 401
  noheader    401 without WWW-Authenticate
  noendpoint  401 whose challenge has no EndPoint
  notoken     the token answer holds no wsse:BinarySecurityToken
  emptytoken  the token element is empty
  badcookie   the cookie endpoint answers 403
"""
import json
import ssl
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = "t=EwBgAk6hB&amp;p=ZZ9"
TOKEN_TEXT = "t=EwBgAk6hB&p=ZZ9"
ENDPOINT = "/_vti_bin/idcrl.svc/"
NS = {
    "s": "http://www.w3.org/2003/05/soap-envelope",
    "a": "http://www.w3.org/2005/08/addressing",
    "u": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
    "o": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "t": "http://schemas.xmlsoap.org/ws/2005/02/trust",
    "wsp": "http://schemas.xmlsoap.org/ws/2004/09/policy",
}
state = {"mode": "ok"}
lock = threading.Lock()


def check_envelope(body):
    """The envelope element by element; returns (problem or "", user, password)."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        return "not XML: %s" % e, "", ""
    q = lambda p, n: "{%s}%s" % (NS[p], n)
    if root.tag != q("s", "Envelope"):
        return "root is %s" % root.tag, "", ""
    mu = "{%s}mustUnderstand" % NS["s"]
    want = [
        ("s:Header/a:Action", "http://schemas.xmlsoap.org/ws/2005/02/trust/RST/Issue", True),
        ("s:Header/a:ReplyTo/a:Address", "http://www.w3.org/2005/08/addressing/anonymous", False),
        ("s:Header/a:To", None, True),
        ("s:Header/o:Security/o:UsernameToken/o:Username", None, False),
        ("s:Header/o:Security/o:UsernameToken/o:Password", None, False),
        ("s:Body/t:RequestSecurityToken/wsp:AppliesTo/a:EndpointReference/a:Address", None, False),
        ("s:Body/t:RequestSecurityToken/t:KeyType", "http://schemas.xmlsoap.org/ws/2005/05/identity/NoProofKey", False),
        ("s:Body/t:RequestSecurityToken/t:RequestType", "http://schemas.xmlsoap.org/ws/2005/02/trust/Issue", False),
        ("s:Body/t:RequestSecurityToken/t:TokenType", "urn:oasis:names:tc:SAML:1.0:assertion", False),
    ]
    found = {}
    for path, text, must in want:
        el = root.find(path, NS)
        if el is None:
            return "missing " + path, "", ""
        if text is not None and (el.text or "") != text:
            return "wrong text in " + path, "", ""
        if must and el.get(mu) != "1":
            return "no mustUnderstand on " + path, "", ""
        found[path] = el.text or ""
    sec = root.find("s:Header/o:Security", NS)
    if sec.get(mu) != "1":
        return "no mustUnderstand on o:Security", "", ""
    if "xmlns:u=" not in body or "xmlns:wsp=" not in body:
        return "namespace declarations", "", ""
    user = found["s:Header/o:Security/o:UsernameToken/o:Username"]
    password = found["s:Header/o:Security/o:UsernameToken/o:Password"]
    return "", user, password


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body, extra=None):
        line = {"verb": self.command, "path": self.path, "headers": dict(self.headers.items()),
                "body": body}
        if extra:
            line.update(extra)
        with lock, open(sys.argv[4], "a") as f:
            f.write(json.dumps(line) + "\n")

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record("")
        mode = state["mode"]
        if self.path.endswith(ENDPOINT):
            auth = self.headers.get("Authorization", "")
            if mode == "badcookie" or auth != "BPOSIDCRL " + TOKEN_TEXT or self.headers.get("X-IDCRL_ACCEPTED") != "t":
                return self.answer(403, b"forbidden")
            return self.answer(200, b"signed in", [("Set-Cookie", "SPOIDCRL=77u_cookie_value; path=/; secure; HttpOnly")])
        parts = self.path.split("/")
        state["mode"] = mode = parts[1] if len(parts) > 1 else "ok"
        if mode == "status200":
            return self.answer(200, b"<html>site</html>", [("Content-Type", "text/html")])
        if self.headers.get("X-IDCRL_ACCEPTED") != "t":
            return self.answer(403, b"no idcrl header")
        challenge = 'IDCRL Type="BPOSIDCRL", EndPoint="%s", RootDomain="sharepoint.com", Policy="MBI"' % ENDPOINT
        if mode == "noendpoint":
            challenge = 'IDCRL Type="BPOSIDCRL", RootDomain="sharepoint.com"'
        headers = [] if mode == "noheader" else [("WWW-Authenticate", challenge)]
        return self.answer(401, b"401 UNAUTHORIZED", headers)

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode("utf-8", "replace")
        mode = state["mode"]
        if self.path == "/GetUserRealm.srf":
            form = urllib.parse.parse_qs(body)
            self.record(body)
            if form.get("handler") != ["1"] or not form.get("login"):
                return self.answer(400, b"bad realm form")
            realm = {"State": 4, "UserState": 1, "Login": form["login"][0], "NameSpaceType": "Managed",
                     "DomainName": "example.com"}
            if mode == "federated":
                realm.update({"NameSpaceType": "Federated", "AuthURL": "https://127.0.0.1:1/adfs/ls/?x=1"})
            return self.answer(200, json.dumps(realm).encode(), [("Content-Type", "application/json")])
        if self.path == "/extSTS.srf":
            problem, user, password = check_envelope(body)
            self.record("<envelope>", {"problem": problem, "user": user, "password_len": len(password),
                                       "content_type": self.headers.get("Content-Type", "")})
            if problem:
                return self.answer(400, problem.encode())
            token = "" if mode == "emptytoken" else TOKEN
            inner = "<wsse:BinarySecurityToken Id=\"Compact0\">%s</wsse:BinarySecurityToken>" % token
            if mode == "notoken":
                inner = "<wsse:Other>x</wsse:Other>"
            soap = ('<?xml version="1.0" encoding="utf-8"?><S:Envelope xmlns:S="http://www.w3.org/2003/05/soap-envelope" '
                    'xmlns:wsse="%s"><S:Body><wst:RequestSecurityTokenResponse xmlns:wst="%s"><wst:RequestedSecurityToken>'
                    '%s</wst:RequestedSecurityToken></wst:RequestSecurityTokenResponse></S:Body></S:Envelope>'
                    % (NS["o"], NS["t"], inner))
            return self.answer(200, soap.encode(), [("Content-Type", "application/soap+xml; charset=utf-8")])
        self.record(body)
        return self.answer(404, b"no such endpoint")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
