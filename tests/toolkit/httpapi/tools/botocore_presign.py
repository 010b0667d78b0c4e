#!/usr/bin/python3
"""Presigns GET URLs with botocore's query signers (HmacV1QueryAuth and
S3SigV4QueryAuth), the clock frozen, and prints each signature.
Usage: botocore_presign.py ACCESS SECRET REGION < lines, each line
"2 URL EXPIRES" (Unix time) or "4 URL YYYYMMDDTHHMMSSZ SECONDS"."""
import datetime
import sys
import types
from urllib.parse import parse_qs, urlsplit

import botocore.auth
from botocore.auth import HmacV1QueryAuth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

access, secret, region = sys.argv[1:4]
creds = Credentials(access, secret)
for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    request = AWSRequest(method='GET', url=parts[1])
    if parts[0] == '2':
        signer = HmacV1QueryAuth(creds, expires=0)
        signer._get_date = lambda when=parts[2]: when
        signer.add_auth(request)
        print(parse_qs(urlsplit(request.url).query)['Signature'][0])
    else:
        when = datetime.datetime.strptime(parts[2], '%Y%m%dT%H%M%SZ')

        class Frozen(datetime.datetime):
            @classmethod
            def utcnow(cls, when=when):
                return when

        botocore.auth.datetime = types.SimpleNamespace(datetime=Frozen)
        signer = S3SigV4QueryAuth(creds, 's3', region, expires=int(parts[3]))
        signer.add_auth(request)
        print(parse_qs(urlsplit(request.prepare().url).query)['X-Amz-Signature'][0])
