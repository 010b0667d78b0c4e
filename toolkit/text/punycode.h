#pragma once
// Punycode (RFC 3492) of a whole string: no splitting into labels, no
// "xn--" prefix added, removed or recognised. Code points travel as
// UTF-32LE between the strings and the algorithm. Both directions take
// time n log n in the length, whatever the text.
#include <cstdint>

class ByteBuffer;
class LogSink;
class MultiString;

// Appends the Punycode of source to the utf-8 form of result; false (and
// nothing appended) on overflow.
bool punycodeEncode(MultiString& source, MultiString& result, LogSink* log);
// UTF-32LE code points (a 1-3 byte tail is ignored) to Punycode in out,
// which is cleared first. Basic code points keep their case; the digits
// are lower case.
bool punycodeEncodeUtf32(const ByteBuffer& utf32, ByteBuffer& out);

// Appends the text the Punycode in source stands for to result; false,
// and nothing appended, for a character that is no digit, a text that
// ends inside a number, an overflow, or a value above U+10FFFF or in the
// surrogate range.
bool punycodeDecode(MultiString& source, MultiString& result, LogSink* log);
bool punycodeDecodeImpl(MultiString& source, MultiString& result, LogSink* log);

// The bias after a delta (RFC 3492, 6.1).
std::uint32_t punycodeAdapt(std::uint32_t delta, std::uint32_t numPoints, bool firstTime);
// 0-25 as 'a'-'z' (upper case with the flag), 26-35 as '0'-'9'.
char punycodeEncodeDigit(std::uint32_t digit, bool upperCase);
// '0'-'9' as 26-35, letters of either case as 0-25, anything else 36.
std::uint32_t punycodeDecodeDigit(std::uint32_t c);
