#!/usr/bin/env python3
"""Writes the seeds of the zip fuzz targets: make_seeds.py (from this
folder). Needs zip, 7zz and python3; the seeds are committed, so this runs
only when they change.

toolkit_zip_open_fuzz: a code-page byte, then an archive: PKWARE (zip -P,
also streamed with data descriptors), WinZip AES-128 and AES-256 (7zz),
shrunk and imploded entries (the test tree's reference encoders), all with
the password "secret".
toolkit_zip_legacy_fuzz: an options byte, two size bytes, then a bare
shrunk or imploded stream."""
import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.abspath(os.path.join(here, "..", "..", ".."))
sys.path.insert(0, os.path.join(top, "tests", "toolkit", "zip"))
import zip_legacy_encoders as enc  # noqa: E402


def write(target, name, data):
    os.makedirs(os.path.join(here, target), exist_ok=True)
    with open(os.path.join(here, target, name), "wb") as f:
        f.write(data)


def main():
    rng = random.Random(11)
    text = enc.sample(rng, 1500, "text")
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "a.txt"), "wb") as f:
            f.write(text)
        with open(os.path.join(tmp, "b.bin"), "wb") as f:
            f.write(bytes(range(200)))
        makers = {
            "pkware": "zip -q -P secret out.zip a.txt b.bin",
            "pkware_stream": "zip -q -P secret - a.txt b.bin > out.zip",
            "aes128": "7zz a -bd -tzip -mem=AES128 -psecret out.zip a.txt b.bin >/dev/null",
            "aes256_lzma": "7zz a -bd -tzip -mem=AES256 -mm=LZMA:eos -psecret out.zip a.txt b.bin >/dev/null",
        }
        for name, command in makers.items():
            out = os.path.join(tmp, "out.zip")
            if os.path.exists(out):
                os.remove(out)
            subprocess.run(command, shell=True, cwd=tmp, check=True)
            write("toolkit_zip_open_fuzz", name, b"\x03" + open(out, "rb").read())
        entries = [("s.bin", 1, 0, text, enc.shrink(text))]
        for flags in (0, 2, 4, 6):
            entries.append(("i%d.bin" % flags, 6, flags, text, enc.implode(text, bool(flags & 2), bool(flags & 4))))
        legacy = os.path.join(tmp, "legacy.zip")
        enc.write_zip(legacy, entries)
        write("toolkit_zip_open_fuzz", "legacy", b"\x03" + open(legacy, "rb").read())
        enc.write_zip(legacy, entries[:2], b"secret", rng)
        write("toolkit_zip_open_fuzz", "legacy_pkware", b"\x03" + open(legacy, "rb").read())
        size = bytes([2, 0])
        write("toolkit_zip_legacy_fuzz", "shrunk", b"\x01" + size + entries[0][4])
        for flags in (0, 2, 4, 6):
            write("toolkit_zip_legacy_fuzz", "imploded%d" % flags, bytes([flags]) + size + entries[1 + flags // 2][4])


if __name__ == "__main__":
    main()
