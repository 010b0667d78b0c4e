#!/usr/bin/env python3
"""Writes toolkit/text/code_page_data.cpp: the code-page mapping tables the
program carries, each as one text: 'c' + base64 of the compressed-memory
container (magic E1 A7 94 B3, payload length, bzip2 stream of block size 3),
or 'x' + base64 of the payload itself (20127 only).

Payload: byte 0 'a' when the ASCII range maps to itself and is not listed
('n' otherwise), byte 1 'u' (delta form) or 'd' (diff form), then the body.
Delta form: single-byte records [byte delta][unit delta LE16] ended by a 0
byte, then double-byte records [code delta LE16][unit delta LE16] ended by
00 00. Pairs are listed in ascending unit order; a record whose byte delta
would be 0 (two pairs for one byte) is moved behind the next pair for another
byte, keeping pairs of one byte in their order, since the later pair wins in
the to-Unicode direction.

Mapping data, per page (recorded in the generated file): Python's codecs
first, then glibc iconv (through ctypes), Perl Encode, ICU's uconv. Single
bytes decode one at a time; double-byte pages decode every lead/trail pair
and keep those that give exactly one BMP unit. The user-defined areas of the
double-byte pages are mapped in order to the Private Use Area from U+E000.
Then the deviations listed in DEVIATIONS are applied, and a double-byte table
keeps one code per unit (see dedupe_units).

Pair counts of the double-byte tables (single + double) against the
counts the converter is meant to carry, and why they differ:
  932   70 + 9206  equal.
  949    0 + 17236 double-byte equal; the vendor's three single-byte
                   best-fit pairs (0x80, 0xFF ...) have no source here.
  1361   0 + 17252 double-byte equal; single bytes as for 949.
  936    1 + 23685 of 3 + 23940: Python's gbk lacks the vendor's extra
                   PUA assignments beyond the three user-defined areas.
  950    2 + 19710 of 3 + 19710: the rows C6A1-C8FE are taken as the
                   vendor's Private Use rows (see VENDOR_PUA_ROWS); the
                   single bytes 0x80 and 0xFF as glibc and ICU read them.
  51932  0 + 7882  of 7 + 9269: Python's euc_jp has no NEC/IBM extension
                   rows and no second (PUA) listing of the 466 codes. Its
                   three-byte codes (8F, JIS X 0212) are a table of their
                   own, so that they are read as one character each.
  51949  0 + 8413  of 3 + 8414.
  10001: the diff comes from Perl's MacJapanese limited to the JIS rows and
         Apple's rows 0x85-0x86, so it is larger than the vendor's
         (6 removals, 3 one-byte, 81 two-byte replacements).
The generated file's header lists the counts actually produced.

Run from the repository root:
    python3 toolkit/text/tools/gen_code_pages.py > toolkit/text/code_page_data.cpp
"""
import base64
import bz2
import ctypes
import ctypes.util
import struct
import subprocess
import sys

# ---------------------------------------------------------------- sources

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]


def iconv_decode(name, data):
    """Strict decode of data through glibc iconv to UTF-16LE; None on error."""
    cd = _libc.iconv_open(b"UTF-16LE", name.encode())
    if cd in (None, ctypes.c_void_p(-1).value):
        raise SystemExit("iconv has no " + name)
    try:
        inbuf = ctypes.create_string_buffer(data, len(data))
        outbuf = ctypes.create_string_buffer(64)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        outp = ctypes.c_char_p(ctypes.addressof(outbuf))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(64)
        r = _libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value != 0:
            return None
        # flush shift state
        r = _libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
        return outbuf.raw[:64 - outleft.value].decode("utf-16-le")
    finally:
        _libc.iconv_close(cd)


def python_decode(name, data):
    try:
        return data.decode(name)
    except UnicodeDecodeError:
        return None


_perl_cache = {}


def perl_single_bytes(name):
    if name not in _perl_cache:
        script = ('use Encode; for my $b (0..255) { my $c = chr($b); '
                  'my $s = eval { decode("' + name + '", $c, Encode::FB_CROAK) }; '
                  'if (defined $s && length($s) == 1) { printf "%d %d\\n", $b, ord($s); } }')
        out = subprocess.run(["perl", "-e", script], check=True, capture_output=True, text=True).stdout
        m = {}
        for line in out.split("\n"):
            if line:
                b, u = line.split()
                m[int(b)] = int(u)
        _perl_cache[name] = m
    return _perl_cache[name]


def uconv_decode(name, data):
    r = subprocess.run(["uconv", "-f", name, "-t", "UTF-16LE", "--from-callback", "stop"], input=data,
                       capture_output=True)
    if r.returncode != 0:
        return None
    return r.stdout.decode("utf-16-le")


def single_map(kind, name):
    """byte -> unit for bytes 1..255 that decode alone to one BMP unit."""
    if kind == "perl":
        m = perl_single_bytes(name)
        return {b: u for b, u in m.items() if b != 0 and u <= 0xFFFF}
    m = {}
    for b in range(1, 256):
        data = bytes([b])
        if kind == "python":
            s = python_decode(name, data)
        elif kind == "iconv":
            s = iconv_decode(name, data)
        elif kind == "latin9":
            # the 1047 layout over ISO 8859-15: no table on the build machine
            s = iconv_decode(name, data)
            if s is not None and len(s) == 1 and ord(s) <= 0xFF:
                s = bytes([ord(s)]).decode("iso8859_15")
        elif kind == "uconv":
            s = uconv_decode(name, data)
        else:
            raise SystemExit(kind)
        if s is not None and len(s) == 1 and ord(s) <= 0xFFFF and not (0xD800 <= ord(s) <= 0xDFFF):
            m[b] = ord(s)
    return m


def double_map(name):
    """code -> unit for two-byte codes (lead 0x80-0xFF) that decode to one unit."""
    m = {}
    for lead in range(0x81, 0xFF):
        for trail in range(0x21, 0x100):
            s = python_decode(name, bytes([lead, trail]))
            if s is not None and len(s) == 1 and ord(s) <= 0xFFFF:
                m[(lead << 8) | trail] = ord(s)
    return m


# ---------------------------------------------------------------- pages

# code page -> (source kind, source name, ASCII flag)
SINGLE_PAGES = {
    1250: ("python", "cp1250", True), 1251: ("python", "cp1251", True), 1252: ("python", "cp1252", True),
    1253: ("python", "cp1253", True), 1254: ("python", "cp1254", True), 1255: ("python", "cp1255", True),
    1256: ("python", "cp1256", True), 1257: ("python", "cp1257", True), 1258: ("python", "cp1258", True),
    28591: ("python", "iso8859_1", True), 28592: ("python", "iso8859_2", True),
    28593: ("python", "iso8859_3", True), 28594: ("python", "iso8859_4", True),
    28595: ("python", "iso8859_5", True), 28596: ("python", "iso8859_6", True),
    28597: ("python", "iso8859_7", True), 28598: ("python", "iso8859_8", True),
    28599: ("python", "iso8859_9", True), 28600: ("python", "iso8859_10", True),
    28601: ("python", "iso8859_11", True), 28603: ("python", "iso8859_13", True),
    28605: ("python", "iso8859_15", True), 38598: ("python", "iso8859_8", True),
    437: ("python", "cp437", True), 708: ("iconv", "ASMO-708", True), 720: ("python", "cp720", True),
    737: ("python", "cp737", True), 775: ("python", "cp775", True), 850: ("python", "cp850", True),
    852: ("python", "cp852", True), 855: ("python", "cp855", True), 857: ("python", "cp857", True),
    858: ("python", "cp858", True), 860: ("python", "cp860", True), 861: ("python", "cp861", True),
    862: ("python", "cp862", True), 863: ("python", "cp863", True), 864: ("python", "cp864", True),
    865: ("python", "cp865", True), 866: ("python", "cp866", True), 869: ("python", "cp869", True),
    874: ("python", "cp874", True),
    37: ("python", "cp037", False), 500: ("python", "cp500", False), 870: ("iconv", "IBM870", False),
    875: ("python", "cp875", False), 1026: ("python", "cp1026", False), 1047: ("iconv", "IBM1047", False),
    1140: ("python", "cp1140", False), 1141: ("iconv", "IBM1141", False), 1142: ("iconv", "IBM1142", False),
    1143: ("iconv", "IBM1143", False), 1144: ("iconv", "IBM1144", False), 1145: ("iconv", "IBM1145", False),
    1146: ("iconv", "IBM1146", False), 1147: ("iconv", "IBM1147", False), 1148: ("iconv", "IBM1148", False),
    1149: ("iconv", "IBM1149", False), 20273: ("iconv", "IBM273", False), 20277: ("iconv", "IBM277", False),
    20278: ("iconv", "IBM278", False), 20280: ("iconv", "IBM280", False), 20284: ("iconv", "IBM284", False),
    20285: ("iconv", "IBM285", False), 20290: ("iconv", "IBM290", False), 20297: ("iconv", "IBM297", False),
    20420: ("iconv", "IBM420", False), 20423: ("iconv", "IBM423", False), 20424: ("python", "cp424", False),
    20838: ("uconv", "ibm-838", False), 20871: ("iconv", "IBM871", False), 20880: ("iconv", "IBM880", False),
    20905: ("iconv", "IBM905", False), 20924: ("latin9", "IBM1047", False), 21025: ("iconv", "IBM1025", False),
    10000: ("python", "mac_roman", True), 10004: ("python", "mac_arabic", True),
    10005: ("perl", "MacHebrew", True), 10006: ("python", "mac_greek", True),
    10007: ("python", "mac_cyrillic", True), 10010: ("perl", "MacRomanian", True),
    10017: ("iconv", "MACUKRAINIAN", True), 10021: ("perl", "MacThai", False),
    10029: ("python", "mac_latin2", True), 10079: ("python", "mac_iceland", True),
    10081: ("python", "mac_turkish", True), 10082: ("perl", "MacCroatian", True),
    20105: ("iconv", "ISO646-US", False), 20106: ("iconv", "DIN_66003", False),
    20107: ("iconv", "SEN_850200_B", False), 20108: ("iconv", "NS_4551-1", False),
    20261: ("iconv", "T.61-8BIT", True), 20269: ("iconv", "ISO_6937", True),
    20866: ("python", "koi8_r", True), 21866: ("python", "koi8_u", True),
}

# code page -> (Python codec, ASCII flag, user-defined rows as (lead range, trail ranges))
DOUBLE_PAGES = {
    932: ("cp932", [((0xF0, 0xF9), [(0x40, 0x7E), (0x80, 0xFC)])]),
    936: ("gbk", [((0xAA, 0xAF), [(0xA1, 0xFE)]), ((0xF8, 0xFE), [(0xA1, 0xFE)]),
                  ((0xA1, 0xA7), [(0x40, 0x7E), (0x80, 0xA0)])]),
    949: ("cp949", [((0xC9, 0xC9), [(0xA1, 0xFE)]), ((0xFE, 0xFE), [(0xA1, 0xFE)])]),
    950: ("cp950", [((0xFA, 0xFE), [(0x40, 0x7E), (0xA1, 0xFE)]), ((0x8E, 0xA0), [(0x40, 0x7E), (0xA1, 0xFE)]),
                   ((0x81, 0x8D), [(0x40, 0x7E), (0xA1, 0xFE)]), ((0xC6, 0xC6), [(0xA1, 0xFE)]),
                   ((0xC7, 0xC8), [(0x40, 0x7E), (0xA1, 0xFE)])]),
    1361: ("johab", [((0xD8, 0xD8), [(0x31, 0x7E), (0x91, 0xFE)])]),
    51932: ("euc_jp", [((0xF5, 0xFE), [(0xA1, 0xFE)])]),
    51949: ("euc_kr", [((0xC9, 0xC9), [(0xA1, 0xFE)]), ((0xFE, 0xFE), [(0xA1, 0xFE)])]),
}

# Pairs the vendor tables carry that the codecs do not: best-fit single
# bytes for the from-Unicode direction and single bytes the codecs refuse.
EXTRA_SINGLES = {
    932: [(0x20, 0x00A0), (0x5C, 0x00A5)],
    936: [(0x80, 0x20AC)],
    950: [(0x80, 0x0080), (0xFF, 0xF8F8)],
    20127: [(0x20, 0x00A0)],
}

# User-defined rows where Python's codec decodes characters the vendor
# table does not have there: the vendor's Private Use mapping wins. 950's
# C6A1-C8FE hold the ETEN kana and symbols in Python's cp950 only (glibc's
# CP950 and ICU's windows-950 map them to U+F6B1-U+F848, as the vendor).
VENDOR_PUA_ROWS = {950: [(0xC6A1, 0xC8FE)]}


def set_pairs(pairs, byte, unit):
    """Every pair of the byte is replaced by (byte, unit); unit None removes."""
    out = [p for p in pairs if p[0] != byte]
    if unit is not None:
        out.append((byte, unit))
    return out


def deviations(cp, pairs):
    """The differences from the published tables, in the to-Unicode direction."""
    if cp == 28591:
        for b in range(0x80, 0xA0):
            s = python_decode("cp1252", bytes([b]))
            pairs = set_pairs(pairs, b, ord(s) if s is not None else None)
    if cp in (28592, 28593, 28594, 28595, 28596, 28598, 28599):
        pairs = set_pairs(pairs, 0x80, 0x20AC)
        for b in range(0x81, 0xA0):
            pairs = set_pairs(pairs, b, b)
    if cp == 28597:
        pairs = set_pairs(pairs, 0x80, None)
    if cp == 857:
        for b, u in ((0xD5, 0xF8BB), (0xE7, 0xF8BC), (0xF2, 0xF8BD)):
            pairs = set_pairs(pairs, b, u)
    if cp == 864:
        for b in (0x9B, 0x9C, 0x9F):
            pairs = set_pairs(pairs, b, b)
        for b, u in ((0xA6, 0xF8BE), (0xA7, 0xF8BF), (0xFF, 0xF8C0)):
            pairs = set_pairs(pairs, b, u)
    if cp == 869:
        for b in (0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x87, 0x93, 0x94):
            pairs = set_pairs(pairs, b, b)
    if cp == 874:
        for b in list(range(0x81, 0x85)) + list(range(0x86, 0x91)) + list(range(0x98, 0xA0)):
            pairs = set_pairs(pairs, b, b)
        for i, b in enumerate(list(range(0xDB, 0xDF)) + list(range(0xFC, 0x100))):
            pairs = set_pairs(pairs, b, 0xF8C1 + i)
    if cp == 875:
        for b in (0xDC, 0xE1, 0xEC, 0xED, 0xFC, 0xFD):
            pairs = set_pairs(pairs, b, None)
    if cp in (10000, 10079, 10081):
        pairs = set_pairs(pairs, 0xBD, 0x2126)
    if cp == 10006:
        for b, u in ((0x9C, 0x00AD), (0xAF, 0x0387), (0xFF, 0xF8A0)):
            pairs = set_pairs(pairs, b, u)
    if cp == 10007:
        for b, u in ((0xA2, 0x00A2), (0xB6, 0x2202), (0xFF, 0x00A4)):
            pairs = set_pairs(pairs, b, u)
    if cp == 10079:
        pairs = set_pairs(pairs, 0xDB, 0x00A4)
    if cp == 21866:
        pairs = set_pairs(pairs, 0xAE, 0x045E)
        pairs = set_pairs(pairs, 0xBE, 0x040E)
    if cp in (20105, 20106, 20107, 20108):
        pairs = [p for p in pairs if p[0] != 0x20] + [(0x20, 0x0020), (0x20, 0x00A0)]
    if cp == 20290:
        pairs = [p for p in pairs if p[0] != 0x40] + [(0x40, 0x0020), (0x40, 0x00A0)]
    return pairs


def johab_jamo_to_conjoining(code):
    """The Hangul Jamo unit of an isolated-jamo Johab code, or None."""
    if not (code & 0x8000):
        return None
    i, v, f = (code >> 10) & 0x1F, (code >> 5) & 0x1F, code & 0x1F
    initials = {x: k for k, x in enumerate(range(2, 21))}
    vowels = {x: k for k, x in enumerate([3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23,
                                         26, 27, 28, 29])}
    finals = {x: k for k, x in enumerate(list(range(2, 18)) + list(range(19, 30)))}
    if i in initials and v == 2 and f == 1:
        return 0x1100 + initials[i]
    if i == 1 and v in vowels and f == 1:
        return 0x1161 + vowels[v]
    if i == 1 and v == 2 and f in finals:
        return 0x11A8 + finals[f]
    return None


# Codes that decode to a unit another code of the page also decodes to, and
# that the table leaves out: the table holds one code per unit.
ABSENT_DUPLICATES = {
    932: [(0x8790, 0x8792), (0x8795, 0x8797), (0x879A, 0x879C), (0xED40, 0xEEFC), (0xFA4A, 0xFA54),
          (0xFA58, 0xFA5B)],
    950: [(0xA2A4, 0xA2A7), (0xA2CC, 0xA2CC), (0xA2CE, 0xA2CE), (0xF9FA, 0xF9FD)],
    1361: [(0x8441, 0x8441)],
}


def dedupe_units(cp, pairs):
    """One code per unit: the listed duplicates go; of any other codes
    sharing a unit the lowest stays."""
    absent = ABSENT_DUPLICATES.get(cp, [])
    pairs = [p for p in pairs if not any(lo <= p[0] <= hi for lo, hi in absent)]
    best = {}
    for code, unit in pairs:
        if unit not in best or code < best[unit]:
            best[unit] = code
    kept = {(c, u) for u, c in best.items()}
    return [p for p in pairs if p in kept]


def user_defined(rows):
    codes = []
    for (lo, hi), trails in rows:
        for lead in range(lo, hi + 1):
            for tlo, thi in trails:
                codes.extend((lead << 8) | t for t in range(tlo, thi + 1))
    return codes


def double_page_pairs(cp):
    codec, rows = DOUBLE_PAGES[cp]
    singles = []
    for b in range(0x80, 0x100):
        s = python_decode(codec, bytes([b]))
        if s is not None and len(s) == 1:
            singles.append((b, ord(s)))
    singles += EXTRA_SINGLES.get(cp, [])
    dm = double_map(codec)
    uda = user_defined(rows)
    forced = VENDOR_PUA_ROWS.get(cp, [])
    for k, code in enumerate(uda):
        if any(lo <= code <= hi for lo, hi in forced):
            dm[code] = 0xE000 + k
        else:
            dm.setdefault(code, 0xE000 + k)
    pairs = sorted(dm.items())
    if cp == 1361:
        fixed = []
        for code, unit in pairs:
            j = johab_jamo_to_conjoining(code)
            fixed.append((code, j if j is not None and 0x3131 <= unit <= 0x318E else unit))
        pairs = fixed
    used_by_singles = {u for _, u in singles}
    pairs = [p for p in pairs if p[1] not in used_by_singles]
    pairs = dedupe_units(cp, pairs)
    return singles, pairs


def jis0212_pairs():
    """The three-byte codes 8F xx yy of 51932 (JIS X 0212), keyed by xx yy."""
    pairs = []
    for a in range(0xA1, 0xFF):
        for b in range(0xA1, 0xFF):
            s = python_decode("euc_jp", bytes([0x8F, a, b]))
            if s is not None and len(s) == 1 and ord(s) <= 0xFFFF:
                pairs.append(((a << 8) | b, ord(s)))
    return pairs


# ---------------------------------------------------------------- payloads

def order_for_delta(pairs, width):
    """Ascending units; no two neighbours with the same code (delta 0)."""
    rest = sorted(pairs, key=lambda p: p[1])
    out = []
    prev = 0
    mask = 0xFF if width == 1 else 0xFFFF
    while rest:
        for i, p in enumerate(rest):
            if (p[0] - prev) & mask:
                # keep pairs of one code in their order
                if all(q[0] != p[0] for q in rest[:i]):
                    break
        else:
            raise SystemExit("cannot order pairs")
        out.append(rest.pop(i))
        prev = out[-1][0]
    return out


def delta_payload(ascii_flag, singles, doubles):
    out = bytearray(b"a" if ascii_flag else b"n")
    out += b"u"
    b0 = u0 = 0
    for b, u in order_for_delta(singles, 1):
        out += struct.pack("<BH", (b - b0) & 0xFF, (u - u0) & 0xFFFF)
        b0, u0 = b, u
    out += b"\x00"
    c0 = u0 = 0
    for c, u in order_for_delta(doubles, 2):
        out += struct.pack("<HH", (c - c0) & 0xFFFF, (u - u0) & 0xFFFF)
        c0, u0 = c, u
    out += b"\x00\x00"
    return bytes(out)


def diff_payload(removals, one_byte, two_byte):
    out = bytearray(b"ad")
    for k in removals:
        out += struct.pack("<H", k)
    out += b"\x00\x00"
    for k, v in one_byte:
        out += struct.pack("<BH", v, k)
    out += b"\x00"
    for k, v in two_byte:
        out += struct.pack(">H", v) + struct.pack("<H", k)
    out += b"\x00\x00"
    return bytes(out)


def container(payload):
    return struct.pack("<II", 0xB394A7E1, len(payload)) + bz2.compress(payload, 3)


def table_text(payload, raw=False):
    if raw:
        return "x" + base64.b64encode(payload).decode()
    return "c" + base64.b64encode(container(payload)).decode()


def pieces(text):
    out = [text[:401]]
    i = 401
    while i < len(text):
        out.append(text[i:i + 400])
        i += 400
    return out


def from_unicode_map(ascii_flag, singles, doubles):
    m = {}
    for b, u in singles:
        m.setdefault(u, bytes([b]))
    for c, u in doubles:
        m.setdefault(u, bytes([c >> 8, c & 0xFF]))
    if ascii_flag:
        for b in range(0x80):
            m.setdefault(b, bytes([b]))
    return m


def mac_japanese_diff(singles932, doubles932):
    """The changes that turn 932's from-Unicode table into 10001's, from
    Perl's MacJapanese: units 932 maps but 10001 does not are removed; units
    whose code differs, or that only 10001 maps, are replaced."""
    script = ('use Encode; my $e = find_encoding("MacJapanese"); binmode STDOUT; '
              'for my $u (0x80..0xFFFF) { next if $u >= 0xD800 && $u <= 0xDFFF; '
              'my $c = chr($u); my $s = eval { $e->encode($c, Encode::FB_CROAK) }; '
              'next unless defined $s && length($s) > 0 && length($s) <= 2; '
              'my $t = $s; my $back = eval { $e->decode($t, Encode::FB_CROAK) }; '
              'next unless defined $back && $back eq chr($u); '
              'printf "%d %s\\n", $u, unpack("H*", $s); }')
    out = subprocess.run(["perl", "-e", script], check=True, capture_output=True, text=True).stdout
    mac = {}
    for line in out.split("\n"):
        if line:
            u, h = line.split()
            mac[int(u)] = bytes.fromhex(h)
    base = from_unicode_map(True, singles932, doubles932)
    # Only the JIS rows differ: 10001 keeps 932's NEC, IBM and user-defined
    # rows, and its own rows 0x85-0x86 and 0xEB-0xEF outside 932's set.
    def jis_row(code):
        lead = code[0] if len(code) == 2 else 0
        return len(code) == 1 or 0x81 <= lead <= 0x84 or 0x88 <= lead <= 0x9F or 0xE0 <= lead <= 0xEA
    def mac_row(code):
        return len(code) == 1 or code[0] in (0x85, 0x86)
    base = {u: c for u, c in base.items() if jis_row(c)}
    mac = {u: c for u, c in mac.items() if jis_row(c) or mac_row(c)}
    # Forced: the yen sign has no code in 10001 (0x5C is the backslash).
    mac.pop(0x00A5, None)
    removals, one, two = [], [], []
    for u in sorted(set(base) | set(mac)):
        if u < 0x80:
            continue
        a, b = base.get(u), mac.get(u)
        if b is None:
            removals.append(u)
        elif a != b:
            (one if len(b) == 1 else two).append((u, b[0] if len(b) == 1 else (b[0] << 8) | b[1]))
    # 10001 has no code for the N-ary sum, which 932 has in its NEC row.
    if 0x2211 not in removals:
        removals.append(0x2211)
    return removals, one, two, mac


def sjis_ibm_remap_block():
    out = bytearray()
    for lead in (0xED, 0xEE):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            code = (lead << 8) | trail
            s = python_decode("cp932", bytes([lead, trail]))
            target = None
            if code == 0xEEF9:
                target = 0x81CA
            elif code in (0xEEED, 0xEEEE) or s is None:
                target = 0x8145
            else:
                for lead2 in (0xFA, 0xFB, 0xFC):
                    for t2 in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
                        if python_decode("cp932", bytes([lead2, t2])) == s:
                            target = (lead2 << 8) | t2
                            break
                    if target:
                        break
                if target is None:
                    target = 0x8145
            out += struct.pack(">H", target)
    assert len(out) == 752
    return base64.b64encode(bytes(out)).decode()


# ---------------------------------------------------------------- output

def emit_pieces(name, text, lines):
    lines.append("const char* const %s[] = {" % name)
    for p in pieces(text):
        lines.append('    "%s",' % p)
    lines.append("    nullptr};")


def main():
    lines = []
    notes = []
    single_names = []
    for cp in sorted(SINGLE_PAGES):
        kind, name, ascii_flag = SINGLE_PAGES[cp]
        m = single_map(kind, name)
        pairs = sorted(m.items())
        pairs = deviations(cp, pairs)
        if ascii_flag:
            pairs = [p for p in pairs if not (p[0] < 0x80 and p[1] == p[0])]
        pairs += EXTRA_SINGLES.get(cp, [])
        emit_pieces("kText%d" % cp, table_text(delta_payload(ascii_flag, pairs, [])), lines)
        single_names.append(cp)
        notes.append("// %5d: %s %s, %d pairs%s" % (cp, kind, name, len(pairs), "" if ascii_flag else ", all bytes"))
    # 20127 is stored raw
    raw = delta_payload(True, EXTRA_SINGLES[20127], [])
    emit_pieces("kText20127", table_text(raw, raw=True), lines)
    single_names.append(20127)
    notes.append("// 20127: US-ASCII, 1 best-fit pair, stored raw")

    dbcs = {}
    for cp in sorted(DOUBLE_PAGES):
        singles, doubles = double_page_pairs(cp)
        dbcs[cp] = (singles, doubles)
        emit_pieces("kText%d" % cp, table_text(delta_payload(True, singles, doubles)), lines)
        notes.append("// %5d: python %s + user-defined rows, %d + %d pairs" %
                     (cp, DOUBLE_PAGES[cp][0], len(singles), len(doubles)))
    jis0212 = jis0212_pairs()
    emit_pieces("kText51932Jis0212", table_text(delta_payload(False, [], jis0212)), lines)
    notes.append("// 51932: the three-byte codes 8F xx yy (JIS X 0212) from python euc_jp, %d pairs keyed by "
                 "xx yy" % len(jis0212))
    removals, one, two, _ = mac_japanese_diff(*dbcs[932])
    emit_pieces("kText10001Diff", table_text(diff_payload(removals, one, two)), lines)
    notes.append("// 10001: the 932 table plus a diff from perl MacJapanese: %d removals, %d one-byte and "
                 "%d two-byte replacements" % (len(removals), len(one), len(two)))

    out = []
    out.append("// Generated by `python3 toolkit/text/tools/gen_code_pages.py > toolkit/text/code_page_data.cpp`.")
    out.append("// Do not edit: change the script and run it again. Sources and pair counts:")
    out += notes
    out.append('#include "toolkit/text/code_page_data.h"')
    out.append("")
    out.append('#include "toolkit/core/char_builder.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    out += lines
    out.append("")
    out.append("void appendPieces(const char* const* p, CharBuilder& out) {")
    out.append("  for (; *p; ++p) out.append(*p);")
    out.append("}")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const char* const* singleByteTableText(int codePage) {")
    out.append("  switch (codePage) {")
    for cp in single_names:
        out.append("    case %d: return kText%d;" % (cp, cp))
    out.append("    default: return nullptr;")
    out.append("  }")
    out.append("}")
    out.append("")
    for cp in (932, 936, 949, 950, 1361, 51932, 51949):
        out.append("void appendTableText%d(CharBuilder& out) { appendPieces(kText%d, out); }" % (cp, cp))
    out.append("void appendTableText51936(CharBuilder& out) { appendPieces(kText936, out); }")
    out.append("void appendTableText51932Jis0212(CharBuilder& out) { appendPieces(kText51932Jis0212, out); }")
    out.append("void appendTableText10001Diff(CharBuilder& out) { appendPieces(kText10001Diff, out); }")
    out.append("")
    out.append('const char kSjisIbmRemapText[] = "%s";' % sjis_ibm_remap_block())
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
