#!/usr/bin/python3
"""Reference AWS signatures written from the published algorithms (hmac and
hashlib only). Prints the string to sign and signature of each canonical
request given on the command line as a Python literal file, so the C++
tables can be checked against it: aws_sig_ref.py v4 FILE | v2 FILE."""
import base64
import hashlib
import hmac
import sys


def sign(key, msg):
    return hmac.new(key, msg.encode('utf-8'), hashlib.sha256).digest()


def v4(secret, when, region, service, canonical_request):
    date = when.split('T')[0]
    scope = f'{date}/{region}/{service}/aws4_request'
    sts = '\n'.join(['AWS4-HMAC-SHA256', when, scope,
                     hashlib.sha256(canonical_request.encode('utf-8')).hexdigest()])
    k = sign(('AWS4' + secret).encode('utf-8'), date)
    for part in (region, service, 'aws4_request'):
        k = sign(k, part)
    return sts, hmac.new(k, sts.encode('utf-8'), hashlib.sha256).hexdigest()


def v2(secret, string_to_sign):
    mac = hmac.new(secret.encode('utf-8'), string_to_sign.encode('utf-8'), hashlib.sha1).digest()
    return base64.b64encode(mac).decode()


if __name__ == '__main__':
    cases = eval(open(sys.argv[2], encoding='utf-8').read())
    for c in cases:
        if sys.argv[1] == 'v4':
            sts, sig = v4(*c[1:])
            print(c[0], repr(sts), sig)
        else:
            print(c[0], v2(*c[1:]))
