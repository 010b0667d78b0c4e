// VxString: splitting into arrays, in-place codecs, the keyless scrambling,
// script counts and files.
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/api/string_array_impl.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_string_array.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/text/punycode.h"
#include "toolkit/text/script_counter.h"

namespace {

// Cuts utf-8 text into parts. isCut tells whether a byte ends a part (and
// is dropped); with quotes a '"' toggles a state in which nothing cuts,
// with escapes a backslash makes the next byte ordinary. Backslashes and
// quotes stay in the parts; every part is produced, empty ones included,
// the one after the last cut too.
template <class IsCut>
std::vector<std::string_view> cutParts(std::string_view text, bool quotes, bool escapes, IsCut isCut) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (escapes && c == '\\') {
      ++i;
      continue;
    }
    if (quotes && c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && isCut(c)) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Tokens outside quotes end at blanks, tabs, CR and LF (dropped) and at
// punctuation bytes (each a token of its own); a backslash always makes
// the next byte ordinary. Empty tokens are dropped.
std::vector<std::string_view> punctuationTokens(std::string_view text, std::string_view punctuation) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  bool quoted = false;
  auto flush = [&](std::size_t end) {
    if (end > start) tokens.push_back(text.substr(start, end - start));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      flush(i);
      start = i + 1;
    } else if (punctuation.find(c) != std::string_view::npos) {
      flush(i);
      tokens.push_back(text.substr(i, 1));
      start = i + 1;
    }
  }
  flush(text.size());
  return tokens;
}

// A new array with duplicates kept, holding the parts; null when it cannot
// be made.
template <class Array>
Array* newArray(const std::vector<std::string_view>& parts, bool keepEmpty, bool utf8) {
  StringArrayImpl* impl = StringArrayImpl::create();
  if (!impl) return nullptr;
  impl->setUnique(false);
  for (std::string_view part : parts)
    if (keepEmpty || !part.empty()) impl->appendN(part.data(), static_cast<std::uint32_t>(part.size()));
  Array* array = new (std::nothrow) Array(typename Array::NoImpl{});
  if (!array) {
    impl->decRef();
    return nullptr;
  }
  array->attach(impl);
  if constexpr (std::is_same_v<Array, VxStringArray>) array->put_Utf8(utf8);
  return array;
}

std::string wideToUtf8(const char16_t* s) {
  if (!s) return {};
  MultiString m;
  m.setUtf16(s);
  return m.getUtf8();
}

std::string wideToAnsi(const char16_t* s) {
  if (!s) return {};
  MultiString m;
  m.setUtf16(s);
  return m.getAnsi();
}

// The keyless permutation of the scrambled form: an index table driven by
// the MD5 digest of (sum of the bytes) x (length), which a permutation
// leaves unchanged, so the same table undoes it.
std::vector<std::uint32_t> scrambleTable(std::string_view text) {
  const std::uint64_t n = text.size();
  std::uint64_t sum = 0;
  for (unsigned char c : text) sum += c;
  const std::uint64_t seed = sum * n;
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(seed >> (8 * i));
  std::uint8_t d[16];
  Md5::digestBytes(le, sizeof le, d);
  std::vector<std::uint32_t> idx(text.size());
  std::iota(idx.begin(), idx.end(), 0u);
  std::uint64_t j = 0;
  for (std::size_t i = 0; i < idx.size(); ++i) {
    j = (j + idx[i] + d[i % 16]) % n;
    std::swap(idx[i], idx[j]);
  }
  return idx;
}

}  // namespace

template <class Array>
Array* VxString::splitInto(const char* delimiters, bool quotes, bool escapes, bool keepEmpty) const {
  if (!delimiters) return nullptr;
  const CharBuilder& sb = m_text.getUtf8Sb();
  const std::string_view text(sb.getString(), sb.getSize());
  std::vector<std::string_view> parts;
  if (!text.empty()) {
    const std::string_view set(delimiters);
    parts = cutParts(text, quotes, escapes, [&](char c) { return set.find(c) != std::string_view::npos; });
  }
  return newArray<Array>(parts, keepEmpty, m_utf8);
}

template <class Array>
Array* VxString::punctuationInto(const char* punctuation) const {
  const CharBuilder& sb = m_text.getUtf8Sb();
  return newArray<Array>(punctuationTokens({sb.getString(), sb.getSize()}, punctuation ? punctuation : ""), false,
                         m_utf8);
}

VxStringArray* VxString::Split(char delimiter, bool exceptDoubleQuoted, bool exceptEscaped, bool keepEmpty) const {
  const char set[2] = {delimiter, 0};
  return splitInto<VxStringArray>(set, exceptDoubleQuoted, exceptEscaped, keepEmpty);
}

VxStringArrayW* VxString::SplitW(char delimiter, bool exceptDoubleQuoted, bool exceptEscaped, bool keepEmpty) const {
  const char set[2] = {delimiter, 0};
  return splitInto<VxStringArrayW>(set, exceptDoubleQuoted, exceptEscaped, keepEmpty);
}

VxStringArray* VxString::Tokenize(const char* delimiters, bool quotes, bool escapes, bool keepEmpty) const {
  return splitInto<VxStringArray>(delimiters, quotes, escapes, keepEmpty);
}

VxStringArray* VxString::Tokenize(const char16_t* delimiters, bool quotes, bool escapes, bool keepEmpty) const {
  if (!delimiters) return nullptr;
  return splitInto<VxStringArray>(wideToAnsi(delimiters).c_str(), quotes, escapes, keepEmpty);
}

VxStringArrayW* VxString::TokenizeW(const char* delimiters, bool quotes, bool escapes, bool keepEmpty) const {
  return splitInto<VxStringArrayW>(delimiters, quotes, escapes, keepEmpty);
}

VxStringArrayW* VxString::TokenizeW(const char16_t* delimiters, bool quotes, bool escapes, bool keepEmpty) const {
  if (!delimiters) return nullptr;
  return splitInto<VxStringArrayW>(wideToAnsi(delimiters).c_str(), quotes, escapes, keepEmpty);
}

VxStringArray* VxString::SplitAtWhitespace() const { return splitInto<VxStringArray>(" \t\r\n", true, true, false); }

VxStringArrayW* VxString::SplitAtWhitespaceW() const {
  return splitInto<VxStringArrayW>(" \t\r\n", true, true, false);
}

VxStringArray* VxString::TokenizeWithPunctuation(const char* punctuation) const {
  return punctuationInto<VxStringArray>(punctuation);
}

VxStringArray* VxString::TokenizeWithPunctuation(const char16_t* punctuation) const {
  return punctuationInto<VxStringArray>(wideToUtf8(punctuation).c_str());
}

VxStringArrayW* VxString::TokenizeWithPunctuationW(const char* punctuation) const {
  return punctuationInto<VxStringArrayW>(punctuation);
}

VxStringArrayW* VxString::TokenizeWithPunctuationW(const char16_t* punctuation) const {
  return punctuationInto<VxStringArrayW>(wideToUtf8(punctuation).c_str());
}

// ---- In-place codecs

void VxString::Base64Encode(const char* charset) { m_text.base64EncodeAs(charset); }
void VxString::Base64Encode(const char16_t* charset) { Base64Encode(wideToUtf8(charset).c_str()); }
void VxString::Base64Decode(const char* charset) { m_text.base64DecodeAs(charset); }
void VxString::Base64Decode(const char16_t* charset) { Base64Decode(wideToUtf8(charset).c_str()); }
void VxString::QpEncode(const char* charset) { m_text.qpEncodeAs(charset); }
void VxString::QpEncode(const char16_t* charset) { QpEncode(wideToUtf8(charset).c_str()); }
void VxString::QpDecode(const char* charset) { m_text.qpDecodeAs(charset); }
void VxString::QpDecode(const char16_t* charset) { QpDecode(wideToUtf8(charset).c_str()); }
void VxString::HexEncode(const char* charset) { m_text.hexEncodeAs(charset); }
void VxString::HexEncode(const char16_t* charset) { HexEncode(wideToUtf8(charset).c_str()); }
void VxString::HexDecode(const char* charset) { m_text.hexDecodeAs(charset); }
void VxString::HexDecode(const char16_t* charset) { HexDecode(wideToUtf8(charset).c_str()); }
void VxString::UrlEncode(const char* charset) { m_text.urlEncodeAs(charset); }
void VxString::UrlEncode(const char16_t* charset) { UrlEncode(wideToUtf8(charset).c_str()); }
void VxString::UrlDecode(const char* charset) { m_text.urlDecodeAs(charset); }
void VxString::UrlDecode(const char16_t* charset) { UrlDecode(wideToUtf8(charset).c_str()); }
void VxString::QbDecode() { m_text.decodeEncodedWords(); }

void VxString::PunycodeEncode() {
  MultiString out;
  out.setSecure(m_text.isSecure());
  if (punycodeEncode(m_text, out, nullptr))
    m_text.copyFrom(out);
  else
    m_text.clear();
}

void VxString::PunycodeDecode() {
  MultiString out;
  out.setSecure(m_text.isSecure());
  if (punycodeDecode(m_text, out, nullptr))
    m_text.copyFrom(out);
  else
    m_text.clear();
}

void VxString::HtmlEntityEncode() { m_text.encodeHtmlEntities(); }
void VxString::HtmlEntityDecode() { m_text.decodeHtmlEntities(); }
void VxString::EntityEncode() { m_text.escapeMarkup(); }
void VxString::EntityDecode() { m_text.unescapeMarkup(); }

void VxString::Obfuscate() {
  const CharBuilder& utf8 = m_text.getUtf8Sb();
  if (utf8.getSize() == 0) return;
  CharBuilder b64;
  if (!b64.appendBase64(utf8.getString(), utf8.getSize())) return;
  std::string text(b64.getString(), b64.getSize());
  if (text.size() >= 2) {
    const std::vector<std::uint32_t> idx = scrambleTable(text);
    for (std::size_t i = 0; i < text.size(); ++i) std::swap(text[i], text[idx[i]]);
  }
  m_text.setUtf8N(text.data(), static_cast<std::uint32_t>(text.size()));
}

void VxString::Unobfuscate() {
  const CharBuilder& utf8 = m_text.getUtf8Sb();
  if (utf8.getSize() == 0) return;
  std::string text(utf8.getString(), utf8.getSize());
  if (text.size() >= 2) {
    const std::vector<std::uint32_t> idx = scrambleTable(text);
    for (std::size_t i = text.size(); i-- > 0;) std::swap(text[i], text[idx[i]]);
  }
  // The bytes are taken as utf-8 as they are: no Unicode mark is looked for.
  CharBuilder b64;
  b64.appendN(text.data(), static_cast<std::uint32_t>(text.size()));
  ByteBuffer bytes;
  bytes.setSecure(m_text.isSecure());
  if (b64.decodeBinary("base64", bytes, nullptr))
    m_text.setUtf8N(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

// ---- Script counts

int VxString::scriptCount(int script) const {
  const char16_t* units = m_text.ensureUtf16();
  if (!units) return 0;
  ScriptCounter counter;
  counter.countText(units, m_text.getUtf16Size() / 2);
  return counter.getCount(script);
}

int VxString::get_NumArabic() const { return scriptCount(ScriptCounter::kArabic); }
int VxString::get_NumAscii() const { return scriptCount(ScriptCounter::kAscii); }
int VxString::get_NumCentralEuropean() const { return scriptCount(ScriptCounter::kCentralEuropean); }
int VxString::get_NumChinese() const { return scriptCount(ScriptCounter::kChinese); }
int VxString::get_NumCyrillic() const { return scriptCount(ScriptCounter::kCyrillic); }
int VxString::get_NumGreek() const { return scriptCount(ScriptCounter::kGreek); }
int VxString::get_NumHebrew() const { return scriptCount(ScriptCounter::kHebrew); }
int VxString::get_NumJapanese() const { return scriptCount(ScriptCounter::kJapanese); }
int VxString::get_NumKorean() const { return scriptCount(ScriptCounter::kKorean); }
int VxString::get_NumLatin1() const { return scriptCount(ScriptCounter::kLatin1); }
int VxString::get_NumThai() const { return scriptCount(ScriptCounter::kThai); }

// ---- Files

namespace {

// The name without a "bom-", "bom:" or "no-bom-" prefix; *mark says
// whether it asked for a byte-order mark.
std::string bareCharsetName(const char* name, bool* mark) {
  std::string s = name ? name : "";
  *mark = false;
  auto strip = [&](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0) {
      s.erase(0, n);
      return true;
    }
    return false;
  };
  if (strip("no-bom-")) return s;
  if (strip("bom-") || strip("bom:")) *mark = true;
  return s;
}

void dropUtf8Mark(ByteBuffer& bytes) {
  if (bytes.getSize() >= 3 && std::memcmp(bytes.getData(), "\xEF\xBB\xBF", 3) == 0) bytes.removeFront(3);
}

}  // namespace

bool VxString::LoadFile(const char* path, const char* charset) {
  if (!path) return false;
  MultiString p;
  p.setString(path, m_utf8);
  ByteBuffer bytes;
  bytes.setSecure(m_text.isSecure());
  if (!bytes.loadFile(p.getUtf8(), nullptr)) return false;
  const std::int32_t unicode = bytes.detectUnicodeCodePage();
  if (unicode > 0) {
    ByteBuffer utf8;
    utf8.setSecure(m_text.isSecure());
    if (unicode == 65001) {
      utf8.append(bytes.getData(), bytes.getSize());
    } else {
      // The mark is the converter's to skip or keep; it never reaches the text.
      convertCodePage(static_cast<UINT>(unicode), CP_UTF8, bytes.getData(), bytes.getSize(), utf8, nullptr);
    }
    dropUtf8Mark(utf8);
    return m_text.setUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  }
  bool mark = false;
  UINT cp = codePageForCharsetName(bareCharsetName(charset, &mark).c_str());
  if (cp == 0) cp = ansiCodePage();
  if (cp == ansiCodePage())
    return m_text.setAnsiN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  if (cp == CP_UTF8) {
    dropUtf8Mark(bytes);
    return m_text.setUtf8N(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  }
  ByteBuffer utf8;
  utf8.setSecure(m_text.isSecure());
  convertCodePage(cp, CP_UTF8, bytes.getData(), bytes.getSize(), utf8, nullptr);
  return m_text.setUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
}

bool VxString::LoadFile(const char16_t* path, const char16_t* charset) {
  if (!path) return false;
  VxString p;
  p.SetUtf16(path);
  const bool wasUtf8 = m_utf8;
  m_utf8 = true;
  const bool ok = LoadFile(p.GetUtf8(), charset ? wideToUtf8(charset).c_str() : nullptr);
  m_utf8 = wasUtf8;
  return ok;
}

bool VxString::SaveToFile(const char* path, const char* charset) {
  if (!path) return false;
  MultiString p;
  p.setString(path, m_utf8);
  if (!charset || strcasecmp(charset, "ansi") == 0) return m_text.writeFile(p.getUtf8(), "ansi", false);
  bool mark = false;
  const std::string name = bareCharsetName(charset, &mark);
  return m_text.writeFile(p.getUtf8(), name.c_str(), mark);
}

bool VxString::SaveToFile(const char16_t* path, const char16_t* charset) {
  if (!path) return false;
  VxString p;
  p.SetUtf16(path);
  const bool wasUtf8 = m_utf8;
  m_utf8 = true;
  const bool ok = SaveToFile(p.GetUtf8(), charset ? wideToUtf8(charset).c_str() : nullptr);
  m_utf8 = wasUtf8;
  return ok;
}
