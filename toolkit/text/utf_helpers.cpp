#include "toolkit/text/utf_helpers.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

std::atomic<std::uint8_t> fourByteUtf8{1};

using utf8_detail::decodeOne;
using utf8_detail::kIllFormed;

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isScalarValue(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void putThreeByteUnit(std::uint8_t* out, std::uint32_t u) {
  out[0] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
  out[1] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
}

// Encodes a code point; returns the byte count (1-4, or 6 in the surrogate
// form while four-byte sequences are off).
std::uint32_t encodeOne(std::uint32_t c, std::uint8_t* out) {
  if (!isScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    putThreeByteUnit(out, c);
    return 3;
  }
  if (fourByteUtf8.load(std::memory_order_relaxed) == 0) {
    const std::uint32_t v = c - 0x10000;
    putThreeByteUnit(out, 0xD800 | (v >> 10));
    putThreeByteUnit(out + 3, 0xDC00 | (v & 0x3FF));
    return 6;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// Output staged in a fixed area and appended in blocks.
template <std::uint32_t Size>
class Staging {
 public:
  explicit Staging(ByteBuffer& out) : m_out(out) {}
  std::uint8_t* room(std::uint32_t k) {
    if (m_n + k > Size && !flush()) return nullptr;
    return m_data + m_n;
  }
  void commit(std::uint32_t k) { m_n += k; }
  bool flush() {
    if (m_n == 0) return m_ok;
    m_ok = m_out.append(m_data, m_n) && m_ok;
    m_n = 0;
    return m_ok;
  }
  // One UTF-32 unit in the byte order asked for.
  bool putUnit32(std::uint32_t c, bool bigEndian) {
    std::uint8_t* u = room(4);
    if (!u) return false;
    for (int j = 0; j < 4; ++j) u[bigEndian ? 3 - j : j] = static_cast<std::uint8_t>(c >> (8 * j));
    commit(4);
    return true;
  }

 private:
  ByteBuffer& m_out;
  std::uint8_t m_data[Size];
  std::uint32_t m_n = 0;
  bool m_ok = true;
};

}  // namespace

bool isLegalUtf8Sequence(const void* bytes, std::uint32_t n) {
  if (!bytes || n < 1 || n > 4) return false;
  std::uint32_t c;
  return decodeOne(static_cast<const std::uint8_t*>(bytes), n, &c) == n && c != kIllFormed;
}

int utf8SequenceLength(const void* bytes, std::int32_t m) {
  if (!bytes || m <= 0) return 0;
  std::uint32_t c;
  return static_cast<int>(decodeOne(static_cast<const std::uint8_t*>(bytes), static_cast<std::uint64_t>(m), &c));
}

bool hasUtf8Bom(const void* bytes, std::uint32_t n) {
  return bytes && n >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0;
}

bool isValidUtf8(const void* bytes, std::uint32_t n, std::uint32_t maxCheck) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (hasUtf8Bom(p, n)) {
    p += 3;
    n -= 3;
  }
  // A sequence that starts inside the window is read whole.
  const std::uint32_t window = maxCheck == 0 ? kDefaultUtf8Check : maxCheck;
  const std::uint32_t stop = window < n ? window : n;
  std::uint32_t i = 0;
  while (i < stop) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t c;
    const std::uint32_t k = decodeOne(p + i, n - i, &c);
    if (c == kIllFormed) return false;
    i += k;
  }
  return true;
}

void repairUtf8(const void* bytes, std::uint32_t n, char* out) {
  if (!bytes || !out || n == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t w = 0;
  for (std::uint32_t i = 0; i < n;) {
    std::uint32_t c;
    const std::uint32_t k = decodeOne(p + i, n - i, &c);
    if (c == kIllFormed) {
      ++i;  // drop one byte and look again at the next
      continue;
    }
    std::memcpy(out + w, p + i, k);
    w += k;
    i += k;
  }
  out[w] = 0;
}

bool utf8ToUtf32(bool bigEndian, const void* bytes, std::uint32_t n, ByteBuffer& out) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  Staging<512> stage(out);
  bool wellFormed = true;
  for (std::uint32_t i = 0; i < n;) {
    std::uint32_t c;
    i += decodeOne(p + i, n - i, &c);
    if (c == kIllFormed) {
      wellFormed = false;
      c = kReplacement;
    }
    if (!stage.putUnit32(c, bigEndian)) return false;
  }
  return stage.flush() && wellFormed;
}

bool utf16ToUtf32(bool bigEndian, const void* units, std::uint32_t n, ByteBuffer& out) {
  if (!units || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(units);
  const std::uint32_t count = n / 2;
  Staging<512> stage(out);
  bool wellFormed = (n & 1) == 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t c = p[2 * i] | (p[2 * i + 1] << 8);
    if (c >= 0xD800 && c <= 0xDFFF) {
      const std::uint32_t low = i + 1 < count ? (p[2 * i + 2] | (p[2 * i + 3] << 8)) : 0;
      if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
        wellFormed = false;
      }
    }
    if (!stage.putUnit32(c, bigEndian)) return false;
  }
  return stage.flush() && wellFormed;
}

bool utf8BufferToUtf32(bool bigEndian, const ByteBuffer& source, ByteBuffer& out) {
  if (source.getSize() == 0 || !source.getData()) return true;
  return utf8ToUtf32(bigEndian, source.getData(), source.getSize(), out);
}

bool utf32ToUtf8(const void* units, std::uint32_t count, ByteBuffer& out) {
  if (!units || count == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(units);
  Staging<200> stage(out);
  for (std::uint32_t i = 0; i < count; ++i, p += 4) {
    const std::uint32_t c = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::uint8_t* o = stage.room(6);
    if (!o) return false;
    stage.commit(encodeOne(c, o));
  }
  return stage.flush();
}

bool utf32BufferToUtf8(const ByteBuffer& source, ByteBuffer& out) {
  const std::uint32_t size = source.getSize();
  if (size == 0 || !source.getData()) return true;
  const bool converted = utf32ToUtf8(source.getData(), size / 4, out);
  return converted && size % 4 == 0;
}

bool utf8EncodeCodePoint(std::uint32_t codePoint, std::uint8_t* out, std::uint32_t* count) {
  if (!out) {
    if (count) *count = 0;
    return false;
  }
  const std::uint32_t k = encodeOne(codePoint, out);
  if (count) *count = k;
  return true;
}

std::uint32_t utf8DecodeToUtf16Pair(const char* text, std::uint32_t* index) {
  if (!text || !index) return 0;
  std::uint32_t c;
  // The text is NUL-terminated and a NUL is never a continuation byte, so
  // the decoder stops at the terminator without a length.
  *index += decodeOne(reinterpret_cast<const std::uint8_t*>(text) + *index, ~0ull, &c);
  if (c == kIllFormed) return kReplacement;
  if (c < 0x10000) return c;
  const std::uint32_t v = c - 0x10000;
  return (0xD800 | (v >> 10)) | ((0xDC00 | (v & 0x3FF)) << 16);
}

bool utf8ToCesu8(CharBuilder& text, bool* changed) {
  if (changed) *changed = false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.getString());
  const std::uint32_t n = text.getSize();

  // Nothing to do unless the text holds a well-formed four-byte sequence.
  bool found = false;
  for (std::uint32_t i = 0; i < n && !found;) {
    std::uint32_t c;
    const std::uint32_t k = decodeOne(p + i, n - i, &c);
    found = k == 4 && c != kIllFormed;
    i += k;
  }
  if (!found) return true;

  // Built apart and swapped in, so that a failed append leaves the text.
  CharBuilder rebuilt;
  char stage[256 + 6];
  std::uint32_t staged = 0;
  for (std::uint32_t i = 0; i < n;) {
    std::uint32_t c;
    const std::uint32_t k = decodeOne(p + i, n - i, &c);
    if (k == 4 && c != kIllFormed) {
      const std::uint32_t v = c - 0x10000;
      putThreeByteUnit(reinterpret_cast<std::uint8_t*>(stage + staged), 0xD800 | (v >> 10));
      putThreeByteUnit(reinterpret_cast<std::uint8_t*>(stage + staged + 3), 0xDC00 | (v & 0x3FF));
      staged += 6;
    } else {
      std::memcpy(stage + staged, p + i, k);
      staged += k;
    }
    i += k;
    if (staged >= 256) {
      if (!rebuilt.appendN(stage, staged)) return false;
      staged = 0;
    }
  }
  if (staged && !rebuilt.appendN(stage, staged)) return false;
  text.takeFrom(rebuilt);
  if (changed) *changed = true;
  return true;
}
