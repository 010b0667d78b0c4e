#pragma once
// Percent-encoding of bytes for URLs, query strings and signatures: one
// encoder per safe set and one decoder for every flavour. Escapes are '%'
// and two upper-case hex digits; letters and digits always stay, every
// byte of 0x80 and above is escaped. Results are false only when the
// output cannot grow.
#include <cstdint>

class ByteBuffer;
class CharBuilder;

// Keeps - . , _ ~
bool urlEncodeBytes(const void* bytes, std::uint32_t n, CharBuilder& out);
// Keeps - . _ ~ (OAuth 1.0).
bool urlEncodeBytesStrict(const void* bytes, std::uint32_t n, CharBuilder& out);
// RFC 1738: keeps $ - _ . + ! * ' ( ) ,
bool urlEncodeBytesRfc1738(const void* bytes, std::uint32_t n, CharBuilder& out);
// RFC 2396: keeps - _ . ! ~ * ' ( )
bool urlEncodeBytesRfc2396(const void* bytes, std::uint32_t n, CharBuilder& out);
// Keeps = & and writes a space as '+': for text whose fields are already
// separated.
bool urlEncodeForm(const void* bytes, std::uint32_t n, CharBuilder& out);
bool urlEncodeBuffer(const ByteBuffer& in, CharBuilder& out);
// The builder's own text, in place (urlEncodeBytes).
bool urlEncodeSb(CharBuilder& text);

// Decodes a NUL-terminated text: '+' is a blank, '%' and the next two
// characters a byte (16 * v(c1) + v(c2) with v(c) = (c & 0x4F) - 55 from
// 'A' on, else c - '0', so malformed escapes give a byte too: "%zz" gives
// 0x43); a '%' with fewer than two characters after it ends the text.
// Appends to out.
bool urlDecodeToBytes(const char* text, ByteBuffer& out);
// The same in place; "%00" leaves a zero byte inside the text.
bool urlDecodeSb(CharBuilder& sb);
