// CharBuilder: splitting, tokens, delimited fields, name/value pairs and
// links.
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/object_array.h"

namespace {

using Byte = unsigned char;

bool isWs(Byte c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends a new builder holding the bytes; false when memory is short.
bool appendPiece(CharBuilderArray& list, const char* bytes, std::uint32_t n, bool shrink) {
  // The piece belongs to this function until list.append succeeds, so each failure before that
  // deletes it here.
  CharBuilder* piece = CharBuilder::createNew();
  if (!piece) return false;
  if (!piece->appendN(bytes, n)) {
    delete piece;
    return false;
  }
  if (shrink) piece->minimizeMemory();
  if (!list.append(piece)) {
    delete piece;
    return false;
  }
  return true;
}

// Walks the text and reports where each piece ends. isBreak(i) returns the
// length of the break at position i (0: none); quotes and escapes make the
// bytes they cover ordinary.
template <class IsBreak, class OnPiece>
bool scanPieces(const char* s, std::uint32_t n, bool quotes, bool escapes, IsBreak isBreak, OnPiece onPiece) {
  bool quoted = false;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < n;) {
    char c = s[i];
    if (escapes && c == '\\') {
      // A backslash covers the byte after it, so neither a delimiter nor a quote there has effect.
      // As the last byte it has nothing to cover and counts alone.
      i += i + 1 < n ? 2 : 1;
      continue;
    }
    if (quotes && c == '"') {
      // A doubled quote toggles twice and leaves the state unchanged. An open quote that is never
      // closed makes the rest of the text one piece.
      quoted = !quoted;
      ++i;
      continue;
    }
    std::uint32_t br = quoted ? 0 : isBreak(i);
    if (br) {
      // The callback gets the piece's start, its end and the position after the break. A negative
      // result stops the scan as failed, a positive one stops it as done, and 0 goes on.
      int r = onPiece(start, i, i + br);
      if (r < 0) return false;
      if (r > 0) return true;  // the callback took the rest
      i += br;
      start = i;
      continue;
    }
    ++i;
  }
  // The last piece is reported even when empty, so "a,b," gives three pieces and a text of length
  // 0 gives one.
  return onPiece(start, n, n) >= 0;
}

}  // namespace

bool CharBuilder::split(CharBuilderArray& list, char delim, bool quotes, bool escapes) const {
  // Empty text adds no piece, where scanPieces alone would report an empty one. Quotes and
  // backslashes stay in the pieces; they only shield delimiters.
  if (m_length == 0) return true;
  const char* s = m_current;
  return scanPieces(
      s, m_length, quotes, escapes, [&](std::uint32_t i) { return s[i] == delim ? 1u : 0u; },
      [&](std::uint32_t a, std::uint32_t b, std::uint32_t) { return appendPiece(list, s + a, b - a, true) ? 0 : -1; });
}

bool CharBuilder::splitAndTrim(CharBuilderArray& list, char delim, bool quotes, bool escapes) const {
  // The list may already hold builders; only those added by this call are trimmed.
  std::int32_t first = list.size();
  bool ok = split(list, delim, quotes, escapes);
  for (std::int32_t i = first; i < list.size(); ++i)
    if (CharBuilder* piece = list.sbAt(i)) piece->trim();
  return ok;
}

bool CharBuilder::splitMax(CharBuilderArray& list, std::int32_t maxParts, char delim, bool quotes,
                           bool escapes) const {
  if (m_length == 0) return true;
  const char* s = m_current;
  std::uint32_t n = m_length;
  return scanPieces(
      s, n, quotes, escapes, [&](std::uint32_t i) { return s[i] == delim ? 1u : 0u; },
      [&](std::uint32_t a, std::uint32_t b, std::uint32_t next) {
        if (!appendPiece(list, s + a, b - a, true)) return -1;
        // Once one place is left, everything behind the delimiter goes in as one piece. "a,b,c,d"
        // with 3 gives "a", "b" and "c,d". The size includes builders that were in the list
        // before, and a maxParts of 0 or less sets no limit.
        if (b < n && list.size() == maxParts - 1) return appendPiece(list, s + next, n - next, true) ? 1 : -1;
        return 0;
      });
}

bool CharBuilder::splitLines(CharBuilderArray& list, bool quotes, bool escapes) const {
  const char* s = m_current;
  std::uint32_t n = m_length;
  return scanPieces(
      s, n, quotes, escapes,
      [&](std::uint32_t i) -> std::uint32_t {
        // "\r\n" is one break of two bytes; taken as two breaks it would add an empty line in
        // between.
        if (s[i] == '\r') return i + 1 < n && s[i + 1] == '\n' ? 2 : 1;
        return s[i] == '\n' ? 1 : 0;
      },
      [&](std::uint32_t a, std::uint32_t b, std::uint32_t) { return appendPiece(list, s + a, b - a, true) ? 0 : -1; });
}

bool CharBuilder::splitAnyOf(CharBuilderArray& list, const char* set, bool quotes, bool escapes) const {
  const char* s = m_current;
  // A null or empty set breaks nowhere, so the whole text is one piece. Its terminating NUL is not
  // counted, so a NUL in the text is no separator.
  std::size_t setSize = set ? std::strlen(set) : 0;
  return scanPieces(
      s, m_length, quotes, escapes,
      [&](std::uint32_t i) { return setSize && std::memchr(set, Byte(s[i]), setSize) ? 1u : 0u; },
      [&](std::uint32_t a, std::uint32_t b, std::uint32_t) { return appendPiece(list, s + a, b - a, false) ? 0 : -1; });
}

bool CharBuilder::splitLinesCrlf(CharBuilderArray& list) const {
  CharBuilder copy;
  copy.setGrowthStep(m_length + 4);
  copy.setSecure(m_secure);
  if (!copy.appendN(m_current, m_length)) return false;
  std::uint32_t out = 0;
  char* p = copy.m_current;
  for (std::uint32_t i = 0; i < copy.m_length; ++i) {
    // Dropping the CR of each CR LF pair leaves one break byte per line end, so splitAnyOf adds no
    // empty piece between them. A lone CR still ends a line.
    if (p[i] == '\r' && i + 1 < copy.m_length && p[i + 1] == '\n') continue;
    // out never passes i, so the bytes still to be read are not overwritten.
    p[out++] = p[i];
  }
  copy.setLength(out);
  return copy.splitAnyOf(list, "\r\n", false, false);
}

bool CharBuilder::splitByString(const CharBuilder& separator, CharBuilderArray& list, std::int32_t maxCount) const {
  if (m_length == 0) return true;
  // The pieces are cut from a copy, so that the list may hold this builder.
  std::uint32_t n = m_length;
  char* copy = static_cast<char*>(heapBlockAlloc(std::size_t(n) + 1));
  if (!copy) return false;
  // The copy includes the terminator, which is why one byte more was allocated.
  std::memcpy(copy, m_current, n + 1);
  const char* sep = separator.getString();
  std::uint32_t sepLen = separator.getSize();
  bool ok = true;
  std::int32_t taken = 0;
  std::uint32_t pos = 0;
  // When maxCount pieces are taken the rest is dropped: "a,b,c" with 2 gives "a" and "b". A
  // maxCount of 0 or less sets no limit.
  while (pos < n && (maxCount <= 0 || taken < maxCount)) {
    // An empty separator never hits, so the whole text becomes one piece.
    const void* hit = sepLen ? memmem(copy + pos, n - pos, sep, sepLen) : nullptr;
    std::uint32_t end = hit ? std::uint32_t(static_cast<const char*>(hit) - copy) : n;
    // Empty pieces are skipped and do not count towards maxCount: "a,,b" gives "a" and "b".
    if (end > pos) {
      if (!appendPiece(list, copy + pos, end - pos, true)) {
        ok = false;
        break;
      }
      ++taken;
    }
    pos = hit ? end + sepLen : n;
  }
  // Covers the failure path too, since the loop is left by break and not by return.
  if (m_secure) secureZero(copy, n);
  heapBlockFree(copy);
  return ok;
}

bool CharBuilder::splitAtChar(char c, CharBuilder& left, CharBuilder& right) const {
  const void* hit = std::memchr(m_current, Byte(c), m_length);
  // Without a hit neither builder is touched. Otherwise the parts are appended to what left and
  // right already hold, and the character itself goes to neither.
  if (!hit) return false;
  std::uint32_t at = std::uint32_t(static_cast<const char*>(hit) - m_current);
  bool ok = true;
  if (at) ok = left.appendN(m_current, at);
  return right.appendN(m_current + at + 1, m_length - at - 1) && ok;
}

bool CharBuilder::splitAtLastChar(char c, CharBuilder& right) {
  for (std::uint32_t i = m_length; i-- > 0;) {
    if (m_current[i] == c) {
      // The tail is copied out before setLength cuts it off. When right is this builder the tail
      // is simply dropped.
      bool ok = &right == this || right.appendN(m_current + i + 1, m_length - i - 1);
      setLength(i);
      return ok;
    }
  }
  return false;
}

namespace {
const char* findLast(const char* s, std::uint32_t n, const char* marker, std::size_t m) {
  if (m > n) return nullptr;
  // Starts at n - m, the last place where the marker still fits, and counts down to 0 inclusive;
  // the check above keeps n - m from wrapping.
  for (std::uint32_t i = std::uint32_t(n - m) + 1; i-- > 0;)
    if (std::memcmp(s + i, marker, m) == 0) return s + i;
  return nullptr;
}
}  // namespace

bool CharBuilder::splitAfterLast(const char* marker, bool cut, CharBuilder& out) {
  // out must be another builder, because this text is read while out grows and may then be cut.
  if (&out == this) return false;
  const char* hit = marker && *marker ? findLast(m_current, m_length, marker, std::strlen(marker)) : nullptr;
  if (!hit) {
    // Without the marker the whole text goes to out, and the false result tells this apart from a
    // hit. With cut the text is then emptied as well.
    out.appendN(m_current, m_length);
    if (cut) clearAndFree();
    return false;
  }
  std::uint32_t at = std::uint32_t(hit - m_current);
  std::uint32_t after = at + std::uint32_t(std::strlen(marker));
  out.appendN(m_current + after, m_length - after);
  // Cuts the marker too: "a/b/c" with "/" leaves "a/b" and appends "c" to out.
  if (cut) setLength(at);
  return true;
}

bool CharBuilder::splitBefore(const char* marker, bool cut, CharBuilder& out) {
  if (&out == this) return false;
  const char* hit = marker && *marker ? static_cast<const char*>(memmem(m_current, m_length, marker, std::strlen(marker)))
                                      : nullptr;
  if (!hit) {
    // As in splitAfterLast, a missing marker hands over the whole text and returns false.
    out.appendN(m_current, m_length);
    if (cut) clearAndFree();
    return false;
  }
  std::uint32_t at = std::uint32_t(hit - m_current);
  out.appendN(m_current, at);
  // Removes the part before the marker and the marker itself: "k=v=w" with "=" gives out "k" and
  // leaves "v=w".
  if (cut) removeRange(0, at + std::uint32_t(std::strlen(marker)));
  return true;
}

void CharBuilder::splitNameValue(CharBuilder& name, CharBuilder& value, bool unquote) const {
  // Both results are emptied before this text is read, so neither may be this builder.
  name.clear();
  value.clear();
  const char* p = m_current;
  const char* end = m_current + m_length;
  while (p < end && isWs(Byte(*p))) ++p;
  if (p == end) return;
  // Only the first '=' separates, so the value may contain more of them. Without one the whole
  // text is the name and the value stays empty.
  const char* eq = static_cast<const char*>(std::memchr(p, '=', std::size_t(end - p)));
  name.appendN(p, std::uint32_t((eq ? eq : end) - p));
  name.trim();
  if (!eq) return;
  p = eq + 1;
  while (p < end && isWs(Byte(*p))) ++p;
  if (unquote && p < end && *p == '"') ++p;
  value.appendN(p, std::uint32_t(end - p));
  // The trim must come before the closing quote is tested, or blanks behind the quote would hide
  // it.
  value.trim();
  if (unquote && value.lastChar() == '"') value.shorten(1);
}

bool CharBuilder::getNamedValue(const char* name, CharBuilder& out) const {
  out.clear();
  CharBuilder key(name);
  key.trim();
  // The '=' is part of the search key, so the value starts right behind the match. For "a=1;b=2"
  // and "b" the key "b=" is found at 4 and the value is "2".
  if (!key.appendChar('=')) return false;
  const char* hit = std::strstr(m_current, key.getString());
  if (!hit) return false;
  const char* p = hit + key.getSize();
  const char* semi = std::strchr(p, ';');
  // The value runs to the next ';' or to the end of the text; with a repeated name the first one
  // counts.
  return out.appendN(p, std::uint32_t(semi ? semi - p : std::strlen(p)));
}

std::uint32_t CharBuilder::setFromLine(const char* s, bool trimIt, bool lowerIt) {
  // The old buffer goes first, so s must not point into this builder.
  clearAndFree();
  if (!s) return 0;
  std::uint32_t n = std::uint32_t(std::strcspn(s, "\r\n"));
  appendN(s, n);
  if (trimIt) trim();
  if (lowerIt) toLowerCase();
  // Returns the length of the line as read, before trimming and without its line break.
  return n;
}

void CharBuilder::tokenizeWith(CharBuilderArray& list, const char* separators) const {
  if (m_length == 0) return;
  const char* seps = separators ? separators : "";
  CharBuilder token;
  bool quoted = false, escaped = false;
  auto endToken = [&]() {
    // Runs of whitespace and neighbouring separators therefore add no empty tokens between them.
    if (token.getSize() == 0) return true;
    bool ok = appendPiece(list, token.getString(), token.getSize(), true);
    token.clear();
    return ok;
  };
  for (std::uint32_t i = 0; i < m_length; ++i) {
    char c = m_current[i];
    bool ok = true;
    // A byte after a backslash joins the token whatever it is. Backslashes and quotes are kept in
    // the token too.
    if (escaped) {
      ok = token.appendChar(c);
      escaped = false;
    } else if (c == '\\') {
      ok = token.appendChar(c);
      escaped = true;
    } else if (c == '"') {
      ok = token.appendChar(c);
      quoted = !quoted;
    } else if (!quoted && isWs(Byte(c))) {
      ok = endToken();
    } else if (!quoted && c && std::strchr(seps, c)) {
      // A separator ends the token and becomes a one-byte piece of its own: "a=b" with "=" gives
      // "a", "=" and "b".
      ok = endToken() && appendPiece(list, &c, 1, true);
    } else {
      ok = token.appendChar(c);
    }
    if (!ok) return;
  }
  appendPiece(list, token.getString(), token.getSize(), true);
}

void CharBuilder::tokenize(CharBuilderArray& list) const { tokenizeWith(list, "*;(){}&+=[],!~"); }

std::uint32_t CharBuilder::countTokens(const char* separators) const {
  const char* seps = separators ? separators : "";
  std::uint32_t count = 0;
  bool inToken = false, quoted = false, escaped = false;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    char c = m_current[i];
    bool tokenByte;
    if (escaped) {
      tokenByte = true;
      escaped = false;
    } else if (c == '\\') {
      tokenByte = escaped = true;
    } else if (c == '"') {
      tokenByte = true;
      quoted = !quoted;
    } else {
      // Follows the quote and escape rules of tokenizeWith. A NUL byte is excluded from the strchr
      // test, which would otherwise match the terminator of seps.
      tokenByte = quoted || !(isWs(Byte(c)) || (c && std::strchr(seps, c)));
    }
    // Counts the starts of runs of token bytes, so separators are not counted: "a=b" with "="
    // gives 2.
    if (tokenByte && !inToken) ++count;
    inToken = tokenByte;
  }
  return count;
}

namespace {

// Finds field `index`: its raw bytes [start, end) and whether a delimiter
// follows it. False when the text ends before the field begins.
bool locateField(const char* s, std::uint32_t n, std::uint32_t index, char delim, bool quotes, bool escapes,
                 std::uint32_t* start, std::uint32_t* end, std::uint32_t* count) {
  std::uint32_t field = 0;
  bool found = false;
  // The callback returns 0 even after the field is found, so the scan reaches the end and count
  // holds the number of all fields. start and end are written only when the field exists.
  scanPieces(
      s, n, quotes, escapes, [&](std::uint32_t i) { return s[i] == delim ? 1u : 0u; },
      [&](std::uint32_t a, std::uint32_t b, std::uint32_t) {
        if (field == index) {
          *start = a;
          *end = b;
          found = true;
        }
        ++field;
        return 0;
      });
  if (count) *count = field;
  return found;
}

}  // namespace

std::uint32_t CharBuilder::countFields(char delim, bool quotes, bool escapes) const {
  // Empty text has no fields, though locateField would report one empty field for it.
  if (m_length == 0) return 0;
  std::uint32_t a, b, count = 0;
  locateField(m_current, m_length, 0, delim, quotes, escapes, &a, &b, &count);
  return count;
}

bool CharBuilder::getField(std::uint32_t index, char delim, bool quotes, bool escapes, CharBuilder& out) const {
  // out is emptied before the text is read, so it must not be this builder.
  out.clear();
  if (index > 10000000 || m_length == 0) return false;
  std::uint32_t a, b;
  if (!locateField(m_current, m_length, index, delim, quotes, escapes, &a, &b, nullptr)) return false;
  bool quoted = false;
  for (std::uint32_t i = a; i < b;) {
    char c = m_current[i];
    if (escapes && c == '\\') {
      // The backslash is dropped and the byte after it taken literally; a backslash that ends the
      // field disappears.
      if (i + 1 < b && !out.appendChar(m_current[i + 1])) return false;
      i += 2;
      continue;
    }
    if (quotes && c == '"') {
      // Inside quotes a doubled quote stands for one, and other quotes only toggle the state, so
      // "a""b" with its outer quotes gives a"b. The scan for the field's bounds toggles twice here
      // and agrees on where the field ends.
      if (quoted && i + 1 < b && m_current[i + 1] == '"') {
        if (!out.appendChar('"')) return false;
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!out.appendChar(c)) return false;
    ++i;
  }
  return true;
}

bool CharBuilder::replaceField(std::uint32_t index, char delim, bool quotes, bool escapes, const char* value) {
  if (index > 1000000) return false;
  if (m_length == 0) {
    if (index > 0) return appendFill(delim, index) && append(value);
    // An empty value in field 0 of an empty text is written as a lone delimiter, because empty
    // text would count as no field.
    return value && *value ? append(value) : appendChar(delim);
  }
  std::uint32_t a, b, count = 0;
  if (!locateField(m_current, m_length, index, delim, quotes, escapes, &a, &b, &count)) {
    // Missing fields are filled in as empty ones. "a,b" has 2 fields, so index 4 needs 4 - 2 + 1 =
    // 3 delimiters and gives "a,b,,," followed by the value.
    return appendFill(delim, index - count + 1) && append(value);
  }
  // The tail from the field's closing delimiter on is kept aside.
  std::uint32_t tailLen = m_length - b;
  char small[408];
  // Short tails use the stack buffer and skip the heap; only a heap block may be freed at the end.
  char* tail = tailLen <= 400 ? small : static_cast<char*>(heapBlockAlloc(tailLen));
  if (tailLen && !tail) return false;
  if (tailLen) std::memcpy(tail, m_current + b, tailLen);
  setLength(a);
  // The tail begins with the delimiter that closes the field, so no delimiter has to be added
  // after the value.
  bool ok = append(value) && appendN(tail, tailLen);
  if (m_secure && tailLen) secureZero(tail, tailLen);
  if (tail != small) heapBlockFree(tail);
  return ok;
}

bool CharBuilder::removeField(std::uint32_t index, char delim, bool quotes, bool escapes) {
  if (index > 10000000 || m_length == 0) return false;
  std::uint32_t a, b, count = 0;
  if (!locateField(m_current, m_length, index, delim, quotes, escapes, &a, &b, &count)) return false;
  // One delimiter must go with the field: the one behind it for the first field, the one before it
  // for the others. In "a,b,c" field 1 spans 2 to 3, so two bytes are removed from 1 and "a,c"
  // remains.
  if (index == 0) {
    removeRange(0, b < m_length ? b + 1 : b);
    if (b >= m_length) setLength(0);
  } else if (b >= m_length) {
    setLength(a - 1);
  } else {
    removeRange(a - 1, b - a + 1);
  }
  return true;
}

bool CharBuilder::linkifyUrls(CharBuilder& target) {
  const char* s = target.getString();
  CharBuilder out;
  out.setSecure(target.isSecure());
  const char* p = s;
  for (;;) {
    const char* plain = findNoCase(p, "http://");
    const char* secure = findNoCase(p, "https://");
    // Takes the nearer of the two schemes, so links are made in text order.
    const char* hit = !plain ? secure : !secure ? plain : (plain < secure ? plain : secure);
    if (!hit) break;
    // The address ends at whitespace, a bracket or the end of the text. It is written twice, once
    // as the href and once as the visible text.
    const char* end = hit + std::strcspn(hit, " \t\r\n<>(){}[]");
    std::uint32_t urlLen = std::uint32_t(end - hit);
    if (!out.appendN(p, std::uint32_t(hit - p)) || !out.append("<a href=\"") || !out.appendN(hit, urlLen) ||
        !out.appendTwoChars('"', '>') || !out.appendN(hit, urlLen) || !out.append("</a>"))
      return false;
    p = end;
  }
  if (!out.append(p)) return false;
  // The target changes only here, so a failed append leaves it as it was.
  target.takeFrom(out);
  return true;
}

bool CharBuilder::linkifyHtml() {
  const char* s = m_current;
  const char* body = findNoCase(s, "<body");
  // Without a body there is nothing to link, which is a success. Everything before "<body" is
  // copied unchanged.
  if (!body) return true;
  CharBuilder out;
  out.setSecure(m_secure);
  if (!out.appendN(s, std::uint32_t(body - s))) return false;
  const char* p = body;
  while (*p) {
    const char* anchor = findNoCase(p, "<a");
    const char* stop = anchor ? anchor : p + std::strlen(p);
    if (stop > p) {
      // Only the stretches between anchors are linked; an anchor is copied as it is up to its
      // "</a", so an address inside it does not get a second link around it.
      CharBuilder stretch;
      if (!stretch.appendN(p, std::uint32_t(stop - p)) || !linkifyUrls(stretch) || !out.appendSb(stretch))
        return false;
    }
    if (!anchor) break;
    const char* close = findNoCase(anchor, "</a");
    // An anchor that is never closed runs to the end, and that rest is copied without new links.
    if (!close) {
      if (!out.append(anchor)) return false;
      break;
    }
    if (!out.appendN(anchor, std::uint32_t(close - anchor))) return false;
    p = close;
    // "</a" itself holds no "<a": step over it so the next stretch starts after.
    if (!out.appendN(p, 3)) return false;
    // The '>' of the closing tag starts the next stretch and is copied with it.
    p += 3;
  }
  return takeFrom(out), true;
}
