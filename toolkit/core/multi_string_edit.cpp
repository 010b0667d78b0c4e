// MultiString comparison, search, editing and coding. Case-sensitive text
// operations work on the utf-8 form, character positions on the UTF-16
// form, and the byte-wise edits on the ANSI form when it is valid (else the
// utf-8 form). An edit that changes nothing keeps every form valid.
#include <cstring>
#include <string>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/char_builder_coding.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"

namespace {

using Byte = unsigned char;

const char* skipBom(const char* s) { return (s && std::strncmp(s, "\xEF\xBB\xBF", 3) == 0) ? s + 3 : s; }

Byte lowerAscii(Byte c) { return c >= 'A' && c <= 'Z' ? Byte(c + 32) : c; }

bool all7bit(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (Byte(s[i]) >= 0x80) return false;
  return true;
}

// One character of utf-8 at s; its length in *n, or false when a NUL
// comes inside it.
bool decodeChar(const char* s, std::uint32_t* cp, std::uint32_t* n) {
  Byte lead = Byte(s[0]);
  std::uint32_t t = utf8TrailingBytes(lead);
  std::uint32_t v = t ? (lead & (0x3F >> t)) : lead;
  for (std::uint32_t k = 1; k <= t; ++k) {
    if (s[k] == 0) return false;
    v = (v << 6) | (Byte(s[k]) & 0x3F);
  }
  *cp = v;
  *n = t + 1;
  return true;
}

bool utf8EqualNoCase(const char* t, const char* s) {
  if (t == s) return true;
  while (*s) {
    if (*t == 0) return false;
    Byte a = Byte(*t), b = Byte(*s);
    if (a < 0x80 && b < 0x80) {
      if (lowerAscii(a) != lowerAscii(b)) return false;
      ++t, ++s;
      continue;
    }
    if ((a < 0x80) != (b < 0x80)) return false;
    std::uint32_t ca, cb, na, nb;
    if (!decodeChar(t, &ca, &na) || !decodeChar(s, &cb, &nb)) return false;
    if (ca != cb) {
      if (ca > 0xFFFF || cb > 0xFFFF) return false;
      if (caseLower16(char16_t(ca)) != caseLower16(char16_t(cb))) return false;
    }
    t += na;
    s += nb;
  }
  return *t == 0;
}

// UTF-16 units of a utf-8 prefix.
std::int32_t utf16Units(const char* s, std::size_t n) {
  std::int32_t units = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Byte c = Byte(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool isHexDigit(Byte c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int hexValue(Byte c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

LockedMultiString::~LockedMultiString() {
  enter();
  leave();
}

CharBuilder& MultiString::current8bitRw() {
  if (m_ansiValid) return m_ansi;
  ensureUtf8();
  return m_utf8;
}

void MultiString::setWideText(const char16_t* units, std::uint32_t n) {
  if (m_secure) m_wide.wipeCapacity();
  m_wide.clear();
  m_wide.append(units, n * 2);
  m_wide.appendFill(0, 2);
  onlyWide(true);
}

bool MultiString::editWide(bool (*edit)(std::u16string& text, char16_t a, char16_t b), char16_t a, char16_t b) {
  if (!ensureUtf16()) return false;
  std::u16string text(reinterpret_cast<const char16_t*>(m_wide.getData()), wideUnitsBytes() / 2);
  bool changed = edit(text, a, b);
  if (changed) setWideText(text.data(), std::uint32_t(text.size()));
  secureZero(text.data(), text.size() * 2);
  return changed;
}

// Comparison --------------------------------------------------------------

bool MultiString::equals(MultiString& other) {
  if (!live() || !other.live()) return false;
  if (&other == this) return true;
  if (!other.m_utf8Valid && other.m_wideValid) {
    if (!buildWide(other.m_wideIsUtf16)) return false;
    return m_wide.getSize() == other.m_wide.getSize() &&
           std::memcmp(m_wide.getData(), other.m_wide.getData(), m_wide.getSize()) == 0;
  }
  return getUtf8Sb().equalsSb(other.getUtf8Sb());
}

bool MultiString::equalsNoCase(MultiString& other) {
  if (!live() || !other.live()) return false;
  if (m_utf8Valid || other.m_utf8Valid) return equalsUtf8NoCase(other.getUtf8());
  if (m_ansiValid && other.m_ansiValid) return equalsAnsiNoCase(other.getAnsi());
  if ((m_wideValid && m_wideIsUtf16) || (other.m_wideValid && other.m_wideIsUtf16))
    return equalsUtf16NoCase(other.getWide());
  return equalsUtf8NoCase(other.getUtf8());
}

bool MultiString::equalsUtf8(const char* s) {
  if (!live()) return false;
  s = skipBom(s);
  if (!s || !*s) return isEmpty();
  return std::strcmp(getUtf8(), s) == 0;
}

bool MultiString::equalsUtf8NoCase(const char* s) {
  if (!live()) return false;
  s = skipBom(s ? s : "");
  return utf8EqualNoCase(getUtf8(), s);
}

bool MultiString::equalsUtf16NoCase(const char16_t* s) {
  if (!live()) return false;
  if (s && (*s == 0xFEFF || *s == 0xFFFE)) ++s;
  if (!s || !*s) return isEmpty();
  const char16_t* t = getWide();
  for (; *s; ++s, ++t) {
    if (!*t) return false;
    if (*t != *s && caseLower16(*t) != caseLower16(*s)) return false;
  }
  return *t == 0;
}

bool MultiString::equalsAsciiNoCase(const char* s) {
  if (!live()) return false;
  const char* t = getUtf8();
  s = s ? s : "";
  for (; *t; ++t, ++s) {
    if (Byte(*t) >= 0x80) return false;
    if (lowerAscii(Byte(*t)) != lowerAscii(Byte(*s))) return false;
  }
  return *s == 0;
}

bool MultiString::equalsAnsi(const char* s) {
  if (!live() || !ensureAnsi() || !m_ansiValid) return false;
  return m_ansi.equals(s ? s : "");
}

bool MultiString::equalsAnsiNoCase(const char* s) {
  if (!live() || !ensureAnsi() || !m_ansiValid) return false;
  return m_ansi.equalsNoCase(s ? s : "");
}

int MultiString::compareWide(MultiString& other) {
  if (!live() || !other.live()) return 0;
  const char16_t* a = ensureUtf16();
  const char16_t* b = other.ensureUtf16();
  if (!a || !b) return 0;
  for (; *a && *a == *b; ++a, ++b) {
  }
  return int(*a) - int(*b);
}

bool MultiString::beginsWithUtf8(const char* s, bool ignoreCase) {
  if (!live() || !s) return false;
  s = skipBom(s);
  const CharBuilder& t = getUtf8Sb();
  if (!ignoreCase) return t.beginsWith(s);
  const std::size_t n = std::strlen(s);
  if (t.getSize() < n) return false;
  if (all7bit(t.getString(), n)) return t.beginsWithNoCase(s);
  return utf8EqualNoCase(std::string(t.getString(), n).c_str(), s);
}

bool MultiString::endsWithUtf8(const char* s, bool ignoreCase) {
  if (!live() || !s) return false;
  s = skipBom(s);
  const CharBuilder& t = getUtf8Sb();
  if (!ignoreCase) return t.endsWith(s);
  const std::size_t n = std::strlen(s);
  if (t.getSize() < n) return false;
  const char* tail = t.getString() + t.getSize() - n;
  if (all7bit(tail, n)) return t.endsWithNoCase(s);
  return utf8EqualNoCase(tail, s);
}

bool MultiString::beginsWithAnsi(const char* s, bool ignoreCase) {
  if (!live() || !s) return false;
  const CharBuilder& t = getAnsiSb();
  return ignoreCase ? t.beginsWithNoCase(s) : t.beginsWith(s);
}

bool MultiString::endsWith(const char* s) {
  if (!live()) return false;
  if (!s) return true;
  return getUtf8Sb().endsWith(s);
}

bool MultiString::matchesWildcard(const char* pattern, bool ignoreCase) {
  if (!live() || !pattern) return false;
  return wildcardMatch(getUtf8(), skipBom(pattern), !ignoreCase);
}

bool MultiString::matchesWildcardAnsi(const char* pattern, bool ignoreCase) {
  if (!live() || !pattern) return false;
  return wildcardMatch(getAnsi(), pattern, !ignoreCase);
}

bool MultiString::is7bit() {
  if (!live()) return false;
  const CharBuilder& sb = m_ansiValid ? m_ansi : getUtf8Sb();
  return all7bit(sb.getString(), sb.getSize());
}

bool MultiString::isHex() {
  if (!live()) return false;
  const CharBuilder& sb = m_ansiValid ? m_ansi : getUtf8Sb();
  for (std::uint32_t i = 0; i < sb.getSize(); ++i)
    if (!isHexDigit(Byte(sb.getString()[i]))) return false;
  return true;
}

bool MultiString::isValidUtf8() { return live() && getUtf8Sb().isValidUtf8(); }

// Searching ---------------------------------------------------------------

bool MultiString::contains(const char* s) {
  if (!live() || !s) return false;
  return std::strstr(getUtf8(), skipBom(s)) != nullptr;
}

bool MultiString::containsNoCase(const char* utf8) {
  if (!live() || !utf8) return false;
  CharBuilder ansi(skipBom(utf8));
  ansi.utf8ToAnsi();
  return containsAnsiNoCase(ansi.getString());
}

bool MultiString::containsAnsiNoCase(const char* s) {
  if (!live() || !s) return false;
  return getAnsiSb().containsNoCase(s);
}

namespace {

// utf-8 text in a code page; false when the converter fails.
bool utf8InCodePage(const char* utf8, UINT codePage, CharBuilder& out) {
  return out.setString(utf8 ? utf8 : "") && out.convertCharset(65001, codePage, nullptr);
}

}  // namespace

bool MultiString::containsWord(const char* word, bool caseSensitive, UINT codePage) {
  if (!live() || !word) return false;
  CharBuilder text, w;
  text.setSecure(m_secure);
  if (!utf8InCodePage(getUtf8(), codePage, text) || !utf8InCodePage(skipBom(word), codePage, w)) return false;
  return CharBuilder::findWholeWord(text.getString(), w.getString(), caseSensitive, false) != nullptr;
}

bool MultiString::containsAnyCharOf(MultiString& other) {
  if (!live() || !other.live() || !ensureUtf16() || !other.ensureUtf16()) return false;
  const char16_t* mine = reinterpret_cast<const char16_t*>(m_wide.getData());
  const char16_t* theirs = reinterpret_cast<const char16_t*>(other.m_wide.getData());
  const std::uint32_t n = wideUnitsBytes() / 2, m = other.wideUnitsBytes() / 2;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < m; ++j)
      if (mine[i] == theirs[j]) return true;
  return false;
}

std::int32_t MultiString::indexOf(const char* utf8) {
  if (!live() || !utf8) return -1;
  const char* text = getUtf8();
  const char* at = std::strstr(text, skipBom(utf8));
  if (!at) return -1;
  return utf16Units(text, std::size_t(at - text));
}

const char* MultiString::findLastByte(char c) {
  if (!live()) return nullptr;
  return std::strrchr(getUtf8(), c);
}

char16_t MultiString::charAt(std::int32_t index) {
  if (!live() || index < 0 || !ensureUtf16()) return 0;
  if (std::uint32_t(index) >= wideUnitsBytes() / 2) return 0;
  return reinterpret_cast<const char16_t*>(m_wide.getData())[index];
}

char32_t MultiString::charAtUtf32(std::int32_t index) {
  if (!live() || index < 0 || !ensureUtf32()) return 0;
  if (std::uint32_t(index) >= wideUnitsBytes() / 4) return 0;
  return reinterpret_cast<const char32_t*>(m_wide.getData())[index];
}

char MultiString::charAtAnsi(std::int32_t index) {
  if (!live() || index < 0) return 0;
  const CharBuilder& sb = getAnsiSb();
  return std::uint32_t(index) < sb.getSize() ? sb.getString()[index] : 0;
}

char16_t MultiString::lastChar() {
  if (!live() || !ensureUtf16()) return 0;
  std::uint32_t n = wideUnitsBytes() / 2;
  return n ? reinterpret_cast<const char16_t*>(m_wide.getData())[n - 1] : 0;
}

bool MultiString::substring(std::int32_t start, std::int32_t count, MultiString& out) {
  if (!live() || !out.live() || &out == this) return false;
  out.clear();
  if (!ensureUtf16()) return true;
  const std::int32_t n = std::int32_t(wideUnitsBytes() / 2);
  if (start < 0) start = 0;
  if (n == 0 || start >= n) return true;
  if (count < 0 || count > n - start) count = n - start;
  return out.setUtf16N(reinterpret_cast<const char16_t*>(m_wide.getData()) + start, std::uint32_t(count));
}

bool MultiString::getAfterMarkers(const char* first, const char* second, const char* end, MultiString& out) {
  if (!live() || !out.live() || &out == this) return false;
  out.clear();
  const char* p = getUtf8();
  for (const char* marker : {first, second}) {
    if (!marker || !*marker) continue;
    const char* at = std::strstr(p, marker);
    if (!at) return false;
    p = at + std::strlen(marker);
  }
  if (end && *end) {
    const char* at = std::strstr(p, end);
    if (!at) return false;
    return out.setUtf8N(p, std::uint32_t(at - p));
  }
  return out.setUtf8(p);
}

// Editing -----------------------------------------------------------------

#define KS_EDIT_8BIT(expr)                     \
  if (!live()) return 0;                       \
  const bool onAnsi = m_ansiValid;             \
  CharBuilder& sb = current8bitRw();           \
  auto result = (expr);                        \
  if (result) onAnsi ? onlyAnsi() : onlyUtf8(); \
  return result

#define KS_EDIT_UTF8(expr)   \
  if (!live()) return 0;     \
  ensureUtf8();              \
  CharBuilder& sb = m_utf8;  \
  auto result = (expr);      \
  if (result) onlyUtf8();    \
  return result

bool MultiString::trim() { KS_EDIT_8BIT(sb.trim() != 0); }
bool MultiString::trimSpaces() { KS_EDIT_8BIT(sb.trimSpaces() != 0); }
bool MultiString::collapseWhitespace() {
  if (!live()) return false;
  const bool onAnsi = m_ansiValid;
  CharBuilder& sb = current8bitRw();
  CharBuilder before(sb);
  sb.collapseWhitespace();
  bool changed = !before.equalsSb(sb);
  if (changed) onAnsi ? onlyAnsi() : onlyUtf8();
  return changed;
}
bool MultiString::toCrlf() { KS_EDIT_8BIT(sb.toCrlf() != 0); }
bool MultiString::crlfToLf() { KS_EDIT_8BIT(sb.crlfToLf() != 0); }

std::uint32_t MultiString::replaceAll(const char* find, const char* repl, bool ignoreCase) {
  find = skipBom(find);
  repl = skipBom(repl);
  // Ignoring case is only done for 7-bit strings; other strings are matched
  // exactly, as the UTF-16 units of valid utf-8 text would be.
  const bool noCase = ignoreCase && find && isAscii7(find) && (!repl || isAscii7(repl));
  KS_EDIT_UTF8(noCase ? sb.replaceAllNoCase(find, repl) : sb.replaceAll(find, repl));
}

bool MultiString::replaceFirst(const char* find, const char* repl, bool ignoreCase) {
  KS_EDIT_UTF8(sb.replaceFirst(skipBom(find), skipBom(repl), ignoreCase));
}
bool MultiString::replaceLast(const char* find, const char* repl) {
  KS_EDIT_UTF8(sb.replaceLast(skipBom(find), skipBom(repl)));
}
bool MultiString::replaceAfterLast(const char* marker, const char* s) {
  KS_EDIT_UTF8(sb.replaceAfterLast(skipBom(marker), skipBom(s)));
}
bool MultiString::replaceBetween(const char* begin, const char* end, const char* repl, bool dropMarkers) {
  KS_EDIT_UTF8(sb.replaceBetween(begin, end, repl, dropMarkers));
}
std::uint32_t MultiString::replaceAllBetween(const char* begin, const char* end, const char* find,
                                             const char* repl) {
  KS_EDIT_UTF8(sb.replaceAllBetween(begin, end, find, repl));
}
bool MultiString::truncateAtStr(const char* s, bool keep) { KS_EDIT_UTF8(sb.cutAtString(skipBom(s), keep)); }
bool MultiString::shortenUtf8(std::uint32_t n) {
  if (!live()) return false;
  ensureUtf8();
  if (n == 0 || m_utf8.getSize() == 0) return false;
  m_utf8.shorten(n);
  onlyUtf8();
  return true;
}

namespace {
char16_t ansiCharToUnit(char c) {
  ByteBuffer out;
  convertCodePage(ansiCodePage(), 1200, &c, 1, out, nullptr);
  return out.getSize() >= 2 ? char16_t(out.getData()[0] | (out.getData()[1] << 8)) : char16_t(Byte(c));
}
bool wideRemove(std::u16string& t, char16_t a, char16_t) {
  std::size_t n = t.size();
  std::erase(t, a);
  return t.size() != n;
}
bool wideReplace(std::u16string& t, char16_t a, char16_t b) {
  bool changed = false;
  for (char16_t& u : t)
    if (u == a) u = b, changed = true;
  return changed;
}
bool wideTruncateFirst(std::u16string& t, char16_t a, char16_t) {
  std::size_t at = t.find(a);
  if (at == std::u16string::npos) return false;
  t.resize(at);
  return true;
}
bool wideTruncateLast(std::u16string& t, char16_t a, char16_t) {
  std::size_t at = t.rfind(a);
  if (at == std::u16string::npos) return false;
  t.resize(at);
  return true;
}
}  // namespace

bool MultiString::removeChar(char c) {
  if (!live()) return false;
  if (m_ansiValid) {
    bool changed = m_ansi.removeChar(c) != 0;
    if (changed) onlyAnsi();
    return changed;
  }
  return editWide(wideRemove, ansiCharToUnit(c), 0);
}

bool MultiString::replaceChar(char a, char b) {
  if (!live()) return false;
  if (m_ansiValid) {
    bool changed = m_ansi.replaceChar(a, b) != 0;
    if (changed) onlyAnsi();
    return changed;
  }
  return editWide(wideReplace, ansiCharToUnit(a), ansiCharToUnit(b));
}

bool MultiString::truncateAtChar(char c) {
  if (!live()) return false;
  if (m_ansiValid) {
    bool changed = m_ansi.truncateAtChar(c);
    if (changed) onlyAnsi();
    return changed;
  }
  return editWide(wideTruncateFirst, ansiCharToUnit(c), 0);
}

bool MultiString::truncateAtLastChar(char c) {
  if (!live()) return false;
  if (m_ansiValid) {
    bool changed = m_ansi.truncateAtLastChar(c);
    if (changed) onlyAnsi();
    return changed;
  }
  return editWide(wideTruncateLast, ansiCharToUnit(c), 0);
}

bool MultiString::removeWideChar(char16_t u) { return live() && editWide(wideRemove, u, 0); }
bool MultiString::replaceWideChar(char16_t a, char16_t b) { return live() && editWide(wideReplace, a, b); }
bool MultiString::truncateAtWideChar(char16_t u) { return live() && editWide(wideTruncateFirst, u, 0); }

bool MultiString::truncateChars(std::int32_t n) {
  if (!live() || n <= 0 || !ensureUtf16()) return false;
  const std::uint32_t units = wideUnitsBytes() / 2;
  if (std::uint32_t(n) >= units) {
    bool changed = units != 0;
    clear();
    return changed;
  }
  std::u16string keep(reinterpret_cast<const char16_t*>(m_wide.getData()), units - std::uint32_t(n));
  setWideText(keep.data(), std::uint32_t(keep.size()));
  secureZero(keep.data(), keep.size() * 2);
  return true;
}

bool MultiString::removeRange(std::int32_t start, std::int32_t count) {
  if (!live() || start < 0 || count <= 0 || !ensureUtf16()) return false;
  const std::uint32_t units = wideUnitsBytes() / 2;
  if (std::uint32_t(start) >= units) return false;
  std::u16string text(reinterpret_cast<const char16_t*>(m_wide.getData()), units);
  text.erase(std::size_t(start), std::size_t(count));
  setWideText(text.data(), std::uint32_t(text.size()));
  secureZero(text.data(), text.size() * 2);
  return true;
}

namespace {
bool byteCasePage(UINT cp) { return cp == 1250 || cp == 1252 || cp == 28591 || cp == 28592; }
bool mapWide(std::u16string& t, CaseMap16 map) {
  bool changed = false;
  for (char16_t& u : t) {
    const char16_t m = map(u);
    if (m != u) u = m, changed = true;
  }
  return changed;
}
bool wideLower(std::u16string& t, char16_t, char16_t) { return mapWide(t, caseMap16(false)); }
bool wideUpper(std::u16string& t, char16_t, char16_t) { return mapWide(t, caseMap16(true)); }
}  // namespace

bool MultiString::toLowerCase() { return changeCase(false); }

bool MultiString::toUpperCase() { return changeCase(true); }

bool MultiString::changeCase(bool upper) {
  if (!live()) return false;
  if (m_ansiValid && byteCasePage(ansiCodePage())) {
    CharBuilder before(m_ansi);
    if (upper) {
      m_ansi.toUpperCase();
    } else {
      m_ansi.toLowerCase();
    }
    bool changed = !before.equalsSb(m_ansi);
    if (changed) onlyAnsi();
    return changed;
  }
  return editWide(upper ? wideUpper : wideLower, 0, 0);
}

std::uint32_t MultiString::replaceWord(const char* word, const char* repl, UINT codePage) {
  if (!live() || !word || !*skipBom(word)) return 0;
  CharBuilder text, w, r;
  text.setSecure(m_secure);
  r.setSecure(m_secure);
  if (!utf8InCodePage(getUtf8(), codePage, text) || !utf8InCodePage(skipBom(word), codePage, w) ||
      !utf8InCodePage(skipBom(repl), codePage, r))
    return 0;
  std::uint32_t count = text.replaceAllWholeWord(w.getString(), r.getString(), false);
  if (!count) return 0;
  if (!text.convertCharset(codePage, 65001, nullptr)) return 0;
  return takeUtf8Sb(text) ? count : 0;
}

bool MultiString::escapeMarkup() { KS_EDIT_8BIT(sb.encodeXmlKeepEntities() != 0); }

bool MultiString::unescapeMarkup() {
  if (!live()) return false;
  const bool onAnsi = m_ansiValid;
  CharBuilder& sb = current8bitRw();
  if (!sb.containsChar('&')) return false;
  if (sb.decodeXmlBasic()) onAnsi ? onlyAnsi() : onlyUtf8();
  return true;
}

bool MultiString::evenHexLength() {
  if (!live()) return false;
  const bool onAnsi = m_ansiValid;
  CharBuilder& sb = current8bitRw();
  if (sb.getSize() % 2 == 0) return false;
  if (!sb.evenHexLength()) return false;
  onAnsi ? onlyAnsi() : onlyUtf8();
  return true;
}

// Coding ------------------------------------------------------------------

bool MultiString::urlDecodeAs(const char* charsetName) {
  if (!live()) return false;
  const CharBuilder& sb = m_ansiValid ? m_ansi : getUtf8Sb();
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  const char* s = sb.getString();
  const std::uint32_t n = sb.getSize();
  for (std::uint32_t i = 0; i < n; ++i) {
    Byte c = Byte(s[i]);
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < n && isHexDigit(Byte(s[i + 1])) &&
               isHexDigit(Byte(s[i + 2]))) {
      c = Byte(hexValue(Byte(s[i + 1])) * 16 + hexValue(Byte(s[i + 2])));
      i += 2;
    }
    if (!bytes.appendByte(c)) return false;
  }
  return setFromBytesNamed(charsetName, bytes, nullptr);
}

bool MultiString::hexDecodeAs(const char* charsetName) {
  if (!live()) return false;
  const CharBuilder& sb = m_ansiValid ? m_ansi : getUtf8Sb();
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!CharBuilder::decodeHexBytes(sb.getString(), sb.getSize(), bytes)) return false;
  return setFromBytesNamed(charsetName, bytes, nullptr);
}

bool MultiString::urlEncodeAs(const char* charsetName) {
  if (!live()) return false;
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!getBytesInCharset(charsetName, false, bytes)) return false;
  static const char kHex[] = "0123456789ABCDEF";
  CharBuilder out;
  out.setSecure(m_secure);
  for (std::uint32_t i = 0; i < bytes.getSize(); ++i) {
    Byte c = bytes.getData()[i];
    bool keep = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '.' ||
                c == ',' || c == '_' || c == '~';
    if (!(keep ? out.appendChar(char(c)) : out.appendThreeChars('%', kHex[c >> 4], kHex[c & 15]))) return false;
  }
  return takeUtf8Sb(out);
}

bool MultiString::hexEncodeAs(const char* charsetName) {
  if (!live()) return false;
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!getBytesInCharset(charsetName, false, bytes)) return false;
  CharBuilder out;
  out.setSecure(m_secure);
  if (!out.appendHexBytes(bytes.getData(), bytes.getSize(), false)) return false;
  return takeUtf8Sb(out);
}

namespace {

// Copies text into out with every "&#digits;" or "&#xhexdigits;" written
// as utf-8. A reference to no character (0, a surrogate half, past
// U+10FFFF) stays as it is, so the result is never broken utf-8.
bool decodeNumericReferences(const CharBuilder& text, CharBuilder& out) {
  const char* s = text.getString();
  const std::uint32_t n = text.getSize();
  std::uint32_t copied = 0;
  for (std::uint32_t i = 0; i + 3 < n; ++i) {
    if (s[i] != '&' || s[i + 1] != '#') continue;
    const bool hex = s[i + 2] == 'x';
    std::uint32_t j = i + (hex ? 3 : 2), v = 0;
    const std::uint32_t first = j;
    for (; j < n && (hex ? isHexDigit(Byte(s[j])) : (s[j] >= '0' && s[j] <= '9')); ++j) {
      v = v * (hex ? 16 : 10) + std::uint32_t(hexValue(Byte(s[j])));
      if (v > 0x10FFFF) break;
    }
    if (j == first || j >= n || s[j] != ';' || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) continue;
    if (!out.appendN(s + copied, i - copied) || !appendUtf8CodePoint(out, v)) return false;
    copied = j + 1;
    i = j;
  }
  return out.appendN(s + copied, n - copied);
}

}  // namespace

bool MultiString::decodeHtmlEntities() {
  if (!live()) return false;
  ensureUtf8();
  if (!m_utf8.containsChar('&')) return true;
  m_utf8.decodeHtmlEntities();
  onlyUtf8();
  if (!m_utf8.contains("&#")) return true;
  CharBuilder out;
  out.setSecure(m_secure);
  if (!decodeNumericReferences(m_utf8, out)) return false;
  return takeUtf8Sb(out);
}

bool MultiString::linkifyUrls() {
  if (!live()) return false;
  ensureUtf8();
  CharBuilder before(m_utf8);
  if (!m_utf8.linkifyHtml()) return false;
  if (!before.equalsSb(m_utf8)) onlyUtf8();
  return true;
}

std::uint32_t MultiString::hexToUint32() {
  if (!live()) return 0;
  const CharBuilder& sb = m_ansiValid ? m_ansi : getUtf8Sb();
  if ((sb.getSize() != 8 && sb.getSize() != 16) || !isHex()) return 0;
  const char* s = sb.getString();
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t(hexValue(Byte(s[2 * i])) << 4 | hexValue(Byte(s[2 * i + 1]))) << (8 * i);
  return v;
}

bool MultiString::encodeHtmlEntities() {
  if (!live()) return false;
  ensureAnsi();
  if (!m_ansi.encodeHtmlEntities()) return false;
  onlyAnsi();
  return true;
}

bool MultiString::decodeAs(int encodingId, const char* charsetName) {
  if (!live()) return false;
  const CharBuilder& sb = m_ansiValid ? m_ansi : getUtf8Sb();
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!decodeBinaryText(encodingId, sb.getString(), sb.getSize(), bytes)) return false;
  return setFromBytesNamed(charsetName, bytes, nullptr);
}

bool MultiString::encodeAs(int encodingId, const char* charsetName) {
  if (!live()) return false;
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!getBytesInCharset(charsetName, false, bytes)) return false;
  CharBuilder out;
  out.setSecure(m_secure);
  if (!encodeBinary(encodingId, bytes.getData(), bytes.getSize(), out)) return false;
  return takeUtf8Sb(out);
}

bool MultiString::base64DecodeAs(const char* charsetName) { return decodeAs(1, charsetName); }
bool MultiString::base64EncodeAs(const char* charsetName) { return encodeAs(1, charsetName); }
bool MultiString::qpDecodeAs(const char* charsetName) { return decodeAs(2, charsetName); }
bool MultiString::qpEncodeAs(const char* charsetName) { return encodeAs(2, charsetName); }

bool MultiString::recode(const char* fromEncoding, const char* toEncoding) {
  if (!live()) return false;
  const int from = binaryEncodingId(fromEncoding), to = binaryEncodingId(toEncoding);
  if (from == 0 || to == 0) return false;
  const CharBuilder& sb = m_ansiValid ? m_ansi : getUtf8Sb();
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!decodeBinaryText(from, sb.getString(), sb.getSize(), bytes)) return false;
  CharBuilder out;
  out.setSecure(m_secure);
  if (!encodeBinary(to, bytes.getData(), bytes.getSize(), out)) return false;
  return takeUtf8Sb(out);
}

bool MultiString::decodeEncodedWords() {
  if (!live()) return false;
  ensureUtf8();
  CharBuilder before(m_utf8);
  m_utf8.decodeEncodedWords(nullptr);
  if (!before.equalsSb(m_utf8)) onlyUtf8();
  return true;
}
