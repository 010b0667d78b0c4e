#pragma once
// libtommath's integers and the toolkit's bytes: the magnitude of an
// integer as big-endian bytes, and the "decimal" byte encoding (the bytes
// read as one unsigned big-endian number, written in radix 10).
#include <tommath.h>

#include <cstdint>

class ByteBuffer;
class CharBuilder;

namespace MpUtil {

// Appends the magnitude as big-endian bytes without leading zero bytes
// (nothing for zero); false when the integer has no digit storage or the
// buffer cannot grow.
bool toUnsignedBytes(const mp_int& v, ByteBuffer& out);

// The largest byte count the decimal encoding takes (numbers of 32768
// bits), and the longest decimal text it reads: radix conversion costs the
// square of the length, and at 64 KiB a call would run for half a minute.
inline constexpr std::uint32_t kMaxDecimalBytes = 4096;
inline constexpr std::uint32_t kMaxDecimalDigits = 9865;

// Appends the decimal text of n bytes read as one unsigned big-endian
// number; nothing for n = 0. False above kMaxDecimalBytes.
bool appendDecimal(const void* bytes, std::uint32_t n, CharBuilder& out);
// Appends the bytes of a decimal number (blanks, tabs, CR and LF around it
// are ignored); false for text that is not all digits or is too long.
bool appendDecimalBytes(const char* text, std::uint32_t n, ByteBuffer& out);

}  // namespace MpUtil
