#!/usr/bin/env python3
"""Writes random text in six charsets for the test of the core classes with
the character-set layer linked: <dir>/<name>.bytes (the text encoded by
Python's codec of that name) and <dir>/<name>.utf8. Characters are drawn,
with a fixed seed, from those the codec and the Windows code page the name
stands for encode alike (Python's shift_jis reads 0x5C as the yen sign,
cp932 as the backslash, for instance), outside the Private Use Area, in
one or two bytes (Python's euc_kr also spells Hangul syllables outside KS
X 1001 as eight-byte sequences).
Usage: core_charset_samples.py <dir>
"""
import random
import sys

out = sys.argv[1]
rng = random.Random(20261220)
# name: (Python codec, Python codec of the Windows code page)
CHARSETS = {"shift_jis": ("shift_jis", "cp932"), "gbk": ("gbk", "gbk"), "big5": ("big5", "cp950"),
            "euc-kr": ("euc_kr", "euc_kr"), "iso-8859-1": ("latin_1", "cp1252"), "koi8-r": ("koi8_r", "koi8_r")}
# Codes of the Windows tables left out (one code per character) or given to
# the Private Use Area there (950's C6A1-C8FE).
LEFT_OUT = {"shift_jis": [(0x8790, 0x8792), (0x8795, 0x8797), (0x879A, 0x879C), (0xED40, 0xEEFC),
                          (0xFA4A, 0xFA54), (0xFA58, 0xFA5B)],
            "big5": [(0xA2A4, 0xA2A7), (0xA2CC, 0xA2CC), (0xA2CE, 0xA2CE), (0xF9FA, 0xF9FD), (0xC6A1, 0xC8FE)]}


def repertoire(name, codec, peer):
    chars = []
    for c in range(0x20, 0x10000):
        if 0xD800 <= c <= 0xF8FF or c == 0x7F:
            continue
        s = chr(c)
        try:
            b = s.encode(codec)
            if len(b) > 2 or b != s.encode(peer) or b.decode(codec) != s or b.decode(peer) != s:
                continue
        except UnicodeError:
            continue
        code = int.from_bytes(b, "big")
        if any(lo <= code <= hi for lo, hi in LEFT_OUT.get(name, [])):
            continue
        chars.append(s)
    return chars


for name, (codec, peer) in CHARSETS.items():
    chars = repertoire(name, codec, peer)
    text = "".join(rng.choice(chars) for _ in range(3000))
    open("%s/%s.bytes" % (out, name), "wb").write(text.encode(codec))
    open("%s/%s.utf8" % (out, name), "wb").write(text.encode("utf-8"))
