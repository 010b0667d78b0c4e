#pragma once
// The stateful encodings the charset converter routes to: ISO-2022-JP
// (over Shift_JIS, 932), ISO-2022-KR (over 949) and UTF-7 (over UTF-16 in
// host order). Each appends to out and returns false when it cannot
// convert; the converter then reports the conversion as failed.
#include <cstdint>

class ByteBuffer;
class LogSink;

class Iso2022JpCoder {
 public:
  // ISO-2022-JP bytes to Shift_JIS, and back.
  static bool decode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  static bool encode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
};

class Iso2022KrCoder {
 public:
  // ISO-2022-KR bytes to code page 949, and back.
  static bool decode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  static bool encode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
};

bool utf16ToUtf7(const std::uint8_t* units, std::uint32_t n, ByteBuffer& out);
bool utf7ToUtf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out);
