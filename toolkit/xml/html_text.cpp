/*
 * Reads and rewrites HTML by copying it into a std::string, searching it with ifind and putting
 * the result back with store. Readers of meta tags go through forEachMeta, which finds the raw tag
 * with tagEnd, normalises it with cleanTag and hands it to a visitor that picks values out with
 * attrOf. The removers use the raw offsets instead, so the text they keep is unchanged.
 * convertHtml joins the parts in a fixed order: detect the charset, convert, drop the old
 * Content-Type tags, add the new one, and for a UTF-16 target convert once more. No state is kept
 * between calls.
 */
#include "toolkit/xml/html_text.h"

#include <cctype>
#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"

namespace {

using Text = std::string;
constexpr std::size_t npos = Text::npos;

// The inner cast matters: tolower is undefined for a negative char, which bytes from 0x80 up are
// where char is signed.
unsigned char lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

// Tries each offset in turn and returns the first match or npos. A start beyond the last possible
// match gives npos, so callers can pass the end of the previous hit without a check. Case is
// folded a byte at a time, so the needles should be ASCII.
std::size_t ifind(const Text& s, const char* needle, std::size_t from = 0) {
  const std::size_t n = std::strlen(needle);
  if (n == 0) return from <= s.size() ? from : npos;
  for (std::size_t i = from; i + n <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < n && lower(s[i + k]) == lower(needle[k])) ++k;
    if (k == n) return i;
  }
  return npos;
}

// With the sizes equal, a match can only be at offset 0, so ifind serves as the comparison. Two
// empty texts are equal.
bool iequals(const Text& a, const char* b) { return a.size() == std::strlen(b) && ifind(a, b) == 0; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Text trimmed(const Text& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The length is passed explicitly, so a NUL inside the text does not cut the copy short.
Text textOf(const CharBuilder& sb) { return Text(sb.getString(), sb.getSize()); }

// Replaces the content of out. Since textOf made a separate copy, out may be the builder the text
// came from.
void store(const Text& s, CharBuilder& out) {
  out.clear();
  out.appendN(s.data(), static_cast<std::uint32_t>(s.size()));
}

// Where the tag that opens at start ends: after its '>' (quotes honoured),
// or at the end of the text.
std::size_t tagEnd(const Text& s, std::size_t start) {
  // Holds the quote character that is open, or 0. In <meta content="a>b"> the first '>' is passed
  // over because the double quote is still open.
  char quote = 0;
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

// Looks for name, '=' and a quote with nothing between them, so unquoted values or blanks around
// '=' are found only after cleanTag. Double quotes are tried over the whole tag before single
// ones. With spaced set, a blank must precede the name, so title does not match inside subtitle. A
// missing attribute and an empty value both give an empty text.
Text attrOf(const Text& tag, const char* name, bool spaced, bool slashes) {
  for (const char q : {'"', '\''}) {
    Text needle = Text(spaced ? " " : "") + name + "=" + q;
    const std::size_t at = ifind(tag, needle.c_str());
    if (at == npos) continue;
    const std::size_t from = at + needle.size();
    const std::size_t close = tag.find(q, from);
    // An opening quote without its partner ends the search; the single-quoted form is then not
    // tried.
    if (close == npos) return Text();
    Text value = trimmed(tag.substr(from, close - from));
    if (slashes)
      for (char& c : value)
        if (c == '\\') c = '/';
    return value;
  }
  return Text();
}

Text cleanTag(const Text& tag, LogSink* log);

// Each meta tag in order, normalised: visit(tag, start, end) returns true
// to stop.
template <class Visit>
void forEachMeta(const Text& html, Visit visit) {
  // The visitor gets the normalised tag for reading attributes and the offsets of the raw tag for
  // cutting it out of html. The search resumes after the whole tag, so a "<meta" inside one of its
  // quoted values is not visited.
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = ifind(html, "<meta", pos);
    if (start == npos) return;
    const std::size_t end = tagEnd(html, start);
    if (visit(cleanTag(html.substr(start, end - start), nullptr), start, end)) return;
    pos = end > start ? end : start + 1;
  }
}

// The text of a content value after a key such as "charset=", up to a
// double quote, else ';', else a blank.
Text valueAfter(const Text& content, std::size_t at) {
  Text rest = content.substr(at);
  // The stops rank by kind, not by position: "utf-8 x;y" is cut at the ';' and gives "utf-8 x",
  // although the blank comes first.
  for (const char stop : {'"', ';', ' '}) {
    const std::size_t cut = rest.find(stop);
    if (cut != npos) return rest.substr(0, cut);
  }
  return rest;
}

// The Windows code pages of UTF-16 and UTF-32, little and big endian. A tag found by a search of
// 8-bit text cannot be telling the truth when it names one of these, which is why htmlGetCharset
// holds such names back.
bool isWideCharset(const Text& name) {
  const int page = charsetNameToCodePageStr(name.c_str());
  return page == 1200 || page == 1201 || page == 12000 || page == 12001;
}

// Copies the tag piece by piece, keeping the case of names: <META  Name=desc content='a'> becomes
// <META Name="desc" content='a'>. The single blanks and the quotes directly after '=' are what
// attrOf relies on. Text before the first '<' is dropped, and without a '<' the result is empty.
Text cleanTag(const Text& in, LogSink* log) {
  if (log) log->logData("cleaning_tag", in.c_str());
  Text out;
  // The number tells which exit was taken: 1 no '<', 2 no attributes, 3 closed early at something
  // unexpected, 4 closed after a value, 5 too many values, 6 closed after a name without a value.
  auto outcome = [&](int n) {
    if (log) log->logData(("clean_tag_" + std::to_string(n)).c_str(), out.c_str());
  };
  // Drops each CR and turns each LF into a blank, so a CRLF inside a value leaves one blank.
  auto finishLines = [&]() {
    Text kept;
    for (char c : out)
      if (c != '\r') kept += c == '\n' ? ' ' : c;
    out = kept;
  };
  std::size_t i = in.find('<');
  if (i == npos) {
    outcome(1);
    return out;
  }
  const std::size_t n = in.size();
  auto skipBlanks = [&]() {
    while (i < n && isBlank(in[i])) ++i;
  };
  out += '<';
  ++i;
  skipBlanks();
  while (i < n && !isBlank(in[i]) && in[i] != '>') out += in[i++];
  skipBlanks();
  if (i < n && in[i] == '>') {
    out += '>';
    outcome(2);
    return out;
  }
  // One round per attribute; stray quotes before a name are skipped. Only attributes with a value
  // are counted.
  for (int values = 0;;) {
    while (i < n && (in[i] == '"' || in[i] == '\'')) ++i;
    Text name;
    while (i < n && !isBlank(in[i]) && in[i] != '>' && in[i] != '=') name += in[i++];
    skipBlanks();
    // The 0 stands for the end of the text and leads to the early close below.
    const char c = i < n ? in[i] : 0;
    // A letter after the blanks starts the next name, so the current one has no value: in <input
    // disabled name="x"> the word disabled is copied alone. The name is not empty when the loop
    // continues, so each round moves forward.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '>') {
      out += ' ' + name;
      if (c == '>') {
        out += '>';
        outcome(6);
        return out;
      }
      continue;
    }
    // The name just read is dropped and the tag closed: <meta a="1" b with nothing after it
    // becomes <meta a="1">.
    if (c != '=') {
      out = trimmed(out);
      if (out.empty() || out.back() != '>') out += '>';
      finishLines();
      outcome(3);
      return out;
    }
    out += ' ' + name + '=';
    ++i;
    skipBlanks();
    if (i < n && in[i] == '\\') ++i;
    char quote;
    if (i < n && (in[i] == '"' || in[i] == '\'')) {
      quote = in[i++];
      // The value begins with its opening quote and runs to the next such quote that has no
      // backslash before it.
      Text value(1, quote);
      while (i < n && !(in[i] == quote && in[i - 1] != '\\')) value += in[i++];
      // An escaped double quote becomes an entity, because attrOf ends a value at the first
      // matching quote. The search resumes 6 characters on, just past the inserted &quot;.
      for (std::size_t at = value.find("\\\""); at != npos; at = value.find("\\\"", at + 6))
        value.replace(at, 2, "&quot;");
      out += value;
    } else {
      Text value;
      while (i < n && in[i] != '\r' && in[i] != '\n' && in[i] != ' ' && in[i] != '>') value += in[i++];
      // Picks a quote the value does not contain: double normally, single when the value has a
      // double quote in it.
      quote = value.find('"') != npos ? '\'' : '"';
      out += quote + value;
    }
    if (i < n && in[i] == quote) ++i;
    // A backslash left at the end would read as escaping the closing quote added next.
    if (!out.empty() && out.back() == '\\') out.pop_back();
    out += quote;
    skipBlanks();
    if (i < n && in[i] == '>') {
      out += '>';
      finishLines();
      outcome(4);
      return out;
    }
    // Bounds the work on one tag: the 101st value ends it, and the result then has no closing '>'.
    if (++values >= 101) {
      finishLines();
      outcome(5);
      return out;
    }
  }
}

// Tags with empty content are passed over and the search goes on. HTTP-EQUIV is compared in either
// mode, NAME only with byName. Without urlKey the whole content is the result; with it, the first
// tag that matches decides, and found stays false when its content lacks the key.
Text metaValue(const Text& html, const char* key, bool byName, const char* urlKey, bool& found) {
  Text result;
  found = false;
  forEachMeta(html, [&](const Text& tag, std::size_t, std::size_t) {
    const Text content = attrOf(tag, "content", false, true);
    if (content.empty()) return false;
    const bool named = byName && iequals(attrOf(tag, "name", false, true), key);
    if (!named && !iequals(attrOf(tag, "http-equiv", false, true), key)) return false;
    if (!urlKey) {
      result = content;
      found = true;
      return true;
    }
    const std::size_t at = ifind(content, urlKey);
    if (at != npos) {
      // For "5;URL=next.html" the key is at 2 and 4 long, so the value is read from 6:
      // "next.html".
      result = valueAfter(content, at + std::strlen(urlKey));
      found = true;
    }
    return true;
  });
  return result;
}

// Matches case exactly, unlike ifind, which is why ensureSkeleton first turns an upper-case tag
// into lower case.
bool replaceFirst(Text& s, const char* from, const char* to) {
  const std::size_t at = s.find(from);
  if (at == npos) return false;
  s.replace(at, std::strlen(from), to);
  return true;
}

// The order matters, since each step is placed by tags the earlier ones made. "hi" becomes
// <html>hi</html>, then gains <head></head> after <html>, then <body> after </head>, and last
// </body> before </html>.
bool ensureSkeleton(Text& s) {
  bool added = false;
  if (ifind(s, "<html") == npos) {
    s.insert(0, "<html>");
    added = true;
  }
  if (ifind(s, "</html>") == npos) {
    s += "</html>";
    added = true;
  }
  if (ifind(s, "<head") == npos) {
    replaceFirst(s, "<HTML>", "<html>");
    added = replaceFirst(s, "<html>", "<html><head>") || added;
    // An existing body marks where the new head must end; without one the head is closed at once
    // and stays empty.
    if (ifind(s, "<body") != npos) {
      replaceFirst(s, "<BODY", "<body");
      added = replaceFirst(s, "<body", "</head><body") || added;
    } else {
      replaceFirst(s, "</HTML>", "</html>");
      added = replaceFirst(s, "<head>", "<head></head>") || added;
    }
  }
  if (ifind(s, "<body") == npos) {
    replaceFirst(s, "</HEAD>", "</head>");
    added = replaceFirst(s, "</head>", "</head><body>") || added;
  }
  if (ifind(s, "</body>") == npos) {
    replaceFirst(s, "</HTML>", "</html>");
    added = replaceFirst(s, "</html>", "</body></html>") || added;
  }
  return added;
}

// The result is built in a separate buffer, so in and out may be the same string, as convertHtml
// uses it. On failure out is unchanged.
bool convertBytes(int from, int to, const Text& in, Text& out, LogSink& log) {
  CharsetConverter converter;
  ByteBuffer converted;
  if (!converter.EncConvert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), converted, &log)) return false;
  out.assign(reinterpret_cast<const char*>(converted.getData()), converted.getSize());
  return true;
}

}  // namespace

bool htmlGetCharset(const CharBuilder& htmlSb, CharBuilder& charset) {
  charset.clear();
  const Text html = textOf(htmlSb);
  Text kept;
  Text result;
  bool decided = false;
  forEachMeta(html, [&](const Text& tag, std::size_t, std::size_t) {
    Text candidate = attrOf(tag, "charset", false, true);
    // The short form has a quote right after charset=. In content="text/html; charset=utf-8" none
    // follows, so that form falls through to the HTTP-EQUIV branch.
    if (candidate.empty()) {
      const Text content = attrOf(tag, "content", false, true);
      if (!iequals(attrOf(tag, "http-equiv", false, true), "content-type") || content.empty()) return false;
      const std::size_t at = ifind(content, "charset=");
      if (at != npos) candidate = valueAfter(content, at + 8);
    }
    // A wide name is only remembered, and a later one replaces it; another name ends the search.
    if (isWideCharset(candidate)) {
      kept = candidate;
      return false;
    }
    result = candidate;
    decided = true;
    return true;
  });
  // An XML declaration with an encoding takes precedence over a remembered wide name, and is
  // itself ignored if it names a wide charset. The 10 is the length of encoding=" with its quote.
  if (!decided) {
    const std::size_t encoding = ifind(html, "encoding=\"");
    if (ifind(html, "<?xml ") != npos && encoding != npos) {
      const std::size_t from = encoding + 10;
      const std::size_t close = html.find('"', from);
      result = html.substr(from, close == npos ? npos : close - from);
      if (isWideCharset(result)) result.clear();
    } else {
      result = kept;
    }
  }
  store(result, charset);
  // True even when nothing was found, so callers must test whether charset is empty.
  return true;
}

bool htmlGetMetaRefreshUrlSb(const CharBuilder& html, CharBuilder& url) {
  bool found = false;
  store(metaValue(textOf(html), "refresh", false, "url=", found), url);
  return found;
}

bool htmlGetMetaRefreshUrl(MultiString& html, MultiString& url) {
  CharBuilder text(html.getAnsi());
  CharBuilder found;
  const bool ok = htmlGetMetaRefreshUrlSb(text, found);
  url.setAnsi(found.getString());
  return ok;
}

// Two buffers collect runs: plain for utf-8 text, units for UTF-16LE code units from references.
// Each is flushed before the other grows, so at most one has content and the output keeps the
// input's order. Whole runs are converted at once because a character may span several entries,
// such as the surrogate pair &#xD83D;&#xDE00;.
bool htmlDecodeNumericRefs(const CharBuilder& textSb, ByteBuffer& out, int codePage, LogSink* log) {
  const Text text = textOf(textSb);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  CharsetConverter converter;
  const bool utf8 = codePage == 65001;
  Text plain;
  Text units;
  bool ok = true;
  auto flushPlain = [&]() {
    if (plain.empty()) return;
    if (utf8) {
      ok = out.append(plain.data(), static_cast<std::uint32_t>(plain.size())) && ok;
    } else {
      ByteBuffer converted;
      // The call stands before "&& ok" so that it still runs after an earlier failure; once false,
      // ok stays false.
      ok = converter.EncConvert(65001, codePage, plain.data(), static_cast<std::uint32_t>(plain.size()), converted,
                                &sink) && ok;
      ok = out.appendBuffer(converted) && ok;
    }
    plain.clear();
  };
  auto flushUnits = [&]() {
    if (units.empty()) return;
    ByteBuffer converted;
    ok = converter.EncConvert(1200, codePage, units.data(), static_cast<std::uint32_t>(units.size()), converted,
                              &sink) && ok;
    ok = out.appendBuffer(converted) && ok;
    units.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "&#") != 0) {
      flushUnits();
      plain += text[i++];
      continue;
    }
    std::size_t j = i + 2;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    Text digits;
    // At most six digits are taken. In &#12345678; the next character is then 7, not ';', so the
    // reference is copied as plain text.
    while (j < text.size() && digits.size() < 6 &&
           (hex ? std::isxdigit(static_cast<unsigned char>(text[j])) : std::isdigit(static_cast<unsigned char>(text[j]))))
      digits += text[j++];
    if (digits.empty() || j >= text.size() || text[j] != ';') {
      flushUnits();
      plain += "&#" + digits;
      i = j;
      continue;
    }
    // Six digits can exceed 16 bits, and the mask keeps the low 16. The low byte goes first, as
    // code page 1200 expects: 8364 is 0x20AC and is stored as AC 20.
    const unsigned long value = std::stoul(digits, nullptr, hex ? 16 : 10) & 0xFFFF;
    flushPlain();
    units += static_cast<char>(value & 0xFF);
    units += static_cast<char>(value >> 8);
    i = j + 1;
  }
  flushUnits();
  flushPlain();
  return ok;
}

// False covers a null argument, a missing attribute and an empty value alike. The tag is searched
// as given, so one with unquoted values needs cleanHtmlTag first.
bool htmlGetTagAttr(const char* tag, const char* name, CharBuilder& out) {
  out.clear();
  if (!tag || !name) return false;
  store(attrOf(tag, name, false, true), out);
  return out.getSize() > 0;
}

bool htmlGetSpacedAttr(const char* text, const char* name, CharBuilder& out) {
  out.clear();
  if (!text || !name) return false;
  store(attrOf(text, name, true, false), out);
  return out.getSize() > 0;
}

// A null tag counts as empty text and leaves out empty.
bool cleanHtmlTag(const char* tag, CharBuilder& out, LogSink* log) {
  store(cleanTag(tag ? tag : "", log), out);
  return true;
}

bool htmlGetMetaContent(const CharBuilder& html, const char* name, CharBuilder& out) {
  out.clear();
  if (!name) return false;
  bool found = false;
  store(metaValue(textOf(html), name, true, nullptr, found), out);
  return found;
}

bool htmlGetMetaDescription(const CharBuilder& html, CharBuilder& out) {
  return htmlGetMetaContent(html, "description", out);
}

bool htmlGetMetaKeywords(const CharBuilder& html, CharBuilder& out) {
  return htmlGetMetaContent(html, "keywords", out);
}

namespace {

// Runs one of the CharBuilder readers on the utf-8 form of html. The value is stored even when the
// reader fails, so out is then emptied rather than left with its old content.
template <class Read>
bool readTrimmedUtf8(MultiString& html, MultiString& out, Read read) {
  CharBuilder value;
  const bool ok = read(html.getUtf8Sb(), value);
  value.trim();
  out.setUtf8Sb(value);
  return ok;
}

}  // namespace

bool htmlGetMetaDescription(MultiString& html, MultiString& out) {
  return readTrimmedUtf8(html, out, [](const CharBuilder& h, CharBuilder& v) { return htmlGetMetaDescription(h, v); });
}

bool htmlGetMetaKeywords(MultiString& html, MultiString& out) {
  return readTrimmedUtf8(html, out, [](const CharBuilder& h, CharBuilder& v) { return htmlGetMetaKeywords(h, v); });
}

bool htmlGetTitle(const CharBuilder& htmlSb, CharBuilder& out) {
  out.clear();
  const Text html = textOf(htmlSb);
  // A bare <title> anywhere is preferred; only without one is a title tag with attributes looked
  // for, and its text starts after the next '>'. Without an end tag the result is false and out
  // stays empty.
  std::size_t from = ifind(html, "<title>");
  if (from != npos) {
    from += 7;
  } else {
    from = ifind(html, "<title");
    if (from == npos) return false;
    from = html.find('>', from);
    if (from == npos) return false;
    ++from;
  }
  const std::size_t end = ifind(html, "</title>", from);
  if (end == npos) return false;
  store(html.substr(from, end - from), out);
  return true;
}

bool htmlGetTitle(MultiString& html, MultiString& out) {
  return readTrimmedUtf8(html, out, [](const CharBuilder& h, CharBuilder& v) { return htmlGetTitle(h, v); });
}

bool htmlGetBaseHref(const CharBuilder& htmlSb, CharBuilder& out) {
  out.clear();
  const Text html = textOf(htmlSb);
  // The blank after the name keeps <basefont> from matching. The tag is not normalised, so href
  // needs its quote directly after the '='.
  const std::size_t start = ifind(html, "<base ");
  if (start == npos) return false;
  const std::size_t end = html.find('>', start);
  const Text tag = html.substr(start, end == npos ? npos : end + 1 - start);
  return htmlGetTagAttr(tag.c_str(), "href", out);
}

// Tags vanish without a blank in their place, so <p>a</p><p>b</p> gives "ab". A '>' inside a
// quoted value does not end the tag: a<b title="x>y">c gives "ac". The backslash rule applies
// outside quotes only; within them a backslash has no effect.
bool htmlStripTags(CharBuilder& htmlSb) {
  const Text html = textOf(htmlSb);
  Text kept;
  bool inTag = false;
  char quote = 0;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (!inTag) {
      if (c == '<') {
        inTag = true;
      } else {
        kept += c;
      }
    } else if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\') {
      ++i;
    } else if (c == '>') {
      inTag = false;
    }
  }
  store(kept, htmlSb);
  return true;
}

bool htmlEnsureSkeleton(CharBuilder& htmlSb) {
  Text html = textOf(htmlSb);
  const bool added = ensureSkeleton(html);
  store(html, htmlSb);
  return added;
}

bool htmlRemoveCharsetMetaTags(CharBuilder& htmlSb, LogSink*) {
  const Text html = textOf(htmlSb);
  Text kept;
  // End of the last tag cut out. Text is copied only when a tag is removed and once at the end, so
  // tags that stay come through in their raw form.
  std::size_t copied = 0;
  forEachMeta(html, [&](const Text& tag, std::size_t start, std::size_t end) {
    if (iequals(attrOf(tag, "http-equiv", false, true), "content-type") && !attrOf(tag, "content", false, true).empty()) {
      kept += html.substr(copied, start - copied);
      copied = end;
    }
    return false;
  });
  kept += html.substr(copied);
  store(kept, htmlSb);
  return true;
}

bool htmlRemoveBaseTags(CharBuilder& htmlSb) {
  const Text html = textOf(htmlSb);
  Text kept;
  std::size_t copied = 0;
  for (std::size_t start = ifind(html, "<base"); start != npos; start = ifind(html, "<base", copied)) {
    kept += html.substr(copied, start - copied);
    // tagEnd lies past start, so the next search always moves forward.
    copied = tagEnd(html, start);
  }
  kept += html.substr(copied);
  store(kept, htmlSb);
  return true;
}

bool htmlLatin1ToUtf8(ByteBuffer& html, LogSink* log) {
  const std::uint8_t* p = html.getData();
  const std::uint32_t n = html.getSize();
  bool high = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) continue;
    high = true;
    // In utf-8 the characters 0x80 to 0xFF are written as C2 or C3 and a byte from 0x80 up: C3 A9
    // is the letter that ISO-8859-1 writes as E9. One such pair is enough to leave the text alone.
    if ((p[i] == 0xC2 || p[i] == 0xC3) && i + 1 < n && p[i + 1] >= 0x80) return true;
  }
  if (!high) return true;
  CharsetConverter converter;
  ByteBuffer converted;
  NullLog quiet;
  if (!converter.EncConvert(28591, 65001, p, n, converted, log ? log : &quiet)) return false;
  // Cleared only now, because p points into html during the conversion; a failed one leaves html
  // as it was.
  html.clear();
  return html.appendBuffer(converted);
}

bool addCharsetMetaTag(CharBuilder& htmlSb, const char* charset, LogSink& log) {
  LogContextGuard context(&log, "addCharsetMetaTag", log.verbose());
  if (log.verbose()) log.logData("charset", charset ? charset : "");
  // The name goes inside an attribute value: nothing in it may end that.
  Text name;
  for (const char* c = charset ? charset : ""; *c; ++c)
    if (!std::strchr("\"'<>&", *c)) name += *c;
  Text html = textOf(htmlSb);
  ensureSkeleton(html);
  const std::size_t start = ifind(html, "<head");
  const std::size_t end = start == npos ? npos : html.find('>', start);
  // A head can still be missing, since ensureSkeleton adds one only after an html tag without
  // attributes. What it did add is stored all the same, and false tells that no charset tag went
  // in.
  if (end == npos) {
    store(html, htmlSb);
    return false;
  }
  Text head = html.substr(start, end + 1 - start);
  // A self-closed <head/> is opened up, or the new tag would stand outside the head.
  if (head.size() >= 2 && head.compare(head.size() - 2, 2, "/>") == 0) head.replace(head.size() - 2, 2, ">");
  // Being first in the head, the new tag is the one htmlGetCharset meets before other meta tags
  // there.
  html.replace(start, end + 1 - start,
               head + "<META http-equiv=\"Content-Type\" content=\"text/html;charset=" + name + "\">");
  store(html, htmlSb);
  return true;
}

bool convertHtml(ByteBuffer& html, const char* targetCharset, const char* defaultSourceCharset,
                 CharBuilder& sourceCharset, LogSink& log) {
  LogContextGuard context(&log, "convertHtml");
  const char* target = targetCharset ? targetCharset : "";
  const int targetPage = charsetNameToCodePageStr(target);
  // The tag edits need 8-bit text, so a UTF-16 target is reached by way of utf-8, with the last
  // step after the edits.
  const bool wide = targetPage == 1200 || targetPage == 1201;
  Text bytes(reinterpret_cast<const char*>(html.getData()), html.getSize());

  // Only this copy, used for finding the charset, has its NULs blanked; the conversion works on
  // the original bytes.
  Text blanked = bytes;
  for (char& c : blanked)
    if (c == 0) c = ' ';
  CharBuilder declared;
  CharBuilder blankedSb;
  blankedSb.appendN(blanked.data(), static_cast<std::uint32_t>(blanked.size()));
  htmlGetCharset(blankedSb, declared);
  CharBuilder source;
  if (declared.getSize() > 0) {
    log.logDataSb("charsetIndicatedInHtml", declared);
    source.setSb(declared);
  } else if (defaultSourceCharset && *defaultSourceCharset) {
    log.logData("defaultFromCharset", defaultSourceCharset);
    source.append(defaultSourceCharset);
  } else {
    log.logInfo("Assuming the from charset is utf-8");
    source.append("utf-8");
  }
  source.trim();
  source.toLowerCase();
  sourceCharset.setSb(source);
  const int sourcePage = charsetNameToCodePage(source);

  if (sourcePage != targetPage) {
    if (wide) {
      // A source already in utf-8 needs no first step, and with an unknown name the bytes are
      // taken to be utf-8. From iso-8859-1 to UTF-16LE the steps are 28591 to 65001, the tag
      // edits, then 65001 to 1200.
      if (!source.equals("utf-8") && isKnownCharsetName(source)) {
        if (log.verbose()) log.logInfo("First converting to utf-8...");
        convertBytes(sourcePage, 65001, bytes, bytes, log);
      }
    } else {
      convertBytes(sourcePage, targetPage, bytes, bytes, log);
    }
  }
  CharBuilder text;
  text.appendN(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  // Removal must come first, or it would take out the tag added next, which has the same form.
  htmlRemoveCharsetMetaTags(text, &log);
  addCharsetMetaTag(text, target, log);
  bytes = textOf(text);
  if (wide) {
    if (log.verbose()) log.logInfo("Converting HTML from utf-8...");
    if (isKnownCharsetNameStr(target)) {
      if (log.verbose()) log.logInfo("Converting from utf-8 to final charset...");
      convertBytes(65001, targetPage, bytes, bytes, log);
    } else {
      log.logError("ToCharset is not valid.");
      log.logData("ToCharset", target);
    }
  }
  html.clear();
  // The result reports only this append; a conversion that failed left bytes unchanged and does
  // not show here.
  return html.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}
