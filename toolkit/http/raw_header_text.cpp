/*
 * Reads and rewrites raw header text without parsing it into objects. Lookups find a field by
 * searching for its name right after a line break, and appendRawFieldValue then cuts out the value
 * with its folded lines. The relaxed canonical forms split the header into fields, unfold them and
 * reduce white space, and treat the body line by line. Apart from listRawFieldNames, which clears
 * its output first, functions with an out parameter append to it, so callers can gather several
 * results in one buffer.
 */
#include "toolkit/http/raw_header_text.h"

#include <cstring>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/object_array.h"
#include "toolkit/crypto/r250.h"

namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// "\nname:" for the search after a line break.
void buildPattern(const char* name, CharBuilder& pattern) {
  // Starting with LF alone makes the pattern fit both CR LF and bare LF line ends, and the ':'
  // keeps "To" from matching "Topic:".
  pattern.appendChar('\n');
  pattern.append(name);
  pattern.appendChar(':');
}

// The field at the very start of the text: the name and ':' over the
// name's length plus one, ASCII letters folded.
bool fieldAtStart(const char* text, const char* name) {
  std::size_t n = std::strlen(name);
  return strnicmpSafe(text, name, n) == 0 && text[n] == ':';
}

// Where the header part ends: the first CR LF CR LF, else LF LF, else the end.
const char* headerPartEnd(const char* text) {
  // CR LF CR LF is looked for in the whole text first, so an earlier LF LF does not end the header
  // when both occur.
  if (const char* e = std::strstr(text, "\r\n\r\n")) return e;
  if (const char* e = std::strstr(text, "\n\n")) return e;
  return text + std::strlen(text);
}

// Every match of the field before the end, in order; positions point at
// the name (the start of the text or just after a LF).
std::vector<const char*> fieldMatches(const char* text, const char* name, const char* end) {
  std::vector<const char*> found;
  CharBuilder pattern;
  buildPattern(name, pattern);
  const char* from = text;
  // The first field has no line break before it, so the pattern cannot find it and it is tested
  // separately.
  if (fieldAtStart(text, name)) {
    found.push_back(text);
    from = text + std::strlen(name) + 1;
  }
  while (from < end) {
    const char* hit = findNoCase(from, pattern.getString());
    if (!hit || hit >= end) break;
    found.push_back(hit + 1);
    // Continues right behind the colon. The LF that ends an empty field is thereby still available
    // to start the next match.
    from = hit + pattern.getSize();
  }
  return found;
}

}  // namespace

// Drops one blank after the colon and copies up to and including the LF that is not followed by a
// blank or tab. "Subject: a\r\n b\r\nTo: x" gives "a\r\n b\r\n", with the fold and the final line
// break kept.
void appendRawFieldValue(const char* fieldLine, CharBuilder& out) {
  if (!fieldLine) return;
  const char* p = std::strchr(fieldLine, ':');
  if (!p) return;
  ++p;
  if (*p == ' ') ++p;
  const char* start = p;
  while (*p) {
    if (*p == '\n' && !isBlankOrTab(p[1])) {
      ++p;
      break;
    }
    ++p;
  }
  out.appendN(start, std::uint32_t(p - start));
}

// Takes the first match and, unlike getNthRawHeaderField, does not stop at the empty line: it
// searches whatever text it is given.
bool getRawHeaderField(const char* text, const char* name, CharBuilder& out) {
  if (!text || !name) return false;
  if (fieldAtStart(text, name)) {
    appendRawFieldValue(text, out);
    return true;
  }
  CharBuilder pattern;
  buildPattern(name, pattern);
  const char* hit = findNoCase(text, pattern.getString());
  if (!hit) return false;
  appendRawFieldValue(hit + 1, out);
  return true;
}

// index counts from 0 over the same matches as countRawHeaderFields, so the valid values run up to
// that count minus one.
bool getNthRawHeaderField(int index, const char* text, const char* name, CharBuilder& out) {
  if (!text || !name || index < 0) return false;
  std::vector<const char*> found = fieldMatches(text, name, headerPartEnd(text));
  if (std::size_t(index) >= found.size()) return false;
  appendRawFieldValue(found[std::size_t(index)], out);
  return true;
}

int countRawHeaderFields(const char* text, const char* name) {
  if (!text || !name) return 0;
  return int(fieldMatches(text, name, headerPartEnd(text)).size());
}

bool getRawHeaderLine(bool firstOnly, const char* text, const char* name, CharBuilder& out) {
  if (!text || !name) return false;
  const char* end = std::strstr(text, "\r\n\r\n");
  std::vector<const char*> found;
  if (end) {
    // Without a CR LF CR LF only a field at the very start of the text is considered.
    found = fieldMatches(text, name, end);
  } else if (fieldAtStart(text, name)) {
    found.push_back(text);
  }
  if (found.empty()) return false;
  const char* line = firstOnly ? found.front() : found.back();
  const char* colon = std::strchr(line, ':');
  out.appendN(line, std::uint32_t(colon - line));
  out.appendChar(':');
  // appendRawFieldValue swallows one blank after the colon, so it is written back here to
  // reproduce the line as it stood.
  if (colon[1] == ' ') out.appendChar(' ');
  appendRawFieldValue(line, out);
  return true;
}

// Gives the names joined by colons, such as "From:To:Subject", in the order and spelling of the
// text and with repeats.
bool listRawFieldNames(const char* text, CharBuilder& out) {
  out.clear();
  if (!text || !std::strstr(text, "\r\n\r\n")) return false;
  const char* p = text;
  for (;;) {
    const char* colon = std::strchr(p, ':');
    if (!colon) break;
    const char* brk = std::strpbrk(p, "\r\n");
    // A line break before the next colon means this line has no field name, which ends the list.
    if (brk && brk < colon) break;
    out.appendN(p, std::uint32_t(colon - p));
    out.appendChar(':');
    // Pass the rest of the field, its folded lines included.
    const char* q = colon;
    bool more = false;
    for (;;) {
      const char* cr = std::strchr(q, '\r');
      if (!cr || cr[1] != '\n') break;
      q = cr + 2;
      // A blank or tab after the break marks a folded line, so the search goes on to the next CR
      // LF.
      if (isBlankOrTab(*q)) continue;
      more = *q != '\0' && *q != '\r' && *q != '\n';
      break;
    }
    if (!more) break;
    p = q;
  }
  if (out.getSize() > 0) out.shorten(1);
  return true;
}

// Walks through a value like text/html; charset="utf-8" and collects the characters since the last
// blank or ';' as the candidate name. At '=' the candidate is compared without regard to case, so
// the name must stand directly before the '='.
bool getHeaderAttribute(const char* value, const char* attribute, CharBuilder& out) {
  if (!value || !attribute) return false;
  CharBuilder candidate;
  const char* p = value;
  while (*p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') {
      candidate.clear();
      ++p;
      continue;
    }
    if (c != '=') {
      candidate.appendChar(c);
      ++p;
      continue;
    }
    bool wanted = equalsNoCase(candidate.getString(), attribute);
    candidate.clear();
    ++p;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (wanted) {
      if (*p == '"') {
        const char* start = p + 1;
        const char* close = std::strchr(start, '"');
        // A wanted value without its closing quote runs to the end of the text.
        if (!close) close = start + std::strlen(start);
        out.appendN(start, std::uint32_t(close - start));
      } else {
        // An unquoted value extends to the next ';', with any blanks inside or at its end
        // included.
        const char* semi = std::strchr(p, ';');
        if (!semi) semi = p + std::strlen(p);
        out.appendN(p, std::uint32_t(semi - p));
      }
      return true;
    }
    // The quoted value of another attribute is jumped over as a whole, so a ';' or '=' in it is
    // not mistaken for syntax.
    if (*p == '"') {
      const char* close = std::strchr(p + 1, '"');
      if (!close) return false;
      p = close + 1;
    }
    const char* semi = std::strchr(p, ';');
    if (!semi) return false;
    p = semi;
  }
  return false;
}

// Cuts the header into one entry per field, line breaks included, and stops at the empty line. A
// last line without a LF is not stored. The entries belong to the array once they are added.
void splitRawHeaderLines(const char* text, CharBuilderArray& lines) {
  if (!text) return;
  const char* p = text;
  while (*p && !isLineBreak(*p)) {
    const char* lf = std::strchr(p, '\n');
    if (!lf) return;
    const char* end = lf + 1;
    // Folded lines join the entry as long as each has its LF.
    while (isBlankOrTab(*end)) {
      const char* next = std::strchr(end, '\n');
      if (!next) break;
      end = next + 1;
    }
    CharBuilder* entry = CharBuilder::createNewN(p, std::uint32_t(end - p));
    if (!entry) return;
    if (!lines.appendSb(entry)) {
      CharBuilder::deleteObject(entry);
      return;
    }
    if (isBlankOrTab(*end)) return;  // a fold line without its LF ends the text
    p = end;
  }
}

// Removes the line break before a blank or tab but keeps the blank itself: "a\r\n b" becomes "a
// b". Positions are marked first and copied afterwards, so neighbouring breaks are judged by the
// original text.
void unfoldHeaderText(CharBuilder& text) {
  std::uint32_t n = text.getSize();
  const char* s = text.getString();
  std::vector<bool> drop(n, false);
  for (std::uint32_t i = 1; i < n; ++i) {
    if (!isBlankOrTab(s[i]) || !isLineBreak(s[i - 1])) continue;
    drop[i - 1] = true;
    if (i >= 2 && isLineBreak(s[i - 2])) drop[i - 2] = true;
  }
  CharBuilder kept;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!drop[i]) kept.appendChar(s[i]);
  text.setSb(kept);
}

void removeAllWhitespace(CharBuilder& text) { text.removeWhitespace(); }

// Lowers the field name, unfolds, reduces white space and ends the line with exactly one CR LF:
// "Subject:  A\r\n B \r\n" becomes "subject:A B\r\n". The value keeps its case.
bool canonicalizeHeaderLineRelaxed(CharBuilder& line) {
  char* s = line.getString();
  if (char* colon = std::strchr(s, ':')) {
    for (char* p = s; p < colon; ++p) {
      unsigned char b = static_cast<unsigned char>(*p);
      // The range 0xC0 to 0xDF is folded by the same offset as the ASCII letters, so 0xC4 becomes
      // 0xE4.
      if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) *p = char(b + 0x20);
    }
  }
  unfoldHeaderText(line);
  line.collapseWhitespace();
  while (line.getSize() > 0 && (isBlankOrTab(line.lastChar()) || isLineBreak(line.lastChar()))) line.shorten(1);
  // Fetched anew, because the steps above have rewritten the buffer that s pointed into.
  const char* t = line.getString();
  const char* colon = std::strchr(t, ':');
  if (colon && colon != t) {
    std::uint32_t c = std::uint32_t(colon - t);
    // Blanks on both sides of the colon are cut off; before and after mark where the name ends and
    // the value starts.
    std::uint32_t before = c;
    while (before > 0 && isBlankOrTab(t[before - 1])) --before;
    std::uint32_t after = c + 1;
    while (isBlankOrTab(t[after])) ++after;
    CharBuilder joined;
    joined.appendN(t, before);
    joined.appendChar(':');
    joined.append(t + after);
    line.setSb(joined);
  }
  line.append("\r\n");
  return true;
}

bool canonicalizeHeaderRelaxed(const char* header, CharBuilder& out) {
  CharBuilderArray lines;
  splitRawHeaderLines(header, lines);
  for (std::int32_t i = 0; i < lines.size(); ++i) {
    CharBuilder* line = lines.sbAt(i);
    if (!line) continue;
    canonicalizeHeaderLineRelaxed(*line);
    out.appendSb(*line);
  }
  // The entries made by splitRawHeaderLines are freed here, after their text has been copied to
  // out.
  lines.deleteAllStrings();
  return true;
}

// Reduces white space inside each line, drops it at line ends and removes trailing empty CR LF
// lines: "a  b \r\n\r\n\r\n" becomes "a b\r\n". Bare LF line ends stay bare.
bool canonicalizeBodyRelaxed(const char* body, CharBuilder& out) {
  if (!body) return false;
  // Remembers where this body begins, so that the trimming at the end does not touch what out
  // already held.
  const std::uint32_t start = out.getSize();
  const char* p = body;
  for (;;) {
    if (*p == '\n') {
      out.appendChar('\n');
      ++p;
    }
    if (*p == '\0') break;
    const char* lf = std::strchr(p, '\n');
    // A last line without its break gets CR LF added after its white space
    // is reduced, as verifiers do (its trailing blank stays: it did not end
    // a line).
    const char* end = lf ? lf : p + std::strlen(p);
    bool hadCr = !lf || (end > p && end[-1] == '\r');
    // The CR is taken off before the blanks are trimmed, since otherwise it would hide them; it is
    // written back below.
    if (lf && hadCr) --end;
    if (lf)
      while (end > p && isBlankOrTab(end[-1])) --end;
    if (end > p) {
      CharBuilder text;
      text.appendN(p, std::uint32_t(end - p));
      text.collapseWhitespace();
      out.appendSb(text);
    }
    if (hadCr) out.appendChar('\r');
    out.appendChar('\n');
    if (!lf) break;
    p = lf + 1;
  }
  // The size test includes start, so a match cannot reach back into earlier content of out.
  auto endsWith = [&](const char* tail) {
    std::uint32_t n = std::uint32_t(std::strlen(tail));
    return out.getSize() >= start + n && std::memcmp(out.getString() + out.getSize() - n, tail, n) == 0;
  };
  while (endsWith("\r\n\r\n")) out.shorten(2);
  // A body of nothing but empty lines is the empty body.
  if (out.getSize() == start + 2 && endsWith("\r\n")) out.shorten(2);
  return true;
}

// Works on counted bytes, so the body may contain NULs, but a NUL before the empty line ends the
// search with false.
bool appendBodyAfterHeader(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  if (!bytes || n <= 4) return false;
  // The condition leaves room for the four separator bytes and at least one body byte; a header
  // with nothing after it therefore gives false. Written as n - i, it cannot overflow.
  for (std::uint32_t i = 0; n - i > 4; ++i) {
    if (bytes[i] == 0) return false;
    if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n')
      return out.append(bytes + i + 4, n - i - 4);
  }
  return false;
}

bool randomUuidText(CharBuilder& out) {
  ByteBuffer bytes;
  R250::randomBytes(16, bytes);
  // The size is checked instead of the return value: a short result is topped up to 16 bytes,
  // because the code below indexes b[0] to b[15].
  if (bytes.getSize() < 16) R250::randomBytes(16 - bytes.getSize(), bytes);
  if (bytes.getSize() < 16) bytes.appendFill(0, 16 - bytes.getSize());
  std::uint8_t* b = bytes.getData();
  // Sets the version 4 and variant bits of a random UUID: in byte 6 the value 0x9C becomes 0x4C,
  // and in byte 8 0xFF becomes 0xBF.
  b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
  // Bytes per group; they add up to 16, which gives 32 hex digits and four dashes, 36 characters
  // in all.
  static const int kGroups[] = {4, 2, 2, 2, 6};
  std::uint32_t at = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) out.appendChar('-');
    for (int i = 0; i < kGroups[g]; ++i) out.appendHexInt(b[at++], true, 2);
  }
  return true;
}
