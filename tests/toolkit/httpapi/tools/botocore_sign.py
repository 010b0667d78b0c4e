#!/usr/bin/python3
"""Signs random S3 requests with botocore (S3SigV4Auth and HmacV1Auth, the
clock frozen) and writes one tab-separated line per request: the request's
parts as hex of their utf-8 bytes and botocore's two Authorization values.
Usage: botocore_sign.py OUT COUNT SEED. Body bytes are not written: both
sides make them from (length, seed) with body_byte below."""
import datetime
import hashlib
import base64
import random
import sys
import types
from urllib.parse import quote

import botocore.auth
from botocore.auth import HmacV1Auth, S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

WHEN = datetime.datetime(2015, 8, 30, 12, 36, 0)
DATE_V2 = 'Sun, 30 Aug 2015 12:36:00 GMT'


class Frozen(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return WHEN


botocore.auth.datetime = types.SimpleNamespace(datetime=Frozen)


class FixedDateV1(HmacV1Auth):
    def _get_date(self):
        return DATE_V2


def body_bytes(n, seed):
    return bytes(((seed * 7 + i * 131 + (i >> 8)) & 255) for i in range(n))


KEY_CHARS = list('abcXYZ019-_.~!()') + [' ', '/', ':', '+', '\u00e9', ' ', '/']
QUERY_CHARS = list('abcXYZ019-_.~/ :+=,') + ['\u00e9']
VERBS = ['GET', 'PUT', 'POST', 'DELETE', 'HEAD']
SUBRESOURCES = ['', 'acl', 'uploads', 'versionId=3a', 'acl&versionId=v1', 'tagging']


def word(rng, chars, lo, hi):
    return ''.join(rng.choice(chars) for _ in range(rng.randint(lo, hi)))


def hx(s):
    return s.encode('utf-8').hex()


def main():
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    creds = Credentials('AKIDEXAMPLE', 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY')
    lines = []
    for n in range(count):
        verb = rng.choice(VERBS)
        bucket = 'bucket' + str(rng.randint(0, 9))
        host = bucket + '.s3.amazonaws.com'
        key = word(rng, KEY_CHARS, 1, 24)
        params = []
        for _ in range(rng.choice([0, 0, 1, 2, 3])):
            name = word(rng, QUERY_CHARS[:-3] + ['\u00e9'], 1, 6).replace('=', '')
            if not name:
                name = 'p'
            params.append((name, word(rng, QUERY_CHARS, 0, 8)))
        query = '&'.join(k + '=' + v for k, v in params)
        r = rng.random()
        body_len = 0 if r < 0.4 else (rng.randint(1, 2000) if r < 0.97 else rng.randint(100000, 1 << 20))
        body_seed = rng.randint(0, 255)
        body = body_bytes(body_len, body_seed)
        headers = []
        if rng.random() < 0.5:
            headers.append(('Content-Type', rng.choice(['text/plain', 'application/octet-stream', 'image/png'])))
        for _ in range(rng.randint(0, 3)):
            name = rng.choice(['x-amz-meta-a', 'X-Amz-Meta-B', 'x-amz-acl', 'x-amz-meta-long', 'x-amz-storage-class'])
            value = word(rng, list('abcXYZ019-_.') + ['  ', ' '], 1, 12).strip() or 'v'
            headers.append((name, value))

        req = AWSRequest(method=verb, url='http://' + host + '/' + quote(key, safe='/~'), data=body, params=params)
        for k, v in [('Host', host)] + headers:
            req.headers[k] = v
        S3SigV4Auth(creds, 's3', 'us-east-1').add_auth(req)
        v4 = req.headers['Authorization']

        sub = rng.choice(SUBRESOURCES)
        path = '/' + bucket + '/' + key
        url = 'http://' + host + quote(path, safe='/:') + ('?' + sub if sub else '')
        v2headers = list(headers)
        if body_len:
            v2headers.append(('Content-MD5', base64.b64encode(hashlib.md5(body).digest()).decode()))
        req2 = AWSRequest(method=verb, url=url, data=body)
        for k, v in v2headers:
            req2.headers[k] = v
        req2.auth_path = quote(path, safe='/:')
        FixedDateV1(creds).add_auth(req2)
        v2 = req2.headers['Authorization']

        header_text = ''.join(k + ':' + v + '\n' for k, v in headers)
        lines.append('\t'.join([verb, hx(host), hx(key), hx(query), hx(header_text), str(body_len),
                                str(body_seed), hx(path + ('?' + sub if sub else '')), v4, v2]))
    with open(out, 'w', encoding='ascii') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
