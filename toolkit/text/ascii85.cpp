// Ascii85 with the 'z' shortcut and the optional "<~" "~>" delimiters.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/codec_stage.h"
#include "toolkit/text/text_codec.h"

using codec_stage::Stage;
using codec_stage::toBuffer;
using codec_stage::toBuilder;

namespace {

// Five base-85 digits reach 4437053124, so a group can name a value beyond this one and the
// decoder has to test for it.
constexpr std::uint32_t kMax = 0xFFFFFFFFu;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '!' && c <= 'u'; }

// Fills d from the last place backwards, because each remainder is the lowest digit still missing:
// v = 86 gives the digits 0 0 0 1 1.
void digitsOf(std::uint32_t v, char* d) {
  for (int i = 4; i >= 0; --i) {
    d[i] = static_cast<char>('!' + v % 85);
    v /= 85;
  }
}

bool fail(LogSink* log, const char* message) {
  if (log) log->logError(message);
  return false;
}

}  // namespace

bool TextCodec::encodeAscii85(const void* bytes, std::uint32_t n, CharBuilder& out) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  Stage<262, decltype(toBuilder(out))> stage(toBuilder(out));
  char d[5];
  std::uint32_t i = 0;
  for (; n - i >= 4; i += 4) {
    const std::uint32_t v = std::uint32_t(p[i]) << 24 | std::uint32_t(p[i + 1]) << 16 | std::uint32_t(p[i + 2]) << 8 | p[i + 3];
    if (v == 0) {
      stage.put('z');
    } else {
      digitsOf(v, d);
      for (char c : d) stage.put(static_cast<std::uint8_t>(c));
    }
    // At most 255 bytes stay behind this check, so the next group's five characters bring the
    // stage to 260 at the most.
    if (stage.size() >= 256 && !stage.flush()) return false;
  }
  // A tail of 1 to 3 bytes is padded with zeros and written as one digit more than it has bytes.
  // The byte 0x41 gives "5l". A zero tail is never shortened to 'z', which stands for four bytes.
  if (const std::uint32_t rest = n - i) {
    std::uint8_t last[4] = {};
    std::memcpy(last, p + i, rest);
    digitsOf(std::uint32_t(last[0]) << 24 | std::uint32_t(last[1]) << 16 | std::uint32_t(last[2]) << 8 | last[3], d);
    for (std::uint32_t k = 0; k <= rest; ++k) stage.put(static_cast<std::uint8_t>(d[k]));
  }
  return stage.flush();
}

bool TextCodec::decodeAscii85(const CharBuilder& text, ByteBuffer& out, LogSink* log) {
  const char* s = text.getString();
  const char* end = s + text.getSize();
  while (s < end && isBlank(*s)) ++s;
  if (end - s >= 2 && s[0] == '<' && s[1] == '~') s += 2;
  // Finds the end mark and checks the alphabet before a byte is staged, so a foreign character
  // leaves out untouched. A misplaced 'z' or an overflow shows up only later, when earlier groups
  // may already be flushed.
  for (const char* q = s; q < end; ++q) {
    if (*q == '~' && q + 1 < end && q[1] == '>') {
      end = q;
      break;
    }
    if (!isDigit(*q) && !isBlank(*q) && *q != 'z')
      return fail(log, "Invalid ascii85 input: char not in ascii85 alphabet.");
  }

  Stage<262, decltype(toBuffer(out))> stage(toBuffer(out));
  while (s < end) {
    // Blanks between groups are passed over first, so that a 'z' after a
    // line break is still the shortcut.
    while (s < end && isBlank(*s)) ++s;
    if (s == end) break;
    if (*s == 'z') {
      for (int k = 0; k < 4; ++k) stage.put(0);
      ++s;
    } else {
      std::uint32_t d[5];
      int k = 0;
      for (; s < end && k < 5; ++s) {
        if (isBlank(*s)) continue;
        // Inside a group 'z' is no digit.
        if (*s == 'z') return fail(log, "Invalid ascii85 input: char not in ascii85 alphabet.");
        d[k++] = static_cast<std::uint32_t>(*s - '!');
      }
      const bool last = k < 5;
      // Padding with the highest digit makes up for the digits the encoder cut off: "5l" becomes
      // 20 75 84 84 84, whose top byte is 0x41 again.
      for (int j = k; j < 5; ++j) d[j] = 84;
      const std::uint32_t v = ((d[0] * 85 + d[1]) * 85 + d[2]) * 85 + d[3];
      // Tested before the multiplication, which would wrap otherwise. kMax / 85 is 50529027 with
      // no remainder, so at that value only a last digit of 0 still passes.
      if (v > kMax / 85)
        return fail(log, last ? "Invalid ascii85 input in final chunk: integer overflow."
                              : "Invalid ascii85 input: integer overflow.");
      if (v * 85 > kMax - d[4])
        return fail(log, last ? "Invalid ascii85 input in final chunk: integer overflow.."
                              : "Invalid ascii85 input: integer overflow..");
      const std::uint32_t word = v * 85 + d[4];
      const int bytes = last ? k - 1 : 4;
      for (int j = 0; j < bytes; ++j) stage.put(static_cast<std::uint8_t>(word >> (24 - 8 * j)));
    }
    if (stage.size() >= 256 && !stage.flush()) return false;
  }
  return stage.flush();
}
