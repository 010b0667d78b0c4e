#include "toolkit/api/vx_string.h"

#include <cstdlib>
#include <new>
#include <string>

#include "toolkit/core/byte_buffer.h"

VxString::VxString() : m_utf8(newObjectUtf8()) {}

VxString::VxString(const char* utf8, bool) : m_utf8(newObjectUtf8()) { m_text.setUtf8(utf8); }

VxString::VxString(const char* ansi) : m_utf8(newObjectUtf8()) { m_text.setAnsi(ansi); }

VxString::VxString(const VxString& other) : PublicObjectBase(), m_utf8(other.m_utf8) {
  m_text.copyFrom(other.m_text);
}

VxString::~VxString() {
  if (m_charsetResult && m_charsetResult->isSecure()) m_charsetResult->wipeAndFree();
}

VxString* VxString::CreateNew() { return new (std::nothrow) VxString(); }

VxString* VxString::Clone() const {
  VxString* copy = CreateNew();
  if (copy) copy->m_text.setUtf8(utf8Form());
  return copy;
}

void VxString::CopyFrom(const VxString& other) {
  if (&other != this) m_text.setUtf8(other.utf8Form());
}

VxString& VxString::operator=(const char* s) {
  SetString(s);
  return *this;
}

VxString& VxString::operator=(int v) {
  m_text.setUtf8(std::to_string(v).c_str());
  return *this;
}

VxString& VxString::operator=(bool v) {
  m_text.setUtf8(v ? "true" : "false");
  return *this;
}

VxString& VxString::operator=(char c) {
  m_text.setAnsiN(&c, 1);
  return *this;
}

VxString& VxString::operator=(const VxString& other) {
  if (&other != this) m_text.copyFrom(other.m_text);
  return *this;
}

void VxString::SetString(const char* s) { m_text.setString(s, m_utf8); }
void VxString::SetUtf8(const char* s) { m_text.setUtf8(s); }
void VxString::SetAnsi(const char* s) { m_text.setAnsi(s); }

void VxString::SetUtf16(const char16_t* s) {
  if (s && (*s == 0xFEFF || *s == 0xFFFE)) ++s;
  m_text.setUtf16(s);
}

void VxString::Clear() { m_text.clearAndFree(); }

void VxString::put_Secure(bool on) {
  m_text.setSecure(on);
  if (on && m_charsetResult) m_charsetResult->setSecure(true);
}

const char* VxString::utf8Form() const { return cesu8Switch() ? m_text.getCesu8() : m_text.getUtf8(); }

const char* VxString::GetString() const { return m_utf8 ? m_text.getUtf8() : m_text.getAnsi(); }
const char* VxString::GetUtf8() const { return utf8Form(); }
const char* VxString::GetAnsi() const { return m_text.getAnsi(); }
const char16_t* VxString::GetWide() const { return m_text.getWide(); }
const char16_t* VxString::GetUtf16() const { return m_text.ensureUtf16(); }

const char* VxString::GetInCharset(const char* charset) const {
  if (!m_charsetResult) m_charsetResult.reset(CharBuilder::createNew());
  if (!m_charsetResult) return "";
  // A secure text leaves no plain copy behind in the charset result either.
  const bool secure = m_text.isSecure() || m_charsetResult->isSecure();
  ByteBuffer bytes;
  bytes.setSecure(secure);
  m_text.getBytesInCharset(charset, false, bytes);
  m_charsetResult->setSecure(secure);
  if (secure)
    m_charsetResult->wipeAndFree();
  else
    m_charsetResult->clear();
  m_charsetResult->appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return m_charsetResult->getString();
}

const char* VxString::GetInCharset(const char16_t* charset) const {
  MultiString name;
  name.setUtf16(charset);
  return GetInCharset(name.getUtf8());
}

int VxString::get_NumChars() const { return static_cast<int>(m_text.getNumChars()); }
int VxString::get_SizeAnsi() const { return static_cast<int>(m_text.getAnsiSize()); }

int VxString::get_SizeUtf8() const {
  utf8Form();
  return static_cast<int>(m_text.getUtf8Size());
}

int VxString::get_SizeUtf16() const { return static_cast<int>(m_text.getUtf16Size()); }

char VxString::CharAt(int index) const {
  const CharBuilder& ansi = m_text.getAnsiSb();
  return index < 0 ? 0 : ansi.charAt(static_cast<std::uint32_t>(index));
}

char16_t VxString::WideCharAt(int index) const {
  if (index < 0 || index >= static_cast<int>(m_text.getUtf16Size() / 2)) return 0;
  return m_text.ensureUtf16()[index];
}

char VxString::LastChar() const { return m_text.getAnsiSb().lastChar(); }

int VxString::CountChar(char c) const {
  const CharBuilder& ansi = m_text.getAnsiSb();
  int n = 0;
  for (std::uint32_t i = 0; i < ansi.getSize(); ++i) n += ansi.getString()[i] == c;
  return n;
}

int VxString::IntValue() const {
  const char* p = m_text.getUtf8();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // Accumulated unsigned so that a long run of digits wraps instead of
  // overflowing a signed value.
  std::uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<std::uint32_t>(*p - '0');
  return static_cast<int>(negative ? 0u - v : v);
}

double VxString::DoubleValue() const {
  const char* p = m_text.getUtf8();
  return *p ? std::strtod(p, nullptr) : 0.0;
}

bool VxString::OwnsPointer(const char* p) const {
  if (!p) return false;
  return (m_text.isAnsiValid() && p == m_text.getAnsi()) || (m_text.isUtf8Valid() && p == m_text.getUtf8());
}
