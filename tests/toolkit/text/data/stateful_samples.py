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


def shifted_repertoire(codec, windows, shift_in, shift_out):
    """The characters codec writes as the 7-bit form of the two bytes (both
    A1-FE) that the Windows page writes them as, between the two shifts."""
    chars = []
    for c in range(0x80, 0x10000):
        s = chr(c)
        try:
            shifted = s.encode(codec)
            pair = s.encode(windows)
        except UnicodeError:
            continue
        if (len(pair) == 2 and pair[0] >= 0xA1 and pair[1] >= 0xA1 and pair.decode(windows) == s and
                shifted == shift_in + bytes([pair[0] - 0x80, pair[1] - 0x80]) + shift_out):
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
    "iso2022_kr": text(shifted_repertoire("iso2022_kr", "cp949", b"\x1b$)C\x0e", b"\x0f")),
    "hz": text(shifted_repertoire("hz", "cp936", b"~{", b"~}") + ["~"]),
    "utf_7": text([chr(c) for c in list(range(0xA0, 0x800)) + list(range(0x3040, 0x30FF)) + [0x1F600, 0x10348]]
                  + list("+-!&~\\")),
}
for name, t in samples.items():
    open("%s/%s.utf8" % (out, name), "wb").write(t.encode("utf-8"))
    open("%s/%s.bytes" % (out, name), "wb").write(t.encode(name))
