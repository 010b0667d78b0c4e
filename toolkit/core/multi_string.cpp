/*
 * Holds one text in up to three forms, utf-8, ansi and wide (UTF-16 or UTF-32), each with a flag
 * that says whether it is current. Getters build the form they need from a valid one and keep it,
 * so several can be valid at once. An append first brings one form up to date, then takes the
 * validity from the others through onlyUtf8(), onlyAnsi() or onlyWide(), and then extends it.
 * Pointers handed out lead into these buffers and are good at most until the text changes. The
 * import and export methods pass through the same forms, with conversions by code page.
 */
#include "toolkit/core/multi_string.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/char_builder_coding.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"

namespace {

const char kBom[] = "\xEF\xBB\xBF";

const char* skipBom(const char* s) { return (s && std::strncmp(s, kBom, 3) == 0) ? s + 3 : s; }

bool startsWithBom(const void* p, std::uint32_t n) { return n >= 3 && std::memcmp(p, kBom, 3) == 0; }

// Converts into a fresh buffer that the builder then takes over. A form
// whose conversion lost characters stays invalid and is converted again
// when next asked for: when that gives the bytes it already holds, they
// stay where they are, so a pointer handed out for them stays good until
// the text changes.
bool convertToSb(UINT from, UINT to, const void* bytes, std::uint32_t n, CharBuilder& out, bool* converted) {
  ByteBuffer buf;
  buf.setSecure(out.isSecure());
  buf.ensureCapacity(n + n / 16 + 4);
  *converted = convertCodePage(from, to, bytes, n, buf, nullptr);
  // An empty result empties out too and still counts as success; lost characters are reported
  // through converted alone.
  if (buf.getSize() == 0) {
    out.clear();
    return true;
  }
  if (out.getSize() == buf.getSize() && std::memcmp(out.getString(), buf.getData(), buf.getSize()) == 0) return true;
  return out.takeBuffer(buf);
}

bool appendZeros(ByteBuffer& b, std::uint32_t n) { return b.appendFill(0, n); }

// "name-verify" loses the ending; returns whether it was there.
bool stripVerify(std::string& name) {
  static const char kVerify[] = "-verify";
  // The match is case-sensitive. "windows-1252-verify" leaves "windows-1252", and "-verify" alone
  // leaves an empty name.
  if (name.size() >= 7 && name.compare(name.size() - 7, 7, kVerify) == 0) {
    name.resize(name.size() - 7);
    return true;
  }
  return false;
}

}  // namespace

MultiString::MultiString() = default;

MultiString::MultiString(const char* utf8) {
  m_ansiValid = false;
  appendUtf8(utf8);
}

MultiString::~MultiString() {
  if (!isValidString()) {
    reportInvalidObject(0);
    return;
  }
  // Wiped while the object still counts as live, because secureClear() does nothing once live()
  // fails.
  if (m_secure) secureClear();
  m_stringTag = 0;
}

MultiString* MultiString::createNew() { return new (std::nothrow) MultiString(); }

MultiString* MultiString::clone() const {
  MultiString* copy = createNew();
  if (copy && !copy->copyFrom(*this)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool MultiString::live() const {
  if (isValidString()) return true;
  reportInvalidObject(0);
  return false;
}

bool MultiString::checkValid() const { return isValidString() && m_ansi.isValid() && m_utf8.isValid(); }

void MultiString::setSecure(bool flag) {
  m_secure = flag;
  m_wide.setSecure(flag);
  m_ansi.setSecure(flag);
  m_utf8.setSecure(flag);
}

std::uint32_t MultiString::memoryUsage() const {
  return m_wide.heapSize() + m_ansi.heapSize() + m_utf8.heapSize();
}

// m_wide ends in a zero unit that is not part of the text: "ab" takes 6 bytes as UTF-16 and 12 as
// UTF-32, and gives 4 and 8 here. A buffer shorter than one unit gives 0.
std::uint32_t MultiString::wideUnitsBytes() const {
  std::uint32_t n = m_wide.getSize();
  return n >= wideUnit() ? n - wideUnit() : 0;
}

// Forms ------------------------------------------------------------------

// A form is marked valid only when its conversion succeeded, so a failed one
// is tried again at the next request. The result is false only when memory
// is short.
bool MultiString::ensureUtf8() {
  // Ansi is preferred to wide as the source. When characters were lost, m_utf8 still holds the
  // converted bytes and getUtf8() returns them, but the flag stays false and the source form
  // remains the real text.
  if (m_utf8Valid) return true;
  bool converted = true;
  bool ok = true;
  if (m_ansiValid) {
    ok = convertToSb(ansiCodePage(), CP_UTF8, m_ansi.getString(), m_ansi.getSize(), m_utf8, &converted);
  } else if (m_wideValid) {
    if (wideUnitsBytes())
      ok = convertToSb(widePage(), CP_UTF8, m_wide.getData(), wideUnitsBytes(), m_utf8, &converted);
    else
      m_utf8.clear();
    m_utf8.minimizeMemory();
  } else {
    clear();
    return true;
  }
  m_utf8Valid = ok && converted;
  return ok;
}

bool MultiString::ensureAnsi() {
  if (m_ansiValid) return true;
  bool converted = false;
  bool ok = true;
  if (m_utf8Valid) {
    ok = convertToSb(CP_UTF8, ansiCodePage(), m_utf8.getString(), m_utf8.getSize(), m_ansi, &converted);
  } else if (m_wideValid) {
    if (!wideUnitsBytes()) {
      m_ansi.clear();
      return true;
    }
    ok = convertToSb(widePage(), ansiCodePage(), m_wide.getData(), wideUnitsBytes(), m_ansi, &converted);
  } else {
    return true;
  }
  m_ansiValid = ok && converted;
  return ok;
}

// Brings m_wide to the width asked for, from the other width, utf-8 or ansi, in that order. The
// result is built in a separate buffer because m_wide may itself be the source.
bool MultiString::buildWide(bool utf16) {
  const std::uint32_t unit = utf16 ? 2 : 4;
  const UINT page = utf16 ? 1200 : 12000;
  if (m_wideValid && m_wideIsUtf16 == utf16) return true;
  ByteBuffer out;
  out.setSecure(m_secure);
  bool converted = true;
  if (m_wideValid) {
    converted = convertCodePage(widePage(), page, m_wide.getData(), wideUnitsBytes(), out, nullptr);
  } else if (m_utf8Valid) {
    converted = convertCodePage(CP_UTF8, page, m_utf8.getString(), m_utf8.getSize(), out, nullptr);
  } else if (m_ansiValid) {
    converted = convertCodePage(ansiCodePage(), page, m_ansi.getString(), m_ansi.getSize(), out, nullptr);
  } else if (utf16) {
    clear();
    m_wide.clear();
    return appendZeros(m_wide, 2);
  } else {
    m_wide.clear();
    if (!appendZeros(m_wide, 4)) return false;
    m_wideValid = true;
    m_wideIsUtf16 = false;
    return true;
  }
  // The terminator goes on before the comparison because the stored form ends in one too.
  if (!appendZeros(out, unit)) return false;
  // The same units as before keep their place (see convertToSb).
  const bool same = m_wideIsUtf16 == utf16 && m_wide.getSize() == out.getSize() &&
                    std::memcmp(m_wide.getData(), out.getData(), out.getSize()) == 0;
  if (!same) m_wide.takeFrom(out);
  m_wideIsUtf16 = utf16;
  // When the old wide form was the only valid one, the new one is the text
  // now, converted well or not.
  m_wideValid = converted || (!m_utf8Valid && !m_ansiValid);
  return true;
}

const char* MultiString::getUtf8() {
  if (!live()) return "";
  ensureUtf8();
  return m_utf8.getString();
}

const char* MultiString::getCesu8() {
  using Byte = unsigned char;
  if (!live()) return "";
  ensureUtf8();
  const char* s = m_utf8.getString();
  const std::uint32_t n = m_utf8.getSize();
  // Looks for the first lead byte of a 4-byte sequence; text without one has the same bytes in
  // CESU-8 and is returned as it is.
  std::uint32_t i = 0;
  while (i < n && Byte(s[i]) < 0xF0) ++i;
  if (i == n) return s;
  // Each complete 4-byte sequence becomes its two surrogates, 3 bytes each.
  CharBuilder out;
  out.setSecure(m_secure);
  std::uint32_t copied = 0;
  // The bound keeps a sequence cut off at the end out of the decoding; it is copied unchanged with
  // the tail.
  for (; i + 3 < n; ++i) {
    const Byte lead = Byte(s[i]);
    if (lead < 0xF0 || lead > 0xF4) continue;
    if ((Byte(s[i + 1]) & 0xC0) != 0x80 || (Byte(s[i + 2]) & 0xC0) != 0x80 || (Byte(s[i + 3]) & 0xC0) != 0x80)
      continue;
    std::uint32_t cp = (lead & 0x07u) << 18 | (Byte(s[i + 1]) & 0x3Fu) << 12 | (Byte(s[i + 2]) & 0x3Fu) << 6 |
                       (Byte(s[i + 3]) & 0x3Fu);
    if (cp < 0x10000 || cp > 0x10FFFF) continue;
    // U+1F600 (F0 9F 98 80) leaves 0xF600 here, so the surrogates are 0xD800 + 0x3D = 0xD83D and
    // 0xDC00 + 0x200 = 0xDE00, written as ED A0 BD ED B8 80.
    cp -= 0x10000;
    if (!out.appendN(s + copied, i - copied) || !appendUtf8CodePoint(out, 0xD800 + (cp >> 10)) ||
        !appendUtf8CodePoint(out, 0xDC00 + (cp & 0x3FF)))
      return s;
    // copied is the end of the input already handled. i moves 3 here and 1 in the loop header,
    // past the whole sequence.
    copied = i + 4;
    i += 3;
  }
  // The rewritten text becomes the object's own utf-8 form and the other forms lose their
  // validity, so getUtf8() returns the six-byte sequences from then on. s pointed into the
  // replaced buffer, so the string is fetched again.
  if (copied == 0 || !out.appendN(s + copied, n - copied) || !takeUtf8Sb(out)) return m_utf8.getString();
  return m_utf8.getString();
}

const char* MultiString::getAnsi() {
  if (!live()) return "";
  ensureAnsi();
  return m_ansi.getString();
}

const char16_t* MultiString::ensureUtf16() {
  // Null marks a failure here; getWide() turns it into an empty string for callers that do not
  // test.
  if (!live() || !buildWide(true)) return nullptr;
  if (m_wide.getSize() < 2) return nullptr;
  return reinterpret_cast<const char16_t*>(m_wide.getData());
}

const char16_t* MultiString::getWide() {
  const char16_t* w = ensureUtf16();
  return w ? w : u"";
}

const char32_t* MultiString::ensureUtf32() {
  if (!live() || !buildWide(false) || m_wide.getSize() < 4) return U"";
  return reinterpret_cast<const char32_t*>(m_wide.getData());
}

const CharBuilder& MultiString::getUtf8Sb() {
  if (live()) ensureUtf8();
  return m_utf8;
}

const CharBuilder& MultiString::getAnsiSb() {
  if (live()) ensureAnsi();
  return m_ansi;
}

CharBuilder& MultiString::getUtf8SbRw() {
  // The caller may write through the reference, so the other two forms are dropped before it is
  // handed out. Fetch it anew for each edit: once another form has been built, writing through an
  // old reference would leave that form stale.
  if (live()) {
    ensureUtf8();
    m_ansi.clearAndFree();
    m_wide.clearAndFree();
    onlyUtf8();
  }
  return m_utf8;
}

const CharBuilder& MultiString::getCurrentSb() {
  // Ansi comes first because a valid ansi form needs no conversion; a text held in the wide form
  // alone is converted to utf-8.
  if (m_ansiValid) return m_ansi;
  return getUtf8Sb();
}

const char* MultiString::getCurrentBytes(std::uint32_t* size) {
  const CharBuilder& sb = getCurrentSb();
  if (size) *size = sb.getSize();
  return sb.getString();
}

const ByteBuffer& MultiString::getWideBuffer() {
  ensureUtf16();
  return m_wide;
}

std::uint32_t MultiString::getAnsiSize() { return getAnsiSb().getSize(); }
std::uint32_t MultiString::getUtf8Size() { return getUtf8Sb().getSize(); }

std::uint32_t MultiString::getUtf16Size() {
  if (!ensureUtf16()) return 0;
  return wideUnitsBytes();
}

std::uint32_t MultiString::getCurrentSize() const {
  // The order differs from getCurrentSb(), which looks at ansi first; getCurrentBytes() gives a
  // pointer and a size that belong together.
  if (m_utf8Valid) return m_utf8.getSize();
  if (m_ansiValid) return m_ansi.getSize();
  if (m_wideValid) return wideUnitsBytes();
  return 0;
}

std::uint32_t MultiString::getNumChars() {
  if (!live()) return 0;
  // Ansi counts bytes and the wide forms count units, so U+1F600 counts as two in UTF-16 and as
  // one in UTF-32. UTF-16 is built when no wide form is valid.
  if (m_ansiValid) return m_ansi.getSize();
  if (!m_wideValid && !buildWide(true)) return 0;
  if (!m_wideValid) return 0;
  return wideUnitsBytes() / wideUnit();
}

bool MultiString::isEmpty() const {
  if (m_utf8Valid) return m_utf8.getSize() == 0;
  if (m_ansiValid) return m_ansi.getSize() == 0;
  if (m_wideValid) return wideUnitsBytes() == 0;
  return true;
}

std::int32_t MultiString::toInt() { return getUtf8Sb().toInt(); }
double MultiString::toDouble() { return getUtf8Sb().toDouble(); }

// Setting -----------------------------------------------------------------

bool MultiString::setUtf8(const char* s) {
  if (!live()) return false;
  return setUtf8N(s, strLength(s));
}

bool MultiString::setUtf8N(const char* bytes, std::uint32_t n) {
  if (!isValidString()) return false;
  // The old text goes first, so bytes must not point into this object's own forms. A leading NUL
  // means empty text whatever n says, and so does a lone byte order mark.
  clear();
  if (!bytes || n == 0 || bytes[0] == 0) return true;
  if (startsWithBom(bytes, n)) {
    bytes += 3;
    n -= 3;
    if (n == 0) return true;
  }
  // clear() left utf-8 and ansi both marked valid, so ansi has to lose its flag before m_utf8 gets
  // content.
  onlyUtf8();
  return m_utf8.appendN(bytes, n);
}

bool MultiString::setUtf8Sb(const CharBuilder& sb) {
  if (!live()) return false;
  // setUtf8N() would clear its own source here, so the buffer stays and the other forms lose their
  // validity.
  if (&sb == &m_utf8) {
    onlyUtf8();
    return true;
  }
  return setUtf8N(sb.getString(), sb.getSize());
}

bool MultiString::takeUtf8Sb(CharBuilder& sb) {
  if (!live()) return false;
  if (&sb == &m_utf8) return true;
  // A text with a byte order mark is copied without it and sb is freed; one without a mark is
  // handed over by takeFrom(). Either way sb gives up its contents.
  if (startsWithBom(sb.getString(), sb.getSize())) {
    bool ok = setUtf8N(sb.getString(), sb.getSize());
    sb.clearAndFree();
    return ok;
  }
  clear();
  onlyUtf8();
  m_utf8.takeFrom(sb);
  return true;
}

bool MultiString::takeUtf8Bytes(ByteBuffer& buffer) {
  if (!live()) return false;
  if (startsWithBom(buffer.getData(), buffer.getSize())) {
    bool ok = setUtf8N(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize());
    buffer.clear();
    return ok;
  }
  clear();
  if (buffer.getSize() == 0) return true;
  onlyUtf8();
  return m_utf8.takeBuffer(buffer);
}

bool MultiString::setAnsi(const char* s) { return setAnsiN(s, strLength(s)); }

bool MultiString::setAnsiN(const char* bytes, std::uint32_t n) {
  if (!live()) return false;
  clear();
  if (!bytes || n == 0) return true;
  onlyAnsi();
  return m_ansi.appendN(bytes, n);
}

bool MultiString::takeAnsiBytes(ByteBuffer& buffer) {
  if (!live()) return false;
  clear();
  if (buffer.getSize() == 0) return true;
  onlyAnsi();
  return m_ansi.takeBuffer(buffer);
}

bool MultiString::setUtf16(const char16_t* s) {
  if (!live()) return false;
  clear();
  return appendUtf16(s);
}

bool MultiString::setUtf16N(const char16_t* units, std::uint32_t n) {
  if (!live()) return false;
  clear();
  return appendUtf16Bytes(units, n);
}

bool MultiString::setUtf32(const char32_t* s) {
  if (!live()) return false;
  clear();
  return appendUtf32(s);
}

bool MultiString::copyFrom(const MultiString& other) {
  if (&other == this) return true;
  if (!live() || !other.live()) return false;
  // The flags come over first, then the buffers of the valid forms. A failed utf-8 copy fails the
  // whole call; a failed wide or ansi copy just drops its flag, as long as another valid form
  // remains.
  m_utf8Valid = other.m_utf8Valid;
  m_ansiValid = other.m_ansiValid;
  m_wideValid = other.m_wideValid;
  if (m_utf8Valid && !m_utf8.setSb(other.m_utf8)) {
    clear();
    return false;
  }
  if (m_wideValid) {
    m_wideIsUtf16 = other.m_wideIsUtf16;
    if (!m_wide.assignCopy(other.m_wide)) m_wideValid = false;
  }
  if (m_ansiValid && !m_ansi.setSb(other.m_ansi)) m_ansiValid = false;
  if (!m_utf8Valid && !m_ansiValid && !m_wideValid) {
    clear();
    return false;
  }
  return true;
}

bool MultiString::setFromBytes(UINT codePage, const ByteBuffer& bytes, LogSink* log) {
  if (!live()) return false;
  if (codePage == CP_UTF8) {
    // Bytes announced as utf-8 are examined for another Unicode encoding, and a positive result
    // replaces the code page. Any other page named by the caller is used as given.
    std::int32_t detected = bytes.detectUnicodeCodePage();
    if (detected > 0) codePage = UINT(detected);
  }
  // bytes must not be this object's own wide buffer, as returned by getWideBuffer(), because that
  // is emptied here before it is read.
  clear();
  if (codePage == CP_UTF8) {
    return setUtf8N(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  }
  ByteBuffer out;
  out.setSecure(m_secure);
  // The conversion's result is not consulted: text that lost characters is still stored, and the
  // return value speaks for the storing.
  convertCodePage(codePage, CP_UTF8, bytes.getData(), bytes.getSize(), out, log);
  return setUtf8N(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

bool MultiString::setFromBytesNamed(const char* charsetName, const ByteBuffer& bytes, LogSink* log) {
  UINT cp = codePageForCharsetName(charsetName);
  // An unknown name means ansi here, while getBytesInCharset() and takeBytesInCharset() fall back
  // to utf-8.
  return setFromBytes(cp ? cp : ansiCodePage(), bytes, log);
}

bool MultiString::loadFile(const char* utf8Path, const char* charsetName, LogSink* log) {
  if (!live()) return false;
  // Cleared before the load, so an unreadable file or a failed verification leaves an empty text.
  clear();
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!bytes.loadFile(utf8Path, log)) return false;
  std::string name = charsetName ? charsetName : "";
  // With the ending present the bytes are tested before they become the text; the shortened name
  // then selects the charset. A name that gives no code page is not tested.
  if (stripVerify(name)) {
    if (::equalsNoCase(name.c_str(), "utf-8")) {
      CharBuilder check;
      check.appendBuffer(bytes);
      if (!check.isValidUtf8()) {
        if (log) log->logError("Is not valid utf-8.");
        return false;
      }
    } else if (UINT cp = codePageForCharsetName(name.c_str())) {
      ByteBuffer discard;
      // The UTF-32 output is thrown away; the return value is what tells whether the bytes fit the
      // code page.
      if (!convertCodePage(cp, 12000, bytes.getData(), bytes.getSize(), discard, nullptr)) {
        if (log) {
          log->logError("Bytes are not valid for the charset.");
          log->logData("charset", name.c_str());
        }
        return false;
      }
    }
  }
  return setFromBytesNamed(name.c_str(), bytes, log);
}

void MultiString::clear() {
  if (!live()) return;
  m_utf8.clear();
  m_ansi.clear();
  m_wide.clear();
  // Empty text is valid as it stands in utf-8 and ansi. Wide is not marked valid, since a valid
  // wide form needs its terminator.
  m_utf8Valid = true;
  m_ansiValid = true;
  m_wideValid = false;
  m_wideIsUtf16 = true;
}

void MultiString::clearAndFree() {
  if (!live()) return;
  // Secure text has its buffers wiped as well as freed. The plain path ends in clear() to bring
  // the flags back to the empty state.
  if (m_secure) {
    secureClear();
    return;
  }
  m_utf8.clearAndFree();
  m_ansi.clearAndFree();
  m_wide.clearAndFree();
  clear();
}

void MultiString::emptyText() {
  if (!live()) return;
  if (m_secure) {
    secureClear();
    return;
  }
  m_utf8.clearAndFree();
  m_ansi.clearAndFree();
  clear();
}

void MultiString::secureClear() {
  if (!live()) return;
  m_utf8.wipeAndFree();
  m_ansi.wipeAndFree();
  m_wide.secureClearAndFree();
  clear();
}

void MultiString::minimizeMemory() {
  // One valid form is kept, utf-8 before ansi before wide, and the others are freed. A later
  // getter builds them again, but pointers into them end here.
  if (m_utf8Valid) {
    m_utf8.minimizeMemory();
    m_ansi.clearAndFree();
    m_wide.clearAndFree();
    m_ansiValid = m_wideValid = false;
  } else if (m_ansiValid) {
    m_ansi.minimizeMemory();
    m_utf8.clearAndFree();
    m_wide.clearAndFree();
    m_wideValid = false;
  } else if (m_wideValid) {
    m_wide.shrinkToFit();
    m_utf8.clearAndFree();
    m_ansi.clearAndFree();
  }
}

// Appending ---------------------------------------------------------------

bool MultiString::appendUtf8(const char* s) {
  if (!live()) return false;
  return appendUtf8N(s, strLength(s));
}

bool MultiString::appendUtf8N(const char* bytes, std::uint32_t n) {
  if (!live()) return false;
  if (!bytes || n == 0) return true;
  if (startsWithBom(bytes, n)) {
    bytes += 3;
    n -= 3;
    if (n == 0) return true;
  }
  // The existing text has to be in utf-8 before the other forms lose their flags; in the reverse
  // order no valid form would be left to convert from.
  if (!ensureUtf8()) return false;
  onlyUtf8();
  return m_utf8.appendN(bytes, n);
}

bool MultiString::appendSbUtf8(const CharBuilder& sb) {
  // Appending m_utf8 to itself would read from the buffer being extended, so a copy serves as the
  // source.
  if (&sb == &m_utf8) {
    CharBuilder copy(sb);
    return appendUtf8N(copy.getString(), copy.getSize());
  }
  return appendUtf8N(sb.getString(), sb.getSize());
}

bool MultiString::append(const MultiString& other) {
  if (!live() || !other.live()) return false;
  if (&other == this) {
    MultiString copy;
    return copy.copyFrom(other) && append(copy);
  }
  // other is const, so a form it already has is used and nothing is converted inside it. Ansi
  // comes last, when neither of the other forms is valid.
  if (other.m_utf8Valid) return appendUtf8N(other.m_utf8.getString(), other.m_utf8.getSize());
  if (other.m_wideValid) {
    const std::uint32_t bytes = other.wideUnitsBytes();
    if (other.m_wideIsUtf16)
      return appendUtf16Bytes(reinterpret_cast<const char16_t*>(other.m_wide.getData()), bytes / 2);
    return appendUtf32N(reinterpret_cast<const char32_t*>(other.m_wide.getData()), bytes / 4);
  }
  return appendAnsiN(other.m_ansi.getString(), other.m_ansi.getSize());
}

bool MultiString::appendAnsi(const char* s) { return appendAnsiN(s, strLength(s)); }

bool MultiString::appendAnsiN(const char* bytes, std::uint32_t n) {
  if (!live()) return false;
  if (!bytes || n == 0) return true;
  // While the ansi form is valid the bytes go in unconverted, so a text built from ansi pieces
  // stays ansi. Otherwise they are converted and the text continues in utf-8.
  if (m_ansiValid) {
    onlyAnsi();
    return m_ansi.appendN(bytes, n);
  }
  ByteBuffer utf8;
  utf8.setSecure(m_secure);
  if (!ansiToUtf8Bytes(bytes, n, utf8)) return false;
  return appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
}

bool MultiString::appendAscii(const char* s) {
  if (!live()) return false;
  if (!s || !*s) return true;
  // ASCII bytes are the same in utf-8 and ansi, so whichever form is valid can take them
  // unconverted. s is not tested, so the caller has to pass pure ASCII; other bytes would mean
  // different text in the two forms.
  if (m_utf8Valid) {
    onlyUtf8();
    return m_utf8.append(s);
  }
  if (m_ansiValid) {
    onlyAnsi();
    return m_ansi.append(s);
  }
  return appendUtf8(s);
}

bool MultiString::appendUtf16(const char16_t* s) {
  if (!live()) return false;
  if (!s || !*s) return true;
  if (*s == 0xFEFF || *s == 0xFFFE) ++s;
  std::uint32_t n = 0;
  while (s[n]) ++n;
  return appendUtf16Bytes(s, n);
}

bool MultiString::appendUtf16Bytes(const char16_t* units, std::uint32_t n) {
  if (!live()) return false;
  // n counts 16-bit units, not bytes, despite the method's name. A zero first unit means that
  // there is nothing to append.
  if (!units || n == 0 || units[0] == 0) return true;
  if (units[0] == 0xFEFF || units[0] == 0xFFFE) {
    ++units;
    --n;
  }
  if (n == 0) return true;
  // Brings the existing text to UTF-16, takes off its terminator, appends and puts a new one on:
  // "a" is 61 00 00 00, and adding "b" gives 61 00 62 00 00 00. onlyWide() has to follow
  // buildWide(), which reads the other forms as its source.
  if (!buildWide(true)) return false;
  onlyWide(true);
  m_wide.shorten(2);
  return m_wide.append(units, n * 2) && appendZeros(m_wide, 2);
}

bool MultiString::appendUtf32(const char32_t* s) {
  if (!live()) return false;
  if (!s || !*s) return true;
  std::uint32_t n = 0;
  while (s[n]) ++n;
  return appendUtf32N(s, n);
}

bool MultiString::appendUtf32N(const char32_t* units, std::uint32_t n) {
  if (!live()) return false;
  if (!units || n == 0 || units[0] == 0) return true;
  if (units[0] == 0xFEFF || units[0] == 0xFFFE0000u) {
    ++units;
    --n;
  }
  if (n == 0) return true;
  // The same steps as in appendUtf16Bytes(), with a 4-byte terminator; a text held as UTF-16 is
  // converted first.
  if (!buildWide(false)) return false;
  onlyWide(false);
  m_wide.shorten(4);
  return m_wide.append(units, n * 4) && appendZeros(m_wide, 4);
}

bool MultiString::appendInt(std::int32_t v) {
  CharBuilder sb;
  return sb.appendInt(v) && appendUtf8N(sb.getString(), sb.getSize());
}

bool MultiString::appendInt64(std::int64_t v) {
  CharBuilder sb;
  return sb.appendInt64(v) && appendUtf8N(sb.getString(), sb.getSize());
}

bool MultiString::prependUtf8(const char* s) {
  if (!live()) return false;
  s = skipBom(s);
  if (!s || !*s) return true;
  if (!ensureUtf8()) return false;
  onlyUtf8();
  return m_utf8.prepend(s);
}

bool MultiString::prependAnsi(const char* s) {
  if (!live()) return false;
  if (!s || !*s) return true;
  const std::uint32_t n = strLength(s);
  bool ascii = true;
  for (std::uint32_t i = 0; i < n && ascii; ++i) ascii = (static_cast<unsigned char>(s[i]) & 0x80) == 0;
  if (ascii) return prependUtf8(s);
  ByteBuffer utf8;
  utf8.setSecure(m_secure);
  // prependUtf8() reads up to a NUL, which ansiToUtf8Bytes() does not append.
  if (!ansiToUtf8Bytes(s, n, utf8) || !utf8.appendByte(0)) return false;
  return prependUtf8(reinterpret_cast<const char*>(utf8.getData()));
}

bool MultiString::appendHex(const void* bytes, std::uint32_t n) {
  if (!bytes || n == 0) return true;
  CharBuilder sb;
  return sb.appendHexBytes(bytes, n, false) && appendAscii(sb.getString());
}

bool MultiString::appendHexInt(std::uint32_t v) {
  // Lowest byte first on every host: 0x12345678 is passed on as 78 56 34 12.
  std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  return appendHex(b, 4);
}

// Exporting ---------------------------------------------------------------

bool MultiString::appendBytesInCodePage(UINT codePage, ByteBuffer& out) {
  if (!live()) return false;
  // The bytes are added to whatever out holds. A form already in the wanted code page is copied as
  // it is, a wide one without its terminator.
  if (codePage == CP_UTF8 && m_utf8Valid) return out.appendSb(m_utf8);
  if (m_wideValid && ((codePage == 1200 && m_wideIsUtf16) || (codePage == 12000 && !m_wideIsUtf16)))
    return out.append(m_wide.getData(), wideUnitsBytes());
  if (isBinaryEncodingCodePage(codePage)) {
    // A binary-to-text encoding: the text is decoded from it.
    const CharBuilder& sb = getUtf8Sb();
    return decodeBinaryText(int(codePage), sb.getString(), sb.getSize(), out);
  }
  // A valid wide form is converted directly; a text held in ansi alone goes through utf-8, which
  // the object then keeps.
  if (m_wideValid) return convertCodePage(widePage(), codePage, m_wide.getData(), wideUnitsBytes(), out, nullptr);
  if (!ensureUtf8()) return false;
  if (codePage == CP_UTF8) return out.appendSb(m_utf8);
  return convertCodePage(CP_UTF8, codePage, m_utf8.getString(), m_utf8.getSize(), out, nullptr);
}

bool MultiString::appendBytesWithBom(UINT codePage, ByteBuffer& out) {
  // The mark is written even for an empty text; code pages not listed get none.
  switch (codePage) {
    case 65001: out.append(kBom, 3); break;
    case 1200: out.appendTwoBytes(0xFF, 0xFE); break;
    case 1201: out.appendTwoBytes(0xFE, 0xFF); break;
    case 12000: out.append("\xFF\xFE\0\0", 4); break;
    case 12001: out.append("\0\0\xFE\xFF", 4); break;
    default: break;
  }
  return appendBytesInCodePage(codePage, out);
}

bool MultiString::getBytesInCharset(const char* charsetName, bool withMark, ByteBuffer& out) {
  UINT cp = codePageForCharsetName(charsetName);
  if (!cp) cp = CP_UTF8;
  return withMark ? appendBytesWithBom(cp, out) : appendBytesInCodePage(cp, out);
}

bool MultiString::getUtf16HostBytes(bool withTerminator, ByteBuffer& out) {
  // Replaces the contents of out, unlike the appending exports. The terminator is already in
  // m_wide, so "ab" gives 4 bytes, or 6 with it.
  out.clear();
  if (!ensureUtf16()) return false;
  return out.append(m_wide.getData(), wideUnitsBytes() + (withTerminator ? 2 : 0));
}

bool MultiString::getUtf16BEBytes(bool withTerminator, ByteBuffer& out) {
  if (!getUtf16HostBytes(withTerminator, out)) return false;
  std::uint8_t* p = out.getData();
  // Swaps the two bytes of each unit, the terminator included: 41 00 becomes 00 41. The test of p
  // covers a buffer without storage.
  for (std::uint32_t i = 0; p && i + 1 < out.getSize(); i += 2) std::swap(p[i], p[i + 1]);
  return true;
}

// Storing -----------------------------------------------------------------

bool MultiString::fileBytes(const char* charsetName, bool withMark, ByteBuffer& out) {
  // Without a name, or for "ansi", the ansi form is used and no mark is written, whatever withMark
  // says.
  if (!charsetName || !*charsetName || ::equalsNoCase(charsetName, "ansi")) return out.appendSb(getAnsiSb());
  return getBytesInCharset(charsetName, withMark, out);
}

bool MultiString::writeFile(const char* utf8Path, const char* charsetName, bool withMark) {
  if (!live()) return false;
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!fileBytes(charsetName, withMark, bytes)) return false;
  return bytes.saveToFile(utf8Path, nullptr);
}

bool MultiString::writeFileIfChanged(const char* utf8Path, const char* charsetName, bool withMark) {
  if (!live()) return false;
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (!fileBytes(charsetName, withMark, bytes)) return false;
  // Equal size and equal bytes count as unchanged: the file is left alone and the call succeeds. A
  // file that cannot be loaded is written.
  ByteBuffer existing;
  if (existing.loadFile(utf8Path, nullptr) && existing.getSize() == bytes.getSize() &&
      (bytes.getSize() == 0 || std::memcmp(existing.getData(), bytes.getData(), bytes.getSize()) == 0))
    return true;
  return bytes.saveToFile(utf8Path, nullptr);
}

bool MultiString::ansiToUtf8Bytes(const char* bytes, std::uint32_t n, ByteBuffer& out) {
  out.clear();
  if (!bytes || n == 0) return true;
  out.ensureCapacity(n + n / 16 + 4);
  convertCodePage(ansiCodePage(), CP_UTF8, bytes, n, out, nullptr);
  return true;
}

bool MultiString::ansiStrToUtf8Bytes(const char* s, ByteBuffer& out) {
  return ansiToUtf8Bytes(s, s ? strLength(s) : 0, out);
}

// Charset names ----------------------------------------------------------

namespace {

// The name with blanks (and, when asked, double quotes) removed at the
// ends; "utf-8" when nothing is left.
std::string cleanCharsetName(const char* name, bool dropQuotes) {
  CharBuilder sb(name);
  // Quotes go before the trim, so blanks just inside them are trimmed as well.
  if (dropQuotes) sb.removeChar('"');
  sb.trim();
  return sb.getSize() ? std::string(sb.getString(), sb.getSize()) : std::string("utf-8");
}

}  // namespace

bool MultiString::appendHexDump(const void* bytes, std::uint32_t n) {
  if (!bytes || n == 0) return true;
  static const char kHex[] = "0123456789ABCDEF";
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  CharBuilder sb;
  for (std::uint32_t i = 0; i < n; ++i) {
    sb.appendTwoChars(kHex[p[i] >> 4], kHex[p[i] & 15]);
    // A blank follows each second byte and a line feed each 32nd: 01 AB 3F gives "01AB 3F".
    if (i % 2 == 1) sb.appendChar(' ');
    if (i % 32 == 31) sb.appendChar('\n');
  }
  return appendAscii(sb.getString());
}

bool MultiString::appendLastError() {
  if (!live()) return false;
  CharBuilder text;
  text.appendLastError();
  return appendAnsiN(text.getString(), text.getSize());
}

bool MultiString::setFromBytesCharset(ByteBuffer& bytes, const char* charsetName) {
  if (!live()) return false;
  // Empty input leaves the present text as it is, unlike setFromBytes(), which clears it.
  if (bytes.getSize() == 0) return true;
  const std::string name = cleanCharsetName(charsetName, false);
  // Utf-8 and ansi bytes are taken out of the caller's buffer; for another charset that buffer
  // stays as it is and the converted copy is taken. The comparison is case-sensitive, so "UTF-8"
  // goes the converting way.
  if (name == "utf-8") return takeUtf8Bytes(bytes);
  if (name == "ansi") return takeAnsiBytes(bytes);
  UINT cp = codePageForCharsetName(name.c_str());
  ByteBuffer out;
  out.setSecure(m_secure);
  convertCodePage(cp ? cp : ansiCodePage(), CP_UTF8, bytes.getData(), bytes.getSize(), out, nullptr);
  return takeUtf8Bytes(out);
}

namespace {
// The callers work out utf8 and ansi themselves because they compare the names differently. name
// is looked up when both are false, and an unknown one counts as ansi.
bool appendInCharset(MultiString& s, const char* bytes, std::uint32_t n, const std::string& name, bool utf8,
                     bool ansi) {
  if (utf8) return s.appendUtf8N(bytes, n);
  if (ansi) return s.appendAnsiN(bytes, n);
  UINT cp = codePageForCharsetName(name.c_str());
  ByteBuffer out;
  out.setSecure(s.isSecure());
  convertCodePage(cp ? cp : ansiCodePage(), CP_UTF8, bytes, n, out, nullptr);
  return s.appendUtf8N(reinterpret_cast<const char*>(out.getData()), out.getSize());
}
}  // namespace

bool MultiString::appendBytesCharsetName(const ByteBuffer& bytes, const char* charsetName) {
  if (!live()) return false;
  // Quotes are dropped here and "UTF-8" matches in any case, but "ansi" has to be in lower case.
  const std::string name = cleanCharsetName(charsetName, true);
  return appendInCharset(*this, reinterpret_cast<const char*>(bytes.getData()), bytes.getSize(), name,
                         ::equalsNoCase(name.c_str(), "utf-8"), name == "ansi");
}

bool MultiString::appendBytesCharsetN(const char* bytes, std::uint32_t n, const char* charsetName) {
  if (!live()) return false;
  if (!bytes || n == 0) return true;
  const std::string name = cleanCharsetName(charsetName, false);
  return appendInCharset(*this, bytes, n, name, name == "utf-8", name == "ansi");
}

bool MultiString::appendStrCharset(const char* s, const char* charsetName) {
  if (!live()) return false;
  if (!s || !*s) return true;
  const std::string name = cleanCharsetName(charsetName, false);
  // Both names match in any case here, while appendBytesCharsetN() wants them in lower case.
  return appendInCharset(*this, s, strLength(s), name, ::equalsNoCase(name.c_str(), "utf-8"),
                         ::equalsNoCase(name.c_str(), "ansi"));
}

bool MultiString::takeBytesInCharset(const char* charsetName, ByteBuffer& out) {
  if (!live()) return false;
  out.clear();
  UINT cp = codePageForCharsetName(charsetName);
  if (!cp) cp = CP_UTF8;
  bool ok;
  if (cp == CP_UTF8 && m_utf8Valid) {
    ok = out.takeSb(m_utf8);
  } else {
    ok = appendBytesInCodePage(cp, out);
  }
  // The object ends up empty even when the conversion failed, so the text cannot be asked for a
  // second time.
  emptyText();
  return ok;
}

bool MultiString::saveToFileCharset(const char* utf8Path, MultiString& charset, LogSink* log) {
  if (!live()) return false;
  UINT cp = codePageForCharsetName(charset.getUtf8());
  if (!cp) cp = ansiCodePage();
  ByteBuffer bytes;
  bytes.setSecure(m_secure);
  if (cp == CP_UTF8) {
    if (!bytes.appendSb(getUtf8Sb())) return false;
  } else if (!appendBytesInCodePage(cp, bytes)) {
    // A failed conversion is logged and the bytes it produced are still written, so the result
    // then tells about the saving alone.
    if (log) log->logError("Failed to convert the text for the file");
  }
  return bytes.saveToFile(utf8Path, log);
}
