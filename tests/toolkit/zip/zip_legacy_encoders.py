#!/usr/bin/env python3
"""Small reference encoders of zip methods 1 (shrink) and 6 (implode), for
test vectors: zip_legacy_encoders.py OUT.zip SEED [PASSWORD].

Writes one archive with an entry per case (name, method, flags); every
case's data comes from a fixed-seed generator, so the same seed gives the
same archive. With a password every entry is encrypted with the PKWARE
traditional cipher. The archives are checked by `unzip -t` and `7zz t` in the
tests before our reader is compared with them."""
import heapq
import random
import struct
import sys
import zlib


class BitWriter:
    """Bits least significant first, as both methods read them."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        self.acc |= (value & ((1 << bits) - 1)) << self.n
        self.n += bits
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def finish(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


# Shrink ---------------------------------------------------------------------

FREE = -1


def shrink(data, clear_below=64):
    """LZW with 9..13-bit codes. The table is kept exactly as the decoder
    keeps it: a code is defined once the next code is written, in the first
    free slot above the last one used. When few slots are left a partial
    clear frees every code that is nobody's parent; it is sent only while
    the code just written survives it, so the next definition has a live
    parent."""
    w = BitWriter()
    if not data:
        return w.finish()
    parent = [256] * 256 + [FREE] * (8192 - 256)
    child = {}  # (parent code, byte) -> code
    size = 9
    last_free = 256
    free_left = 8192 - 257

    def emit(code):
        nonlocal size
        while code >= (1 << size):
            w.put(256, size)
            w.put(1, size)
            size += 1
        w.put(code, size)

    def next_free():
        c = last_free + 1
        while c < 8192 and parent[c] != FREE:
            c += 1
        return c

    def partial_clear():
        nonlocal last_free, free_left
        used = set(p for p in parent[257:] if p != FREE and p > 256)
        for c in range(257, 8192):
            if parent[c] != FREE and c not in used:
                parent[c] = FREE
                free_left += 1
        for key in [k for k, v in child.items() if parent[v] == FREE]:
            del child[key]
        last_free = 256

    cur = data[0]
    for b in data[1:]:
        nxt = child.get((cur, b))
        if nxt is not None:
            cur = nxt
            continue
        emit(cur)
        # The decoder defines (cur, b) when it reads the next code.
        if free_left <= clear_below:
            used = set(p for p in parent[257:] if p != FREE and p > 256)
            if cur < 257 or cur in used:
                w.put(256, size)
                w.put(2, size)
                partial_clear()
        slot = next_free()
        assert slot < 8192, "table full"
        parent[slot] = cur
        child[(cur, b)] = slot
        last_free = slot
        free_left -= 1
        cur = b
    emit(cur)
    return w.finish()


# Implode --------------------------------------------------------------------

def huffman_lengths(freqs, limit=16):
    """Code lengths of a complete prefix code over every symbol."""
    while True:
        heap = [(f, i, (s,)) for i, (s, f) in enumerate(enumerate(freqs))]
        heapq.heapify(heap)
        lengths = [0] * len(freqs)
        order = len(heap)
        while len(heap) > 1:
            f1, _, a = heapq.heappop(heap)
            f2, _, b = heapq.heappop(heap)
            for s in a + b:
                lengths[s] += 1
            heapq.heappush(heap, (f1 + f2, order, a + b))
            order += 1
        if max(lengths) <= limit:
            return lengths
        freqs = [f // 2 + 1 for f in freqs]


def sf_codes(lengths):
    """The codes the decoder assigns: entries sorted by length then value,
    walked from the last with the increment of the previous length."""
    order = sorted(range(len(lengths)), key=lambda s: (lengths[s], s))
    codes = {}
    code = 0
    inc = 0
    last = 0
    for s in reversed(order):
        code = (code + inc) & 0xFFFF
        if lengths[s] != last:
            last = lengths[s]
            inc = 1 << (16 - last)
        codes[s] = code >> (16 - lengths[s])
    return codes


def tree_bytes(lengths):
    runs = []
    for n in lengths:
        if runs and runs[-1][0] == n and runs[-1][1] < 16:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    assert len(runs) <= 256
    return bytes([len(runs) - 1] + [(n - 1) | ((c - 1) << 4) for n, c in runs])


def put_code(w, codes, lengths, s):
    # The code goes out from its most significant bit.
    c, n = codes[s], lengths[s]
    for i in range(n - 1, -1, -1):
        w.put((c >> i) & 1, 1)


def lz_tokens(data, window, min_len, max_len):
    """Greedy matches over a hash of the next min_len bytes."""
    tokens = []
    heads = {}
    i = 0
    while i < len(data):
        best_len, best_dist = 0, 0
        if i + min_len <= len(data):
            key = bytes(data[i:i + min_len])
            for j in reversed(heads.get(key, [])[-16:]):
                if i - j > window:
                    break
                n = 0
                while n < max_len and i + n < len(data) and data[j + n] == data[i + n]:
                    n += 1
                if n > best_len:
                    best_len, best_dist = n, i - j
        if best_len >= min_len:
            tokens.append((best_dist, best_len))
            step = best_len
        else:
            tokens.append(data[i])
            step = 1
        for k in range(i, min(i + step, len(data) - min_len + 1)):
            heads.setdefault(bytes(data[k:k + min_len]), []).append(k)
        i += step
    return tokens


def implode(data, dict8k, lit_tree):
    low_bits = 7 if dict8k else 6
    window = 8192 if dict8k else 4096
    min_len = 3 if lit_tree else 2
    max_len = min_len + 63 + 255
    tokens = lz_tokens(data, window, min_len, max_len)
    lit_f, len_f, dist_f = [1] * 256, [1] * 64, [1] * 64
    for t in tokens:
        if isinstance(t, int):
            lit_f[t] += 1
        else:
            dist, n = t
            dist_f[(dist - 1) >> low_bits] += 1
            len_f[min(n - min_len, 63)] += 1
    lit_l, len_l, dist_l = huffman_lengths(lit_f), huffman_lengths(len_f), huffman_lengths(dist_f)
    lit_c, len_c, dist_c = sf_codes(lit_l), sf_codes(len_l), sf_codes(dist_l)
    w = BitWriter()
    head = (tree_bytes(lit_l) if lit_tree else b"") + tree_bytes(len_l) + tree_bytes(dist_l)
    for byte in head:
        w.put(byte, 8)
    for t in tokens:
        if isinstance(t, int):
            w.put(1, 1)
            if lit_tree:
                put_code(w, lit_c, lit_l, t)
            else:
                w.put(t, 8)
        else:
            dist, n = t
            w.put(0, 1)
            w.put((dist - 1) & ((1 << low_bits) - 1), low_bits)
            put_code(w, dist_c, dist_l, (dist - 1) >> low_bits)
            v = n - min_len
            if v >= 63:
                put_code(w, len_c, len_l, 63)
                w.put(v - 63, 8)
            else:
                put_code(w, len_c, len_l, v)
    return w.finish()


# Test data and the archive --------------------------------------------------

def sample(rng, size, kind):
    if kind == "text":
        words = [bytes(rng.choice(b"abcdefghij klmnop") for _ in range(rng.randint(1, 9))) for _ in range(60)]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + b" "
        return bytes(out[:size])
    if kind == "random":
        return bytes(rng.getrandbits(8) for _ in range(size))
    if kind == "runs":
        out = bytearray()
        while len(out) < size:
            out += bytes([rng.getrandbits(8)]) * rng.randint(1, 400)
        return bytes(out[:size])
    raise ValueError(kind)


CRC_TABLE = []
for _i in range(256):
    _c = _i
    for _k in range(8):
        _c = (0xEDB88320 ^ (_c >> 1)) if _c & 1 else _c >> 1
    CRC_TABLE.append(_c)


def pkware_encrypt(password, crc, packed, rng):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = (keys[0] >> 8) ^ CRC_TABLE[(keys[0] ^ b) & 0xFF]
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = (keys[2] >> 8) ^ CRC_TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF]

    for b in password:
        update(b)
    header = bytes(rng.getrandbits(8) for _ in range(10)) + bytes([(crc >> 16) & 0xFF, crc >> 24])
    out = bytearray()
    for p in header + packed:
        t = (keys[2] & 0xFFFF) | 2
        out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(p)
    return bytes(out)


def write_zip(path, entries, password=None, rng=None):
    out = bytearray()
    central = bytearray()
    for name, method, flags, data, packed in entries:
        crc = zlib.crc32(data)
        if password is not None:
            packed = pkware_encrypt(password, crc, packed, rng)
            flags |= 1
        offset = len(out)
        nb = name.encode()
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, method, 0, 0x21, crc, len(packed), len(data),
                           len(nb), 0) + nb + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, flags, method, 0, 0x21, crc, len(packed),
                               len(data), len(nb), 0, 0, 0, 0, 0x20, offset) + nb
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    with open(path, "wb") as f:
        f.write(out + central + end)


def main():
    path, seed = sys.argv[1], int(sys.argv[2])
    rng = random.Random(seed)
    entries = []
    cases = [("one.bin", b"A")]
    for kind, size in (("text", 70000), ("random", 5000), ("runs", 30000), ("text", 300)):
        cases.append(("%s-%d.bin" % (kind, size), sample(rng, size, kind)))
    for name, data in cases:
        entries.append(("shrunk-" + name, 1, 0, data, shrink(data)))
        for dict8k in (False, True):
            for lit_tree in (False, True):
                flags = (2 if dict8k else 0) | (4 if lit_tree else 0)
                entries.append(("imploded-%d%d-%s" % (dict8k, lit_tree, name), 6, flags, data,
                                implode(data, dict8k, lit_tree)))
    password = sys.argv[3].encode() if len(sys.argv) > 3 else None
    write_zip(path, entries, password, rng)
    for name, _, _, data, _ in entries:
        print(name, len(data))


if __name__ == "__main__":
    main()
