#!/usr/bin/env python3
"""Writes random text for the differential charset tests. For each code page
<cp> it writes <dir>/<cp>.bytes (the text in that code page, encoded by
Python's codec) and <dir>/<cp>.utf8 (the same text in UTF-8); for the
Unicode forms it writes <dir>/u.utf8 and the text in UTF-16LE, UTF-16BE,
UTF-32LE and UTF-32BE. Characters are drawn, with a fixed seed, from what
the codec decodes and encodes back to the same bytes.
Usage: charset_samples.py <dir>
"""
import random
import sys

out = sys.argv[1]
rng = random.Random(20261219)
PAGES = {1252: "cp1252", 437: "cp437", 850: "cp850", 866: "cp866", 932: "cp932", 936: "gbk", 949: "cp949",
         950: "cp950"}


# Codes Python's codecs encode to that the program's tables leave out, since
# another code decodes to the same character (one code per character), and
# 950's rows C6A1-C8FE, which the vendor's table (and glibc's and ICU's)
# gives to the Private Use Area where Python's cp950 has kana.
LEFT_OUT = {932: [(0x8790, 0x8792), (0x8795, 0x8797), (0x879A, 0x879C), (0xED40, 0xEEFC), (0xFA4A, 0xFA54),
                  (0xFA58, 0xFA5B)],
            950: [(0xA2A4, 0xA2A7), (0xA2CC, 0xA2CC), (0xA2CE, 0xA2CE), (0xF9FA, 0xF9FD), (0xC6A1, 0xC8FE)]}


def repertoire(cp, codec, double):
    chars = []
    codes = [bytes([b]) for b in range(1, 256)]
    if double:
        codes += [bytes([a, b]) for a in range(0x81, 0xFF) for b in range(0x40, 0xFF)]
    for c in codes:
        try:
            s = c.decode(codec)
        except UnicodeDecodeError:
            continue
        if len(s) != 1 or 0xE000 <= ord(s) <= 0xF8FF:
            continue
        if s.encode(codec) != c:
            continue
        code = int.from_bytes(c, "big")
        if any(lo <= code <= hi for lo, hi in LEFT_OUT.get(cp, [])):
            continue
        chars.append(s)
    return chars


for cp, codec in PAGES.items():
    chars = repertoire(cp, codec, cp >= 900)
    text = "".join(rng.choice(chars) for _ in range(20000))
    open("%s/%d.bytes" % (out, cp), "wb").write(text.encode(codec))
    open("%s/%d.utf8" % (out, cp), "wb").write(text.encode("utf-8"))

points = []
while len(points) < 20000:
    r = rng.random()
    if r < 0.3:
        c = rng.randrange(0x20, 0x80)
    elif r < 0.6:
        c = rng.randrange(0x80, 0x800)
    elif r < 0.85:
        c = rng.randrange(0x800, 0x10000)
    else:
        c = rng.randrange(0x10000, 0x110000)
    if 0xD800 <= c <= 0xDFFF:
        continue
    points.append(c)
text = "".join(map(chr, points))
for name, enc in (("utf8", "utf-8"), ("utf16le", "utf-16-le"), ("utf16be", "utf-16-be"),
                  ("utf32le", "utf-32-le"), ("utf32be", "utf-32-be")):
    open("%s/u.%s" % (out, name), "wb").write(text.encode(enc))
