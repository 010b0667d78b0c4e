#pragma once
// What ECDSA and DSA share: the signature as DER, the digest cut to the
// order's bits, and the per-signature secret of ECDSA and DSA: HMAC_DRBG seeded with the
// private key, the digest and fresh random bytes (RFC 6979 section 3.6),
// so that neither a weak generator nor a repeated digest repeats it.
// Candidates outside [1, q - 1] are dropped, never reduced.
#include <cstdint>

class ByteBuffer;
class LogSink;
class Prng;

namespace SigUtil {

// k receives qLen bytes: the nonce below q (big-endian, qLen bytes, qBits
// bits). x is the private key, h the cut digest, both as qLen bytes. A null
// prng takes the process generator. False (logged) when no random bytes.
bool draw(const std::uint8_t* x, const std::uint8_t* h, const std::uint8_t* q, int qLen, int qBits, Prng* prng,
          std::uint8_t* k, LogSink& log);

// a < b for big-endian numbers of n bytes, without branching on the bytes.
bool lessThan(const std::uint8_t* a, const std::uint8_t* b, int n);

// The two INTEGERs of a strict DER SEQUENCE { r, s } with nothing after
// it, each as n big-endian bytes; false for any other encoding, a negative
// number or one longer than n bytes.
bool readDerSig(const std::uint8_t* der, std::uint32_t len, int n, std::uint8_t* r, std::uint8_t* s);
// Appends SEQUENCE { INTEGER r, INTEGER s } for n-byte r and s.
bool writeDerSig(const std::uint8_t* r, const std::uint8_t* s, int n, ByteBuffer& out);
// Big-endian bytes of at most n bytes into exactly n (zeros in front);
// false when the number does not fit.
bool toFixed(const std::uint8_t* in, std::uint32_t len, int n, std::uint8_t* out);
// SSH wire forms, appended: a string (uint32 length, bytes) and an mpint of
// n big-endian bytes (leading zeros dropped, a zero byte before a set top
// bit, nothing at all for zero).
void appendSshString(ByteBuffer& out, const void* p, std::uint32_t n);
void appendSshMpint(ByteBuffer& out, const std::uint8_t* v, std::uint32_t n);
// The leftmost bits of the digest as an integer of n bytes.
void cutDigest(const std::uint8_t* digest, std::uint32_t len, int n, int bits, std::uint8_t* out);

}  // namespace SigUtil
