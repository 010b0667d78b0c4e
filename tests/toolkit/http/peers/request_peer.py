#!/usr/bin/env python3
"""Python's urllib, email, hmac and hashlib as the peer of the request
model, body, OAuth 1.0 and Digest tests.

request_peer.py OP IN OUT reads a JSON list of texts from IN and writes a
JSON list with one result per text to OUT:
  quote      urllib.parse.quote of the text's utf-8 bytes, ',' kept
  urlencode  urllib.parse.urlencode of a JSON list of [name, value] pairs
             (values quoted as by `quote`)
  multipart  the parts of a multipart/form-data body read with
             email.parser.BytesParser: the text is a JSON object with the
             "boundary" and the body in "hex"; each part gives [name,
             filename, content type, payload hex]
  oauth1     the RFC 5849 signature base string and HMAC-SHA1 / HMAC-SHA256
             signature of a JSON object {"method", "url", "body": [[n, v]],
             "oauth": [[n, v]], "consumer_secret", "token_secret", "hash"}
  digest     the Digest "response" that urllib.request's digest handler
             computes for a JSON object {"user", "password", "method",
             "uri", "cnonce", "challenge": {...}}; with "algorithm"
             MD5-sess (which urllib lacks) it is computed with hashlib
"""
import base64
import hashlib
import hmac
import json
import sys
import urllib.parse
import urllib.request
from email.parser import BytesParser
from email.policy import HTTP


def quote(text):
    return urllib.parse.quote(text.encode('utf-8'), safe=',')


def urlencode(text):
    return urllib.parse.urlencode([tuple(p) for p in json.loads(text)], safe=',', quote_via=urllib.parse.quote)


def multipart(text):
    job = json.loads(text)
    raw = (b'Content-Type: multipart/form-data; boundary="' + job['boundary'].encode() + b'"\r\n\r\n' +
           bytes.fromhex(job['hex']))
    message = BytesParser(policy=HTTP).parsebytes(raw)
    parts = []
    for part in message.iter_parts():
        parts.append([part.get_param('name', header='content-disposition'), part.get_filename(),
                      part.get_content_type(), (part.get_payload(decode=True) or b'').hex()])
    return parts


def rfc3986(s):
    return urllib.parse.quote(s, safe='~')


def oauth1(text):
    job = json.loads(text)
    url = urllib.parse.urlsplit(job['url'])
    pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
    pairs += [tuple(p) for p in job['body']] + [tuple(p) for p in job['oauth']]
    encoded = sorted((rfc3986(n), rfc3986(v)) for n, v in pairs)
    normalized = '&'.join('%s=%s' % p for p in encoded)
    scheme = url.scheme.lower()
    host = url.hostname.lower()
    default = 443 if scheme == 'https' else 80
    netloc = host if url.port in (None, default) else '%s:%d' % (host, url.port)
    base_uri = '%s://%s%s' % (scheme, netloc, url.path or '/')
    base = '&'.join([job['method'], rfc3986(base_uri), rfc3986(normalized)])
    key = rfc3986(job['consumer_secret']) + '&' + rfc3986(job['token_secret'])
    digest = hashlib.sha256 if job.get('hash') == 'sha256' else hashlib.sha1
    signature = base64.b64encode(hmac.new(key.encode(), base.encode(), digest).digest()).decode()
    return [base, signature]


def digest(text):
    job = json.loads(text)
    chal = job['challenge']
    if chal.get('algorithm', '').lower() == 'md5-sess':
        h = lambda s: hashlib.md5(s.encode()).hexdigest()
        ha1 = h('%s:%s:%s' % (h('%s:%s:%s' % (job['user'], chal['realm'], job['password'])), chal['nonce'],
                              job['cnonce']))
        ha2 = h('%s:%s' % (job['method'], job['uri']))
        if 'qop' in chal:
            return h('%s:%s:00000001:%s:auth:%s' % (ha1, chal['nonce'], job['cnonce'], ha2))
        return h('%s:%s:%s' % (ha1, chal['nonce'], ha2))
    url = 'http://peer.example' + job['uri']
    handler = urllib.request.HTTPDigestAuthHandler()
    handler.add_password(chal['realm'], url, job['user'], job['password'])
    handler.get_cnonce = lambda nonce: job['cnonce']
    answer = handler.get_authorization(urllib.request.Request(url, method=job['method']), dict(chal))
    fields = urllib.request.parse_keqv_list(urllib.request.parse_http_list(answer))
    return fields['response']


OPS = {'quote': quote, 'urlencode': urlencode, 'multipart': multipart, 'oauth1': oauth1, 'digest': digest}

if __name__ == '__main__':
    op, source, target = sys.argv[1:4]
    with open(source, encoding='utf-8') as f:
        texts = json.load(f)
    with open(target, 'w', encoding='utf-8') as f:
        json.dump([OPS[op](t) for t in texts], f)
