// VxString: appending, comparing, searching, replacing and trimming.
#include <cstring>
#include <string>

#include "toolkit/api/vx_string.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cipher_hook.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"

namespace {

const char* skipMark(const char* s) {
  return s && std::strncmp(s, "\xEF\xBB\xBF", 3) == 0 ? s + 3 : s;
}

}  // namespace

const char* VxString::argUtf8(const char* s, MultiString& holder) const {
  if (!s || m_utf8) return s;
  holder.setAnsi(s);
  return holder.getUtf8();
}

// ---- Appending

void VxString::Append(const char* s) {
  if (!s) return;
  // A pointer into this object's own forms is copied first: appending may
  // move or rebuild the form it points into.
  const std::string copy(s);
  if (m_utf8)
    m_text.appendUtf8(copy.c_str());
  else
    m_text.appendAnsi(copy.c_str());
}

void VxString::Append(const char16_t* s) {
  if (!s) return;
  const std::u16string copy(s);
  m_text.appendUtf16(copy.c_str());
}

void VxString::Append(const VxString& other) {
  if (&other == this) {
    MultiString copy;
    copy.copyFrom(m_text);
    m_text.append(copy);
    return;
  }
  m_text.append(other.m_text);
}

void VxString::AppendN(const char* s, int n) {
  if (!s || n <= 0) return;
  const std::string copy(s, static_cast<std::size_t>(n));
  if (m_utf8)
    m_text.appendUtf8N(copy.data(), static_cast<std::uint32_t>(n));
  else
    m_text.appendAnsiN(copy.data(), static_cast<std::uint32_t>(n));
}

void VxString::AppendN(const char16_t* s, int n) {
  if (!s || n <= 0) return;
  const std::u16string copy(s, static_cast<std::size_t>(n));
  m_text.appendUtf16Bytes(copy.data(), static_cast<std::uint32_t>(n));
}

void VxString::AppendUtf8(const char* s) {
  if (s) m_text.appendUtf8(std::string(s).c_str());
}

void VxString::AppendAnsi(const char* s) {
  if (s) m_text.appendAnsi(std::string(s).c_str());
}

void VxString::AppendChar(char c) { m_text.appendAnsiN(&c, 1); }
void VxString::AppendChar(char16_t u) { m_text.appendUtf16Bytes(&u, 1); }
void VxString::AppendInt(int v) { m_text.appendInt(v); }

void VxString::AppendFromCharset(const char* charset, const char* s) {
  if (!s || !*s) return;
  if (!charset || codePageForCharsetName(charset) == 0) {
    m_text.appendUtf8(s);
    return;
  }
  m_text.appendStrCharset(s, charset);
}

void VxString::AppendRandom(int n, const char* encoding) {
  if (n <= 0 || !encoding) return;
  ByteBuffer bytes;
  bytes.setSecure(m_text.isSecure());
  CharBuilder text;
  if (coreRandomBytes(static_cast<std::uint32_t>(n), bytes) && bytes.encode(encoding, text))
    m_text.appendUtf8N(text.getString(), text.getSize());
}

void VxString::AppendHexDump(const unsigned char* bytes, int n) {
  if (!bytes || n <= 0) return;
  static const char kDigits[] = "0123456789ABCDEF";
  std::string dump;
  dump.reserve(static_cast<std::size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    dump += kDigits[bytes[i] >> 4];
    dump += kDigits[bytes[i] & 15];
    const int pos = i % 16;
    if (pos == 15) {
      if (i + 1 < n) dump += '\n';
    } else if (pos % 2 == 1) {
      dump += ' ';
    }
  }
  m_text.appendUtf8N(dump.data(), static_cast<std::uint32_t>(dump.size()));
}

void VxString::AppendCurrentDateRfc822() {
  CharBuilder date;
  formatCurrentRfc822Local(date);
  m_text.appendAnsi(date.getString());
}

void VxString::AppendDateRfc822(const SYSTEMTIME* local) {
  if (!local) return;
  CalendarTime t;
  t.setFromSystemTime(*local, true);
  CharBuilder date;
  formatRfc822(t, date);
  m_text.appendAnsi(date.getString());
}

void VxString::AppendDateRfc822Gmt(const SYSTEMTIME* gmt) {
  if (!gmt) return;
  CalendarTime t;
  t.setFromSystemTime(*gmt, false);
  CharBuilder date;
  formatRfc822(t, date);
  m_text.appendAnsi(date.getString());
}

void VxString::AppendLastWindowsError() {
  CharBuilder message;
  message.appendLastError();
  m_text.appendAnsi(message.getString());
}

void VxString::Prepend(const char* s) {
  if (!s) return;
  const std::string copy(skipMark(s));
  if (m_utf8)
    m_text.prependUtf8(copy.c_str());
  else
    m_text.prependAnsi(copy.c_str());
}

void VxString::Prepend(const char16_t* s) {
  if (!s) return;
  MultiString arg;
  arg.setUtf16(s);
  m_text.prependUtf8(skipMark(arg.getUtf8()));
}

// ---- Comparing and searching

namespace {

// UTF-16 text as utf-8 (null stays null).
const char* wideArg(const char16_t* s, MultiString& holder) {
  if (!s) return nullptr;
  holder.setUtf16(s);
  return holder.getUtf8();
}

}  // namespace

bool VxString::Equals(const char* s) const {
  if (!s || !*s) return m_text.isEmpty();
  return m_utf8 ? m_text.equalsUtf8(s) : m_text.equalsAnsi(s);
}

bool VxString::Equals(const char16_t* s) const {
  MultiString arg;
  const char* u = wideArg(s, arg);
  return !u || !*u ? m_text.isEmpty() : m_text.equalsUtf8(u);
}

bool VxString::Equals(const VxString& other) const { return &other == this || m_text.equals(other.m_text); }

bool VxString::EqualsNoCase(const char* s) const {
  if (!s || !*s) return m_text.isEmpty();
  return m_utf8 ? m_text.equalsUtf8NoCase(s) : m_text.equalsAnsiNoCase(s);
}

bool VxString::EqualsNoCase(const char16_t* s) const {
  if (!s || !*s) return m_text.isEmpty();
  return m_text.equalsUtf16NoCase(s);
}

bool VxString::EqualsNoCase(const VxString& other) const {
  return &other == this || m_text.equalsNoCase(other.m_text);
}

bool VxString::BeginsWith(const char* s) const {
  if (!s) return false;
  return m_utf8 ? m_text.beginsWithUtf8(s, false) : m_text.beginsWithAnsi(s, false);
}

bool VxString::BeginsWith(const char16_t* s) const {
  MultiString arg;
  const char* u = wideArg(s, arg);
  return u && m_text.beginsWithUtf8(u, false);
}

bool VxString::BeginsWith(const VxString& other) const {
  const std::string prefix(other.GetUtf8());
  return m_text.beginsWithUtf8(prefix.c_str(), false);
}

bool VxString::EndsWith(const char* s) const {
  if (!s) return true;
  return m_utf8 ? m_text.endsWithUtf8(s, false) : m_text.getAnsiSb().endsWith(s);
}

bool VxString::EndsWith(const char16_t* s) const {
  MultiString arg;
  const char* u = wideArg(s, arg);
  return !u || m_text.endsWithUtf8(u, false);
}

bool VxString::EndsWith(const VxString& other) const {
  const std::string suffix(other.GetUtf8());
  return m_text.endsWithUtf8(suffix.c_str(), false);
}

int VxString::IndexOf(const char* s) const {
  if (!s) return m_utf8 ? -1 : 0;
  MultiString holder;
  return m_text.indexOf(argUtf8(s, holder));
}

int VxString::IndexOf(const char16_t* s) const {
  MultiString arg;
  const char* u = wideArg(s, arg);
  return u ? m_text.indexOf(u) : -1;
}

int VxString::IndexOf(const VxString& other) const {
  const std::string sought(other.GetUtf8());
  return m_text.indexOf(sought.c_str());
}

bool VxString::Matches(const char* pattern) const {
  if (!pattern) return false;
  return m_utf8 ? m_text.matchesWildcard(pattern, false) : m_text.matchesWildcardAnsi(pattern, false);
}

bool VxString::Matches(const char16_t* pattern) const {
  MultiString arg;
  const char* u = wideArg(pattern, arg);
  return u && m_text.matchesWildcard(u, false);
}

bool VxString::Matches(const VxString& pattern) const {
  const std::string p(pattern.GetUtf8());
  return m_text.matchesWildcard(p.c_str(), false);
}

bool VxString::MatchesNoCase(const char* pattern) const {
  if (!pattern) return false;
  return m_utf8 ? m_text.matchesWildcard(pattern, true) : m_text.matchesWildcardAnsi(pattern, true);
}

bool VxString::MatchesNoCase(const char16_t* pattern) const {
  MultiString arg;
  const char* u = wideArg(pattern, arg);
  return u && m_text.matchesWildcard(u, true);
}

int VxString::Compare(const VxString& other) const {
  if (&other == this) return 0;
  return m_text.compareWide(other.m_text);
}

bool VxString::Contains(const char* s) const {
  if (!s) return !m_utf8;
  MultiString holder;
  return m_text.contains(argUtf8(s, holder));
}

bool VxString::Contains(const char16_t* s) const {
  MultiString arg;
  const char* u = wideArg(s, arg);
  return u && m_text.contains(u);
}

bool VxString::ContainsNoCase(const char* s) const {
  if (!s) return !m_utf8;
  return m_utf8 ? m_text.containsNoCase(s) : m_text.containsAnsiNoCase(s);
}

bool VxString::ContainsNoCase(const char16_t* s) const {
  MultiString arg;
  const char* u = wideArg(s, arg);
  return u && m_text.containsNoCase(u);
}

bool VxString::ContainsAnyChar(const char* chars) const {
  if (!chars || !*chars || m_text.isEmpty()) return false;
  MultiString set;
  set.setString(chars, m_utf8);
  return m_text.containsAnyCharOf(set);
}

// ---- Replacing and removing

namespace {

// The sought text and its replacement as utf-8 (a null replacement is
// empty); false for a null sought text.
bool replaceArgs(const char* find, const char* repl, bool byUtf8, std::string& f, std::string& r) {
  if (!find) return false;
  MultiString holder;
  holder.setString(find, byUtf8);
  f = holder.getUtf8();
  holder.setString(repl ? repl : "", byUtf8);
  r = holder.getUtf8();
  return true;
}

bool replaceArgs(const char16_t* find, const char16_t* repl, std::string& f, std::string& r) {
  if (!find) return false;
  MultiString holder;
  holder.setUtf16(find);
  f = holder.getUtf8();
  holder.setUtf16(repl ? repl : u"");
  r = holder.getUtf8();
  return true;
}

}  // namespace

int VxString::ReplaceAll(const char* find, const char* repl) {
  std::string f, r;
  return replaceArgs(find, repl, m_utf8, f, r) ? static_cast<int>(m_text.replaceAll(f.c_str(), r.c_str(), false)) : 0;
}

int VxString::ReplaceAll(const char16_t* find, const char16_t* repl) {
  std::string f, r;
  return replaceArgs(find, repl, f, r) ? static_cast<int>(m_text.replaceAll(f.c_str(), r.c_str(), false)) : 0;
}

int VxString::ReplaceAll(const VxString& find, const VxString& repl) {
  const std::string sought(find.GetUtf8()), with(repl.GetUtf8());
  return static_cast<int>(m_text.replaceAll(sought.c_str(), with.c_str(), false));
}

bool VxString::ReplaceFirst(const char* find, const char* repl) {
  std::string f, r;
  return replaceArgs(find, repl, m_utf8, f, r) && m_text.replaceFirst(f.c_str(), r.c_str(), false);
}

bool VxString::ReplaceFirst(const char16_t* find, const char16_t* repl) {
  std::string f, r;
  return replaceArgs(find, repl, f, r) && m_text.replaceFirst(f.c_str(), r.c_str(), false);
}

bool VxString::ReplaceFirst(const VxString& find, const VxString& repl) {
  const std::string sought(find.GetUtf8()), with(repl.GetUtf8());
  return m_text.replaceFirst(sought.c_str(), with.c_str(), false);
}

int VxString::ReplaceAllNoCase(const char* find, const char* repl) {
  std::string f, r;
  return replaceArgs(find, repl, m_utf8, f, r) ? static_cast<int>(m_text.replaceAll(f.c_str(), r.c_str(), true)) : 0;
}

bool VxString::ReplaceFirstNoCase(const char* find, const char* repl) {
  std::string f, r;
  return replaceArgs(find, repl, m_utf8, f, r) && m_text.replaceFirst(f.c_str(), r.c_str(), true);
}

int VxString::ReplaceInDelimited(const char* begin, const char* end, const char* find, const char* repl) {
  std::string f, r;
  if (!begin || !end || !repl || !replaceArgs(find, repl, m_utf8, f, r)) return 0;
  return static_cast<int>(m_text.replaceAllBetween(begin, end, f.c_str(), r.c_str()));
}

int VxString::ReplaceInDelimited(const char16_t* begin, const char16_t* end, const char16_t* find,
                                 const char16_t* repl) {
  MultiString b, e, f, r;
  const char* ub = wideArg(begin, b);
  const char* ue = wideArg(end, e);
  const char* uf = wideArg(find, f);
  const char* ur = wideArg(repl, r);
  if (!ub || !ue || !uf || !ur) return 0;
  return static_cast<int>(m_text.replaceAllBetween(ub, ue, uf, ur));
}

bool VxString::RemoveDelimited(const char* begin, const char* end, bool caseSensitive) {
  if (!begin || !*begin || !end || !*end) return true;
  // The text changes only when a first begin marker is there.
  const bool found = caseSensitive ? m_text.getUtf8Sb().contains(begin) : m_text.getUtf8Sb().containsNoCase(begin);
  if (found) m_text.getUtf8SbRw().removeAllBetween(begin, end, caseSensitive);
  return true;
}

int VxString::RemoveAll(const VxString& s) {
  const std::string sought(s.GetUtf8());
  return static_cast<int>(m_text.replaceAll(sought.c_str(), "", false));
}

bool VxString::RemoveFirst(const VxString& s) {
  const std::string sought(s.GetUtf8());
  return m_text.replaceFirst(sought.c_str(), "", false);
}

void VxString::RemoveChar(char c) { m_text.removeChar(c); }
void VxString::RemoveChar(char16_t u) { m_text.removeWideChar(u); }

void VxString::RemoveCharOccurrences(char c, int) {
  MultiString ch;
  ch.setAnsiN(&c, 1);
  const std::string sought(ch.getUtf8());
  if (!sought.empty()) m_text.replaceAll(sought.c_str(), "", false);
}

void VxString::ReplaceChar(char a, char b) { m_text.replaceChar(a, b); }
void VxString::ReplaceChar(char16_t a, char16_t b) { m_text.replaceWideChar(a, b); }
void VxString::RemoveRange(int start, int count) { m_text.removeRange(start, count); }
void VxString::Shorten(int n) { m_text.truncateChars(n); }

void VxString::CutAt(const char* s) {
  const int at = s ? IndexOf(s) : -1;
  if (at < 0) return;
  MultiString head;
  if (m_text.substring(0, at, head)) m_text.copyFrom(head);
}

void VxString::CutAt(const VxString& s) {
  const int at = IndexOf(s);
  if (at < 0) return;
  MultiString head;
  if (m_text.substring(0, at, head)) m_text.copyFrom(head);
}

void VxString::CutAtChar(char c) { m_text.truncateAtChar(c); }

void VxString::Trim() { m_text.trim(); }
void VxString::TrimSpaces() { m_text.trimSpaces(); }
void VxString::CollapseWhitespace() { m_text.collapseWhitespace(); }
void VxString::ToCrlf() { m_text.toCrlf(); }
void VxString::ToLf() { m_text.crlfToLf(); }
void VxString::ToLowerCase() { m_text.toLowerCase(); }
void VxString::ToUpperCase() { m_text.toUpperCase(); }

// ---- Parts of the text

VxString* VxString::Substring(int start, int count) const {
  VxString* part = CreateNew();
  if (part) {
    part->m_utf8 = m_utf8;
    m_text.substring(start, count, part->m_text);
  }
  return part;
}

VxString* VxString::CharAtString(int index) const { return Substring(index, 1); }

VxString* VxString::Between(const char* first, const char* second, const char* end) const {
  MultiString a, b, c;
  const std::string s1(first ? argUtf8(first, a) : ""), s2(second ? argUtf8(second, b) : ""),
      s3(end ? argUtf8(end, c) : "");
  VxString* part = CreateNew();
  if (!part) return nullptr;
  part->m_utf8 = m_utf8;
  if (!m_text.getAfterMarkers(s1.c_str(), s2.c_str(), s3.c_str(), part->m_text)) {
    delete part;
    return nullptr;
  }
  return part;
}

VxString* VxString::Between(const char16_t* first, const char16_t* second, const char16_t* end) const {
  MultiString a, b, c;
  const char* s1 = wideArg(first, a);
  const char* s2 = wideArg(second, b);
  const char* s3 = wideArg(end, c);
  VxString* part = CreateNew();
  if (!part) return nullptr;
  part->m_utf8 = m_utf8;
  if (!m_text.getAfterMarkers(s1 ? s1 : "", s2 ? s2 : "", s3 ? s3 : "", part->m_text)) {
    delete part;
    return nullptr;
  }
  return part;
}
