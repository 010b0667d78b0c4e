// TextCodec: RFC 2047 encoded words written (B and Q, single or folded),
// and RFC 2231 parameter values read.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/encoded_words.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/text/url_encoding.h"

namespace {

bool onlyBlanks(const std::uint8_t* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\t') return false;
  return true;
}

// The charset as a word may carry it: a name is caller's text, and a line
// end, blank or '?' in it would end the word or the header line.
void appendCharsetName(const char* charset, CharBuilder& out) {
  for (const char* c = charset; *c; ++c)
    if (*c > 0x20 && *c < 0x7F && *c != '?') out.appendChar(*c);
}

void appendWord(const char* charset, char kind, const char* text, std::uint32_t n, CharBuilder& out) {
  out.append("=?");
  appendCharsetName(charset, out);
  out.appendChar('?');
  out.appendChar(kind);
  out.appendChar('?');
  out.appendN(text, n);
  out.append("?=");
}

bool isIso2022Page(int cp) { return cp >= 50220 && cp <= 50225; }

// Whether the value may stand in a header as it is: plain 7-bit text
// without a line end (for the ISO-2022 pages also without ESC, '[' and '$',
// which would read as their escapes).
bool needsNoEncoding(const std::uint8_t* p, std::uint32_t n, int cp) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    if (c >= 0x80 || c == '\r' || c == '\n') return false;
    if (isIso2022Page(cp) && (c == 0x1B || c == '[' || c == '$')) return false;
  }
  return true;
}

bool isTokenChar(std::uint8_t c) { return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\"/[]?.=", c); }

// The value is nothing but well-formed encoded words separated by blanks:
// "=?" charset "?" B or Q "?" text "?=", the text of printable characters
// other than '?' (and, for B, of the base64 alphabet).
bool isEncodedWords(const std::uint8_t* p, std::uint32_t n) {
  std::uint32_t i = 0, words = 0;
  while (i < n) {
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (i == n) break;
    if (n - i < 2 || p[i] != '=' || p[i + 1] != '?') return false;
    i += 2;
    const std::uint32_t charset = i;
    while (i < n && isTokenChar(p[i])) ++i;
    if (i == charset || n - i < 3 || p[i] != '?') return false;
    const std::uint8_t kind = p[i + 1];
    if (!std::strchr("BbQq", kind) || kind == 0 || p[i + 2] != '?') return false;
    i += 3;
    while (i < n && p[i] > 0x20 && p[i] < 0x7F && p[i] != '?') {
      const std::uint8_t c = p[i];
      if ((kind == 'B' || kind == 'b') && !(std::isalnum(c) || c == '+' || c == '/' || c == '=')) return false;
      ++i;
    }
    if (n - i < 2 || p[i] != '?' || p[i + 1] != '=') return false;
    i += 2;
    if (i < n && p[i] != ' ' && p[i] != '\t') return false;
    ++words;
  }
  return words > 0;
}

}  // namespace

bool TextCodec::encodeBWord(const void* bytes, std::uint32_t n, const char* charset, CharBuilder& out) const {
  if (!bytes || !charset || n == 0) return true;
  std::uint32_t length = 0;
  char* text = encodeBase64ToBlock(bytes, n, &length);
  if (!text) return true;
  appendWord(charset, 'B', text, length, out);
  heapBlockFree(text);
  return true;
}

bool TextCodec::encodeQWord(const void* bytes, std::uint32_t n, const char* charset, CharBuilder& out) const {
  if (!bytes || n == 0) return true;
  if (!charset || !*charset) charset = "utf-8";
  std::uint32_t length = 0;
  char* text = encodeCommaInQWords ? encodeQCommaToBlock(bytes, n, &length) : encodeQToBlock(bytes, n, &length);
  if (!text) return true;
  appendWord(charset, 'Q', text, length, out);
  heapBlockFree(text);
  return true;
}

namespace {

// The value cut into pieces of at most `piece` bytes of its UTF-32LE or
// UTF-16LE form, each converted back to the page and written as one word,
// the words joined by CR LF and a blank (header folding).
template <class Word>
bool foldWords(const std::uint8_t* p, std::uint32_t n, int cp, int wideCp, std::uint32_t piece, LogSink* log,
               CharBuilder& out, Word word) {
  CharsetConverter cv;
  ByteBuffer wide;
  cv.EncConvert(cp, wideCp, p, n, wide, log);
  if (wide.getSize() == 0) return true;
  const std::uint8_t* w = wide.getData();
  for (std::uint32_t at = 0; at < wide.getSize();) {
    std::uint32_t k = wide.getSize() - at < piece ? wide.getSize() - at : piece;
    // A UTF-16 piece does not end between the two halves of a pair.
    if (wideCp == 1200 && k == piece && at + k < wide.getSize()) {
      const std::uint32_t last = w[at + k - 2] | (w[at + k - 1] << 8);
      if (last >= 0xD800 && last <= 0xDBFF) k -= 2;
    }
    if (at) out.append("\r\n ");
    ByteBuffer bytes;
    CharsetConverter back;
    back.EncConvert(wideCp, cp, w + at, k, bytes, log);
    word(bytes.getData(), bytes.getSize());
    at += k;
  }
  return true;
}

}  // namespace

bool TextCodec::encodeBWordsFolded(const void* bytes, std::uint32_t n, bool fold, int codePage,
                                   const char* charset, CharBuilder& out, LogSink* log) const {
  if (!bytes || n == 0) return true;
  if (codePage == 0 || !charset) {
    codePage = 65001;
    charset = "utf-8";
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (onlyBlanks(p, n) || needsNoEncoding(p, n, codePage)) return out.appendN(static_cast<const char*>(bytes), n);
  if (!fold || n <= 60) return encodeBWord(bytes, n, charset, out);
  return foldWords(p, n, codePage, 12000, 72, log, out,
                   [&](const std::uint8_t* b, std::uint32_t k) { encodeBWord(b, k, charset, out); });
}

bool TextCodec::encodeQWordsFolded(const void* bytes, std::uint32_t n, bool fold, int codePage,
                                   const char* charset, CharBuilder& out) const {
  if (!bytes || n == 0) return true;
  if (codePage == 0 || !charset) {
    codePage = 65001;
    charset = "utf-8";
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (onlyBlanks(p, n)) return out.appendN(static_cast<const char*>(bytes), n);
  if (!fold || n <= 60) return encodeQWord(bytes, n, charset, out);
  NullLog quiet;
  return foldWords(p, n, codePage, 1200, 100, &quiet, out,
                   [&](const std::uint8_t* b, std::uint32_t k) { encodeQWord(b, k, charset, out); });
}

bool TextCodec::encodeWordForCharset(const void* bytes, std::uint32_t n, const char* charset,
                                     CharBuilder& out) const {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  // Passed on as it is only when it is encoded words through and through.
  if (isEncodedWords(p, n)) return out.appendN(static_cast<const char*>(bytes), n);
  static const char* const kBCharsets[] = {
      "shift_jis", "shift-jis", "Windows-31J", "iso-2022-jp", "euc-jp",     "euc-kr",       "iso-2022-kr",
      "gb2312",    "gbk",       "hz-gb-2312",  "euc-cn",      "cp-936",     "euc-tw",       "big5",
      "cp-950",    "cp-932",    "tis-620",     "windows-874", "iso-8859-9", "windows-1254", "iso-8859-6",
      "windows-1256", "cp-1256"};
  for (const char* b : kBCharsets)
    if (charset && equalsNoCase(charset, b)) return encodeBWord(bytes, n, charset, out);
  return encodeQWord(bytes, n, charset, out);
}

bool decodeStarEncoded(const CharBuilder& value, const char* defaultCharset, CharBuilder& out,
                       CharBuilder& charsetOut, LogSink* log) {
  LogContextGuard ctx(log, "decodeStarEncoded");
  charsetOut.clear();
  CharBuilder w;
  w.setSecure(value.isSecure());
  w.appendSb(value);
  int cp = 0;
  const char* first = std::strchr(w.getString(), '\'');
  const char* second = first ? std::strchr(first + 1, '\'') : nullptr;
  if (second) {
    // charset ' language ' value (RFC 2231): the language is not kept.
    charsetOut.appendN(w.getString(), static_cast<std::uint32_t>(first - w.getString()));
    charsetOut.toLowerCase();
    CharsetSpec named;
    named.setByName(charsetOut.getString());
    cp = named.getCodePage();
    CharBuilder rest(second + 1);
    w.takeFrom(rest);
  } else {
    CharsetSpec named;
    named.setByName(defaultCharset ? defaultCharset : "utf-8");
    cp = named.getCodePage();
  }
  if (cp == 0) cp = 65001;
  if (w.containsChar('%')) urlDecodeSb(w);
  if (cp != 65001) w.convertCharset(static_cast<std::uint32_t>(cp), 65001, log);
  return out.appendSb(w);
}
