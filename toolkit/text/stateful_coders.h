#pragma once
// The stateful encodings the charset converter routes to: ISO-2022-JP
// (over Shift_JIS, 932), ISO-2022-KR (over 949), HZ (over 936) and UTF-7
// (over UTF-16 in host order). Each appends to out; a decoder that meets
// malformed input decodes what it can and returns false, and the converter
// then reports the conversion as failed. The encoders fail only when out
// cannot grow, and HZ's for a character outside GB 2312.
#include <cstdint>

class ByteBuffer;
class LogSink;

class Iso2022JpCoder {
 public:
  // ISO-2022-JP bytes to Shift_JIS, and back. The encoder writes JIS X
  // 0208 (half-width katakana widened, a following sound mark joined) and
  // the IBM rows 79-7C; a text always ends in ASCII.
  static bool decode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  static bool encode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  // Shift_JIS and EUC-JP into each other; widen turns half-width katakana
  // into their full-width forms.
  static void sjisToEucJp(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, bool widen);
  static void eucJpToSjis(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, bool widen);
  // The full-width Shift_JIS code of the half-width katakana *lead, into
  // *lead and *trail, joined with a voiced or semi-voiced mark among the n
  // bytes after it (kind 5: the next byte; kind 4, EUC-JP: 8E and the
  // mark). Returns the mark bytes used: 0, 1 or 2.
  static int widenKatakana(const std::uint8_t* after, std::uint32_t n, std::uint8_t* lead, std::uint8_t* trail,
                           int kind);
};

class Iso2022KrCoder {
 public:
  // ISO-2022-KR bytes to code page 949, and back.
  static bool decode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  static bool encode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
};

class HzCoder {
 public:
  // HZ (RFC 1843) bytes to code page 936, and back: "~{" and "~}" around
  // GB 2312 pairs written in 7 bits, "~~" for '~', "~" and a line feed as
  // a line continuation. The encoder closes every GB run.
  static bool decode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  static bool encode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
};

// UTF-7 (RFC 2152): n bytes of UTF-16 units (an odd last byte ignored, a
// leading FEFF not written) to UTF-7, and back. The encoder writes the
// optional characters in base64 and ends every run with '-'.
bool utf16ToUtf7(const std::uint8_t* units, std::uint32_t n, ByteBuffer& out);
bool utf7ToUtf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out);
// The variant with '&' as the shift character, "+," ending the alphabet
// and the optional characters written directly.
bool utf16ToUtf7Amp(const std::uint8_t* units, std::uint32_t n, ByteBuffer& out);
bool utf7AmpToUtf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out);
