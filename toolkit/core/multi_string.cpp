#include "toolkit/core/multi_string.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/win_text.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"

namespace {
const char kBom[] = "\xEF\xBB\xBF";

const char* skipBom(const char* s) { return (s && std::strncmp(s, kBom, 3) == 0) ? s + 3 : s; }

bool convert(UINT from, UINT to, const CharBuilder& in, CharBuilder& out) {
  try {
    std::u16string wide = from == CP_UTF8 ? win::Utf8ToUtf16(in.getString())
                                          : win::CodePageToUtf16(from, std::string_view(in.getString(), in.getSize()));
    std::string bytes = to == CP_UTF8 ? win::Utf16ToUtf8(wide) : win::Utf16ToCodePage(to, wide);
    out.clear();
    return out.appendN(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
}
}  // namespace

MultiString::~MultiString() { m_stringTag = 0; }

MultiString* MultiString::createNew() { return new (std::nothrow) MultiString(); }

bool MultiString::setUtf8(const char* s) {
  if (!isValidString()) {
    reportInvalidObject(0);
    return false;
  }
  m_ansiValid = false;
  m_utf8Valid = true;
  return m_utf8.setString(s);
}

bool MultiString::setUtf8Sb(const CharBuilder& sb) {
  if (!isValidString()) {
    reportInvalidObject(0);
    return false;
  }
  m_ansiValid = false;
  m_utf8Valid = true;
  if (&sb == &m_utf8) return true;
  return m_utf8.setSb(sb);
}

bool MultiString::setAnsi(const char* s) {
  if (!isValidString()) {
    reportInvalidObject(0);
    return false;
  }
  m_utf8Valid = false;
  m_ansiValid = true;
  return m_ansi.setString(s);
}

bool MultiString::appendUtf8(const char* s) { return appendUtf8N(s, strLength(s)); }

bool MultiString::appendUtf8N(const char* bytes, std::uint32_t n) {
  if (!isValidString()) {
    reportInvalidObject(0);
    return false;
  }
  if (!bytes || n == 0) return true;
  if (n >= 3 && std::memcmp(bytes, kBom, 3) == 0) {
    bytes += 3;
    n -= 3;
  }
  if (!ensureUtf8()) return false;
  m_ansiValid = false;
  return m_utf8.appendN(bytes, n);
}

bool MultiString::appendAnsi(const char* s) {
  if (!isValidString()) {
    reportInvalidObject(0);
    return false;
  }
  if (!s || !*s) return true;
  if (m_ansiValid && !m_utf8Valid) return m_ansi.append(s);
  CharBuilder ansi(s), utf8;
  if (!convert(CP_ACP, CP_UTF8, ansi, utf8) || !ensureUtf8()) return false;
  m_ansiValid = false;
  return m_utf8.appendSb(utf8);
}

bool MultiString::ensureUtf8() {
  if (m_utf8Valid) return true;
  if (!convert(CP_ACP, CP_UTF8, m_ansi, m_utf8)) return false;
  m_utf8Valid = true;
  return true;
}

bool MultiString::ensureAnsi() {
  if (m_ansiValid) return true;
  if (!convert(CP_UTF8, CP_ACP, m_utf8, m_ansi)) return false;
  m_ansiValid = true;
  return true;
}

const char* MultiString::getUtf8() {
  if (!isValidString()) {
    reportInvalidObject(0);
    return "";
  }
  return ensureUtf8() ? m_utf8.getString() : "";
}

std::uint32_t MultiString::getUtf8Size() {
  if (!isValidString() || !ensureUtf8()) return 0;
  return m_utf8.getSize();
}

const char* MultiString::getAnsi() {
  if (!isValidString()) {
    reportInvalidObject(0);
    return "";
  }
  return ensureAnsi() ? m_ansi.getString() : "";
}

void MultiString::clear() {
  m_utf8.clear();
  m_ansi.clear();
  m_utf8Valid = true;
  m_ansiValid = false;
}

void MultiString::clearAndFree() {
  m_utf8.clearAndFree();
  m_ansi.clearAndFree();
  m_utf8Valid = true;
  m_ansiValid = false;
}

bool MultiString::copyFrom(const MultiString& other) {
  if (&other == this) return true;
  if (!isValidString() || !other.isValidString()) {
    reportInvalidObject(0);
    return false;
  }
  if (!m_utf8.setSb(other.m_utf8) || !m_ansi.setSb(other.m_ansi)) return false;
  m_utf8Valid = other.m_utf8Valid;
  m_ansiValid = other.m_ansiValid;
  return true;
}

bool MultiString::isEmpty() const { return m_utf8Valid ? m_utf8.getSize() == 0 : m_ansi.getSize() == 0; }

bool MultiString::equalsUtf8(const char* s) {
  if (!isValidString() || !ensureUtf8()) return false;
  return std::strcmp(skipBom(m_utf8.getString()), skipBom(s ? s : "")) == 0;
}

bool MultiString::equalsUtf8NoCase(const char* s) {
  if (!isValidString() || !ensureUtf8()) return false;
  try {
    return win::EqualsNoCase(win::Utf8ToUtf16(skipBom(m_utf8.getString())), win::Utf8ToUtf16(skipBom(s ? s : "")));
  } catch (const std::bad_alloc&) {
    return false;
  }
}
