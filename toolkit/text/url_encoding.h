#pragma once
// Percent-encoding of bytes for URLs, query strings and signatures, one
// encoder per safe set, and the one decoder for every flavour. Escapes are
// '%' and two upper-case hex digits; letters and digits always stay.
#include <cstdint>

class ByteBuffer;
class CharBuilder;

// Keeps - . , _ ~
void urlEncodeBytes(const void* bytes, std::uint32_t n, CharBuilder& out);
// Keeps - . _ ~ (OAuth 1.0).
void urlEncodeBytesStrict(const void* bytes, std::uint32_t n, CharBuilder& out);
// Keeps $ - _ . + ! * ' ( ) ,
void urlEncodeBytesRfc1738(const void* bytes, std::uint32_t n, CharBuilder& out);
// Keeps - _ . ! ~ * ' ( )
void urlEncodeBytesRfc2396(const void* bytes, std::uint32_t n, CharBuilder& out);
// Keeps = & and writes a space as '+': for text whose fields are already
// separated.
void urlEncodeForm(const void* bytes, std::uint32_t n, CharBuilder& out);
void urlEncodeBuffer(const ByteBuffer& in, CharBuilder& out);
// The builder's own text, in place (urlEncodeBytes).
void urlEncodeSb(CharBuilder& text);

// '+' gives a space and '%' with the next two characters a byte, the two
// read without a check (their low bits: "%zz" gives 0x43); a '%' with fewer
// than two characters after it ends the text. Appends to out.
void urlDecodeToBytes(const char* text, ByteBuffer& out);
// In place; "%00" leaves a zero byte in the text.
void urlDecodeSb(CharBuilder& text);
