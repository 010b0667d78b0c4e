#!/usr/bin/env python3
# Prints the fixed Diffie-Hellman primes of diffie_hellman.cpp (the Oakley
# 1024-bit group 2 and the 2048-bit group 14), from their definition
#   p = 2^n - 2^(n-64) - 1 + 2^64 * (floor(2^(n-130) * pi) + k)
# with pi computed by Machin's formula in integers.
#   python3 toolkit/pubkey/tools/gen_modp_primes.py


def pi_scaled(bits):
    one = 1 << (bits + 64)

    def atan_inv(x):
        total, term, n, sign = 0, one // x, 1, 1
        while term:
            total += sign * (term // n)
            term //= x * x
            n += 2
            sign = -sign
        return total

    return (16 * atan_inv(5) - 4 * atan_inv(239)) >> 64


for group, n, k in ((2, 1024, 129093), (14, 2048, 124476)):
    p = 2**n - 2**(n - 64) - 1 + 2**64 * (pi_scaled(n - 130) + k)
    text = '%X' % p
    print('// group %d' % group)
    for i in range(0, len(text), 64):
        print('    "%s"' % text[i:i + 64])
