#!/usr/bin/env python3
"""A scripted HTTP/1.1 server for the request-flow tests, on 127.0.0.1 or
another loopback address. Every request is appended to LOG as one JSON line
(port, method, path, headers, body). Paths:
  /to?code=N&loc=L   answers N with Location L
  /loop              302 to itself
  /echo              200 "ok"
  /file              the 200000 bytes of content(); honours Range unless
                     the server was started with "norange"
  /missing           404 with a short body
  /gz                the text "unpacked text" gzip-encoded
  /digest            401 with a Digest challenge (user u, password p)
                     until a correct answer comes, then 200 "in"
  /basic             401 with a Basic challenge until "u:p" comes
  /ntlm              the three legs of NTLM: a Type 1 gets 401 with a Type 2
                     challenge, a Type 3 gets 200 "in"
  /p407              407 asking for proxy NTLM, every time
  /bomb              1 GiB of zeros gzip-encoded (about 1 MB on the wire)
  /zeros.gz?mib=N    N MiB of zeros gzip-encoded (about 1 KB on the wire per
                     MiB), streamed: never held whole in memory
flow_server.py ADDRESS PORT_FILE LOG [norange]"""
import base64
import gzip
import hashlib
import json
import re
import struct
import zlib
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def content():
    return bytes((i * 7 + i // 251) & 0xFF for i in range(200000))


def type2():
    import struct
    info = struct.pack('<HH', 2, 2) + 'D'.encode('utf-16-le') + struct.pack('<HH', 0, 0)
    target = 'D'.encode('utf-16-le')
    head = 56
    flags = 0x00000001 | 0x00000200 | 0x00080000 | 0x00800000 | 0x02000000 | 0x00010000
    msg = b'NTLMSSP\0' + struct.pack('<I', 2)
    msg += struct.pack('<HHI', len(target), len(target), head)
    msg += struct.pack('<I', flags) + b'\x01\x23\x45\x67\x89\xab\xcd\xef' + bytes(8)
    msg += struct.pack('<HHI', len(info), len(info), head + len(target))
    msg += bytes([6, 1, 0xb1, 0x1d, 0, 0, 0, 15])
    return base64.b64encode(msg + target + info).decode()


def ntlm_type(value):
    if not value.startswith('NTLM '):
        return 0
    try:
        raw = base64.b64decode(value[5:])
    except Exception:
        return 0
    return raw[8] if raw[:8] == b'NTLMSSP\0' else 0


def gf2_times(mat, vec):
    s, i = 0, 0
    while vec:
        if vec & 1:
            s ^= mat[i]
        vec >>= 1
        i += 1
    return s


def gf2_square(mat):
    return [gf2_times(mat, mat[n]) for n in range(32)]


def crc32_combine(crc1, crc2, len2):
    # zlib's crc32_combine: the CRC of A then B from those of A and B.
    odd = [0xEDB88320] + [1 << n for n in range(31)]
    even = gf2_square(odd)
    odd = gf2_square(even)
    while len2:
        even = gf2_square(odd)
        if len2 & 1:
            crc1 = gf2_times(even, crc1)
        len2 >>= 1
        if not len2:
            break
        odd = gf2_square(even)
        if len2 & 1:
            crc1 = gf2_times(odd, crc1)
        len2 >>= 1
    return crc1 ^ crc2


MIB = 1 << 20


def zeros_gzip(mib):
    """The parts of a gzip member holding mib MiB of zeros. Each MiB is
    deflated once and ends in a full flush, which leaves the compressor as
    it began, so the same bytes stand for every MiB."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = z.compress(bytes(MIB)) + z.flush(zlib.Z_FULL_FLUSH)
    crc, size = 0, 0
    part, part_crc = MIB, zlib.crc32(bytes(MIB))
    n = mib
    while n:
        if n & 1:
            crc = crc32_combine(crc, part_crc, part)
            size += part
        part_crc = crc32_combine(part_crc, part_crc, part)
        part *= 2
        n >>= 1
    head = b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff'
    # A final fixed-Huffman block holding only its end code.
    tail = b'\x03\x00' + struct.pack('<II', crc, size & 0xFFFFFFFF)
    return head, block, tail


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(value, method):
    if not value.startswith('Digest '):
        return False
    p = dict(re.findall(r'(\w+)="?([^",]*)"?', value[7:]))
    if p.get('username') != 'u' or p.get('nonce') != 'n0nce':
        return False
    ha1 = md5('u:r:p')
    ha2 = md5('%s:%s' % (method, p.get('uri', '')))
    want = md5(':'.join([ha1, 'n0nce', p.get('nc', ''), p.get('cnonce', ''), 'auth', ha2]))
    return p.get('response') == want


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self, code, body=b'', fields=()):
        self.send_response(code)
        for name, value in fields:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        record = {'client': self.client_address[1], 'port': self.server.server_address[1], 'method': self.command, 'path': self.path,
                  'headers': [[k, v] for k, v in self.headers.items()], 'body': body.decode('latin-1')}
        with open(self.server.log_path, 'a') as f:
            f.write(json.dumps(record) + '\n')
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path == '/to':
            self.answer(int(query['code'][0]), b'moved', [('Location', query['loc'][0])])
        elif url.path == '/loop':
            self.answer(302, b'', [('Location', '/loop')])
        elif url.path == '/echo':
            self.answer(200, b'ok', [('Content-Type', 'text/plain')])
        elif url.path == '/file':
            data = content()
            rng = self.headers.get('Range')
            if rng and not self.server.norange and rng.startswith('bytes='):
                start = int(rng[6:].split('-')[0])
                if start >= len(data):
                    self.answer(416, b'', [('Content-Range', 'bytes */%d' % len(data))])
                    return
                self.answer(206, data[start:],
                            [('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))])
            else:
                self.answer(200, data, [('Content-Type', 'application/octet-stream')])
        elif url.path == '/missing':
            self.answer(404, b'not here', [('Content-Type', 'text/plain')])
        elif url.path == '/digest':
            if digest_ok(self.headers.get('Authorization') or '', self.command):
                self.answer(200, b'in')
            else:
                self.answer(401, b'no', [('WWW-Authenticate', 'Digest realm="r", nonce="n0nce", qop="auth", algorithm=MD5')])
        elif url.path == '/basic':
            if (self.headers.get('Authorization') or '') == 'Basic ' + base64.b64encode(b'u:p').decode():
                self.answer(200, b'in')
            else:
                self.answer(401, b'no', [('WWW-Authenticate', 'Basic realm="r"')])
        elif url.path == '/ntlm':
            kind = ntlm_type(self.headers.get('Authorization') or '')
            if kind == 1:
                self.answer(401, b'', [('WWW-Authenticate', 'NTLM ' + type2())])
            elif kind == 3:
                self.answer(200, b'in')
            else:
                self.answer(401, b'', [('WWW-Authenticate', 'NTLM')])
        elif url.path == '/p407':
            self.answer(407, b'', [('Proxy-Authenticate', 'NTLM')])
        elif url.path == '/bomb':
            head, block, tail = zeros_gzip(1024)
            self.answer(200, head + block * 1024 + tail, [('Content-Encoding', 'gzip'), ('Content-Type', 'text/plain')])
        elif url.path == '/zeros.gz':
            mib = int(query['mib'][0])
            head, block, tail = zeros_gzip(mib)
            self.send_response(200)
            self.send_header('Content-Encoding', 'gzip')
            self.send_header('Content-Type', 'text/plain')
            self.send_header('Content-Length', str(len(head) + mib * len(block) + len(tail)))
            self.end_headers()
            try:
                self.wfile.write(head)
                group = block * 64
                for _ in range(mib // 64):
                    self.wfile.write(group)
                self.wfile.write(block * (mib % 64) + tail)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == '/gz':
            self.answer(200, gzip.compress(b'unpacked text'), [('Content-Encoding', 'gzip')])
        else:
            self.answer(400, b'')

    do_GET = do_POST = do_HEAD = do_PUT = handle_any

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    address, port_file, log_path = sys.argv[1:4]
    server = ThreadingHTTPServer((address, 0), Handler)
    server.log_path = log_path
    server.norange = len(sys.argv) > 4 and sys.argv[4] == 'norange'
    with open(port_file + '.tmp', 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.rename(port_file + '.tmp', port_file)
    server.serve_forever()
