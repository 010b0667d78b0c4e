#!/usr/bin/env python3
"""Writes random text for the differential test of the stateful encodings:
<dir>/<codec>.utf8 and <dir>/<codec>.bytes (the text encoded by Python's
codec) for iso2022_jp, iso2022_kr, hz and utf_7. The double-byte characters are
drawn, with a fixed seed, from those whose JIS or KS code Python's codec
writes as the Windows page the converter goes through (932, 949) does,
both ways: Python's iso2022_jp reads a few JIS codes (the pound sign, the
wave dash) as other characters than 932.
Usage: stateful_samples.py <dir>
"""
import random
import sys

out = sys.argv[1]
rng = random.Random(20261221)
ASCII = [chr(c) for c in range(0x20, 0x7F)] + ["\n"] * 3


def sjis_to_jis(c1, c2):
    adjust = 1 if c2 < 0x9F else 0
    row = 0x70 if c1 <= 0x9F else 0xB0
    cell = 0x7E if adjust == 0 else (0x20 if c2 > 0x7F else 0x1F)
    return bytes([((c1 - row) * 2 - adjust) & 0xFF, (c2 - cell) & 0xFF])


def jp_repertoire():
    chars = []
    for c in range(0x80, 0x10000):
        s = chr(c)
        try:
            jis = s.encode("iso2022_jp")
            sjis = s.encode("cp932")
        except UnicodeError:
            continue
        if (len(sjis) == 2 and sjis.decode("cp932") == s and
                jis == b"\x1b$B" + sjis_to_jis(*sjis) + b"\x1b(B"):
            chars.append(s)
    return chars


def kr_repertoire():
    chars = []
    for c in range(0x80, 0x10000):
        s = chr(c)
        try:
            kr = s.encode("iso2022_kr")
            uhc = s.encode("cp949")
        except UnicodeError:
            continue
        if (len(uhc) == 2 and uhc.decode("cp949") == s and
                kr == b"\x1b$)C\x0e" + bytes([uhc[0] - 0x80, uhc[1] - 0x80]) + b"\x0f"):
            chars.append(s)
    return chars


def hz_repertoire():
    chars = []
    for c in range(0x80, 0x10000):
        s = chr(c)
        try:
            hz = s.encode("hz")
            gbk = s.encode("cp936")
        except UnicodeError:
            continue
        if (len(gbk) == 2 and gbk[0] >= 0xA1 and gbk[1] >= 0xA1 and gbk.decode("cp936") == s and
                hz == b"~{" + bytes([gbk[0] - 0x80, gbk[1] - 0x80]) + b"~}"):
            chars.append(s)
    return chars


def text(wide):
    parts = []
    for _ in range(400):
        pool = wide if rng.random() < 0.5 else ASCII
        parts.append("".join(rng.choice(pool) for _ in range(rng.randint(1, 12))))
    return "".join(parts)


samples = {
    "iso2022_jp": text(jp_repertoire()),
    "iso2022_kr": text(kr_repertoire()),
    "hz": text(hz_repertoire() + ["~"]),
    "utf_7": text([chr(c) for c in list(range(0xA0, 0x800)) + list(range(0x3040, 0x30FF)) + [0x1F600, 0x10348]]
                  + list("+-!&~\\")),
}
for name, t in samples.items():
    open("%s/%s.utf8" % (out, name), "wb").write(t.encode("utf-8"))
    open("%s/%s.bytes" % (out, name), "wb").write(t.encode(name))
