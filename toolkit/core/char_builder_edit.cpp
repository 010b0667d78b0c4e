// In-place edits, trims and case changes of CharBuilder: none allocates.
#include <cstring>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"

namespace {

using Byte = unsigned char;

bool isWs(Byte c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isBlankTab(Byte c) { return c == ' ' || c == '\t'; }
bool isCrLf(Byte c) { return c == '\r' || c == '\n'; }
bool isSymbol(Byte c) { return c == '-' || c == '*' || c == '/' || c == '\'' || c == '@' || c == '"'; }
bool isDigit(Byte c) { return c >= '0' && c <= '9'; }
bool isAlpha(Byte c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

Byte lowerByte(Byte c) {
  if (c >= 'A' && c <= 'Z') return Byte(c + 0x20);
  if (c >= 0xC0 && c <= 0xDF) return Byte(c + 0x20);
  return c;
}

Byte upperByte(Byte c) {
  if (c >= 'a' && c <= 'z') return Byte(c - 0x20);
  if (c >= 0xE0) return Byte(c - 0x20);
  return c;
}

// Keeps the bytes for which keep() holds; returns the number removed.
template <class Keep>
std::uint32_t compact(char* s, std::uint32_t from, std::uint32_t length, Keep keep) {
  std::uint32_t out = from;
  for (std::uint32_t i = from; i < length; ++i)
    if (keep(Byte(s[i]))) s[out++] = s[i];
  return length - out;
}

}  // namespace

std::uint32_t CharBuilder::removeChar(char c) {
  checkMarker();
  std::uint32_t removed = compact(m_current, 0, m_length, [c](Byte b) { return b != Byte(c); });
  setLength(m_length - removed);
  return removed;
}

std::uint32_t CharBuilder::removeCharFrom(char c, std::uint32_t from) {
  checkMarker();
  if (from >= m_length) return from;
  std::uint32_t removed = compact(m_current, from, m_length, [c](Byte b) { return b != Byte(c); });
  setLength(m_length - removed);
  return m_length;
}

std::uint32_t CharBuilder::removeNonAscii() {
  checkMarker();
  setLength(m_length - compact(m_current, 0, m_length, [](Byte b) { return b < 0x80; }));
  return m_length;
}

void CharBuilder::keepDigitsAndBlanks() {
  checkMarker();
  setLength(m_length - compact(m_current, 0, m_length, [](Byte b) { return isDigit(b) || b == ' '; }));
}

void CharBuilder::removeWhitespace() {
  checkMarker();
  setLength(m_length - compact(m_current, 0, m_length, [](Byte b) { return !isWs(b); }));
}

std::uint32_t CharBuilder::removeControlChars() {
  checkMarker();
  std::uint32_t removed =
      compact(m_current, 0, m_length, [](Byte b) { return b >= 0x20 || b == '\t' || b == '\n' || b == '\r'; });
  setLength(m_length - removed);
  return removed;
}

void CharBuilder::keepNameChars() {
  checkMarker();
  setLength(m_length - compact(m_current, 0, m_length, [](Byte b) {
              return isAlpha(b) || isDigit(b) || b >= 0x80 || b == '!' || b == '-' || b == '.' || b == ':' ||
                     b == '_';
            }));
}

std::uint32_t CharBuilder::sanitizePathChars() {
  checkMarker();
  setLength(m_length - compact(m_current, 0, m_length, [](Byte b) {
              return b != '*' && b != '<' && b != '>' && b != '?' && b != '|';
            }));
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (m_current[i] == '\\') m_current[i] = '/';
  return m_length;
}

void CharBuilder::removeBackslashes() {
  checkMarker();
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    if (m_current[i] == '\\') {
      if (++i >= m_length) break;
    }
    m_current[out++] = m_current[i];
  }
  setLength(out);
}

void CharBuilder::removeRange(std::uint32_t pos, std::uint32_t n) {
  checkMarker();
  if (pos >= m_length || std::uint64_t(pos) + n > m_length || n == 0) return;
  // The tail is moved up to its first NUL, as a string copy would.
  std::size_t tail = strnlen(m_current + pos + n, m_length - pos - n);
  std::memmove(m_current + pos, m_current + pos + n, tail);
  setLength(pos + std::uint32_t(tail));
}

std::uint32_t CharBuilder::truncateAt(std::uint32_t pos) {
  checkMarker();
  if (pos < m_length) setLength(pos);
  return pos;
}

void CharBuilder::truncateTo(std::uint32_t n) {
  checkMarker();
  if (n < m_length) setLength(n);
}

void CharBuilder::shorten(std::uint32_t n) {
  checkMarker();
  setLength(n >= m_length ? 0 : m_length - n);
}

bool CharBuilder::truncateAtChar(char c) {
  checkMarker();
  const void* hit = std::memchr(m_current, static_cast<unsigned char>(c), m_length);
  if (!hit) return false;
  setLength(std::uint32_t(static_cast<const char*>(hit) - m_current));
  return true;
}

bool CharBuilder::truncateAtLastChar(char c) {
  checkMarker();
  for (std::uint32_t i = m_length; i-- > 0;) {
    if (m_current[i] == c) {
      setLength(i);
      return true;
    }
  }
  return false;
}

CharBuilder* CharBuilder::cutAtLastChar(char c, bool dropChar) {
  checkMarker();
  for (std::uint32_t i = m_length; i-- > 0;) {
    if (m_current[i] == c) {
      setLength(dropChar ? i : i + 1);
      return this;
    }
  }
  return nullptr;
}

void CharBuilder::keepAfterChar(char c, bool dropChar) {
  checkMarker();
  const void* hit = std::memchr(m_current, static_cast<unsigned char>(c), m_length);
  if (!hit) return;
  std::uint32_t from = std::uint32_t(static_cast<const char*>(hit) - m_current) + (dropChar ? 1 : 0);
  std::memmove(m_current, m_current + from, m_length - from);
  setLength(m_length - from);
}

bool CharBuilder::cutAtString(const char* s, bool keepString) {
  checkMarker();
  if (!s || !*s) return false;
  const char* hit = std::strstr(m_current, s);
  if (!hit) return false;
  std::uint32_t at = std::uint32_t(hit - m_current) + (keepString ? std::uint32_t(std::strlen(s)) : 0);
  m_current[at] = 0;
  m_length = std::uint32_t(std::strlen(m_current));
  return true;
}

bool CharBuilder::removeBefore(const char* marker, bool inclusive) {
  checkMarker();
  if (!marker || !*marker) return false;
  const char* hit = std::strstr(m_current, marker);
  if (!hit) return false;
  std::uint32_t from = std::uint32_t(hit - m_current) + (inclusive ? std::uint32_t(std::strlen(marker)) : 0);
  std::memmove(m_current, m_current + from, m_length - from);
  setLength(m_length - from);
  return true;
}

std::uint32_t CharBuilder::replaceChar(char a, char b) {
  checkMarker();
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    if (m_current[i] == a) {
      m_current[i] = b;
      ++count;
    }
  }
  return count;
}

namespace {
void replaceAnyOf(char* s, std::uint32_t length, const char* set, std::uint32_t setSize, char c) {
  if (!set) return;
  for (std::uint32_t i = 0; i < length; ++i)
    if (std::memchr(set, static_cast<unsigned char>(s[i]), setSize)) s[i] = c;
}
}  // namespace

void CharBuilder::replaceAnyOf5(const char* set, char c) {
  checkMarker();
  replaceAnyOf(m_current, m_length, set, 5, c);
}
void CharBuilder::replaceAnyOf10(const char* set, char c) {
  checkMarker();
  replaceAnyOf(m_current, m_length, set, 10, c);
}
void CharBuilder::replaceAnyOf20(const char* set, char c) {
  checkMarker();
  replaceAnyOf(m_current, m_length, set, 20, c);
}

std::uint32_t CharBuilder::base64UrlToStd() {
  checkMarker();
  for (std::uint32_t i = 0; i < m_length; ++i) {
    if (m_current[i] == '-') m_current[i] = '+';
    else if (m_current[i] == '_') m_current[i] = '/';
  }
  return m_length;
}

void CharBuilder::replaceNulWithSpace() {
  checkMarker();
  for (std::uint32_t i = 0; i < m_length; ++i)
    if (m_current[i] == 0) m_current[i] = ' ';
}

void CharBuilder::unshiftHighBitAlnum() {
  checkMarker();
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte b = Byte(m_current[i]);
    if (isAlpha(b) || isDigit(b)) continue;
    if ((b >= 0xC1 && b <= 0xDA) || (b >= 0xE1 && b <= 0xFA) || (b >= 0xB0 && b <= 0xB9))
      m_current[i] = char(b & 0x7F);
    else
      m_current[i] = '0';
  }
}

std::uint32_t CharBuilder::trimWith(bool (*drop)(unsigned char), bool front, bool back) {
  checkMarker();
  if (m_length == 0) return 0;
  std::uint32_t end = m_length;
  if (back)
    while (end > 0 && drop(Byte(m_current[end - 1]))) --end;
  std::uint32_t start = 0;
  if (front)
    while (start < end && drop(Byte(m_current[start]))) ++start;
  std::uint32_t removed = m_length - (end - start);
  if (start) std::memmove(m_current, m_current + start, end - start);
  setLength(end - start);
  return removed;
}

std::uint32_t CharBuilder::trim() { return trimWith(isWs, true, true); }
std::uint32_t CharBuilder::trimSpaces() { return trimWith(isBlankTab, true, true); }
std::uint32_t CharBuilder::trimRight() { return trimWith(isWs, false, true); }
std::uint32_t CharBuilder::trimTrailingCrlf() { return trimWith(isCrLf, false, true); }
std::uint32_t CharBuilder::trimSymbols() { return trimWith(isSymbol, true, true); }

std::uint32_t CharBuilder::collapseWhitespace() {
  checkMarker();
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    char c = m_current[i];
    if (c == '\r' || c == '\t' || c == '\n') c = ' ';
    if (c == ' ' && out > 0 && m_current[out - 1] == ' ') continue;
    m_current[out++] = c;
  }
  std::uint32_t removed = m_length - out;
  setLength(out);
  return removed;
}

void CharBuilder::toLowerCase() {
  checkMarker();
  for (char* p = m_current; *p; ++p) *p = char(lowerByte(Byte(*p)));
}

void CharBuilder::toUpperCase() {
  checkMarker();
  for (char* p = m_current; *p; ++p) *p = char(upperByte(Byte(*p)));
}

void CharBuilder::lowerFirstChar() {
  checkMarker();
  if (m_length) m_current[0] = char(lowerByte(Byte(m_current[0])));
}

void CharBuilder::capitalizeWords() {
  checkMarker();
  bool wordStart = true;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte b = Byte(m_current[i]);
    if (wordStart) m_current[i] = char(upperByte(b));
    wordStart = b == ' ' || b == '\t' || b == '\n' || b == '-';
  }
}

void CharBuilder::replaceCharUtf8(char16_t a, char16_t b) {
  checkMarker();
  if (a == 0 || b == 0) return;
  if (a < 0x80 && b < 0x80 && is7bit(0)) {
    replaceChar(char(a), char(b));
    return;
  }
  std::u16string wide = win::Utf8ToUtf16(std::string_view(m_current, m_length));
  if (wide.find(a) == std::u16string::npos) return;
  for (char16_t& u : wide)
    if (u == a) u = b;
  std::string utf8 = win::Utf16ToUtf8(wide);
  CharBuilder out;
  out.setSecure(m_secure);
  bool ok = out.appendN(utf8.data(), std::uint32_t(utf8.size()));
  if (m_secure) {
    secureZero(wide.data(), wide.size() * sizeof(char16_t));
    secureZero(utf8.data(), utf8.size());
  }
  if (!ok) return;
  clearAndFree();
  takeFrom(out);
}
