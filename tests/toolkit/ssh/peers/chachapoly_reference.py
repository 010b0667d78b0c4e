#!/usr/bin/python3
"""chacha20-poly1305@openssh.com packets, written from the published
construction with python3-cryptography's ChaCha20 and Poly1305.

The 64-byte key K: K_2 = bytes 0..31 (the main key), K_1 = bytes 32..63
(the header key). For packet n the nonce is n as a 64-bit big-endian
number; cryptography's ChaCha20 takes a 16-byte nonce that is the 64-bit
block counter (little-endian) followed by those 8 bytes.
  encrypted length  = ChaCha20(K_1, n, counter 0) XOR packet_length
  Poly1305 key      = first 32 bytes of ChaCha20(K_2, n, counter 0)
  encrypted rest    = ChaCha20(K_2, n, counter 1) XOR (padding_length,
                      payload, padding)
  tag               = Poly1305(encrypted length || encrypted rest)

  chachapoly_reference.py seal KEYHEX SEQ PAYLOADS OUT
      PAYLOADS: one payload per line, in hex; OUT: the packets back to back
  chachapoly_reference.py open KEYHEX SEQ PACKETS OUT
      OUT: one payload per line, in hex; exit status 3 at the first packet
      that does not open (tag, length or padding), after the payloads before
  chachapoly_reference.py keystream KEYHEX COUNTER NONCEHEX COUNT OUT
      OUT: COUNT keystream bytes of the 64-bit counter and 8-byte nonce, hex
"""
import os
import struct
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.poly1305 import Poly1305


def chacha(key, counter, nonce8, data):
    nonce = struct.pack("<Q", counter) + nonce8
    return Cipher(algorithms.ChaCha20(key, nonce), mode=None).encryptor().update(data)


def packet_nonce(seq):
    return struct.pack(">Q", seq)


def seal(key, seq, payload):
    main, header = key[:32], key[32:]
    nonce = packet_nonce(seq)
    # padding_length, payload and padding fill whole 8-byte blocks, with at
    # least 4 bytes of padding; packet_length itself is not counted.
    padding = 8 - (1 + len(payload)) % 8
    if padding < 4:
        padding += 8
    body = bytes([padding]) + payload + os.urandom(padding)
    length = chacha(header, 0, nonce, struct.pack(">I", len(body)))
    rest = chacha(main, 1, nonce, body)
    poly_key = chacha(main, 0, nonce, bytes(32))
    return length + rest + Poly1305.generate_tag(poly_key, length + rest)


def open_packets(key, seq, data, out):
    main, header = key[:32], key[32:]
    pos = 0
    while pos < len(data):
        nonce = packet_nonce(seq & 0xFFFFFFFF)
        if len(data) - pos < 4:
            return 3
        length_bytes = data[pos:pos + 4]
        (length,) = struct.unpack(">I", chacha(header, 0, nonce, length_bytes))
        if length < 8 or length % 8 or len(data) - pos < 4 + length + 16:
            return 3
        rest = data[pos + 4:pos + 4 + length]
        tag = data[pos + 4 + length:pos + 4 + length + 16]
        poly_key = chacha(main, 0, nonce, bytes(32))
        try:
            Poly1305.verify_tag(poly_key, length_bytes + rest, tag)
        except InvalidSignature:
            return 3
        body = chacha(main, 1, nonce, rest)
        padding = body[0]
        if padding < 4 or padding + 1 >= len(body):
            return 3
        out.write(body[1:len(body) - padding].hex() + "\n")
        out.flush()
        pos += 4 + length + 16
        seq += 1
    return 0


def main():
    mode = sys.argv[1]
    key = bytes.fromhex(sys.argv[2])
    if mode == "keystream":
        counter, nonce, count = int(sys.argv[3]), bytes.fromhex(sys.argv[4]), int(sys.argv[5])
        with open(sys.argv[6], "w") as out:
            out.write(chacha(key, counter, nonce, bytes(count)).hex() + "\n")
        return 0
    seq = int(sys.argv[3])
    if mode == "seal":
        with open(sys.argv[4]) as src, open(sys.argv[5], "wb") as out:
            for line in src.read().split():
                out.write(seal(key, seq & 0xFFFFFFFF, bytes.fromhex(line)))
                seq += 1
        return 0
    if mode == "open":
        with open(sys.argv[4], "rb") as src, open(sys.argv[5], "w") as out:
            return open_packets(key, seq, src.read(), out)
    return 2


if __name__ == "__main__":
    sys.exit(main())
