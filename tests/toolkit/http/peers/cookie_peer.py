#!/usr/bin/env python3
"""Python's http.cookiejar as the peer of the cookie tests.

cookie_peer.py OP IN OUT reads a JSON list of texts from IN and writes a JSON
list with one result per text to OUT:
  extract   a text "URL" LF "Set-Cookie value" (LF more values): the
            cookies a CookieJar with the DefaultCookiePolicy keeps after
            extract_cookies of a response with those fields to a GET of the
            URL, each [domain, path, name, value], in the jar's order
"""
import email.message
import http.cookiejar
import json
import sys
import urllib.request


class Response:
    def __init__(self, values):
        self._message = email.message.Message()
        for value in values:
            self._message['Set-Cookie'] = value

    def info(self):
        return self._message


def extract(text):
    url, *values = text.split('\n')
    jar = http.cookiejar.CookieJar(http.cookiejar.DefaultCookiePolicy())
    jar.extract_cookies(Response(values), urllib.request.Request(url))
    return [[c.domain, c.path, c.name, c.value] for c in jar]


OPS = {'extract': extract}

if __name__ == '__main__':
    op, source, target = sys.argv[1:4]
    with open(source, encoding='utf-8') as f:
        texts = json.load(f)
    with open(target, 'w', encoding='utf-8') as f:
        json.dump([OPS[op](t) for t in texts], f)
