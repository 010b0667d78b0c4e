// TextCodec: quoted-printable text and the Q encoding of RFC 2047 words.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/codec_stage.h"
#include "toolkit/text/text_codec.h"

using codec_stage::Stage;
using codec_stage::toBuffer;
using codec_stage::toBuilder;
using codec_stage::toSink;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// Output is handed on once this many bytes are staged, not byte by byte.
constexpr std::uint32_t kStage = 2000;

// The value of a hex digit, or -1. Whole byte values are compared, so an
// 8-bit byte is never taken for a digit.
int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Of these two predicates, this one picks the blanks a QP encoder must protect at a line end;
// isLineSpace adds CR and LF for the decoders' trimming.
bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }
bool isLineSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The quoted-printable encoder behind every output form. `counter` is the
// length of the current output line; a line never passes lineLength
// characters, the '=' of a soft break included.
template <class Flush>
class QpWriter {
 public:
  // m_max is one below the line length because a soft break still adds its '='. With a lineLength
  // of 76 the data stops at 75 characters and the '=' is the 76th. lineLength must be at least 4,
  // so that one escape and the '=' fit on a line.
  QpWriter(std::uint32_t lineLength, Flush flush) : m_max(lineLength - 1), m_stage(flush) {}

  // The decoder reads "=FF" followed by "FFFF" as a sign-extended escape,
  // so an 'F' right after an escaped 0xFF is escaped as well.
  void copyOrEscape(std::uint8_t c) {
    if (c == 'F' && m_afterFF)
      escape(c);
    else
      copy(c);
  }
  void escape(std::uint8_t c) {
    // An escape is never split over two lines. With m_max at 75, a counter of 72 still takes the
    // three characters and reaches 75; at 73 the soft break comes first.
    if (m_counter + 2 >= m_max) softBreak();
    put('=');
    put(static_cast<std::uint8_t>(kHex[c >> 4]));
    put(static_cast<std::uint8_t>(kHex[c & 15]));
    m_counter += 3;
    // Set after the possible soft break above, since that break clears the flag.
    m_afterFF = c == 0xFF;
  }
  // Ends a line for hard and soft breaks alike. The flag is dropped because the decoder looks for
  // "FFFF" within one line, so an 'F' on the next line cannot be misread.
  void lineEnd() {
    put('\r');
    put('\n');
    m_counter = 0;
    m_afterFF = false;
  }
  // After each input byte: a full line is broken unless a CR LF of the
  // data ends it anyway.
  void afterByte(const std::uint8_t* rest, std::uint32_t left) {
    // encodeQp turns such a CR LF into the line end. encodeQpStrict escapes the CR instead, and
    // escape() then breaks the full line itself, so the limit holds there too.
    if (m_counter >= m_max && !(left >= 2 && rest[0] == '\r' && rest[1] == '\n')) softBreak();
  }
  bool atLineStart() const { return m_counter == 0; }
  // Must be called last, as it writes out the staged tail. A flush that failed earlier keeps the
  // result false even if this one succeeds.
  bool finish() { return m_ok && m_stage.flush(); }

 private:
  void softBreak() {
    put('=');
    lineEnd();
  }
  void copy(std::uint8_t c) {
    put(c);
    ++m_counter;
    m_afterFF = false;
  }
  void put(std::uint8_t c) {
    if (m_stage.size() >= kStage && !m_stage.flush()) m_ok = false;
    m_stage.put(c);
  }

  std::uint32_t m_max;
  std::uint32_t m_counter = 0;
  bool m_afterFF = false;
  bool m_ok = true;
  Stage<kStage, Flush> m_stage;
};

// Encodes text: a CR LF pair of the data becomes a real line end, while a lone CR or LF is
// escaped. The decoder writes a bare LF as CR LF, so an unescaped one would come back changed.
template <class Flush>
bool encodeQp(const std::uint8_t* p, std::uint32_t n, std::uint32_t lineLength, Flush flush) {
  QpWriter<Flush> w(lineLength, flush);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    const std::uint32_t left = n - i - 1;  // bytes after c
    // True after a soft break as well, so a '.' that lands first on a continued line is escaped
    // too. The check of left keeps memcmp inside the input.
    if (w.atLineStart() && (c == '.' || (c == 'F' && left >= 4 && std::memcmp(p + i + 1, "rom ", 4) == 0))) {
      // A line starting "." or "From " means something to mail transports.
      w.escape(c);
    } else if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) {
      w.copyOrEscape(c);
    } else if (isBlank(c)) {
      // A blank before a line end would be lost by the decoder's trimming.
      if (left == 0 || (left >= 2 && p[i + 1] == '\r' && p[i + 2] == '\n'))
        w.escape(c);
      else
        w.copyOrEscape(c);
    } else if (c == '\r' && left >= 1 && p[i + 1] == '\n') {
      // The LF is consumed together with its CR, and afterByte is passed over because the new line
      // is still empty.
      w.lineEnd();
      ++i;
      continue;
    } else {
      w.escape(c);
    }
    w.afterByte(p + i + 1, n - i - 1);
  }
  return w.finish();
}

// Unlike encodeQp, this gives CR LF no meaning as a line end: blanks, CR, LF and ';' are all
// escaped, so a CR LF comes out as "=0D=0A" and every line break in the output is a soft one.
template <class Flush>
bool encodeQpStrict(const std::uint8_t* p, std::uint32_t n, std::uint32_t lineLength, Flush flush) {
  QpWriter<Flush> w(lineLength, flush);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    if (c <= 0x20 || c >= 0x7F || c == ';')
      w.escape(c);
    else
      w.copyOrEscape(c);
    w.afterByte(p + i + 1, n - i - 1);
  }
  return w.finish();
}

// Asks for one output byte per input byte. Escapes take three and breaks add more, so this is a
// first estimate and not a bound.
bool qpReserve(CharBuilder& out, std::uint32_t n) { return n != 0xFFFFFFFFu && out.expand(n); }

// Printable ASCII without '=', '?' and '_': in a Q-encoded word '=' starts an escape, '?'
// separates the parts and '_' stands for a space.
bool qCopied(std::uint8_t c) {
  return (c >= 0x21 && c <= 0x3C) || c == 0x3E || (c >= 0x40 && c <= 0x5E) || (c >= 0x60 && c <= 0x7E);
}

char* encodeQ(const void* bytes, std::uint32_t n, std::uint32_t* outLength, bool escapeComma) {
  if (!outLength) return nullptr;
  *outLength = 0;
  if (!bytes || n == 0) return nullptr;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  CharBuilder text;
  {
    // The stage is checked only after a whole input byte, which can add three characters, hence
    // the three bytes beyond kStage.
    Stage<kStage + 3, decltype(toBuilder(text))> stage(toBuilder(text));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t c = p[i];
      if (c == ' ') {
        stage.put('_');
      } else if (qCopied(c) && !(escapeComma && c == ',')) {
        stage.put(c);
      } else {
        stage.put('=');
        stage.put(static_cast<std::uint8_t>(kHex[c >> 4]));
        stage.put(static_cast<std::uint8_t>(kHex[c & 15]));
      }
      if (!stage.flushAbove(kStage - 1)) return nullptr;
    }
    if (!stage.flush()) return nullptr;
  }
  return text.releaseBuffer(outLength);
}

}  // namespace

// Null or empty input counts as success and leaves out as it was.
bool TextCodec::encodeQuotedPrintable(const void* bytes, std::uint32_t n, CharBuilder& out) const {
  if (!bytes || n == 0) return true;
  if (!qpReserve(out, n)) return false;
  return encodeQp(static_cast<const std::uint8_t*>(bytes), n, lineLength, toBuilder(out));
}

// Null stands for empty input as well as for failure; the length is zeroed before either can
// happen.
char* TextCodec::encodeQuotedPrintableToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength) const {
  if (!outLength) return nullptr;
  *outLength = 0;
  if (!bytes || n == 0) return nullptr;
  CharBuilder text;
  if (!encodeQuotedPrintable(bytes, n, text)) return nullptr;
  return text.releaseBuffer(outLength);
}

bool TextCodec::encodeQuotedPrintableToOutput(const void* bytes, std::uint32_t n, TextSink& out) const {
  if (!bytes || n == 0) return true;
  return encodeQp(static_cast<const std::uint8_t*>(bytes), n, lineLength, toSink(out));
}

bool TextCodec::encodeQuotedPrintableStrict(const void* bytes, std::uint32_t n, CharBuilder& out) const {
  if (!bytes || n == 0) return true;
  if (!qpReserve(out, n)) return false;
  return encodeQpStrict(static_cast<const std::uint8_t*>(bytes), n, lineLength, toBuilder(out));
}

// Works line by line up to the first NUL, dropping blanks at line ends. Null or empty text is a
// failure here, unlike in decodeQuotedPrintableLoose.
bool TextCodec::decodeQuotedPrintable(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  if (const void* nul = std::memchr(p, 0, n)) n = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(nul) - p);
  if (n == 0) return false;
  // A digit past the end of the text reads as no digit.
  auto at = [&](std::uint32_t i) -> int { return i < n ? hexValue(p[i]) : -1; };

  Stage<kStage, decltype(toBuffer(out))> stage(toBuffer(out));
  bool ok = true;
  auto put = [&](std::uint8_t c) {
    if (stage.size() >= kStage && !stage.flush()) ok = false;
    stage.put(c);
  };
  for (std::uint32_t start = 0; start < n;) {
    const void* lf = std::memchr(p + start, '\n', n - start);
    const std::uint32_t end = lf ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(lf) - p) : n;
    std::uint32_t trimmed = end;
    while (trimmed > start && isLineSpace(p[trimmed - 1])) --trimmed;
    if (trimmed == start) {
      // A line of blanks keeps its blanks.
      trimmed = end;
      while (trimmed > start && (p[trimmed - 1] == '\r' || p[trimmed - 1] == '\n')) --trimmed;
    }
    bool soft = false;
    for (std::uint32_t i = start; i < trimmed;) {
      const std::uint8_t c = p[i];
      if (c != '=') {
        put(c);
        ++i;
        continue;
      }
      // The '=' is last after trimming, so "abc= " followed by CR LF is still a soft break and
      // joins the next line without a line end.
      if (i + 1 == trimmed) {
        soft = true;
        ++i;
        continue;
      }
      const int hi = at(i + 1), lo = at(i + 2);
      // Without two hex digits the '=' stays as text and the scan resumes right after it: "=4Z"
      // decodes to itself.
      if (hi < 0 || lo < 0) {
        put('=');
        ++i;
        continue;
      }
      if (hi == 15 && lo == 15 && i + 6 < trimmed && std::memcmp(p + i + 3, "FFFF", 4) == 0) {
        // "=FFFFFFE9": a byte written sign-extended by some old encoders.
        const int a = at(i + 7), b = at(i + 8);
        // In the example the digits at i + 7 and i + 8 are 'E' and '9', giving 0xE9 from nine
        // characters. A missing digit counts as 0.
        put(static_cast<std::uint8_t>(((a < 0 ? 0 : a) << 4) | (b < 0 ? 0 : b)));
        i += 9;
        continue;
      }
      put(static_cast<std::uint8_t>((hi << 4) | lo));
      i += 3;
    }
    // Each hard line end becomes CR LF, even if the input had a bare LF. A last line without LF
    // gets none.
    if (lf && !soft) {
      put('\r');
      put('\n');
    }
    start = end + 1;
  }
  return stage.flush() && ok;
}

// Ignores line structure: literal blanks, CR and LF are dropped wherever they stand, so a space
// survives only as "=20". A '=' without two hex digits after it is kept.
bool TextCodec::decodeQuotedPrintableLoose(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0) return true;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  Stage<kStage, decltype(toBuffer(out))> stage(toBuffer(out));
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    if (c == '=' && n - i > 2 && hexValue(p[i + 1]) >= 0 && hexValue(p[i + 2]) >= 0) {
      stage.put(static_cast<std::uint8_t>((hexValue(p[i + 1]) << 4) | hexValue(p[i + 2])));
      i += 2;
    } else if (!isLineSpace(c)) {
      stage.put(c);
    }
    if (stage.size() >= kStage && !stage.flush()) return false;
  }
  return stage.flush();
}

char* TextCodec::encodeQToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength) {
  return encodeQ(bytes, n, outLength, false);
}

// As encodeQToBlock, but a comma becomes "=2C".
char* TextCodec::encodeQCommaToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength) {
  return encodeQ(bytes, n, outLength, true);
}

// Decodes Q text into a new NUL-terminated block; "a_b=3D" gives "a b=". count may be null, but
// then a decoded zero byte cannot be told from the terminator.
std::uint8_t* TextCodec::decodeQToBlock(const char* text, std::uint32_t n, std::uint32_t* count) {
  if (count) *count = 0;
  if (!text) return nullptr;
  // A length of 0 means "measure it", so text must be NUL-terminated in that case.
  if (n == 0) n = static_cast<std::uint32_t>(std::strlen(text));
  if (n == 0 || n == 0xFFFFFFFFu) return nullptr;
  // Each input byte yields at most one output byte, so n bytes plus the terminator are enough.
  auto* block = static_cast<std::uint8_t*>(heapBlockAlloc(std::size_t(n) + 1));
  if (!block) return nullptr;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  std::uint32_t w = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    if (c == '_' || c == ' ') {
      block[w++] = ' ';
    } else if (c == '=') {
      if (n - i > 2 && hexValue(p[i + 1]) >= 0 && hexValue(p[i + 2]) >= 0) {
        block[w++] = static_cast<std::uint8_t>((hexValue(p[i + 1]) << 4) | hexValue(p[i + 2]));
        i += 2;
      } else {
        block[w++] = '=';
      }
    } else if (qCopied(c) || c >= 0xA0) {
      // Other unescaped bytes are dropped: '?', control characters and 0x7F to 0x9F. As escapes
      // they do get through.
      block[w++] = c;
    }
  }
  block[w] = 0;
  if (count) *count = w;
  return block;
}
