// CharBuilder search and replace, template placeholders, environment
// references, indentation and English word forms. The searches are the C
// library's and stop at the first NUL byte of the text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"

// The process environment as a null-terminated list of "NAME=value" strings. getenv matches names
// exactly, so the search without case in envValueNoCase has to walk this list itself.
extern char** environ;

namespace {

using Byte = unsigned char;

// A null string counts as length 0, so callers can treat null and empty alike.
std::uint32_t len(const char* s) { return s ? std::uint32_t(std::strlen(s)) : 0; }

bool isAlnum(Byte c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Bytes 0x80 to 0xBF are not letters here, so a word boundary can fall next to one of them.
bool isHighLetter(Byte c) { return c >= 0xC0 && c != 0xD7 && c != 0xF7; }
Byte lower(Byte c) { return c >= 'A' && c <= 'Z' ? Byte(c + 32) : c; }

// A fresh builder with the target's secure flag, for results that take the
// target's place.
struct Scratch : CharBuilder {
  explicit Scratch(const CharBuilder& like) { setSecure(like.isSecure()); }
};

using Finder = const char* (*)(const char* text, const char* find, const void* ctx);

// Replaces every occurrence found by next() left to right into a new text;
// the new text takes sb's place when anything was replaced.
template <class Next>
std::uint32_t replaceEach(CharBuilder& sb, std::uint32_t findLength, const char* repl, Next next) {
  const char* text = sb.getString();
  const char* at = next(text);
  // Nothing found leaves sb as it is and costs no second buffer.
  if (!at) return 0;
  Scratch out(sb);
  std::uint32_t count = 0;
  bool ok = true;
  const char* p = text;
  while (at) {
    // Once one append fails, ok stays false and the later appends are skipped; the loop then only
    // runs the search to its end.
    ok = ok && out.appendN(p, std::uint32_t(at - p)) && out.append(repl);
    ++count;
    // The search goes on behind the match in the old text, so replacement text is not searched
    // again and matches do not overlap: "aa" is found once in "aaa".
    p = at + findLength;
    at = next(p);
  }
  // The rest is measured with getSize() and not strlen, so bytes behind a NUL, which the search
  // never reaches, are still carried over.
  ok = ok && out.appendN(p, std::uint32_t(text + sb.getSize() - p));
  // On a failed append sb keeps its old text, because only takeFrom below changes it.
  if (!ok) return 0;
  sb.takeFrom(out);
  return count;
}

// The value of an environment variable, names compared without case as on
// Windows (an exact match first).
const char* envValueNoCase(const char* name, std::uint32_t n) {
  // An empty name, as "%%" gives, has no value.
  if (n == 0) return nullptr;
  std::string key(name, n);
  if (const char* v = std::getenv(key.c_str())) return v;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // The length test comes first so that a name matches only as a whole: "path" (4) fits
    // "PATH=..." but not "PATHEXT=...". The result points into the environment itself and must not
    // be freed.
    if (eq && std::uint32_t(eq - *e) == n && strnicmpSafe(*e, name, n) == 0) return eq + 1;
  }
  return nullptr;
}

void urlEncodeSimple(CharBuilder& sb) {
  static const char kHex[] = "0123456789ABCDEF";
  Scratch out(sb);
  for (std::uint32_t i = 0; i < sb.getSize(); ++i) {
    // The cast to an unsigned byte keeps c >> 4 within 0 to 15; a negative char would index
    // outside kHex. A space, 0x20, gives kHex[2] and kHex[0], thus "%20".
    Byte c = Byte(sb.getString()[i]);
    if (isAlnum(c) || c == '-' || c == '.' || c == ',' || c == '_' || c == '~')
      out.appendChar(char(c));
    else
      out.appendThreeChars('%', kHex[c >> 4], kHex[c & 15]);
  }
  sb.takeFrom(out);
}

}  // namespace

bool CharBuilder::isWordChar(unsigned char c) { return isAlnum(c) || c == '_' || isHighLetter(c); }

bool CharBuilder::isUrlChar(unsigned char c) {
  // strchr also finds the terminating NUL of its string, so c is tested first to keep byte 0 out
  // of the set.
  return isAlnum(c) || (c && std::strchr("!%&-./:;?_@", c)) || isHighLetter(c);
}

const char* CharBuilder::findWholeWord(const char* text, const char* word, bool caseSensitive, bool urlChars) {
  if (!text || !*text || !word || !*word) return nullptr;
  bool (*wordByte)(unsigned char) = urlChars ? isUrlChar : isWordChar;
  std::size_t n = std::strlen(word);
  for (const char* from = text;;) {
    const char* at = caseSensitive ? std::strstr(from, word) : findNoCase(from, word);
    if (!at) return nullptr;
    // The neighbours decide whether a match is a whole word. For "cat" in "concat cat" the match
    // at 3 has 'n' before it and is rejected, while the one at 7 has a space before and the end
    // after. The start of text counts as a boundary, so a caller passing the middle of a longer
    // text must check the byte before it.
    bool before = at > text && wordByte(Byte(at[-1]));
    bool after = at[n] && wordByte(Byte(at[n]));
    if (!before && !after) return at;
    // A rejected match moves the search by one byte only, so that an occurrence overlapping it is
    // not missed.
    from = at + 1;
  }
}

// Shared last step of the replaceFirst and replaceLast family. The argument at must point into
// m_current at a match of findLength bytes; a null repl changes nothing and still gives true.
bool CharBuilder::replaceOne(const char* at, std::uint32_t findLength, const char* repl) {
  if (!repl) return true;
  // The match is kept as an offset because append may move the buffer, after which the pointer
  // would be stale.
  std::uint32_t start = std::uint32_t(at - m_current);
  std::uint32_t tailAt = start + findLength;
  std::uint32_t tailLength = m_length > tailAt ? m_length - tailAt : 0;
  char* tail = nullptr;
  if (tailLength) {
    // The text behind the match is saved first, since append(repl) writes over the place where it
    // stands.
    tail = static_cast<char*>(heapBlockAlloc(tailLength));
    if (!tail) return false;
    std::memcpy(tail, m_current + tailAt, tailLength);
  }
  m_current[start] = 0;
  // The matches come from C string searches, so no NUL stands before start and strlen gives
  // exactly start.
  setLength(std::uint32_t(std::strlen(m_current)));
  append(repl);
  if (tail) {
    appendN(tail, tailLength);
    // The copy holds part of a secure text, so it is wiped before its block is given back.
    if (m_secure) secureZero(tail, tailLength);
    heapBlockFree(tail);
  }
  return true;
}

bool CharBuilder::replaceFirst(const char* find, const char* repl, bool noCase) {
  checkMarker();
  if (!find || !*find || m_length == 0) return false;
  const char* at = noCase ? findNoCase(m_current, find) : std::strstr(m_current, find);
  if (!at) return false;
  return replaceOne(at, len(find), repl);
}

bool CharBuilder::replaceLast(const char* find, const char* repl) {
  checkMarker();
  if (!find || !*find || m_length == 0) return false;
  const char* last = nullptr;
  // Stepping by one byte lets overlapping matches count: in "aaa" the last "aa" is the one at 1.
  for (const char* at = std::strstr(m_current, find); at; at = std::strstr(at + 1, find)) last = at;
  if (!last) return false;
  return replaceOne(last, len(find), repl);
}

bool CharBuilder::replaceFirstWholeWord(const char* word, const char* repl, bool urlChars) {
  checkMarker();
  if (!word || !*word || m_length == 0) return false;
  // The search covers the text from its start, so findWholeWord sees the byte before each match
  // without further checks.
  const char* at = findWholeWord(m_current, word, true, urlChars);
  if (!at) return false;
  return replaceOne(at, len(word), repl);
}

std::uint32_t CharBuilder::replaceAll(const char* find, const char* repl) {
  checkMarker();
  if (!find || !*find || m_length == 0) return 0;
  const std::uint32_t findLength = len(find), replLength = len(repl);
  std::uint32_t count = 0;
  // A first pass only counts, so that the result can be allocated once at its final size.
  for (const char* at = std::strstr(m_current, find); at; at = std::strstr(at + findLength, find)) ++count;
  if (count == 0) return 0;
  // Signed 64-bit arithmetic lets the text shrink or grow without wrapping. Replacing "." by "--"
  // in "a.b.c" gives 5 - (1 - 2) * 2 = 7.
  std::int64_t finalLength = std::int64_t(m_length) - (std::int64_t(findLength) - replLength) * count;
  if (finalLength < 0 || finalLength > 0xFFFFFF00) return 0;
  Scratch out(*this);
  // The appendRaw calls below have no result to check, so the whole final length is reserved here.
  // The second pass must find the same matches as the counting pass, or the reserved size would
  // not fit.
  if (!out.expand(std::uint32_t(finalLength))) return 0;
  const char* p = m_current;
  for (const char* at = std::strstr(p, find); at; at = std::strstr(p, find)) {
    out.appendRaw(p, std::uint32_t(at - p));
    if (replLength) out.appendRaw(repl, replLength);
    p = at + findLength;
  }
  out.appendRaw(p, std::uint32_t(m_current + m_length - p));
  takeFrom(out);
  return count;
}

std::uint32_t CharBuilder::replaceAllNoCase(const char* find, const char* repl) {
  checkMarker();
  if (!find || !*find || m_length == 0) return 0;
  return replaceEach(*this, len(find), repl, [find](const char* from) { return findNoCase(from, find); });
}

std::uint32_t CharBuilder::replaceAllWholeWord(const char* word, const char* repl, bool urlChars) {
  checkMarker();
  if (!word || !*word || m_length == 0) return 0;
  // The byte before each later occurrence is looked at in the whole text,
  // so the search runs over it, starting at the current position.
  const char* text = m_current;
  const std::uint32_t n = len(word);
  // The callback is handed positions inside the text, where findWholeWord cannot see what came
  // before. After replacing the first "ab" of "abab cd" such a match would otherwise look like a
  // word start, so the lambda tests p[-1] against the whole text.
  return replaceEach(*this, n, repl, [text, word, urlChars](const char* from) -> const char* {
    for (const char* p = from;;) {
      const char* at = findWholeWord(p == text ? text : p, word, true, urlChars);
      if (!at) return nullptr;
      // findWholeWord does not see the byte before p; check it here.
      bool (*wordByte)(unsigned char) = urlChars ? isUrlChar : isWordChar;
      if (at == p && p > text && wordByte(Byte(p[-1]))) {
        p = at + 1;
        continue;
      }
      return at;
    }
  });
}

std::uint32_t CharBuilder::replaceAllWholeWordNoCase(const char* word, const char* repl) {
  checkMarker();
  if (!word || !*word || m_length == 0) return 0;
  const char* text = m_current;
  // Works as replaceAllWholeWord does, but letters match in either case and word bytes are those
  // of isWordChar.
  return replaceEach(*this, len(word), repl, [text, word](const char* from) -> const char* {
    for (const char* p = from;;) {
      const char* at = findWholeWord(p, word, false, false);
      if (!at) return nullptr;
      if (at == p && p > text && isWordChar(Byte(p[-1]))) {
        p = at + 1;
        continue;
      }
      return at;
    }
  });
}

std::uint32_t CharBuilder::replaceStrWithChar(const char* s, char c) {
  checkMarker();
  const std::uint32_t n = len(s);
  if (n == 0) return 0;
  if (n == 1) return replaceChar(s[0], c);
  // Matches are looked for only before the first NUL; the bytes behind it are moved along
  // unchanged.
  const std::uint32_t searchable = std::uint32_t(std::strlen(m_current));
  std::uint32_t count = 0, out = 0, i = 0;
  while (i < m_length) {
    // i < searchable is tested first so that searchable - i cannot wrap, and the length test keeps
    // memcmp inside the text.
    if (i < searchable && m_current[i] == s[0] && searchable - i >= n && std::memcmp(m_current + i, s, n) == 0) {
      // Rewriting in place works because n is at least 2 here: each match reads n bytes and writes
      // one, so out never passes i. "a--b" with "--" and '+' becomes "a+b", length 3.
      m_current[out++] = c;
      i += n;
      ++count;
    } else {
      m_current[out++] = m_current[i++];
    }
  }
  if (count) setLength(out);
  return count;
}

std::uint32_t CharBuilder::replaceCharInMatches(const char* find, char a, char b) {
  checkMarker();
  const std::uint32_t n = len(find);
  if (n == 0) return 0;
  std::uint32_t count = 0;
  // The result counts matches, whether or not they hold a. The search resumes behind each match,
  // so changed bytes are not matched again.
  for (char* at = std::strstr(m_current, find); at; at = std::strstr(at + n, find)) {
    ++count;
    for (std::uint32_t k = 0; k < n; ++k)
      if (at[k] == a) at[k] = b;
  }
  return count;
}

bool CharBuilder::replaceAfterLast(const char* marker, const char* s) {
  checkMarker();
  if (!marker || !*marker) return false;
  const char* last = nullptr;
  for (const char* at = std::strstr(m_current, marker); at; at = std::strstr(at + 1, marker)) last = at;
  if (!last) return false;
  // The marker itself stays. For "a/b/c" and "/" the last match is at 3, the length becomes 4, and
  // s follows "a/b/".
  setLength(std::uint32_t(last - m_current) + len(marker));
  return append(s);
}

bool CharBuilder::replaceBetween(const char* begin, const char* end, const char* repl, bool dropMarkers) {
  checkMarker();
  if (!begin || !end || !repl) return false;
  const char* b = std::strstr(m_current, begin);
  if (!b) return false;
  // The end marker is looked for behind the begin marker, so the two may be the same string, such
  // as a quote.
  const char* e = std::strstr(b + len(begin), end);
  if (!e) return false;
  // The result is put together aside, so repl and the markers stay readable throughout and a
  // failed append leaves the text as it was.
  Scratch out(*this);
  const char* afterEnd = e + len(end);
  bool ok = out.appendN(m_current, std::uint32_t(b - m_current)) && (dropMarkers || out.append(begin)) &&
            out.append(repl) && (dropMarkers || out.append(end)) &&
            out.appendN(afterEnd, std::uint32_t(m_current + m_length - afterEnd));
  if (!ok) return false;
  takeFrom(out);
  return true;
}

std::uint32_t CharBuilder::replaceAllBetween(const char* begin, const char* end, const char* find,
                                             const char* repl) {
  checkMarker();
  if (!begin || !end || !find || !repl || !*begin || !*end) return 0;
  Scratch out(*this);
  std::uint32_t regions = 0;
  const char* p = m_current;
  const char* stop = m_current + m_length;
  bool ok = true;
  for (;;) {
    const char* b = std::strstr(p, begin);
    const char* e = b ? std::strstr(b + len(begin), end) : nullptr;
    if (!e) break;
    const char* inside = b + len(begin);
    // Each region is replaced in a builder of its own, so find cannot match across a marker or in
    // the text outside.
    CharBuilder region;
    region.setSecure(m_secure);
    ok = ok && out.appendN(p, std::uint32_t(inside - p)) && region.appendN(inside, std::uint32_t(e - inside));
    region.replaceAll(find, repl);
    ok = ok && out.appendSb(region) && out.append(end);
    // Every closed pair of markers counts, even when find does not occur between them.
    ++regions;
    p = e + len(end);
  }
  ok = ok && out.appendN(p, std::uint32_t(stop - p));
  if (regions == 0 || !ok) return ok ? 0 : regions;
  takeFrom(out);
  return regions;
}

bool CharBuilder::removeAllBetween(const char* begin, const char* end, bool caseSensitive) {
  checkMarker();
  if (!begin || !end || !*begin || !*end) return true;
  auto search = [caseSensitive](const char* text, const char* s) {
    return caseSensitive ? std::strstr(text, s) : findNoCase(text, s);
  };
  const char* b = search(m_current, begin);
  const char* e = b ? search(b, end) : nullptr;
  // A begin marker without an end marker removes nothing, and finding nothing to remove is still a
  // success.
  if (!e) return true;
  Scratch out(*this);
  const char* p = m_current;
  bool ok = true;
  while (e) {
    ok = ok && out.appendN(p, std::uint32_t(b - p));
    // The copy resumes behind the end marker, so both markers go with the text between them.
    p = e + len(end);
    b = search(p, begin);
    e = b ? search(b, end) : nullptr;
  }
  ok = ok && out.appendN(p, std::uint32_t(m_current + m_length - p));
  if (ok) takeFrom(out);
  return true;
}

std::uint32_t CharBuilder::expandTemplateWith(TemplateLookup lookup, const void* map, int escaping) {
  checkMarker();
  Scratch out(*this);
  const char* s = m_current;
  const std::uint32_t n = m_length;
  char stage[252];
  std::uint32_t staged = 0;
  bool ok = true;
  auto flush = [&] {
    // The append stands before "&& ok" so that it runs in any case, while an earlier failure is
    // still remembered.
    if (staged) ok = out.appendN(stage, staged) && ok;
    staged = 0;
  };
  auto put = [&](char c) {
    // Single bytes are gathered in stage and appended in blocks; it must be emptied before it is
    // full or put would write past its end.
    if (staged == sizeof stage) flush();
    stage[staged++] = c;
  };
  std::uint32_t i = 0;
  while (i < n) {
    if (s[i] != '{') {
      put(s[i++]);
      continue;
    }
    if (i + 1 >= n) {
      put(s[i++]);
      continue;
    }
    // The byte after '{' is copied with it and not tried as an opening brace, so "{{$a}" stays as
    // it stands.
    if (s[i + 1] != '$') {
      put(s[i]);
      put(s[i + 1]);
      i += 2;
      continue;
    }
    // i + 1 < n holds here, so n - i - 2 cannot wrap; it is 0 when "{$" ends the text.
    const void* close = std::memchr(s + i + 2, '}', n - i - 2);
    // Without a closing brace the rest of the text is kept literally.
    if (!close) {
      while (i < n) put(s[i++]);
      break;
    }
    std::uint32_t closeAt = std::uint32_t(static_cast<const char*>(close) - s);
    std::string name(s + i + 2, closeAt - i - 2);
    // A one-character prefix and its dot are dropped before the lookup: "{$x.name}" asks for
    // "name".
    if (name.size() >= 2 && name[1] == '.') name.erase(0, 2);
    CharBuilder value;
    value.setSecure(m_secure);
    // An unknown name leaves nothing in the place of its placeholder. A found value is appended as
    // it is, so placeholders inside it are not expanded.
    if (lookup(map, name.c_str(), value)) {
      if (escaping == 22)
        value.jsonEscape();
      else if (escaping == 4)
        urlEncodeSimple(value);
      // The staged bytes come before the value in the text, so they must go out first.
      flush();
      ok = out.appendSb(value) && ok;
    }
    i = closeAt + 1;
  }
  flush();
  if (ok) takeFrom(out);
  // stage held pieces of the text, so it is wiped whatever the secure flag says.
  secureZero(stage, sizeof stage);
  return 0;
}

void CharBuilder::expandEnvVars() {
  checkMarker();
  const char* s = m_current;
  const char* open = std::strchr(s, '%');
  const char* close = open ? std::strchr(open + 1, '%') : nullptr;
  if (!close) return;
  Scratch out(*this);
  const char* p = s;
  bool ok = true;
  while (close) {
    ok = ok && out.appendN(p, std::uint32_t(open - p));
    const char* value = envValueNoCase(open + 1, std::uint32_t(close - open - 1));
    // An undefined variable is replaced by nothing: "a%NOPE%b" becomes "ab". A value goes straight
    // to out, so percent signs in it are not expanded.
    if (value) ok = ok && out.append(value);
    p = close + 1;
    open = std::strchr(p, '%');
    close = open ? std::strchr(open + 1, '%') : nullptr;
  }
  // A last '%' without a partner falls into this remainder and is kept.
  ok = ok && out.appendN(p, std::uint32_t(m_current + m_length - p));
  if (ok) takeFrom(out);
}

void CharBuilder::indentLines(char c, std::uint32_t n) {
  checkMarker();
  if (n == 0) return;
  Scratch out(*this);
  bool ok = out.appendFill(c, n);
  for (std::uint32_t i = 0; ok && i < m_length; ++i) {
    ok = out.appendChar(m_current[i]);
    // The indent follows each '\n', also one that ends the text: "a\nb" with two spaces becomes "
    // a\n  b". Empty text still gets the first indent.
    if (ok && m_current[i] == '\n') ok = out.appendFill(c, n);
  }
  if (ok) takeFrom(out);
}

// The whole text is searched (not only its first 2048 bytes), so that a long
// path keeps its whole file name.
void CharBuilder::stripDirectory() {
  checkMarker();
  // A signed 64-bit value can hold any 32-bit position and still have -1 for "no separator".
  std::int64_t last = -1;
  for (std::uint32_t i = 0; i < m_length && m_current[i]; ++i)
    if (m_current[i] == '/' || m_current[i] == '\\') last = i;
  if (last < 0) return;
  std::uint32_t from = std::uint32_t(last) + 1;
  std::uint32_t keep = m_length - from;
  // The ranges can overlap, which memmove allows. For "dir/a.txt" last is 3, so 5 bytes move down
  // from 4; a path ending in a separator becomes empty.
  std::memmove(m_current, m_current + from, keep);
  setLength(keep);
}

void CharBuilder::pluralize() {
  checkMarker();
  if (m_length == 0) return;
  Byte last = Byte(m_current[m_length - 1]);
  Byte before = m_length >= 2 ? Byte(m_current[m_length - 2]) : 0;
  auto vowel = [](Byte c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; };
  // Chooses the ending by the last one or two letters, lower case only; other endings, capitals
  // included, get "s".
  switch (last) {
    case 'h':
      append(before == 'c' || before == 's' ? "es" : "s");
      return;
    case 's':
      return;
    case 'x':
    case 'z':
      append("es");
      return;
    case 'y':
      // A consonant before the y gives "city" to "cities"; a vowel gives "day" to "days".
      if (m_length >= 2 && !vowel(before)) {
        setLength(m_length - 1);
        append("ies");
      } else {
        append("s");
      }
      return;
    case 'f':
      setLength(m_length - 1);
      append("ves");
      return;
    case 'e':
      // Turns "knife" into "knives"; other words in e fall through to the plain "s".
      if (before == 'f') {
        setLength(m_length - 2);
        append("ves");
        return;
      }
      break;
  }
  append("s");
}

void CharBuilder::singularize() {
  checkMarker();
  if (m_length == 0 || m_current[m_length - 1] != 's') return;
  if (m_length == 1) {
    setLength(0);
    return;
  }
  Byte y = Byte(m_current[m_length - 2]);
  // Words such as "status" and "1990s" are left alone, because the s after these characters is not
  // taken as a plural ending.
  if ((y >= '0' && y <= '9') || y == 'u' || y == 'i' || y == 'o' || y == 'a') return;
  // Short words only lose the s; the rules below read four bytes from the end and need that many.
  if (m_length < 4) {
    setLength(m_length - 1);
    return;
  }
  Byte x = Byte(m_current[m_length - 3]);
  Byte w = Byte(m_current[m_length - 4]);
  if (x == 'v' && y == 'e') {
    // "olives" has i before "ves" and only loses its s, while "wolves" is cut to "wol" and gets an
    // f.
    if (m_length >= 5 && (w == 'i' || w == 'o' || w == 'e')) {
      setLength(m_length - 1);
    } else {
      setLength(m_length - 3);
      appendChar('f');
    }
    return;
  }
  if (y == 's' && (x == 'o' || x == 'e' || x == 'i' || x == 'a' || x == 'u')) return;
  if (x == 'x' && y == 'a') return;
  // Undoes the "ies" of pluralize: "cities" is cut to "cit" and gets a y.
  if (x == 'i' && y == 'e') {
    setLength(m_length - 3);
    appendChar('y');
    return;
  }
  if ((x == 'h' || x == 'x') && y == 'e') {
    setLength(m_length - 2);
    return;
  }
  if (x == 'z' && y == 'e') {
    // "sizes" loses one letter and gives "size"; "waltzes" loses two and gives "waltz".
    setLength(m_length - (w != 'i' ? 2 : 1));
    return;
  }
  if (x == 'o' && y == 'e') return;
  if (x == 'a' && y == 'y' && m_length == 6) {
    bool always = true;
    // "always" is no plural and stays in any mix of case, while "relays", also six letters, goes
    // on to lose its s.
    for (int k = 0; k < 6; ++k) always = always && lower(Byte(m_current[k])) == Byte("always"[k]);
    if (always) return;
  }
  setLength(m_length - 1);
}
