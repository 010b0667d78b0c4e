#pragma once
// Parsing and writing numbers in 8-bit text, without the C library's
// formatted input and output. The decimal parsers report how many bytes they
// stepped over (blanks, sign and leading zeros included) and wrap on
// overflow; the hexadecimal and octal parsers follow the Windows `strtol`,
// whose `long` is 32 bits, so their results are clamped to the int32 range.
#include <cstdint>

class CharBuilder;

// Decimal parsers: skip blanks and tabs, a sign where allowed, leading zeros,
// then read digits. `consumed` may be null.
std::int32_t parseUnsigned(const char* text, int* consumed);
std::int32_t parseSigned(const char* text, int* consumed);
std::int32_t parseUnsignedStr(const char* text);
std::int32_t parseSignedStr(const char* text);
// At most maxDigits characters of leading zeros and digits (blanks and the
// sign do not count).
std::int32_t parseUnsignedN(const char* text, int maxDigits, int* consumed);
std::int32_t parseSignedN(const char* text, int maxDigits, int* consumed);
// The decimal number within first..last inclusive (blanks, tabs, CR, LF and a
// sign first); the position after the last digit used, or null when there is
// no number.
const char* parseInt64Range(const char* first, const char* last, std::int64_t* out);
// The C library's atoi and atof, with atoi clamped to the int32 range.
std::int32_t parseIntAtoi(const char* text);
double parseDoubleAtof(const char* text);

// Windows strtol: white space, a sign, an optional 0x in base 16; clamped to
// the int32 range; end (may be null) after the last character used, or at
// text when nothing was converted. 0 for null text.
std::int32_t strtolSafe(const char* text, const char** end, int base);
std::int32_t parseHex(const char* text, int* consumed);
std::int32_t parseHexStr(const char* text);
// Converts at most min(width, 8) characters after blanks and tabs; consumed
// is the blanks plus that width, whatever the conversion used.
std::int32_t parseHexN(const char* text, int width, int* consumed);
std::int32_t parseHexNStr(const char* text, int width);
std::int32_t parseOctal(const char* text, int* consumed);
std::int32_t parseOctalStr(const char* text);
// Each of the n bytes is a blank, a NUL or an octal digit.
bool isOctalField(const char* text, int n);

// Writers into caller buffers (12 bytes for 32-bit decimal or octal, 22 for
// 64-bit decimal, 3/5/9 for 2/4/8 hex digits). They write a NUL after the
// digits and do nothing for a null buffer.
int intToDecimal(std::int32_t value, char* buf);
int uintToDecimal(std::uint32_t value, char* buf);
void int64ToDecimal(std::int64_t value, char* buf);
void reverseChars(char* buf, int n);
void hex2Lower(std::uint8_t value, char* buf);
void hex2Upper(std::uint8_t value, char* buf);
void hex4Lower(std::uint16_t value, char* buf);
void hex4Upper(std::uint16_t value, char* buf);
void hex8Lower(std::uint32_t value, char* buf);
void hex8Upper(std::uint32_t value, char* buf);
// Without leading zeros; "0" for zero.
void hexMinLower(std::uint32_t value, char* buf);
void hexMinUpper(std::uint32_t value, char* buf);
// Octal without leading zeros, left-padded with '0' to minDigits (at most 11).
void formatOctal(std::uint32_t value, int minDigits, char* buf);
// Appends a non-negative value truncated to 0..4 decimals (clamped): the
// integer part (32 bits), '.', and the fraction zero-padded to that many
// digits. With 0 decimals only the integer part; a negative value gets a
// '-' before the form of its magnitude.
bool formatFixed(double value, int decimals, CharBuilder& out);
// n hex characters to bytes, high digit first; with odd n the first
// character alone makes the first byte. Always true.
bool hexToBytes(const char* text, int n, std::uint8_t* out);

// 64-bit helpers: sizes above 4 GB cross into 32-bit interfaces only
// through these.
// Decimal, clamped to the int64 range; 0 without a digit.
std::int64_t parseInt64(const char* text);
void parseInt64Halves(const char* text, std::uint32_t* low, std::int32_t* high);
// Up to 16 hex digits; each half is read as an unsigned 32-bit number.
std::int64_t parseHex64(const char* text);
std::int64_t parseOctal64(const char* text);
constexpr std::int64_t makeInt64(std::uint32_t low, std::int32_t high) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
}
constexpr std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(v); }
constexpr std::int32_t high32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}
inline void splitInt64(std::int64_t v, std::uint32_t* low, std::int32_t* high) {
  if (low) *low = low32(v);
  if (high) *high = high32(v);
}
// True for every value above 0xFFFFFFFF and every negative value.
constexpr bool exceeds32Bits(std::int64_t v) { return high32(v) != 0; }
constexpr bool exceedsInt31(std::int64_t v) { return static_cast<std::uint64_t>(v) > 0x7FFFFFFFu; }
constexpr std::uint32_t int64ToUInt32Sat(std::int64_t v) { return exceeds32Bits(v) ? 0xFFFFFFFFu : low32(v); }
// 0 outside -2147483647..2147483647.
constexpr std::int32_t int64ToInt32Checked(std::int64_t v) {
  return (v >= -2147483647LL && v <= 2147483647LL) ? static_cast<std::int32_t>(v) : 0;
}
// Digits in radix 2..36 ('a' for 10); a '-' first when negative is set.
void formatInt64Radix(std::int64_t value, char* out, int radix, bool negative);
char* formatInt64(std::int64_t value, char* out, int radix);
// Appends the decimal form.
bool appendInt64Text(std::int64_t value, CharBuilder& out);
