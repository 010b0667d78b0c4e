// Raw header text to fields. The loader works in three steps:
//   1. find where the header ends (the end marker, else the first LF CR LF,
//      CR LF CR or LF LF, else the whole text) and make its line ends CR LF;
//   2. tell the code page of the header text, from encoded words, from
//      utf-8 validity, from charset names in the header or anywhere in the
//      input, from the caller's clue, and last from how the bytes read in
//      the process ANSI code page;
//   3. join continuation lines, turn each logical line into a field and
//      convert its 8-bit text to utf-8.
#include <cstring>
#include <string_view>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/http/content_type.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/utf_helpers.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Every CR LF becomes LF, then every lone CR or LF becomes CR LF.
void normaliseLineEnds(CharBuilder& text) {
  text.crlfToLf();
  text.toCrlf();
}

void logInfo(LogSink* log, const char* text) {
  if (log) log->logInfo(text);
}

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// Whether the text reads in the code page without a conversion error (the
// converted text itself is not wanted).
bool convertsToUtf8(const CharBuilder& text, int codePage) {
  CharsetConverter converter;
  ByteBuffer out;
  NullLog quiet;
  return converter.EncConvert(codePage, 65001, text.getString(), text.getSize(), out, &quiet);
}

int codePageFromNameInHeader(const CharBuilder& h) {
  const char* s = h.getString();
  if (const char* at = findNoCase(s, "windows-125")) {
    const char d = at[11];
    return d >= '0' && d <= '8' ? 1250 + (d - '0') : 0;
  }
  if (const char* at = findNoCase(s, "iso-8859-")) {
    const char d = at[9];
    return d >= '1' && d <= '8' ? 28590 + (d - '0') : 0;
  }
  if (std::strstr(s, "koi8-r")) return 20866;
  if (std::strstr(s, "koi8-u")) return 21866;
  return 0;
}

struct NamedPage {
  const char* name;
  int codePage;
};

const NamedPage kNamedPages[] = {
    {"GB2312", 936},      {"shift_jis", 932}, {"Windows-31J", 932}, {"ks_c_5601-1987", 949},
    {"windows-874", 874}, {"big5", 950},      {"gbk", 936},         {"euc-kr", 51949}};
const NamedPage kIsoPages[] = {{"iso-8859-2", 28592}, {"iso-8859-3", 28593}, {"iso-8859-4", 28594},
                               {"iso-8859-5", 28595}, {"iso-8859-6", 28596}, {"iso-8859-7", 28597},
                               {"iso-8859-8", 28598}, {"iso-8859-9", 28599}};
const NamedPage kWindowsPages[] = {{"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
                                   {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
                                   {"windows-1256", 1256}, {"windows-1257", 1257}};
const NamedPage kKoiPages[] = {{"koi8-r", 20866}, {"koi8-u", 21866}};

// The first page of the list named anywhere in the input in which the
// header reads.
template <std::size_t N>
int codePageFromNames(const NamedPage (&pages)[N], const CharBuilder& h, const char* whole) {
  for (const NamedPage& p : pages)
    if (findNoCase(whole, p.name) && convertsToUtf8(h, p.codePage)) return p.codePage;
  return 0;
}

int codePageFromNameAnywhere(const CharBuilder& h, const char* whole) {
  int cp = codePageFromNames(kNamedPages, h, whole);
  if (!cp && findNoCase(whole, "iso-8859-")) cp = codePageFromNames(kIsoPages, h, whole);
  if (!cp && findNoCase(whole, "windows-125")) cp = codePageFromNames(kWindowsPages, h, whole);
  if (!cp && findNoCase(whole, "koi8-")) cp = codePageFromNames(kKoiPages, h, whole);
  return cp;
}

bool hasUtf8LeadPair(const CharBuilder& h) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(h.getString());
  for (std::uint32_t i = 0; i + 1 < h.getSize(); ++i)
    if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80) return true;
  return false;
}

// Bytes that are rare in ANSI text but common in utf-8 read as ANSI.
bool improbableAnsiByte(std::uint8_t b) {
  return b == 0x81 || b == 0x83 || (b >= 0x85 && b <= 0x8C) || (b >= 0xA4 && b <= 0xA8) || (b >= 0xAA && b <= 0xAD) ||
         (b >= 0xAF && b <= 0xBF);
}

int codePageFromAnsiReading(const CharBuilder& h) {
  const int ansi = static_cast<int>(ansiCodePage());
  if (!convertsToUtf8(h, ansi)) {
    if (convertsToUtf8(h, 28591)) return 28591;
    if (convertsToUtf8(h, 28592)) return 28592;
    return 0;
  }
  std::uint32_t high = 0, improbable = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(h.getString());
  for (std::uint32_t i = 0; i < h.getSize(); ++i) {
    if (p[i] < 0x80) continue;
    ++high;
    if (improbableAnsiByte(p[i])) ++improbable;
  }
  const bool looksUtf8 = (high <= 3 && improbable >= 1) || (high <= 10 && improbable >= 3) || improbable >= 4;
  return looksUtf8 ? 65001 : ansi;
}

}  // namespace

void MimeHeader::detectCodePage(CharBuilder& h, const char* whole, std::int32_t knownCodePage,
                                const CharBuilder& charsetClue, LogSink* log) {
  m_codePage = 0;
  bool rawJisCheck = false;
  if (MimeField::holdsEncodedWordMarker(h)) {
    // The charset of the first encoded word names the page.
    if (const char* open = std::strstr(h.getString(), "=?")) {
      if (const char* q = std::strchr(open + 2, '?')) {
        CharBuilder name;
        name.appendN(open + 2, static_cast<std::uint32_t>(q - open - 2));
        m_codePage = charsetNameToCodePage(name);
      }
    }
  } else if (h.is7bit(0)) {
    rawJisCheck = true;
  } else {
    m_codePage = knownCodePage;
    if (m_codePage == 0 && isValidUtf8(h.getString(), h.getSize(), h.getSize())) m_codePage = 65001;
    if (m_codePage == 0) {
      const int named = codePageFromNameInHeader(h);
      if (named && convertsToUtf8(h, named)) m_codePage = named;
    }
    if (m_codePage == 0) m_codePage = codePageFromNameAnywhere(h, whole);
    if (m_codePage == 0 && charsetClue.getSize() > 0) {
      CharsetSpec clue;
      clue.setByName(charsetClue.getString());
      m_codePage = clue.getCodePage();
      if (log) log->logDataSb("usingCharsetClue", charsetClue);
    }
    if (m_codePage == 0 && hasUtf8LeadPair(h)) m_codePage = 65001;
    if (m_codePage == 0) m_codePage = codePageFromAnsiReading(h);
  }
  // ISO-2022-JP written raw into the header (ESC $ B ... ESC ( B).
  if ((rawJisCheck || m_codePage == 50220) && (h.contains("\x1b$B") || h.contains("\x1b(B"))) {
    h.convertCharset(50222, 65001, log);
    m_codePage = 65001;
  }
}

bool MimeHeader::addFieldFromLine(CharBuilder& line, bool lastLine, LogSink* log) {
  MimeField* field = MimeField::create();
  if (!field) {
    logError(log, lastLine ? "Out-of-memory for MimeField" : "Out of memory allocating MimeField.");
    return false;
  }
  if (!line.is7bit(0) && m_codePage != 65001) {
    // A line that carries the utf-8 mark is utf-8 whatever the header's
    // page; every other 8-bit line is converted.
    if (line.contains(kUtf8Bom))
      line.replaceAll(kUtf8Bom, "");
    else
      line.convertCharset(static_cast<std::uint32_t>(m_codePage ? m_codePage : static_cast<int>(ansiCodePage())), 65001,
                          log);
  }
  if (!field->mfSetContentsSb(line, m_options, log)) {
    delete field;
    return true;
  }
  addParsedField(field, log);
  return true;
}

void MimeHeader::addParsedField(MimeField* field, LogSink* log) {
  if (!MimeField::isValidField(field)) return;
  if (!field->nameEquals("content-type")) {
    appendField(field);
    return;
  }
  // A later Content-Type replaces the earlier one in its place; an empty
  // one removes it.
  if (m_options.m_charset && m_options.m_contentType)
    m_options.m_contentType->parse(field->m_value.getString(), *m_options.m_charset, log);
  CharBuilder trimmed(field->m_value);
  trimmed.trim();
  if (trimmed.getSize() == 0) {
    removeField("content-type", true);
    delete field;
    return;
  }
  const std::int32_t first = indexOf("content-type");
  if (first < 0) {
    appendField(field);
    return;
  }
  for (std::int32_t i = indexOf("content-type", first + 1); i >= 0; i = indexOf("content-type", i)) deleteAt(i);
  MimeField* target = fieldAt(first);
  target->m_allowFolding = field->m_allowFolding;
  target->m_allowEncoding = field->m_allowEncoding;
  target->m_mfKind = field->m_mfKind;
  target->m_mfName.takeFrom(field->m_mfName);
  target->m_value.takeFrom(field->m_value);
  delete field;
}

void MimeHeader::loadMimeHeaderText(const char* text, const char* endMarker, std::int32_t knownCodePage,
                                    const CharBuilder& charsetClue, LogSink* log) {
  LogContextGuard ctx(log, "loadMimeHeaderText");
  const char* marker = endMarker && *endMarker ? endMarker : "\r\n\r\n";
  clear();
  if (!text) return;

  const std::string_view all(text);
  const char* whole = text;
  CharBuilder normalisedWhole;
  CharBuilder h;
  std::size_t end = all.find(marker);
  if (end != npos) {
    h.appendN(text, static_cast<std::uint32_t>(end));
    if (end > 0 && !h.contains("\r\n")) normaliseLineEnds(h);
  } else if ((end = all.find("\n\r\n")) != npos || (end = all.find("\r\n\r")) != npos) {
    logInfo(log, all[end] == '\n' ? "Found LFCRLF to terminate MIME header, but not CRLFCRLF."
                                  : "Found CRLFCR to terminate MIME header, but not CRLFCRLF.");
    const std::size_t lflf = all.find("\n\n");
    if (lflf < end) end = lflf;
    h.appendN(text, static_cast<std::uint32_t>(end));
    normaliseLineEnds(h);
  } else if ((end = all.find("\n\n")) != npos) {
    logInfo(log, "Found LFLF to terminate MIME header, but not CRLFCRLF.");
    h.appendN(text, static_cast<std::uint32_t>(end));
    normaliseLineEnds(h);
  } else {
    normalisedWhole.append(text);
    normaliseLineEnds(normalisedWhole);
    whole = normalisedWhole.getString();
    end = std::string_view(whole, normalisedWhole.getSize()).find(marker);
    h.appendN(whole, end == npos ? normalisedWhole.getSize() : static_cast<std::uint32_t>(end));
  }

  detectCodePage(h, whole, knownCodePage, charsetClue, log);

  // Logical lines: a line that starts with a blank or a tab continues the
  // one before; "From " lines (mailbox separators) are not fields.
  const char* s = h.getString();
  const std::uint32_t n = h.getSize();
  CharBuilder pending;
  std::uint32_t i = 0;
  while (i <= n) {
    std::uint32_t j = i;
    while (j < n && s[j] != '\r' && s[j] != '\n') ++j;
    const char* line = s + i;
    const std::uint32_t length = j - i;
    if (j == n)
      i = n + 1;
    else
      i = (s[j] == '\r' && j + 1 < n && s[j + 1] == '\n') ? j + 2 : j + 1;
    if (length >= 5 && std::strncmp(line, "From ", 5) == 0) continue;
    if (length > 0 && (line[0] == ' ' || line[0] == '\t')) {
      pending.appendN(line, length);
      continue;
    }
    if (pending.getSize() > 0 && !addFieldFromLine(pending, false, log)) break;
    pending.clear();
    pending.appendN(line, length);
  }
  if (pending.getSize() > 0) addFieldFromLine(pending, true, log);
}
