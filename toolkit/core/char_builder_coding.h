#pragma once
// Free helpers under the CharBuilder entity and JSON coders.
#include <cstdint>

class CharBuilder;

// How many continuation bytes follow a utf-8 lead byte (0 for 0x00-0xBF,
// up to 5 for 0xFC-0xFF).
std::uint32_t utf8TrailingBytes(unsigned char lead);
// The Unicode code point of a Windows-1252 byte; the five unassigned codes
// map to the C1 control with the same number.
std::uint32_t cp1252ToCodePoint(unsigned char code);
// Appends a code point as utf-8 (surrogate halves too, one by one).
bool appendUtf8CodePoint(CharBuilder& out, std::uint32_t cp);

// Character reference decoders: copy the text's bytes into out (which starts
// empty) with "&#x..;" or "&#...;" references decoded; return the number
// decoded. The plain forms write utf-8, the Ansi forms Windows-1252 bytes.
std::uint32_t decodeHexCharRefs(const char* text, std::uint32_t length, CharBuilder& out);
std::uint32_t decodeDecCharRefs(const char* text, std::uint32_t length, CharBuilder& out);
std::uint32_t decodeHexCharRefsAnsi(const char* text, std::uint32_t length, CharBuilder& out);
std::uint32_t decodeDecCharRefsAnsi(const char* text, std::uint32_t length, CharBuilder& out);
