#!/usr/bin/env python3
"""Prints, for every single-byte page of the table generator, the unit each
byte 1-255 decodes to according to the generator's source and deviation list
(0 for none; the ASCII rule applied), one line per page:
    <code page> <unit of byte 1> ... <unit of byte 255>   (hex)
Usage: single_byte_source.py <repository root>
"""
import sys

sys.path.insert(0, sys.argv[1] + "/toolkit/text/tools")
import gen_code_pages as g  # noqa: E402

for cp in sorted(g.SINGLE_PAGES):
    kind, name, ascii_flag = g.SINGLE_PAGES[cp]
    pairs = g.deviations(cp, sorted(g.single_map(kind, name).items()))
    units = [0] * 256
    for b, u in pairs:  # a later pair for one byte replaces the earlier
        units[b] = u
    if ascii_flag:
        for b in range(1, 0x80):
            units[b] = b
    print(cp, " ".join("%x" % units[b] for b in range(1, 256)))
print(20127, " ".join("%x" % (b if b < 0x80 else 0) for b in range(1, 256)))
