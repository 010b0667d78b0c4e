#!/usr/bin/env python3
"""Builds the self-extractor housing with mingw-w64.

  build_housing.py ARCH OUT.exe     ARCH is i686 (the built-in PE32 housing)
                                    or x86_64 (for running under 64-bit Wine)

The icon is drawn here, so no binary file is kept in the tree. The image is
linked without a time stamp and without a relocation section, so that the
resource section is the last one and the build is repeatable.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def icon_bytes(size=32):
    """One 32-bit image: a box in two colours with a transparent edge."""
    rows = []
    for y in range(size):
        row = b""
        for x in range(size):
            edge = x < 2 or y < 2 or x >= size - 2 or y >= size - 2
            if edge:
                row += bytes((0, 0, 0, 0))
            elif y < size // 3:
                row += bytes((40, 90, 200, 255))
            else:
                row += bytes((60, 170, 230, 255)) if (x + y) % 8 else bytes((255, 255, 255, 255))
        rows.append(row)
    pixels = b"".join(reversed(rows))
    mask = bytes(((size + 31) // 32) * 4 * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    arch, out = sys.argv[1], os.path.abspath(sys.argv[2])
    gxx = arch + "-w64-mingw32-g++"
    windres = arch + "-w64-mingw32-windres"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "housing.ico"), "wb") as f:
            f.write(icon_bytes())
        res = os.path.join(work, "housing_res.o")
        subprocess.check_call([windres, "-I", work, os.path.join(HERE, "housing.rc"), "-O", "coff", "-o", res])
        subprocess.check_call([
            gxx, "-std=c++17", "-O2", "-Wall", "-Wextra", "-municode", "-mwindows", "-static", "-s",
            os.path.join(HERE, "housing.cpp"), res, "-o", out, "-lz", "-ladvapi32", "-luser32", "-lgdi32",
            "-Wl,--no-insert-timestamp,--disable-reloc-section"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
