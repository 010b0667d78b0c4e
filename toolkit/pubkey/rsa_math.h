#pragma once
// The two RSA primitives, libtommath numbers at the edge and the
// Montgomery engine inside. The private one is blinded with a fresh random
// r for every call (r^e * c), runs by CRT when the key has its primes,
// exponentiates with fixed windows whose table reads touch every entry,
// and checks its result with the public operation before anything leaves.
#include <tommath.h>

#include <cstdint>

class ByteBuffer;
class LogSink;
class RsaKey;

namespace RsaMath {

// base^exp mod mod for an odd modulus, base below mod. The sequence of
// multiplications depends only on the modulus size, not on exp.
bool fixedWindowExptmod(const mp_int& base, const mp_int& exp, const mp_int& mod, mp_int& out);

// base^exp mod mod for an odd modulus by square-and-multiply over a public
// exponent (variable time: every input is public).
bool publicExptmod(const mp_int& base, const mp_int& exp, const mp_int& mod, mp_int& out);

// The operations on modulus-length bytes: in (at most the modulus length,
// shorter input read as if zero bytes were in front) must be below the
// modulus; out receives exactly the modulus length (cleared first).
bool publicBytes(const RsaKey& key, const std::uint8_t* in, std::uint32_t n, ByteBuffer& out, LogSink& log);
bool privateBytes(const RsaKey& key, const std::uint8_t* in, std::uint32_t n, ByteBuffer& out, LogSink& log);

}  // namespace RsaMath
