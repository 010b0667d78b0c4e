#pragma once
// What the text key forms (JWK, XML key values) share: key numbers as
// base64 text and back, and the DER a set of numbers makes, so that every
// number from text goes through the same checks as a DER key.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class RsaKey;
class WordBignum;

namespace KeyText {

// A number from text is refused before any arithmetic when it decodes to
// more bytes than the largest key we load needs.
constexpr std::uint32_t kMaxNumberBytes = 4096;

// Strict base64: every character must be of the alphabet (url: '-' and
// '_', else '+' and '/'); '=' padding may end the text; white space is
// skipped only when allowSpace. Out is cleared first (mark it secure for
// secrets). False for any other character or a lone 6-bit group.
bool decodeBase64(const char* text, std::uint32_t n, bool url, bool allowSpace, ByteBuffer& out);
// Appends the base64 of the bytes: url form without padding, else
// standard with padding.
bool appendBase64(const std::uint8_t* bytes, std::uint32_t n, bool url, CharBuilder& out);
// The number's big-endian bytes with zero bytes in front up to minLength
// (out cleared first).
bool numberBytes(const WordBignum& number, std::uint32_t minLength, ByteBuffer& out);

// SEQUENCE { INTEGER 0, the numbers as unsigned INTEGERs }: the private
// form of RSA (PKCS#1) and DSA. Out is marked to be wiped.
bool privateIntegersDer(const ByteBuffer* const* numbers, int count, ByteBuffer& out, LogSink& log);

// For a key with its primes: d agrees with e, dp and dq, and qi is the
// inverse of q (the DER loader checks only sizes and p * q = n). A text
// cut short can leave a key that passes those yet signs nothing.
bool rsaPrivateAgrees(const RsaKey& key, LogSink& log);

}  // namespace KeyText
