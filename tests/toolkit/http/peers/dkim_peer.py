#!/usr/bin/env python3
"""Python's dkim package as the peer of the relaxed canonical forms.

dkim_peer.py IN OUT reads a JSON list of [header, body] pairs (latin-1
texts) and writes, for each, [canonical header, canonical body] as made by
dkim.canonicalization.Relaxed.
"""
import json
import sys

from dkim.canonicalization import Relaxed


def headers_of(text):
    fields = []
    for line in text.encode('latin-1').split(b'\r\n'):
        if not line:
            continue
        if line[:1] in (b' ', b'\t'):
            name, value = fields[-1]
            fields[-1] = (name, value + b'\r\n' + line)
        else:
            name, value = line.split(b':', 1)
            fields.append((name, value))
    return fields


def canonical(pair):
    header, body = pair
    out = b''.join(n + b':' + v for n, v in Relaxed.canonicalize_headers(headers_of(header)))
    return [out.decode('latin-1'), Relaxed.canonicalize_body(body.encode('latin-1')).decode('latin-1')]


if __name__ == '__main__':
    source, target = sys.argv[1:3]
    with open(source, encoding='utf-8') as f:
        pairs = json.load(f)
    with open(target, 'w', encoding='utf-8') as f:
        json.dump([canonical(p) for p in pairs], f)
