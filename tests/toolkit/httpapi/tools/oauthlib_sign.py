#!/usr/bin/python3
# Signs each case of a JSON file with oauthlib's Client and prints one
# line per case: the base64 signature, or "error: ..." when oauthlib
# refuses the case.
import json
import sys
import urllib.parse

from oauthlib import oauth1

cases = json.load(open(sys.argv[1]))
rsa_key = open(sys.argv[2]).read() if len(sys.argv) > 2 else None
for case in cases:
    try:
        client = oauth1.Client(
            case["consumerKey"], client_secret=case["consumerSecret"],
            resource_owner_key=case["token"] or None,
            resource_owner_secret=case["tokenSecret"],
            signature_method=case["method"],
            rsa_key=rsa_key if case["method"].startswith("RSA-") else None,
            timestamp=case["timestamp"], nonce=case["nonce"])
        _, headers, _ = client.sign(case["uri"], http_method=case["verb"])
        auth = headers["Authorization"]
        value = auth.split('oauth_signature="', 1)[1].split('"', 1)[0]
        print(urllib.parse.unquote(value))
    except Exception as e:  # noqa: BLE001 - any refusal is a line of its own
        print("error: %s" % e)
