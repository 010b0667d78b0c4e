/*
 * Converts between the text of a Content-Type value and a ContentType object. parse hides quoted
 * parts, reads the media type, then sorts each name=value pair into its own member, the caller's
 * charset or the m_params list. render goes the other way, ending each part with ';' and removing
 * the last one. Everything that comes from members passes through appendClean, which keeps a value
 * from breaking out of its place in the header.
 */
#include "toolkit/http/content_type.h"

#include <cstring>
#include <string_view>

#include "toolkit/core/text_cursor.h"
#include "toolkit/http/quoted_string_protector.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/encoded_words.h"

namespace {

// Consumes value: it is changed in place and then handed to member, so callers must not use it
// afterwards.
void setLowerTrimmed(CharBuilder& member, CharBuilder& value) {
  value.toLowerCase();
  value.trim();
  member.takeFrom(value);
}

// Line breaks never reach the rendered value. In a quoted value every quote
// is escaped and the closing quote is never: a run of backslashes before
// either is made even first. So no text can end a parameter or the header
// line early.
void appendClean(CharBuilder& out, const char* text, std::uint32_t n, bool quoted) {
  // Counts the backslashes directly before the current character. Skipped line breaks leave the
  // count alone, because the characters on either side of them become neighbours in the output.
  std::uint32_t backslashes = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // A bare quote gets one backslash. After an odd run two are added: \" comes out as \\\", which
    // reads back as a backslash followed by a quote.
    if (quoted && c == '"') out.append(backslashes % 2 ? "\\\\" : "\\");
    out.appendChar(c);
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  // An odd run at the end would escape the closing quote that appendParam adds next.
  if (quoted && backslashes % 2) out.appendChar('\\');
}

// " name=value;", the value in double quotes when asked.
void appendParam(CharBuilder& out, const char* name, const char* value, bool quoted) {
  out.appendChar(' ');
  appendClean(out, name, static_cast<std::uint32_t>(std::strlen(name)), false);
  out.appendChar('=');
  if (quoted) out.appendChar('"');
  // The length comes from strlen, so a value ends at its first zero byte, also when it arrives
  // through the CharBuilder overload.
  appendClean(out, value, static_cast<std::uint32_t>(std::strlen(value)), quoted);
  if (quoted) out.appendChar('"');
  out.appendChar(';');
}

void appendParam(CharBuilder& out, const char* name, const CharBuilder& value, bool quoted) {
  appendParam(out, name, value.getString(), quoted);
}

}  // namespace

void ContentType::clear() {
  m_mediaType.clear();
  m_name.clear();
  m_protocol.clear();
  m_micalg.clear();
  m_boundary.clear();
  m_smimeType.clear();
  m_typeParam.clear();
  m_reportType.clear();
  // Flowed is the starting state, so text/plain is rendered with format=flowed unless a parsed
  // format says otherwise.
  m_flowed = true;
  m_params.clear();
}

void ContentType::copyFrom(const ContentType& other) {
  // Without this check, copying an object onto itself would empty m_params before reading it.
  if (&other == this) return;
  m_mediaType.setSb(other.m_mediaType);
  m_name.setSb(other.m_name);
  m_protocol.setSb(other.m_protocol);
  m_micalg.setSb(other.m_micalg);
  m_boundary.setSb(other.m_boundary);
  m_smimeType.setSb(other.m_smimeType);
  m_typeParam.setSb(other.m_typeParam);
  m_reportType.setSb(other.m_reportType);
  m_flowed = other.m_flowed;
  m_params.clear();
  m_params.copyFrom(other.m_params);
}

// The quoted parts are protected first, so that the blanks the parser
// strips and the separators it splits at are only those outside quotes;
// every piece is restored before it is used.
void ContentType::parse(const char* value, CharsetSpec& charset, LogSink* log) {
  // Both outputs are cleared before the null test, so a null value leaves no results from an
  // earlier parse.
  charset.clear();
  clear();
  if (!value) return;
  QuotedStringProtector quoted;
  quoted.protect(value, true);
  TextCursor cursor;
  cursor.setTextFrom(quoted.skeleton());

  CharBuilder media;
  cursor.captureUntilAny4("; \t\r", media);
  quoted.restore(media, false);
  media.toLowerCase();
  media.removeChar(' ');
  media.removeChar('\t');
  m_mediaType.takeFrom(media);

  cursor.skipCharsIn("; \t\r\n");
  // Blanks are removed from the rest of the text in one go, so "charset = utf-8" is read like
  // "charset=utf-8" and the name comparisons below need no trimming.
  cursor.removeCharAhead(' ');
  cursor.removeCharAhead('\t');

  CharBuilder starText;
  while (!cursor.atEnd()) {
    CharBuilder name, v;
    cursor.captureUntilChar('=', name);
    // Trailing text without '=' is dropped. Otherwise the '=' is consumed next, so each pass moves
    // forward even when the value is empty.
    if (cursor.atEnd()) break;
    cursor.nextChar();
    cursor.captureUntilChar(';', v);
    cursor.skipCharsIn(";");
    quoted.restore(name, false);
    quoted.restore(v, false);

    if (name.equalsNoCase("protocol")) {
      setLowerTrimmed(m_protocol, v);
    } else if (name.equalsNoCase("micalg")) {
      setLowerTrimmed(m_micalg, v);
    } else if (name.equalsNoCase("boundary")) {
      m_boundary.takeFrom(v);
    } else if (name.equalsNoCase("charset")) {
      charset.setByName(v.getString());
    } else if (name.equalsNoCase("smime-type")) {
      setLowerTrimmed(m_smimeType, v);
    } else if (name.equalsNoCase("report-type")) {
      setLowerTrimmed(m_reportType, v);
    } else if (name.equalsNoCase("name")) {
      v.trim();
      m_name.takeFrom(v);
    } else if (name.equalsNoCase("type")) {
      setLowerTrimmed(m_typeParam, v);
    } else if (name.equalsNoCase("name*0*")) {
      // This exact test must precede the "name*" prefix test, which would also match. The first
      // piece replaces collected text and later ones are appended in order of appearance; their
      // numbers are not read.
      starText.takeFrom(v);
    } else if (name.beginsWithNoCase("name*")) {
      starText.appendSb(v);
    } else if (name.beginsWithNoCase("format") && v.beginsWithNoCase("flowed")) {
      m_flowed = true;
    } else {
      // Any other format (fixed) is the one the value asks for.
      if (name.equalsNoCase("format")) m_flowed = false;
      // A format other than flowed is stored here as well as clearing m_flowed, so render writes
      // it back from the list.
      m_params.add(name.getString(), v.getString(), true);
    }
  }
  // Decoding waits until the pieces are joined, because the charset prefix stands only at the
  // front: utf-8''a%20 and b.txt together give "a b.txt". The result replaces a plain name
  // parameter wherever that one stood.
  if (starText.getSize() > 0) {
    CharBuilder decoded, starCharset;
    decodeStarEncoded(starText, nullptr, decoded, starCharset, log);
    decoded.trim();
    m_name.takeFrom(decoded);
  }
}

void ContentType::render(CharBuilder& out, const CharsetSpec& charset, bool defaultUsAscii,
                         bool charsetOnlyForText) const {
  // out may already hold text; start marks where this value begins.
  const std::uint32_t start = out.getSize();
  appendClean(out, m_mediaType.getString(), m_mediaType.getSize(), false);

  // The default charset is set on a copy, since the caller's object must not change. A text/html
  // value without a charset gets us-ascii here if defaultUsAscii is set; text/rfc822-headers is
  // exempt.
  CharsetSpec cs;
  cs.copyFrom(charset);
  if (m_mediaType.beginsWithNoCase("text") && defaultUsAscii && cs.getCodePage() == 0 &&
      !m_mediaType.containsNoCase("rfc822-headers"))
    cs.setByName("us-ascii");
  const bool carriesText = m_mediaType.beginsWith("text") || m_typeParam.beginsWith("text") ||
                           m_mediaType.contains("multipart/signed") || m_mediaType.beginsWith("message");
  // Even without a charset the media type needs its ';', as the parameters that follow add only a
  // leading blank.
  if (cs.getCodePage() <= 0 || (charsetOnlyForText && !carriesText)) {
    out.appendChar(';');
  } else {
    out.append("; charset=");
    out.append(cs.getName());
    out.appendChar(';');
  }

  if (m_typeParam.getSize()) appendParam(out, "type", m_typeParam, true);
  if (m_reportType.getSize() && m_mediaType.equals("multipart/report"))
    appendParam(out, "report-type", m_reportType, true);
  if (m_boundary.getSize()) appendParam(out, "boundary", m_boundary, true);
  if (m_name.getSize()) appendParam(out, "name", m_name, true);
  if (m_protocol.getSize()) appendParam(out, "protocol", m_protocol, true);
  // micalg and smime-type are written without quotes, so appendClean only drops their line breaks
  // and escapes nothing.
  if (m_micalg.getSize()) appendParam(out, "micalg", m_micalg, false);
  if (m_smimeType.getSize()) appendParam(out, "smime-type", m_smimeType, false);

  // The search begins at start, so the word "flowed" in text the caller had already put into out
  // does not suppress the parameter.
  if (m_flowed && m_mediaType.equalsNoCase("text/plain") &&
      std::string_view(out.getString() + start, out.getSize() - start).find("flowed") == std::string_view::npos)
    out.append(" format=flowed;");

  for (std::int32_t i = 0; i < m_params.size(); ++i) {
    if (const NameValuePair* pair = m_params.pairAt(i)) appendParam(out, pair->name(), pair->value(), true);
  }

  out.trim();
  // Removes the ';' left by whichever part came last: "text/plain; format=flowed;" loses its final
  // character, and a lone "text/html;" becomes "text/html".
  if (out.lastChar() == ';') {
    out.shorten(1);
    out.trim();
  }
}
