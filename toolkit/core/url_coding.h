#pragma once
// Percent-encoding of bytes for URLs and query strings: one encoder per
// safe set and one decoder for all of them. Escapes are '%' and two
// upper-case hex digits; every byte of 0x80 and above is escaped. Results
// are false only when the output cannot grow.
#include <cstdint>

class ByteBuffer;
class CharBuilder;

// Letters, digits and - . , _ ~ stay.
bool urlEncodeBytes(const void* bytes, std::uint32_t n, CharBuilder& out);
// RFC 1738: letters, digits and $ - _ . + ! * ' ( ) , stay.
bool urlEncodeBytesRfc1738(const void* bytes, std::uint32_t n, CharBuilder& out);
// RFC 2396: letters, digits and - _ . ! ~ * ' ( ) stay.
bool urlEncodeBytesRfc2396(const void* bytes, std::uint32_t n, CharBuilder& out);

// Decodes a NUL-terminated text: '+' is a blank, '%' and the next two
// characters a byte (16 * v(c1) + v(c2) with v(c) = (c & 0x4F) - 55 from
// 'A' on, else c - '0', so malformed escapes give a byte too); a '%' with
// fewer than two characters after it ends the text.
bool urlDecodeToBytes(const char* text, ByteBuffer& out);
// The same in place; "%00" leaves a zero byte inside the text.
bool urlDecodeSb(CharBuilder& sb);
