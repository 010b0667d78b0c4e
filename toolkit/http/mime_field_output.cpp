// One field written as a header line: the code page chosen for the value,
// raw text or RFC 2047 words, folding, attribute lists and address lists.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address.h"
#include "toolkit/http/header_text.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/http/mime_field_options.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr std::uint32_t kMaxLine = 78;
constexpr std::uint32_t kFoldBlankAfter = 68;
constexpr std::uint32_t kFoldMinimum = 32;

bool isIso2022Page(int cp) { return cp >= 50220 && cp <= 50225; }
bool isIso2022Family(int cp) { return cp >= 50220 && cp <= 50230; }

// Pages whose text is written as B words: the East Asian and Thai ones,
// UTF-16, Arabic, the KOI8 and ISO Arabic pages and the 5xxxx family.
bool isBWordPage(int cp) {
  static const int kPages[] = {932, 936, 949, 950, 874, 1361, 52936, 1200, 1201, 1256, 20866, 21866, 28596};
  for (int p : kPages)
    if (p == cp) return true;
  return cp > 50000 && cp < 65000;
}

bool holdsIso2022Designator(const char* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i + 1 < n; ++i)
    if ((p[i] == '(' && p[i + 1] == 'B') || (p[i] == '$' && p[i + 1] == ')')) return true;
  return false;
}

bool holdsLineBreak(const char* p, std::uint32_t n) {
  return std::memchr(p, '\r', n) != nullptr || std::memchr(p, '\n', n) != nullptr;
}

bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

const char* chars(const ByteBuffer& b) { return reinterpret_cast<const char*>(b.getData()); }

// The length of the line the output ends in.
std::uint32_t currentLineLength(const CharBuilder& out) {
  const char* s = out.getString();
  for (std::uint32_t i = out.getSize(); i > 0; --i)
    if (s[i - 1] == '\n') return out.getSize() - i;
  return out.getSize();
}

// Attribute values that go out in quotes: those that hold a blank or a
// character of the MIME specials (and '-', '.' and '=' at the start).
bool attributeNeedsQuotes(const CharBuilder& name, const CharBuilder& value) {
  if (name.equalsNoCase("charset")) return false;
  const char first = value.charAt(0);
  return first == '=' || first == '-' || first == '.' || value.containsAnyOf(" '\t;=-/().<>@,:\\\"[]?");
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool MimeField::emitMfEncoded(CharBuilder& out, int codePage, const MimeFieldOptions& options, LogSink* log) {
  out.clear();
  if (!valid()) return false;
  if (!isWritableFieldName(m_mfName)) {
    if (log) {
      log->logError("Header field name cannot be written on a header line; field skipped.");
      log->logDataSb("fieldName", m_mfName);
    }
    return false;
  }
  out.appendSb(m_mfName);
  out.append(": ");
  emitMfEncodedValue(out, codePage, options, log);
  return true;
}

void MimeField::emitMfEncodedValue(CharBuilder& out, int codePage, const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "emitMfEncodedValue", log && log->verbose());
  if (!valid()) return;
  if (codePage == 0) codePage = 65001;
  const char* v = m_value.getString();
  const std::uint32_t n = m_value.getSize();
  const bool s7 = m_value.is7bit(0);
  ByteBuffer converted;

  if (isBWordPage(codePage)) {
    if (isIso2022Page(codePage) && s7) {
      foldAppend(out, v, n, log);
    } else if (codePage != 1200 && codePage != 1201 && utf8ToHeaderPage(m_value, codePage, converted)) {
      emitMfData(out, false, chars(converted), converted.getSize(), codePage, options, log);
    } else {
      emitMfData(out, false, v, n, 65001, options, log);
    }
    return;
  }
  if (codePage == 20127) {
    if (s7)
      foldAppend(out, v, n, log);
    else
      emitMfData(out, false, v, n, 65001, options, log);
    return;
  }
  if (codePage == 65001) {
    emitMfData(out, s7, v, n, 65001, options, log);
    return;
  }
  if (utf8ToHeaderPage(m_value, codePage, converted)) {
    emitMfData(out, true, chars(converted), converted.getSize(), codePage, options, log);
    return;
  }
  // Latin-1 text with a character Latin-1 lacks may still fit Latin-2.
  converted.clear();
  if ((codePage == 28591 || codePage == 1252) && utf8ToHeaderPage(m_value, 28592, converted)) {
    emitMfData(out, true, chars(converted), converted.getSize(), 28592, options, log);
    return;
  }
  emitMfData(out, true, v, n, 65001, options, log);
}

void MimeField::emitMfData(CharBuilder& out, bool qEncoding, const char* bytes, std::uint32_t n, int codePage,
                           const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "emitMfData", log && log->verbose());
  if (!valid() || !bytes || n == 0) return;
  if (m_mfKind == kMfAttributeList) return emitMfAttributes(out, qEncoding, bytes, n, codePage, options, log);
  if (m_mfKind == kMfAddressList && options.m_mailHeader && m_value.containsChar('@')) {
    CharBuilder text;
    text.appendN(bytes, n);
    if (!text.containsNoCase("undisclosed-recipients"))
      return emitMfAddressList(out, qEncoding, bytes, n, codePage, options, log);
  }
  emitMfText(out, qEncoding, bytes, n, codePage, options, log);
}

void MimeField::emitMfText(CharBuilder& out, bool qEncoding, const char* bytes, std::uint32_t n, int codePage,
                           const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "emitMfText", log && log->verbose());
  if (!valid() || !bytes || n == 0) return;
  if (codePage == 65000) codePage = 65001;
  // In HTTP style, and in an address list (where a line break is only
  // folding), line breaks are blanks before anything else is decided.
  CharBuilder oneLine;
  if ((options.m_httpHeader || m_mfKind == kMfAddressList) && holdsLineBreak(bytes, n)) {
    appendOnOneLine(oneLine, bytes, n);
    bytes = oneLine.getString();
  }
  if (!needsEncoding(bytes, n, codePage)) {
    if (m_allowFolding)
      foldAppend(out, bytes, n, log);
    else
      appendOnOneLine(out, bytes, n);
    return;
  }
  CharBuilder charset;
  ByteBuffer utf8;
  if (!codePageToCharsetName(codePage, charset)) {
    // A page without a name to put in the word: the text goes as utf-8.
    CharsetConverter cv;
    NullLog quiet;
    cv.EncConvert(codePage, 65001, bytes, n, utf8, &quiet);
    bytes = chars(utf8);
    n = utf8.getSize();
    codePage = 65001;
    charset.setString("utf-8");
  }
  TextCodec codec;
  codec.encodeCommaInQWords = m_mfKind == kMfAddressList;
  const bool split = m_allowFolding && m_mfKind == kMfUnstructured;
  if (qEncoding)
    codec.encodeQWordsFolded(bytes, n, split, codePage, charset.getString(), out);
  else
    codec.encodeBWordsFolded(bytes, n, split, codePage, charset.getString(), out, log);
}

bool MimeField::needsEncoding(const char* bytes, std::uint32_t n, int codePage) const {
  if (!m_allowEncoding || !bytes || n == 0) return false;
  if (!(isIso2022Family(codePage) && holdsIso2022Designator(bytes, n))) {
    bool plain = !holdsLineBreak(bytes, n);
    for (std::uint32_t i = 0; i < n && plain; ++i) plain = !isHighByte(bytes[i]);
    if (plain) return false;
  }
  // Already encoded words: "?B?", "?Q?" (either case) somewhere. A '?'
  // followed by another byte is passed over with that byte.
  for (std::uint32_t i = 0; i + 3 < n; ++i) {
    if (bytes[i] != '?') continue;
    if (std::strchr("BQbq", bytes[i + 1]) && bytes[i + 1] && bytes[i + 2] == '?') return false;
    ++i;
  }
  return true;
}

// Folding: at a blank outside quotes once the line is past column 32, when
// it is past 68 or the text up to the next place a fold could go would
// carry it past 78; in structured fields also after "; " or ", " past 32.
// A fold never comes before '>' or at the last byte.
void MimeField::foldAppend(CharBuilder& out, const char* bytes, std::uint32_t n, LogSink*) {
  if (!valid() || !bytes) return;
  std::uint32_t line = currentLineLength(out);
  if (!m_allowFolding || line + n <= kMaxLine) {
    appendOnOneLine(out, bytes, n);
    return;
  }
  const bool structured = m_mfKind != kMfUnstructured;
  auto at = [&](std::uint32_t i) { return bytes[i] == '\r' || bytes[i] == '\n' ? ' ' : bytes[i]; };
  auto listFold = [&](std::uint32_t i) {
    return structured && (at(i) == ';' || at(i) == ',') && i + 1 < n && at(i + 1) == ' ';
  };
  // How many bytes the line grows by, from the blank at i, before the next
  // place a fold could go (a blank, or after the ';' or ',' of a list).
  auto runToNextBreak = [&](std::uint32_t i, bool quotes) {
    std::uint32_t k = i + 1;
    for (; k < n; ++k) {
      const char c = at(k);
      if (c == '"') quotes = !quotes;
      if (!quotes && (c == ' ' || listFold(k))) break;
    }
    return k - i + (k < n && at(k) != ' ' ? 1 : 0);
  };

  bool inQuotes = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char b = at(i);
    if (b == '"') inQuotes = !inQuotes;
    const bool mayFold = !inQuotes && line > kFoldMinimum && i + 1 < n && at(i + 1) != '>';
    if (mayFold && b == ' ' && (line > kFoldBlankAfter || line + runToNextBreak(i, inQuotes) > kMaxLine)) {
      out.append("\r\n ");
      line = 1;
      continue;
    }
    if (mayFold && listFold(i)) {
      out.appendChar(b);
      out.append("\r\n ");
      line = 1;
      ++i;
      continue;
    }
    out.appendChar(b);
    ++line;
  }
}

// value; name=value; name="value" ... Each piece goes through emitMfText;
// a value is quoted when it needs it, except that HTTP style keeps a value
// bare that came bare.
void MimeField::emitMfAttributes(CharBuilder& out, bool qEncoding, const char* p, std::uint32_t n, int codePage,
                                 const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "emitMfAttributes", log && log->verbose());
  if (!valid() || !p) return;
  if (n > 999000000u && log) log->logError("invalid dataSize detected.");
  if (isIso2022Family(codePage) && holdsIso2022Designator(p, n))
    return emitMfText(out, qEncoding, p, n, codePage, options, log);

  std::uint32_t i = 0;
  while (i < n) {
    std::uint32_t j = i;
    while (j < n && p[j] != ';' && p[j] != '=' && p[j] != '\0') ++j;
    if (j > i) emitMfText(out, qEncoding, p + i, j - i, codePage, options, log);
    if (j == n || p[j] == '\0') return;
    out.appendChar(p[j]);
    if (p[j] == ';') {
      i = j + 1;
      continue;
    }
    CharBuilder name;
    name.appendN(p + i, j - i);
    name.trim();

    std::uint32_t k = j + 1;
    for (bool quotes = false; k < n && p[k] != '\0' && (quotes || p[k] != ';'); ++k)
      if (p[k] == '"') quotes = !quotes;
    CharBuilder value;
    value.appendN(p + j + 1, k - j - 1);
    value.trim();
    const bool quoted = value.charAt(0) == '"';
    if (quoted) value.removeRange(0, 1);
    if (value.lastChar() == '"') value.shorten(1);

    if (value.getSize() > 0) {
      CharBuilder e;
      emitMfText(e, qEncoding, value.getString(), value.getSize(), codePage, options, log);
      const bool quote = !(options.m_httpHeader && !quoted) && attributeNeedsQuotes(name, e);
      if (quote) out.appendChar('"');
      out.appendSb(e);
      if (quote) out.appendChar('"');
    } else if (quoted) {
      out.append("\"\"");
    }

    i = k;
    if (i < n && p[i] == ';') {
      out.appendChar(';');
      ++i;
      const std::uint32_t blanks = i;
      while (i < n && isBlankOrTab(p[i])) ++i;
      if (i > blanks && i < n) --i;
    }
  }
}

void MimeField::emitMfAddressList(CharBuilder& out, bool qEncoding, const char*, std::uint32_t n, int codePage,
                                  const MimeFieldOptions&, LogSink* log) {
  LogContextGuard ctx(log, "emitMfAddressList", log && log->verbose());
  if (!valid() || n == 0) return;
  ObjectArray list;
  list.ownsElements = 1;
  parseEmailAddressList(m_value.getString(), list, log);
  emitAsMimeField(list, codePage, true, true, qEncoding, out, log);
}
