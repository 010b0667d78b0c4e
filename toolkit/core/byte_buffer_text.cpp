// ByteBuffer: guessing a Unicode code page, XML documents to utf-8, and
// cleaning text held as bytes.
#include <atomic>
#include <cstring>
#include <string>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/multi_string.h"

namespace {

bool appendUtf8(ByteBuffer& out, std::uint32_t cp) {
  std::uint8_t b[4];
  std::uint32_t n;
  if (cp < 0x80) {
    b[0] = std::uint8_t(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = std::uint8_t(0xC0 | (cp >> 6));
    b[1] = std::uint8_t(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = std::uint8_t(0xE0 | (cp >> 12));
    b[1] = std::uint8_t(0x80 | ((cp >> 6) & 0x3F));
    b[2] = std::uint8_t(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = std::uint8_t(0xF0 | (cp >> 18));
    b[1] = std::uint8_t(0x80 | ((cp >> 12) & 0x3F));
    b[2] = std::uint8_t(0x80 | ((cp >> 6) & 0x3F));
    b[3] = std::uint8_t(0x80 | (cp & 0x3F));
    n = 4;
  }
  return out.append(b, n);
}

// UTF-16 or UTF-32 (either byte order) to utf-8. Strict: an incomplete last
// unit, an unpaired surrogate or a value past U+10FFFF fails. Lenient: those
// become U+FFFD (an incomplete last unit is dropped) and it always succeeds.
bool unicodeToUtf8(const std::uint8_t* p, std::uint32_t n, std::int32_t codePage, bool strict, ByteBuffer& out) {
  const bool wide32 = codePage == 12000 || codePage == 12001;
  const bool big = codePage == 1201 || codePage == 12001;
  const std::uint32_t unit = wide32 ? 4 : 2;
  if (strict && n % unit) return false;
  auto read = [&](std::uint32_t i) -> std::uint32_t {
    std::uint32_t v = 0;
    for (std::uint32_t k = 0; k < unit; ++k) v |= std::uint32_t(p[i + k]) << (8 * (big ? unit - 1 - k : k));
    return v;
  };
  for (std::uint32_t i = 0; i + unit <= n; i += unit) {
    std::uint32_t cp = read(i);
    if (!wide32 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 * unit <= n) {
      std::uint32_t lo = read(i + unit);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += unit;
      }
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      if (strict) return false;
      cp = 0xFFFD;
    }
    if (!appendUtf8(out, cp)) return false;
  }
  return true;
}

bool startsWith(const ByteBuffer& b, const char* bytes, std::uint32_t n) { return b.beginsWith(bytes, n); }

}  // namespace

std::int32_t ByteBuffer::detectUnicodeCodePage() const {
  if (!live() || !m_data) return -1;
  if (startsWith(*this, "\xFF\xFE\x00\x00", 4)) return 12000;
  if (startsWith(*this, "\xFF\xFE", 2)) return 1200;
  if (startsWith(*this, "\xFE\xFF", 2)) return 1201;
  if (startsWith(*this, "\xEF\xBB\xBF", 3)) return 65001;
  if (startsWith(*this, "\x00\x00\xFE\xFF", 4)) return 12001;
  const std::uint32_t threshold = m_size > 7 ? m_size / 8 : 1;
  for (std::uint32_t first : {1u, 0u}) {
    std::uint32_t zeros = 0;
    for (std::uint32_t i = first; i < m_size; i += 2) {
      if (m_data[i] == 0 && ++zeros > 32) return first ? 1200 : 1201;
    }
    if (zeros >= 1 && zeros >= threshold) return first ? 1200 : 1201;
  }
  return -1;
}

bool ByteBuffer::findXmlEncodingValue(const char* text, CharBuilder& out) {
  out.clear();
  if (!text) return false;
  const char* p = findNoCase(text, "encoding");
  if (!p) return false;
  p = std::strchr(p + 8, '=');
  if (!p) return false;
  ++p;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p == '"') ++p;
  if (*p == '\'') ++p;
  const char* end = std::strpbrk(p, "\"'");
  if (!end || end == p) return false;
  return out.appendN(p, std::uint32_t(end - p));
}

bool ByteBuffer::getXmlEncoding(CharBuilder& out) {
  out.clear();
  if (!live() || m_size == 0) return false;
  if (!appendByte(0)) return false;
  bool ok = findXmlEncodingValue(reinterpret_cast<const char*>(m_data), out);
  --m_size;
  return ok;
}

bool ByteBuffer::convertXmlToUtf8(LogSink* log) {
  if (!live() || !m_data) return false;
  auto replaceWith = [this](ByteBuffer& converted) {
    releaseOwned();
    takeFrom(converted);
  };
  auto convertFrom = [&](std::int32_t cp, std::uint32_t skip) {
    ByteBuffer out;
    out.setSecure(m_secure);
    unicodeToUtf8(m_data + skip, m_size - skip, cp, false, out);
    replaceWith(out);
    return true;
  };
  // Byte-order marks decide, UTF-32's before UTF-16's (FF FE 00 00 begins
  // with FF FE); these conversions are not checked.
  if (startsWith(*this, "\xFF\xFE\x00\x00", 4)) return convertFrom(12000, 4);
  if (startsWith(*this, "\x00\x00\xFE\xFF", 4)) return convertFrom(12001, 4);
  if (startsWith(*this, "\xFF\xFE", 2)) return convertFrom(1200, 2);
  if (startsWith(*this, "\xFE\xFF", 2)) return convertFrom(1201, 2);
  if (startsWith(*this, "\xEF\xBB\xBF", 3)) {
    removeFront(3);
    return true;
  }
  // Without a mark, a document begins with '<' or white space, so the
  // places of the zero bytes among the first four give the form (XML 1.0,
  // Appendix F). Big-endian ASCII is also valid little-endian text, so
  // trying the forms one after the other cannot tell them apart.
  if (m_size >= 4) {
    const bool z0 = m_data[0] == 0, z1 = m_data[1] == 0, z2 = m_data[2] == 0, z3 = m_data[3] == 0;
    if (z0 && z1 && z2 && !z3) return convertFrom(12001, 0);
    if (!z0 && z1 && z2 && z3) return convertFrom(12000, 0);
    if (z0 && !z1 && z2 && !z3) return convertFrom(1201, 0);
    if (!z0 && z1 && !z2 && z3) return convertFrom(1200, 0);
  }
  const std::uint32_t head = m_size < 200 ? m_size : 200;
  const bool zeroInHead = std::memchr(m_data, 0, head) != nullptr;
  if (zeroInHead) {
    for (std::int32_t cp : {1200, 1201, 12000, 12001}) {
      ByteBuffer out;
      out.setSecure(m_secure);
      if (unicodeToUtf8(m_data, m_size, cp, true, out)) {
        replaceWith(out);
        return true;
      }
    }
  }
  if (!appendByte(0)) return true;
  const char* text = reinterpret_cast<const char*>(m_data);
  const char* decl = findNoCase(text, "<?xml");
  const char* close = decl ? std::strchr(decl, '>') : nullptr;
  if (!close) {
    --m_size;
    return true;
  }
  CharBuilder d;
  d.appendN(decl, std::uint32_t(close - decl));
  d.removeWhitespace();
  d.toLowerCase();
  --m_size;
  const char* value = std::strstr(d.getString(), "encoding=\"");
  if (!value) value = std::strstr(d.getString(), "encoding='");
  if (!value) return true;
  value += 10;
  const char* end = std::strchr(value, '"');
  if (!end) end = std::strchr(value, '\'');
  if (!end) return true;
  std::string name(value, std::size_t(end - value));
  if (name.empty()) return true;
  if (name == "utf-8") return true;
  if (name == "utf-16" && !zeroInHead) return true;
  const UINT cp = codePageForCharsetName(name.c_str());
  if (cp == 0) return true;
  ByteBuffer out;
  out.setSecure(m_secure);
  convertCodePage(cp, CP_UTF8, m_data, m_size, out, log);
  replaceWith(out);
  return true;
}

bool ByteBuffer::getTextInCharset(const char* charsetName, MultiString& out) const {
  out.clear();
  if (!live() || !charsetName) return false;
  const UINT cp = codePageForCharsetName(charsetName);
  if (cp == 0) return false;
  ByteBuffer wide;
  wide.setSecure(m_secure);
  const bool ok = convertCodePage(cp, 1200, m_data, m_size, wide, nullptr);
  const bool set = out.setUtf16N(reinterpret_cast<const char16_t*>(wide.getData()), wide.getSize() / 2);
  return ok && set;
}

bool ByteBuffer::probeUtf8Latin1Pairs(UINT codePage) const {
  if (!live() || m_size < 2) return false;
  bool pair = false;
  for (std::uint32_t i = 0; i + 1 < m_size && !pair; ++i)
    pair = (m_data[i] == 0xC2 || m_data[i] == 0xC3) && m_data[i + 1] >= 0x80;
  if (!pair) return false;
  ByteBuffer scratch;
  scratch.setSecure(m_secure);
  return !convertCodePage(codePage, CP_UTF8, m_data, m_size, scratch, nullptr);
}

bool ByteBuffer::utf16ToUtf8(CharBuilder& out) const {
  out.clear();
  if (!live()) return false;
  ByteBuffer utf8;
  if (!utf16ToUtf8Buffer(utf8)) return false;
  return out.appendN(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
}

bool ByteBuffer::utf16ToUtf8Buffer(ByteBuffer& out) const {
  out.clear();
  if (!live()) return false;
  return unicodeToUtf8(m_data, m_size, 1200, false, out);
}

void ByteBuffer::stripTerminalEscapes() {
  if (!live() || m_size == 0) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  static const char kProbe[] = "\x1b" "7" "\x1b[r" "\x1b[999;999H" "\x1b[6n" "\x1b" "8";
  static_assert(sizeof kProbe - 1 == 21);
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < m_size;) {
    if (m_data[i] == 0x1B) {
      if (m_size - i >= 21 && std::memcmp(m_data + i, kProbe, 21) == 0) {
        i += 21;
        continue;
      }
      if (i + 1 < m_size && m_data[i + 1] == '[') {
        std::uint32_t limit = m_size - i < 16 ? m_size - i : 16;
        const void* m = std::memchr(m_data + i, 'm', limit);
        if (m) {
          i = std::uint32_t(static_cast<const std::uint8_t*>(m) - m_data) + 1;
          continue;
        }
      }
    }
    m_data[out++] = m_data[i++];
  }
  m_size = out;
}

namespace {

// The precomposed Latin-1 letter (or U+0178) for an ASCII letter and the
// second byte of a combining mark CC xx; 0 when there is none.
std::uint32_t composed(std::uint8_t letter, std::uint8_t mark) {
  struct Row {
    std::uint8_t mark;
    const char* letters;
    const std::uint16_t* code;
  };
  static const std::uint16_t grave[] = {0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xE0, 0xE8, 0xEC, 0xF2, 0xF9};
  static const std::uint16_t acute[] = {0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xDD, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xFD};
  static const std::uint16_t circumflex[] = {0xC2, 0xCA, 0xCE, 0xD4, 0xDB, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB};
  static const std::uint16_t tilde[] = {0xC3, 0xD1, 0xD5, 0xE3, 0xF1, 0xF5};
  static const std::uint16_t diaeresis[] = {0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0x178, 0xE4, 0xEB, 0xEF, 0xF6, 0xFC, 0xFF};
  static const std::uint16_t ring[] = {0xC5, 0xE5};
  static const std::uint16_t cedilla[] = {0xC7, 0xE7};
  static const Row rows[] = {
      {0x80, "AEIOUaeiou", grave},     {0x81, "AEIOUYaeiouy", acute}, {0x82, "AEIOUaeiou", circumflex},
      {0x83, "ANOano", tilde},         {0x88, "AEIOUYaeiouy", diaeresis}, {0x8A, "Aa", ring},
      {0xA7, "Cc", cedilla},
  };
  for (const Row& r : rows) {
    if (r.mark != mark) continue;
    const char* at = letter ? std::strchr(r.letters, letter) : nullptr;
    return at ? r.code[at - r.letters] : 0;
  }
  return 0;
}

}  // namespace

void ByteBuffer::composeLatin1Accents() {
  if (!live() || m_size <= 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < m_size;) {
    if (i + 2 < m_size && m_data[i + 1] == 0xCC) {
      std::uint32_t cp = composed(m_data[i], m_data[i + 2]);
      if (cp) {
        // Two bytes for three: the result never overtakes the reading.
        m_data[out++] = std::uint8_t(0xC0 | (cp >> 6));
        m_data[out++] = std::uint8_t(0x80 | (cp & 0x3F));
        i += 3;
        continue;
      }
    }
    m_data[out++] = m_data[i++];
  }
  m_size = out;
}

std::uint32_t ByteBuffer::replaceAllUtf16(MultiString& find, MultiString& repl) {
  if (!live()) return 0;
  std::u16string f = win::Utf8ToUtf16(find.getUtf8());
  std::u16string r = win::Utf8ToUtf16(repl.getUtf8());
  if (f.empty()) return 0;
  ByteBuffer fb, rb;
  for (char16_t u : f) fb.appendUInt16LE(u);
  for (char16_t u : r) rb.appendUInt16LE(u);
  return replaceAllBytes(fb.getData(), fb.getSize(), rb.getData(), rb.getSize());
}

std::uint32_t ByteBuffer::replaceAllUtf16Units(MultiString& find, MultiString& repl) {
  if (!live()) return 0;
  std::u16string f = win::Utf8ToUtf16(find.getUtf8());
  std::u16string r = win::Utf8ToUtf16(repl.getUtf8());
  if (f.empty()) return 0;
  return replaceAllUtf16Units(f.data(), std::uint32_t(f.size()), r.data(), std::uint32_t(r.size()));
}
