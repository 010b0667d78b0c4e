#!/usr/bin/python3
"""An in-memory S3 stand-in for the S3 tests, written from AWS's published
signature algorithms (version 2 and 4, header and query forms) with hmac and
hashlib alone. It is reached as an HTTP proxy, so request targets may be
absolute; the bucket comes from the Host (BUCKET.ENDPOINT) or the path
(path style). Every request is appended as one JSON line to LOG.

Usage: s3_server.py PORTFILE LOG ENDPOINT ACCESS SECRET [CERT KEY]

Buckets with special answers: "redir-same" answers a PUT with 307 to
redir-same.eu.ENDPOINT, "redir-foreign" with 307 to foreign.example.
"""
import base64
import datetime
import hashlib
import hmac
import json
import ssl
import sys
import threading
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, unquote, urlsplit

PORTFILE, LOG, ENDPOINT, ACCESS, SECRET = sys.argv[1:6]
TLS = sys.argv[6:8] if len(sys.argv) >= 8 else None
BUCKETS = {}
LOCK = threading.Lock()
SUBRESOURCES = {'acl', 'delete', 'lifecycle', 'location', 'logging', 'notification', 'partNumber', 'policy',
                'requestPayment', 'torrent', 'uploadId', 'uploads', 'versionId', 'versioning', 'versions',
                'website', 'tagging', 'cors'}
EMPTY_SHA = hashlib.sha256(b'').hexdigest()


def xml_doc(root, children):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<%s>%s</%s>' % (root, children, root)).encode()


def esc(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


def v4_key(date, region, service):
    k = hmac.new(('AWS4' + SECRET).encode(), date.encode(), hashlib.sha256).digest()
    for part in (region, service, 'aws4_request'):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    return k


def canonical_uri(raw_path):
    return '/'.join(quote(unquote(seg), safe='-_.~') for seg in raw_path.split('/'))


def canonical_query(raw_query, drop=()):
    items = []
    for item in raw_query.split('&') if raw_query else []:
        name, _, value = item.partition('=')
        name, value = unquote(name), unquote(value)
        if name in drop:
            continue
        items.append((quote(name, safe='-_.~'), quote(value, safe='-_.~')))
    items.sort()
    return '&'.join('%s=%s' % nv for nv in items)


def query_dict(raw_query):
    out = {}
    for item in raw_query.split('&') if raw_query else []:
        name, _, value = item.partition('=')
        out[unquote(name)] = unquote(value)
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def answer(self, status, body=b'', headers=()):
        self.send_response(status)
        for n, v in headers:
            self.send_header(n, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def error(self, status, code, message=''):
        self.answer(status, xml_doc('Error', '<Code>%s</Code><Message>%s</Message>' % (code, esc(message))),
                    [('Content-Type', 'application/xml')])

    # ---- signatures

    def v2_resource(self, bucket, raw_path, raw_query):
        res = ('/' + bucket + raw_path) if bucket is not None and not self.path_style else raw_path
        subs = [i for i in raw_query.split('&') if i and i.partition('=')[0] in SUBRESOURCES] if raw_query else []
        if subs:
            res += '?' + '&'.join(sorted(subs))
        return res

    def v2_amz(self):
        names = sorted({n.lower() for n in self.headers.keys() if n.lower().startswith('x-amz-')})
        return ''.join('%s:%s\n' % (n, ','.join(v.strip() for v in self.headers.get_all(n))) for n in names)

    def check_v2(self, bucket, raw_path, raw_query, body):
        auth = self.headers.get('Authorization', '')
        q = query_dict(raw_query)
        if auth.startswith('AWS '):
            key, _, sig = auth[4:].partition(':')
            date = self.headers.get('Date', '') if 'x-amz-date' not in self.headers else ''
            md5 = self.headers.get('Content-MD5', '')
            if md5 and base64.b64encode(hashlib.md5(body).digest()).decode() != md5:
                return 'BadDigest'
            sts = '%s\n%s\n%s\n%s\n%s%s' % (self.command, md5, self.headers.get('Content-Type', ''), date,
                                          self.v2_amz(), self.v2_resource(bucket, raw_path, raw_query))
        else:
            key, sig, expires = q.get('AWSAccessKeyId'), q.get('Signature'), q.get('Expires', '0')
            if int(expires) < datetime.datetime.now(datetime.timezone.utc).timestamp():
                return 'AccessDenied'
            sts = '%s\n\n\n%s\n%s%s' % (self.command, expires, self.v2_amz(),
                                        self.v2_resource(bucket, raw_path, ''))
        want = base64.b64encode(hmac.new(SECRET.encode(), sts.encode(), hashlib.sha1).digest()).decode()
        if key != ACCESS or not hmac.compare_digest(want, sig or ''):
            self.string_to_sign = sts
            return 'SignatureDoesNotMatch'
        return None

    def check_v4(self, raw_path, raw_query, body):
        auth = self.headers.get('Authorization', '')
        q = query_dict(raw_query)
        if auth.startswith('AWS4-HMAC-SHA256 '):
            fields = dict(p.strip().split('=', 1) for p in auth[len('AWS4-HMAC-SHA256 '):].split(','))
            cred, signed, sig = fields['Credential'], fields['SignedHeaders'], fields['Signature']
            when = self.headers.get('x-amz-date', '')
            payload = self.headers.get('x-amz-content-sha256', '')
            if payload != 'UNSIGNED-PAYLOAD' and payload != hashlib.sha256(body).hexdigest():
                return 'XAmzContentSHA256Mismatch'
            query = canonical_query(raw_query)
        else:
            cred, signed, sig = q['X-Amz-Credential'], q['X-Amz-SignedHeaders'], q['X-Amz-Signature']
            when = q['X-Amz-Date']
            start = datetime.datetime.strptime(when, '%Y%m%dT%H%M%SZ').replace(tzinfo=datetime.timezone.utc)
            if start + datetime.timedelta(seconds=int(q['X-Amz-Expires'])) < datetime.datetime.now(
                    datetime.timezone.utc):
                return 'AccessDenied'
            payload = 'UNSIGNED-PAYLOAD'
            query = canonical_query(raw_query, drop=('X-Amz-Signature',))
        key, date, region, service, _ = cred.split('/')
        names = signed.split(';')
        if 'host' not in names:
            return 'SignatureDoesNotMatch'
        headers = ''.join('%s:%s\n' % (n, ' '.join((self.headers.get(n) or '').split())) for n in names)
        creq = '\n'.join([self.command, canonical_uri(raw_path), query, headers, signed, payload])
        sts = '\n'.join(['AWS4-HMAC-SHA256', when, '/'.join([date, region, service, 'aws4_request']),
                         hashlib.sha256(creq.encode()).hexdigest()])
        want = hmac.new(v4_key(date, region, service), sts.encode(), hashlib.sha256).hexdigest()
        if key != ACCESS or not hmac.compare_digest(want, sig):
            self.string_to_sign = creq
            return 'SignatureDoesNotMatch'
        return None

    # ---- requests

    def handle_any(self):
        target = self.path
        if target.startswith('http://') or target.startswith('https://'):
            parts = urlsplit(target)
            target = parts.path + ('?' + parts.query if parts.query else '')
        raw_path, _, raw_query = target.partition('?')
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        host = (self.headers.get('Host') or '').split(':')[0].lower()
        record = {'method': self.command, 'host': host, 'target': target,
                  'headers': [[n, v] for n, v in self.headers.items()]}
        if self.command == 'POST':
            record['body'] = body.decode('utf-8', 'replace')
        with LOCK, open(LOG, 'a') as f:
            f.write(json.dumps(record) + '\n')

        suffix = '.' + ENDPOINT
        self.eu = host.endswith('.eu' + suffix)
        if self.eu:
            host = host[:-len('.eu' + suffix)] + suffix
        self.path_style = not host.endswith(suffix)
        if self.path_style:
            if host != ENDPOINT and not host.startswith('127.0.0.1'):
                return self.error(400, 'UnknownHost', host)
            segs = raw_path.split('/', 2)
            bucket = unquote(segs[1]) if len(segs) > 1 and segs[1] else None
            key_raw = segs[2] if len(segs) > 2 else ''
        else:
            bucket = host[:-len(suffix)]
            key_raw = raw_path[1:]
        key = unquote(key_raw)

        auth = self.headers.get('Authorization', '')
        v4 = auth.startswith('AWS4') or 'X-Amz-Signature=' in raw_query
        fault = self.check_v4(raw_path, raw_query, body) if v4 else self.check_v2(bucket, raw_path, raw_query,
                                                                                  body)
        if fault:
            # As S3 does, the text the server signed goes back for comparison.
            return self.error(403, fault, getattr(self, 'string_to_sign', ''))

        with LOCK:
            return self.serve(bucket, key, raw_query, body)

    def serve(self, bucket, key, raw_query, body):
        q = query_dict(raw_query)
        if bucket is None:
            items = ''.join('<Bucket><Name>%s</Name></Bucket>' % esc(b) for b in sorted(BUCKETS))
            return self.answer(200, xml_doc('ListAllMyBucketsResult', '<Buckets>%s</Buckets>' % items))
        if self.command == 'PUT' and key and bucket.startswith('redir-') and not self.eu:
            to = ('http://redir-same.eu.%s/%s' % (ENDPOINT, quote(key)) if bucket == 'redir-same'
                  else 'http://foreign.example/%s' % quote(key))
            return self.answer(307, b'', [('Location', to)])
        if not key:
            if self.command == 'PUT':
                BUCKETS.setdefault(bucket, {})
                return self.answer(200)
            if bucket not in BUCKETS:
                return self.error(404, 'NoSuchBucket')
            if self.command == 'DELETE':
                if BUCKETS[bucket]:
                    return self.error(409, 'BucketNotEmpty')
                del BUCKETS[bucket]
                return self.answer(204)
            if self.command == 'POST' and 'delete' in q:
                root = ET.fromstring(body)
                done = ''
                for obj in root.findall('Object'):
                    k = obj.findtext('Key')
                    v = obj.findtext('VersionId')
                    BUCKETS[bucket].pop(k, None)
                    done += '<Deleted><Key>%s</Key>%s</Deleted>' % (
                        esc(k), '<VersionId>%s</VersionId>' % esc(v) if v else '')
                return self.answer(200, xml_doc('DeleteResult', done))
            prefix = q.get('prefix', '')
            limit = int(q.get('max-keys', '1000'))
            keys = [k for k in sorted(BUCKETS[bucket]) if k.startswith(prefix)][:limit]
            items = ''.join('<Contents><Key>%s</Key><Size>%d</Size></Contents>' % (esc(k), len(BUCKETS[bucket][k]))
                            for k in keys)
            return self.answer(200, xml_doc('ListBucketResult', '<Name>%s</Name><Prefix>%s</Prefix>%s' % (
                esc(bucket), esc(prefix), items)))
        if bucket not in BUCKETS:
            return self.error(404, 'NoSuchBucket')
        objects = BUCKETS[bucket]
        if self.command == 'PUT':
            objects[key] = body
            return self.answer(200, b'', [('ETag', '"%s"' % hashlib.md5(body).hexdigest())])
        if self.command == 'DELETE':
            objects.pop(key, None)
            return self.answer(204)
        if key not in objects:
            return self.error(404, 'NoSuchKey', key)
        return self.answer(200, objects[key], [('Content-Type', 'application/octet-stream')])

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if TLS:
    # The presigned version 2 test fetches this object over TLS.
    BUCKETS['presigned'] = {'dir/a b.txt': b'presigned body'}
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(TLS[0], TLS[1])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(PORTFILE + '.tmp', 'w') as f:
    f.write('%d\n' % server.server_address[1])
import os  # noqa: E402
os.replace(PORTFILE + '.tmp', PORTFILE)
server.serve_forever()
