// HZ (RFC 1843) over code page 936: GB 2312 in 7 bits between "~{" and
// "~}". Like the ISO-2022 coders it keeps no state between calls; each call
// starts in ASCII.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/codec_stage.h"
#include "toolkit/text/stateful_coders.h"

namespace {

using Out = codec_stage::BufferOut<200>;

bool isGb7(std::uint8_t b) { return b >= 0x21 && b <= 0x7E; }

}  // namespace

// Malformed input (a '~' that starts no escape, a pair cut off by the end
// or by a byte outside 21-7E, any byte above 0x7F) is dropped and makes
// the result false; the rest is decoded. "~}" in ASCII changes nothing,
// and "~~" is '~' in either mode.
bool HzCoder::decode(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!p || n == 0) return true;
  Out o(out);
  bool ok = true, gb = false;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i++];
    if (b >= 0x80) {
      ok = false;
      continue;
    }
    if (b == '~') {
      const int c = i < n ? p[i] : -1;
      if (c == '~') {
        // Also inside a run, where some writers put it.
        o.put('~');
      } else if (!gb && c == '{') {
        gb = true;
      } else if (!gb && c == '\n') {
        // A line continuation: neither byte is text.
      } else if (c == '}') {
        gb = false;
      } else {
        ok = false;
        continue;
      }
      ++i;
      continue;
    }
    if (!gb) {
      o.put(b);
      continue;
    }
    if (!isGb7(b) || i >= n || !isGb7(p[i])) {
      // A line end inside GB text is kept as the line end it is.
      ok = false;
      if (!isGb7(b)) o.put(b);
      continue;
    }
    o.put2(static_cast<std::uint8_t>(b + 0x80), static_cast<std::uint8_t>(p[i++] + 0x80));
  }
  return o.flush() && ok;
}

// Code page 936 holds GBK, of which HZ writes only the GB 2312 rows (lead
// A1-F7, trail A1-FE); any other pair is dropped and makes the result false.
bool HzCoder::encode(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!p || n == 0) return true;
  Out o(out);
  bool ok = true, gb = false;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i++];
    if (b < 0x80) {
      if (gb) o.put2('~', '}');
      gb = false;
      o.put(b);
      if (b == '~') o.put('~');
      continue;
    }
    // 0x80 (the euro sign) and 0xFF stand alone in 936; a lead byte needs
    // its second byte.
    if (b == 0x80 || b == 0xFF || i >= n) {
      ok = false;
      continue;
    }
    const std::uint8_t c = p[i++];
    if (b < 0xA1 || b > 0xF7 || c < 0xA1 || c > 0xFE) {
      ok = false;
      continue;
    }
    if (!gb) o.put2('~', '{');
    gb = true;
    o.put2(static_cast<std::uint8_t>(b - 0x80), static_cast<std::uint8_t>(c - 0x80));
  }
  if (gb) o.put2('~', '}');
  return o.flush() && ok;
}
