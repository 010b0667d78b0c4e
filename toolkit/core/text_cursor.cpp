/*
 * Moves one index, m_pos, through an owned text that ends in a NUL. Seeks and skips step the index
 * itself. The captures other than captureBalanced run a local pointer ahead and hand it to
 * takeRunTo, which copies the run and moves the index. Since the position is an index, it stays
 * valid when an append moves the text in memory; a pointer taken from at() does not.
 */
#include "toolkit/core/text_cursor.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/multi_string.h"

namespace {

// strchr also finds the set's own terminator, so without the test of c a NUL would count as a
// member and skipCharsIn would run past the end of the text.
bool inSet(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }
bool usableSet(const char* set) { return set && *set; }

}  // namespace

TextCursor::TextCursor(const char* s) { m_text.append(s); }

TextCursor::TextCursor(const ByteBuffer& b) {
  m_text.appendN(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

TextCursor::TextCursor(const char* path, bool& ok, LogSink* log) {
  MultiString p(path ? path : "");
  ok = m_text.loadFile(p, log);
}

void TextCursor::setText(const char* s) {
  // The copy is finished before clear() touches m_text, because s may point into that very text.
  CharBuilder copy;
  if (!copy.append(s)) return;
  m_text.clear();
  m_text.takeFrom(copy);
  m_pos = 0;
}

const char* TextCursor::setTextFrom(const CharBuilder& src) {
  // Clearing first would empty src when it is the cursor's own text; passing getText() therefore
  // only rewinds.
  if (&src != &m_text) {
    m_text.clear();
    m_text.appendSb(src);
  }
  m_pos = 0;
  return m_text.getString();
}

bool TextCursor::appendText(const char* s) {
  return s && appendTextN(s, std::uint32_t(std::strlen(s)));
}

bool TextCursor::appendTextN(const char* data, std::uint32_t n) {
  // An empty run gives false too, so false does not always mean that the text could not grow.
  if (!data || n == 0) return false;
  // data may point into m_text, whose block can move while it grows, so the bytes are staged
  // first.
  CharBuilder copy;
  return copy.appendN(data, n) && m_text.appendSb(copy);
}

std::int32_t TextCursor::removeCharAhead(char c) {
  m_text.removeCharFrom(c, std::uint32_t(m_pos));
  return std::int32_t(m_text.getSize());
}

char TextCursor::nextChar() {
  const char c = here();
  if (c) ++m_pos;
  return c;
}

void TextCursor::takeChar(CharBuilder& out) {
  if (const char c = here()) {
    out.appendChar(c);
    ++m_pos;
  }
}

bool TextCursor::lookAheadFor(char c, const char* stopSet) const {
  for (const char* p = at(); *p; ++p) {
    if (stopSet && inSet(stopSet, *p)) return false;
    if (*p == c) return true;
  }
  return false;
}

bool TextCursor::readInt(std::int32_t& out) {
  out = 0;
  const char* p = at();
  if (*p < '0' || *p > '9') return false;
  // Unsigned arithmetic keeps the wrap-around defined: "4294967297" gives 1. No sign is accepted,
  // so "-5" gives false and the position stays.
  std::uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + std::uint32_t(*p - '0');
  out = std::int32_t(v);
  m_pos = std::int32_t(p - m_text.getString());
  return true;
}

void TextCursor::skipCharsIn(const char* set) {
  if (!usableSet(set)) return;
  while (inSet(set, here())) ++m_pos;
}

void TextCursor::skipChar(char c) {
  while (c && here() == c) ++m_pos;
}

void TextCursor::skipChars4(char a, char b, char c, char d) {
  // x is tested for NUL first, so a caller with fewer than four characters may fill up with NUL.
  for (char x = here(); x && (x == a || x == b || x == c || x == d); x = here()) ++m_pos;
}

void TextCursor::seekChar(char c) {
  for (char x = here(); x && x != c; x = here()) ++m_pos;
}

void TextCursor::seekCharIn(const char* set) {
  if (!usableSet(set)) return;
  for (char x = here(); x && !inSet(set, x); x = here()) ++m_pos;
}

bool TextCursor::seekCharBefore(char target, char stop) {
  for (char x = here(); x; x = here()) {
    if (x == stop) return false;
    if (x == target) return true;
    ++m_pos;
  }
  return true;
}

void TextCursor::skipToCloseParen() {
  // Counts the parenthesis already passed: from the start of "a(b)c)d" the depth goes 1, 2, 1, 0
  // and the position ends at 5. Quotes and backslashes have no meaning here.
  std::int32_t depth = 1;
  for (char x = here(); x; x = here()) {
    if (x == '(') ++depth;
    if (x == ')' && --depth == 0) return;
    ++m_pos;
  }
}

bool TextCursor::seekNoCase(const char* s) {
  const char* found = s && *s ? findNoCase(at(), s) : nullptr;
  if (!found) return false;
  m_pos = std::int32_t(found - m_text.getString());
  return true;
}

bool TextCursor::skipPastNoCase(const char* s) {
  if (!seekNoCase(s)) return false;
  // Relies on a match being exactly as long as s.
  m_pos += std::int32_t(std::strlen(s));
  return true;
}

bool TextCursor::skipPast(const char* s) {
  const char* found = s && *s ? std::strstr(at(), s) : nullptr;
  if (!found) return false;
  m_pos = std::int32_t(found - m_text.getString()) + std::int32_t(std::strlen(s));
  return true;
}

bool TextCursor::takeRunTo(const char* end, CharBuilder& out) {
  const char* start = at();
  // The position moves before the append is tried, so a failed append still passes the run. end
  // must not lie before the position.
  m_pos += std::int32_t(end - start);
  return out.appendN(start, std::uint32_t(end - start));
}

bool TextCursor::captureUntilChar(char c, CharBuilder& out) {
  const char* p = at();
  while (*p && *p != c) ++p;
  return takeRunTo(p, out);
}

// chars is counted, not terminated, so n bytes of it must be readable. A null chars takes the rest
// of the text.
bool TextCursor::captureUntilAnyN(const char* chars, std::uint32_t n, CharBuilder& out) {
  const char* p = at();
  if (chars)
    for (; *p && !std::memchr(chars, *p, n); ++p) {
    }
  else
    p += std::strlen(p);
  return takeRunTo(p, out);
}

std::int32_t TextCursor::captureToken(const char* set, CharBuilder& out) {
  if (!usableSet(set)) return 0;
  const char* start = at();
  const char* p = start;
  while (*p && !inSet(set, *p)) ++p;
  // 0 stands for an unusable set, a stop right at the position, or a failed append; in the last
  // case the position has moved.
  return takeRunTo(p, out) ? std::int32_t(p - start) : 0;
}

bool TextCursor::captureUntilIn(const char* set, CharBuilder& out) {
  if (!usableSet(set)) return true;
  const char* start = at();
  // After two backslashes a stop character is still passed over here, while
  // captureUntilCharEscaped pairs the two and stops at it.
  const char* p = start;
  while (*p && !(inSet(set, *p) && (p == start || p[-1] != '\\'))) ++p;
  return takeRunTo(p, out);
}

bool TextCursor::captureUntilCharEscaped(char c, CharBuilder& out) {
  const char* p = at();
  while (*p && *p != c) {
    // The test of p[1] keeps a lone backslash at the end of the text from carrying p over the
    // terminator.
    if (*p == '\\' && p[1]) ++p;
    ++p;
  }
  return takeRunTo(p, out);
}

// One pass that tracks the quoted parts; without an unquoted c it falls
// back to the plain capture from where it started.
bool TextCursor::captureUnquoted(char c, bool jis, CharBuilder& out) {
  const char* p = at();
  // The character that opened the current quoted part, 0 outside one; the other kind of quote
  // inside it is plain text.
  char quote = 0;
  bool doubleByte = false;
  bool justClosed = false;
  for (; *p; ++p) {
    const char x = *p;
    if (jis && x == 0x1B && (p[1] == '$' || p[1] == '(') && p[2] == 'B') {
      doubleByte = p[1] == '$';
      justClosed = false;
      p += 2;
      continue;
    }
    // Tested before the quotes, so a c that is itself a quote character ends the run instead of
    // opening a part.
    if (!quote && x == c) return takeRunTo(p, out);
    // Half of a double-byte character can equal a quote, so these bytes neither open nor close a
    // part.
    if (jis && doubleByte) continue;
    if (quote) {
      if (x == quote) {
        quote = 0;
        justClosed = true;
        continue;
      }
    } else if ((x == '"' || x == '\'') && !(jis && justClosed)) {
      quote = x;
    }
    justClosed = false;
  }
  // m_pos has not moved yet. With ',' as c, the text a"b,c never closes its quote, and this second
  // scan copies a"b.
  return captureUntilChar(c, out);
}

bool TextCursor::captureUntilCharUnquoted(char c, CharBuilder& out) { return captureUnquoted(c, false, out); }

bool TextCursor::captureUntilCharUnquotedJis(char c, CharBuilder& out) { return captureUnquoted(c, true, out); }

bool TextCursor::captureThroughNoCase(const char* s, CharBuilder& out) {
  const char* found = s && *s ? findNoCase(at(), s) : nullptr;
  return found && takeRunTo(found + std::strlen(s), out);
}

bool TextCursor::captureBalanced(char open, char close, std::int32_t depth, CharBuilder& out) {
  char stage[128];
  std::uint32_t k = 0;
  // A failed append is remembered but does not end the scan, so the position still reaches the
  // balancing close.
  bool ok = true;
  for (char x = here(); depth != 0 && x; x = here()) {
    if (k == sizeof stage) {
      ok = out.appendN(stage, k) && ok;
      k = 0;
    }
    // The closing character is copied as well: depth 1 on "a(b)c)d" gives "a(b)c)". A depth of 0
    // copies nothing and succeeds.
    stage[k++] = x;
    if (x == close) --depth;
    else if (x == open) ++depth;
    ++m_pos;
  }
  ok = out.appendN(stage, k) && ok;
  return ok && depth == 0;
}
