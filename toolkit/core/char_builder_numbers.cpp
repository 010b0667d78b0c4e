// CharBuilder: numbers and hex, comparisons, searches and content tests.
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/number_utils.h"

namespace {

using Byte = unsigned char;

const char kUpperHex[] = "0123456789ABCDEF";
const char kLowerHex[] = "0123456789abcdef";

bool isWs(Byte c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(Byte c) { return c >= '0' && c <= '9'; }
bool isAlpha(Byte c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isHexDigit(Byte c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
Byte asciiLower(Byte c) { return c >= 'A' && c <= 'Z' ? Byte(c + 0x20) : c; }

// The C library's case-insensitive comparisons in the default locale.
int asciiCompareNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    Byte x = asciiLower(Byte(a[i])), y = asciiLower(Byte(b[i]));
    if (x != y) return int(x) - int(y);
    if (!x) return 0;
  }
  return 0;
}

int asciiCompareNoCase(const char* a, const char* b) { return asciiCompareNoCase(a, b, std::size_t(-1)); }

// Flushes a small staging block into the builder when it fills up, so that
// byte-by-byte output grows the builder a few hundred bytes at a time.
template <std::size_t N>
class Stage {
 public:
  explicit Stage(CharBuilder& sb) : m_sb(sb) {}
  bool put(char c) {
    if (m_used == N && !flush()) return false;
    m_buf[m_used++] = c;
    return true;
  }
  bool flush() {
    bool ok = m_sb.appendN(m_buf, std::uint32_t(m_used));
    m_used = 0;
    return ok;
  }

 private:
  CharBuilder& m_sb;
  char m_buf[N];
  std::size_t m_used = 0;
};

}  // namespace

bool CharBuilder::appendInt(std::int32_t v) {
  char buf[40];
  int n = 0;
  // Through the unsigned magnitude, so the most negative value is exact.
  std::uint32_t u = v < 0 ? 0u - std::uint32_t(v) : std::uint32_t(v);
  do {
    buf[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) buf[n++] = '-';
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(buf[i], buf[j]);
  return appendN(buf, std::uint32_t(n));
}

bool CharBuilder::appendUInt(std::uint32_t v) {
  char buf[40];
  int n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(buf[i], buf[j]);
  return appendN(buf, std::uint32_t(n));
}

bool CharBuilder::appendInt64(std::int64_t v) {
  char buf[24];
  int64ToDecimal(v, buf);
  return append(buf);
}

bool CharBuilder::appendHexInt(std::uint32_t v, bool lowerCase, int width) {
  const char* digits = lowerCase ? kLowerHex : kUpperHex;
  char buf[9];
  int n;
  if (width == 8 || width == 4 || width == 2) {
    n = width;
    for (int i = 0; i < n; ++i) buf[i] = digits[(v >> (4 * (n - 1 - i))) & 15];
  } else {
    n = 0;
    char rev[8];
    do {
      rev[n++] = digits[v & 15];
      v >>= 4;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
  }
  return appendN(buf, std::uint32_t(n));
}

bool CharBuilder::appendHexBytes(const void* bytes, std::uint32_t n, bool blankBefore) {
  if (!bytes) return true;
  const Byte* in = static_cast<const Byte*>(bytes);
  Stage<255> out(*this);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (blankBefore && !out.put(' ')) return false;
    if (!out.put(kUpperHex[in[i] >> 4]) || !out.put(kUpperHex[in[i] & 15])) return false;
  }
  return out.flush();
}

bool CharBuilder::appendHexSpaced(const void* bytes, std::uint32_t n) {
  if (!bytes) return true;
  const Byte* in = static_cast<const Byte*>(bytes);
  Stage<255> out(*this);
  for (std::uint32_t i = 0; i < n; ++i)
    if (!out.put(kUpperHex[in[i] >> 4]) || !out.put(kUpperHex[in[i] & 15]) || !out.put(' ')) return false;
  return out.flush();
}

bool CharBuilder::appendHexDump(const void* bytes, std::uint32_t n) {
  if (!bytes) return true;
  const Byte* in = static_cast<const Byte*>(bytes);
  Stage<128> out(*this);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!out.put(kUpperHex[in[i] >> 4]) || !out.put(kUpperHex[in[i] & 15])) return false;
    std::uint32_t inLine = i % 16 + 1;
    if (inLine == 16) {
      if (!out.put('\n')) return false;
    } else if (inLine % 2 == 0) {
      if (!out.put(' ')) return false;
    }
  }
  return out.flush();
}

bool CharBuilder::decodeHex(ByteBuffer& out) const { return decodeHexBytes(m_current, m_length, out); }

bool CharBuilder::decodeHexBytes(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0 || !*text) return true;
  auto digit = [](Byte c) -> Byte {
    if (c < ':') return Byte(c - 0x30);
    if (c >= 'a' && c <= 'f') c = Byte(c - 0x20);
    return Byte(c - 55);
  };
  Byte stage[500];
  std::uint32_t used = 0;
  std::uint32_t i = 0;
  if (n & 1) {
    stage[used++] = digit(Byte(text[0]));
    i = 1;
  }
  for (; i + 1 < n; i += 2) {
    if (used == sizeof stage) {
      if (!out.append(stage, used)) return false;
      used = 0;
    }
    stage[used++] = Byte(digit(Byte(text[i])) * 16 + digit(Byte(text[i + 1])));
  }
  return out.append(stage, used);
}

std::uint32_t CharBuilder::evenHexLength() {
  if (m_length & 1) return prepend("0") ? 1 : 0;
  return m_length / 2;
}

std::uint32_t CharBuilder::parseHexUInt(const char* s) {
  if (!s) return 0;
  std::uint32_t v = 0;
  for (; *s; ++s) {
    Byte c = Byte(*s);
    if (c >= 'a' && c <= 'z') c = Byte(c - 0x20);
    if (isDigit(c))
      v = v * 16 + (c - '0');
    else if (c >= 'A' && c <= 'F')
      v = v * 16 + (c - 'A' + 10);
    else
      break;
  }
  return v;
}

std::int32_t CharBuilder::toInt() const { return m_length ? parseSignedStr(m_current) : 0; }
std::uint32_t CharBuilder::toUInt() const { return m_length ? std::uint32_t(parseUnsignedStr(m_current)) : 0; }
double CharBuilder::toDouble() const { return m_length ? std::strtod(m_current, nullptr) : 0.0; }

std::int64_t CharBuilder::toInt64() const {
  if (!m_length) return 0;
  const char* p = m_current;
  while (isWs(Byte(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t v = 0;
  while (isDigit(Byte(*p))) v = v * 10 + std::uint64_t(*p++ - '0');
  return std::int64_t(negative ? 0 - v : v);
}

bool CharBuilder::appendNameEqInt(const char* name, std::int32_t v) {
  return append(name) && appendChar('=') && appendInt(v);
}

bool CharBuilder::appendNameEqQuoted(const char* name, const char* value) {
  if (!append(name) || !appendTwoChars('=', '"')) return false;
  for (const char* p = value; p && *p; ++p) {
    if (*p == '"' ? !appendTwoChars('\\', '"') : !appendChar(*p)) return false;
  }
  return appendChar('"');
}

namespace {
bool appendReplacingFirst(CharBuilder& sb, const char* pattern, const char* token, const char* with) {
  if (!pattern) return true;
  const char* hit = std::strstr(pattern, token);
  if (!hit) return sb.append(pattern);
  return sb.appendN(pattern, std::uint32_t(hit - pattern)) && sb.append(with) && sb.append(hit + 2);
}
}  // namespace

bool CharBuilder::appendFormatS(const char* pattern, const char* s) {
  return appendReplacingFirst(*this, pattern, "%s", s);
}

bool CharBuilder::appendFormatD(const char* pattern, std::int32_t v) {
  char buf[16];
  intToDecimal(v, buf);
  return appendReplacingFirst(*this, pattern, "%d", buf);
}

namespace {
template <class InClass>
std::uint32_t appendLeading(CharBuilder& sb, const char* s, InClass in) {
  if (!s) return 0;
  std::uint32_t n = 0;
  while (s[n] && in(Byte(s[n]))) ++n;
  if (n) sb.appendN(s, n);
  return n;
}
}  // namespace

std::uint32_t CharBuilder::appendLeadingDigits(const char* s) { return appendLeading(*this, s, isDigit); }
std::uint32_t CharBuilder::appendLeadingHexDigits(const char* s) { return appendLeading(*this, s, isHexDigit); }
std::uint32_t CharBuilder::appendLeadingLetters(const char* s) { return appendLeading(*this, s, isAlpha); }
std::uint32_t CharBuilder::appendLeadingAlnum(const char* s) {
  return appendLeading(*this, s, [](Byte c) { return isAlpha(c) || isDigit(c); });
}
std::uint32_t CharBuilder::appendLeadingIdentChars(const char* s) {
  return appendLeading(*this, s, [](Byte c) { return isAlpha(c) || isDigit(c) || c == '_'; });
}
std::uint32_t CharBuilder::appendLeadingWhitespace(const char* s) { return appendLeading(*this, s, isWs); }
std::uint32_t CharBuilder::appendLeadingNonWhitespace(const char* s) {
  return appendLeading(*this, s, [](Byte c) { return !isWs(c); });
}

bool CharBuilder::equals(const char* s) const {
  if (!s) return m_length == 0;
  return std::strcmp(m_current, s) == 0;
}

bool CharBuilder::equalsNoCase(const char* s) const {
  if (!s) return m_length == 0;
  return asciiCompareNoCase(m_current, s) == 0;
}

bool CharBuilder::equalsNoCaseN(const char* s, std::uint32_t n) const {
  if (n != m_length) return false;
  if (!s) return m_length == 0;
  if (m_length == 0) return false;
  return asciiCompareNoCase(m_current, s, n) == 0;
}

bool CharBuilder::equalsSb(const CharBuilder& other) const {
  return m_length == other.m_length && std::memcmp(m_current, other.m_current, m_length) == 0;
}

bool CharBuilder::equalsSbNoCase(const CharBuilder& other) const {
  if (m_length != other.m_length) return false;
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (asciiLower(Byte(m_current[i])) != asciiLower(Byte(other.m_current[i]))) return false;
  return true;
}

bool CharBuilder::beginsWith(const char* s) const {
  if (!s) return false;
  return std::strncmp(m_current, s, std::strlen(s)) == 0;
}

bool CharBuilder::beginsWithNoCase(const char* s) const {
  if (!s) return false;
  return asciiCompareNoCase(m_current, s, std::strlen(s)) == 0;
}

bool CharBuilder::beginsWithN(const char* s, std::uint32_t n) const {
  if (!s) return false;
  return std::strncmp(m_current, s, n) == 0;
}

bool CharBuilder::beginsWithNoCaseN(const char* s, std::uint32_t n) const {
  if (!s) return false;
  return asciiCompareNoCase(m_current, s, n) == 0;
}

bool CharBuilder::endsWith(const char* s) const {
  if (!s) return false;
  std::size_t n = std::strlen(s);
  return m_length >= n && std::memcmp(m_current + m_length - n, s, n) == 0;
}

bool CharBuilder::endsWithNoCase(const char* s) const {
  if (!s) return false;
  std::size_t n = std::strlen(s);
  if (m_length < n) return false;
  const char* tail = m_current + m_length - n;
  for (std::size_t i = 0; i < n; ++i)
    if (asciiLower(Byte(tail[i])) != asciiLower(Byte(s[i]))) return false;
  return true;
}

bool CharBuilder::contains(const char* s) const { return s && std::strstr(m_current, s) != nullptr; }
bool CharBuilder::containsNoCase(const char* s) const { return s && findNoCase(m_current, s) != nullptr; }

bool CharBuilder::containsChar(char c) const {
  if (m_length == 0 || c == 0) return false;
  return std::strchr(m_current, c) != nullptr;
}

bool CharBuilder::containsAnyOf(const char* s) const {
  if (!s || !*s) return false;
  return std::strpbrk(m_current, s) != nullptr;
}

bool CharBuilder::containsByteInRange(std::uint8_t lo, std::uint8_t hi) const {
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte b = Byte(m_current[i]);
    if (b >= lo && b <= hi) return true;
  }
  return false;
}

bool CharBuilder::matchesWildcard(const char* pattern, bool caseSensitive) const {
  return pattern && wildcardMatch(m_current, pattern, caseSensitive);
}

int CharBuilder::compare(const char* s) const { return strCompare(m_current, s); }
int CharBuilder::compareNoCase(const char* s) const { return ::compareNoCase(m_current, s); }
const char* CharBuilder::find(const char* s) const { return s ? std::strstr(m_current, s) : nullptr; }

std::int64_t CharBuilder::indexOf(const char* s) const {
  const char* hit = find(s);
  return hit ? hit - m_current : -1;
}

std::int64_t CharBuilder::indexOfNoCase(const char* s) const {
  const char* hit = s ? findNoCase(m_current, s) : nullptr;
  return hit ? hit - m_current : -1;
}

const char* CharBuilder::findLastChar(char c) const { return std::strrchr(m_current, c); }

std::uint32_t CharBuilder::countChar(char c) const {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (m_current[i] == c) ++n;
  return n;
}

bool CharBuilder::getBetween(const char* begin, const char* end, CharBuilder& out) const {
  if (!begin || !*begin || !end || !*end) return false;
  const char* b = std::strstr(m_current, begin);
  if (!b) return false;
  b += std::strlen(begin);
  const char* e = std::strstr(b, end);
  if (!e) return false;
  return out.appendN(b, std::uint32_t(e - b));
}

void CharBuilder::appendBetween(const char* begin, const char* end, bool withMarkers, CharBuilder& out) const {
  if (!withMarkers) {
    getBetween(begin, end, out);
    return;
  }
  if (!begin || !*begin || !end || !*end) return;
  const char* b = std::strstr(m_current, begin);
  if (!b) return;
  const char* e = std::strstr(b + 1, end);
  if (!e) return;
  out.appendN(b, std::uint32_t(e + std::strlen(end) - b));
}

bool CharBuilder::appendUntil(const char* s, std::uint32_t from, std::uint32_t* offset, CharBuilder& out) const {
  if (!s || from >= m_length) return false;
  const char* start = m_current + from;
  const char* hit = std::strstr(start, s);
  if (!hit) return false;
  if (offset) *offset = std::uint32_t(hit - start);
  return out.appendN(start, std::uint32_t(hit - start));
}

bool CharBuilder::is7bit(std::uint32_t n) const {
  std::uint32_t len = n == 0 || n > m_length ? m_length : n;
  for (std::uint32_t i = 0; i < len; ++i)
    if (Byte(m_current[i]) & 0x80) return false;
  return true;
}

bool CharBuilder::isHex() const {
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (!isHexDigit(Byte(m_current[i]))) return false;
  return true;
}

bool CharBuilder::isBase64() const {
  bool padding = false;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte c = Byte(m_current[i]);
    if (isAlpha(c) || isDigit(c) || c == '+' || c == '/') {
      if (padding) return false;
    } else if (c == '=') {
      padding = true;
    } else if (!isWs(c)) {
      return false;
    }
  }
  return true;
}

bool CharBuilder::isWhitespaceOnly() const {
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (!isWs(Byte(m_current[i]))) return false;
  return true;
}

bool CharBuilder::isDecimalNumber(bool allowPoint) const {
  bool seenPoint = false;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte c = Byte(m_current[i]);
    if (isDigit(c)) continue;
    if (c == '.' && allowPoint && !seenPoint) {
      seenPoint = true;
      continue;
    }
    return false;
  }
  return true;
}

bool CharBuilder::looksNumeric() const {
  std::uint32_t n = m_length < 120 ? m_length : 120;
  for (std::uint32_t i = 0; i < n; ++i) {
    Byte c = Byte(m_current[i]);
    if (!isDigit(c) && c != '\t' && c != ' ' && c != '.') return false;
  }
  return true;
}

bool CharBuilder::isAsciiLetters(std::uint32_t n) const {
  std::uint32_t len = n == 0 || n > m_length ? m_length : n;
  for (std::uint32_t i = 0; i < len; ++i)
    if (!isAlpha(Byte(m_current[i]))) return false;
  return true;
}

bool CharBuilder::hasNoLowerCase() const {
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (m_current[i] >= 'a' && m_current[i] <= 'z') return false;
  return true;
}

bool CharBuilder::hasNoTerminator() const { return m_current[m_length] != 0; }

// Strict utf-8: no overlong forms, no surrogates, nothing above U+10FFFF, and
// a sequence cut off by the end of the text is invalid (never read past it).
bool CharBuilder::isValidUtf8() const {
  const Byte* p = reinterpret_cast<const Byte*>(m_current);
  std::uint32_t n = m_length, i = 0;
  while (i < n) {
    Byte c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t need;
    Byte lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i - 1 < need) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::uint32_t k = 2; k <= need; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += need + 1;
  }
  return true;
}

void CharBuilder::countHighBytes(std::uint32_t* count, std::uint32_t* marked) const {
  std::uint32_t high = 0, mark = 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte b = Byte(m_current[i]);
    if (b < 0x80) continue;
    ++high;
    if (b == 0x81 || b == 0x83 || (b >= 0x85 && b <= 0x8C) || (b >= 0xA4 && b <= 0xA8) || (b >= 0xAA && b <= 0xAD) ||
        (b >= 0xAF && b <= 0xBF))
      ++mark;
  }
  if (count) *count = high;
  if (marked) *marked = mark;
}
