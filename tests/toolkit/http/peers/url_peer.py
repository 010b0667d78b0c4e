#!/usr/bin/env python3
"""Python's urllib.parse as the peer of the URL tests.

url_peer.py OP IN OUT reads a JSON list of texts from IN and writes a JSON
list with one result per text to OUT:
  urlsplit   [scheme, netloc, path, query, fragment, hostname, port,
             username, password] of urllib.parse.urlsplit (null for the
             parts that are absent, and for a port that is not valid)
  urljoin    urllib.parse.urljoin of a text "base" LF "reference"
"""
import json
import sys
from urllib.parse import urljoin, urlsplit


def split(text):
    parts = urlsplit(text)
    try:
        port = parts.port
    except ValueError:
        port = None
    return [parts.scheme, parts.netloc, parts.path, parts.query, parts.fragment, parts.hostname, port,
            parts.username, parts.password]


def join(text):
    base, reference = text.split('\n', 1)
    return urljoin(base, reference)


OPS = {'urlsplit': split, 'urljoin': join}

if __name__ == '__main__':
    op, source, target = sys.argv[1:4]
    with open(source, encoding='utf-8') as f:
        texts = json.load(f)
    with open(target, 'w', encoding='utf-8') as f:
        json.dump([OPS[op](t) for t in texts], f)
