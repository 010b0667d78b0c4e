#!/usr/bin/python3
"""botocore's side of the S3 benchmark: a SigV4-signed PUT of FILE (botocore
hashes the body as it signs) and a signed GET streamed into OUT, both through
the S3 stand-in as HTTP proxy. Prints the two times in seconds.
Usage: s3_botocore.py PORT ACCESS SECRET BUCKET KEY FILE OUT"""
import sys
import time

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.httpsession import URLLib3Session

port, access, secret, bucket, key, path, out = sys.argv[1:8]
creds = Credentials(access, secret)
session = URLLib3Session(proxies={'http': 'http://127.0.0.1:%s' % port})
url = 'http://%s.s3.test/%s' % (bucket, key)

start = time.monotonic()
with open(path, 'rb') as body:
    request = AWSRequest(method='PUT', url=url, data=body)
    S3SigV4Auth(creds, 's3', 'us-east-1').add_auth(request)
    body.seek(0)
    answer = session.send(request.prepare())
    if answer.status_code != 200:
        sys.exit('upload: %d' % answer.status_code)
upload = time.monotonic() - start

start = time.monotonic()
request = AWSRequest(method='GET', url=url)
S3SigV4Auth(creds, 's3', 'us-east-1').add_auth(request)
prepared = request.prepare()
prepared.stream_output = True
answer = session.send(prepared)
if answer.status_code != 200:
    sys.exit('download: %d' % answer.status_code)
with open(out, 'wb') as f:
    for chunk in answer.raw.stream(1 << 20):
        f.write(chunk)
download = time.monotonic() - start
print('%f %f' % (upload, download))
