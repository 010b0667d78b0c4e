"""The cache tests' peer: names cache files with hashlib and writes their
bytes with struct, from the same inputs the test gives our cache.

  cache_peer.py paths <in.json> <out>   [{"key", "roots", "level"}] -> JSON list of paths
  cache_peer.py file <in.json> <out>    {"expiry": [y,m,d,h,mi,s] or null, "etag", "data_hex"} -> file bytes
"""
import datetime
import hashlib
import json
import struct
import sys


def path_of(key, roots, level):
    d = hashlib.md5(key.encode("utf-8")).digest()
    root = roots[d[0] % len(roots)].replace("\\", "/")
    if not root.endswith("/"):
        root += "/"
    parts = [root] + ["%d/" % d[i] for i in range(1, level + 1)]
    return "".join(parts) + d.hex().upper() + ".dat"


def ole_date(fields):
    y, m, d, h, mi, s = fields
    days = (datetime.date(y, m, d) - datetime.date(1899, 12, 30)).days
    return days + (h * 3600 + mi * 60 + s) / 86400.0


def file_bytes(entry):
    expiry = 0.0 if entry["expiry"] is None else ole_date(entry["expiry"])
    etag = entry["etag"].encode("utf-8")
    header = struct.pack("<IHBBBBdH", 21 + len(etag), 1, 0x9A, 0xFE, 0, 0, expiry, len(etag)) + etag + b"\0"
    return header + bytes.fromhex(entry["data_hex"])


def main():
    op, source, target = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        request = json.load(f)
    if op == "paths":
        answer = json.dumps([path_of(r["key"], r["roots"], r["level"]) for r in request]).encode("utf-8")
    elif op == "file":
        answer = file_bytes(request)
    else:
        sys.exit("unknown op " + op)
    with open(target, "wb") as f:
        f.write(answer)


if __name__ == "__main__":
    main()
