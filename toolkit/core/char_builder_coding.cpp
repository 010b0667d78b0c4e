// CharBuilder coders that change how a text is written, not what it says:
// XML and HTML entities, CDATA, percent-encoding, JSON strings and the
// protection of ISO-2022 escape runs.
#include "toolkit/core/char_builder_coding.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

namespace {

using Byte = unsigned char;

bool isAlnum(Byte c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isHexDigit(Byte c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isDecDigit(Byte c) { return c >= '0' && c <= '9'; }
std::uint32_t hexValue(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
const char kHexUpper[] = "0123456789ABCDEF";

// The published Windows-1252 mapping for 0x80-0x9F; 0xA0-0xFF are Latin-1.
const std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// HTML 4 names of the Latin-1 characters 161-255.
const char* const kLatin1Names[95] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
    "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34",
    "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
    "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve",
    "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",
    "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",
    "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Names of the 128-159 range that the HTML encoder writes (null: unchanged).
const char* const kCp1252Names[32] = {
    "euro",  nullptr, "sbquo", nullptr, "bdquo", "hellip", "dagger", "Dagger", "circ",   "permil", "Scaron",
    "lsaquo", "OElig", nullptr, nullptr, nullptr, nullptr, "lsquo",  "rsquo",  "ldquo",  "rdquo",  "bull",
    "ndash", "mdash", "tilde", "trade", "scaron", "rsaquo", "oelig", nullptr, nullptr, "Yuml"};

struct NamedCode {
  const char* entity;
  std::uint16_t code;  // Windows-1252 code
};

// The entities the HTML decoders replace after the five basic ones, in the
// order they are replaced.
const NamedCode kHtmlDecodeOrder[] = {
    {"&iexcl;", 161},   {"&curren;", 164},  {"&cent;", 162},    {"&pound;", 163},   {"&yen;", 165},
    {"&brvbar;", 166},  {"&sect;", 167},    {"&uml;", 168},     {"&copy;", 169},    {"&ordf;", 170},
    {"&laquo;", 171},   {"&not;", 172},     {"&shy;", 173},     {"&reg;", 174},     {"&trade;", 153},
    {"&#8482;", 153},   {"&macr;", 175},    {"&deg;", 176},     {"&plusmn;", 177},  {"&sup2;", 178},
    {"&sup3;", 179},    {"&acute;", 180},   {"&micro;", 181},   {"&para;", 182},    {"&middot;", 183},
    {"&cedil;", 184},   {"&sup1;", 185},    {"&ordm;", 186},    {"&raquo;", 187},   {"&frac14;", 188},
    {"&frac12;", 189},  {"&frac34;", 190},  {"&iquest;", 191},  {"&times;", 215},   {"&divide;", 247},
    {"&Agrave;", 192},  {"&Aacute;", 193},  {"&Acirc;", 194},   {"&Atilde;", 195},  {"&Auml;", 196},
    {"&Aring;", 197},   {"&AElig;", 198},   {"&Ccedil;", 199},  {"&Egrave;", 200},  {"&Eacute;", 201},
    {"&Ecirc;", 202},   {"&Euml;", 203},    {"&Igrave;", 204},  {"&Iacute;", 205},  {"&Icirc;", 206},
    {"&Iuml;", 207},    {"&ETH;", 208},     {"&Ntilde;", 209},  {"&Ograve;", 210},  {"&Oacute;", 211},
    {"&Ocirc;", 212},   {"&Otilde;", 213},  {"&Ouml;", 214},    {"&Oslash;", 216},  {"&Ugrave;", 217},
    {"&Uacute;", 218},  {"&Ucirc;", 219},   {"&Uuml;", 220},    {"&Yacute;", 221},  {"&THORN;", 222},
    {"&szlig;", 223},   {"&agrave;", 224},  {"&aacute;", 225},  {"&acirc;", 226},   {"&atilde;", 227},
    {"&auml;", 228},    {"&aring;", 229},   {"&aelig;", 230},   {"&ccedil;", 231},  {"&egrave;", 232},
    {"&bull;", 149},    {"&eacute;", 233},  {"&ecirc;", 234},   {"&euml;", 235},    {"&igrave;", 236},
    {"&iacute;", 237},  {"&icirc;", 238},   {"&iuml;", 239},    {"&eth;", 240},     {"&ntilde;", 241},
    {"&ograve;", 242},  {"&oacute;", 243},  {"&ocirc;", 244},   {"&otilde;", 245},  {"&ouml;", 246},
    {"&oslash;", 248},  {"&ugrave;", 249},  {"&uacute;", 250},  {"&ucirc;", 251},   {"&uuml;", 252},
    {"&yacute;", 253},  {"&thorn;", 254},   {"&yuml;", 255},    {"&OElig;", 140},   {"&#338;", 140},
    {"&oelig;", 156},   {"&#339;", 156},    {"&Scaron;", 138},  {"&#352;", 138},    {"&scaron;", 154},
    {"&#353;", 154},    {"&Yuml;", 159},    {"&#376;", 159},    {"&circ;", 136},    {"&#710;", 136},
    {"&tilde;", 152},   {"&#732;", 152},    {"&ensp;", 32},     {"&#8194;", 32},    {"&emsp;", 32},
    {"&#8195;", 32},    {"&thinsp;", 32},   {"&#8201;", 32},    {"&zwnj;", 32},     {"&#8204;", 32},
    {"&zwj;", 32},      {"&#8205;", 32},    {"&lrm;", 32},      {"&#8206;", 32},    {"&rlm;", 32},
    {"&#8207;", 32},    {"&ndash;", 150},   {"&#8211;", 150},   {"&mdash;", 151},   {"&#8212;", 151},
    {"&lsquo;", 145},   {"&#8216;", 145},   {"&rsquo;", 146},   {"&#8217;", 146},   {"&sbquo;", 130},
    {"&#8218;", 130},   {"&ldquo;", 147},   {"&#8220;", 147},   {"&rdquo;", 148},   {"&#8221;", 148},
    {"&bdquo;", 132},   {"&#8222;", 132},   {"&dagger;", 134},  {"&#8224;", 134},   {"&Dagger;", 135},
    {"&#8225;", 135},   {"&hellip;", 133},  {"&#8230;", 133},   {"&permil;", 137},  {"&#8240;", 137},
    {"&lsaquo;", 139},  {"&#8249;", 139},   {"&rsaquo;", 155},  {"&#8250;", 155},   {"&euro;", 128},
    {"&#8364;", 128},   {"&#x20AC;", 128}};

// Entity names that encodeXmlKeepEntities leaves alone.
const char* const kKeptEntities[] = {
    "amp",    "apos",   "lt",     "gt",     "quot",   "nbsp",   "iexcl",  "cent",   "pound",  "curren",
    "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",
    "hibar",  "deg",    "plusmn", "sup1",   "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "times",  "divide", "trade",
    "tilde",  "bull",   "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Aelig",  "Agrave",
    "aacute", "acirc",  "atilde", "auml",   "aring",  "aElig",  "aelig",  "agrave", "Ccedil", "Cedil",
    "Cent",   "Copy",   "Curren", "Eacute", "Ecirc",  "Euml",   "ETH",    "Eth",    "Egrave", "Iacute",
    "Icirc",  "Iuml",   "Igrave", "Iquest", "Iexcl",  "Oacute", "Ocirc",  "Otilde", "Ordf",   "Ordm",
    "Ouml",   "Oslash", "OElig",  "Oelig",  "Ograve", "Uacute", "Ucirc",  "Utilde", "Uuml",   "Uml",
    "Ugrave", "Yacute", "Yuml",   "Yen",    "THORN",  "Thorn",  "szlig",  "ntilde"};

bool freeCaseFirst(Byte c) {
  c = Byte(c | 0x20);
  return c == 'c' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y' || c == 't';
}

// True when the text at p (just after a '&') is "#" or a kept name and ';'.
bool startsKeptEntity(const char* p, const char* end) {
  if (p < end && *p == '#') return true;
  for (const char* name : kKeptEntities) {
    std::size_t n = std::strlen(name);
    if (std::size_t(end - p) < n + 1 || p[n] != ';') continue;
    bool firstOk = p[0] == name[0] || (freeCaseFirst(Byte(name[0])) && (p[0] | 0x20) == (name[0] | 0x20));
    if (firstOk && std::memcmp(p + 1, name + 1, n - 1) == 0) return true;
  }
  return false;
}

// Appends through a small local block so that long texts are written in a
// few large appends.
class Stage {
 public:
  Stage(CharBuilder& out, std::uint32_t size) : m_out(out), m_size(size) {}
  ~Stage() { secureZero(m_buf, sizeof m_buf); }
  void put(char c) {
    if (m_n >= m_size) flush();
    m_buf[m_n++] = c;
  }
  void put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(s[i]);
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  bool flush() {
    if (m_n && !m_out.appendN(m_buf, m_n)) m_ok = false;
    m_n = 0;
    return m_ok;
  }
  bool ok() const { return m_ok; }

 private:
  CharBuilder& m_out;
  std::uint32_t m_size;
  std::uint32_t m_n = 0;
  bool m_ok = true;
  char m_buf[256];
};

void putCp1252Utf8(Stage& st, Byte code) {
  char bytes[4];
  std::uint32_t cp = cp1252ToCodePoint(code);
  if (cp < 0x80) {
    st.put(char(cp));
  } else if (cp < 0x800) {
    bytes[0] = char(0xC0 | (cp >> 6));
    bytes[1] = char(0x80 | (cp & 0x3F));
    st.put(bytes, 2);
  } else {
    bytes[0] = char(0xE0 | (cp >> 12));
    bytes[1] = char(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = char(0x80 | (cp & 0x3F));
    st.put(bytes, 3);
  }
}

void putCodeUnitUtf8(Stage& st, std::uint32_t cp) {
  if (cp < 0x80) {
    st.put(char(cp));
  } else if (cp < 0x800) {
    st.put(char(0xC0 | (cp >> 6)));
    st.put(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    st.put(char(0xE0 | (cp >> 12)));
    st.put(char(0x80 | ((cp >> 6) & 0x3F)));
    st.put(char(0x80 | (cp & 0x3F)));
  } else {
    st.put(char(0xF0 | (cp >> 18)));
    st.put(char(0x80 | ((cp >> 12) & 0x3F)));
    st.put(char(0x80 | ((cp >> 6) & 0x3F)));
    st.put(char(0x80 | (cp & 0x3F)));
  }
}

// The walk shared by the four reference decoders. A reference is consumed
// with the ';' that closes it; any other byte after the digits stays in the
// text (it is not part of the reference).
template <class Decode>
std::uint32_t decodeRefs(const char* text, std::uint32_t length, std::uint32_t minLength, CharBuilder& out,
                         Decode decode) {
  if (!text || length < minLength) return 0;
  Stage st(out, 200);
  std::uint32_t count = 0;
  std::uint32_t i = 0;
  while (i < length && text[i]) {
    if (text[i] == '&') {
      std::uint32_t used = decode(text, length, i, st);
      if (used) {
        ++count;
        i += used;
        if (i < length && text[i] == ';') ++i;
        continue;
      }
    }
    st.put(text[i++]);
  }
  st.flush();
  return count;
}

// Reads up to maxDigits digits of a run at p (bounded by end); false when
// the run's whole value is not 1-255.
template <class IsDigit, class Value>
bool readByteRef(const char* p, const char* end, std::uint32_t base, std::uint32_t maxDigits, IsDigit isDigit,
                 Value value, std::uint32_t* out, std::uint32_t* digits) {
  std::uint32_t n = 0, v = 0;
  while (p + n < end && isDigit(Byte(p[n]))) {
    if (v <= 0xFFFF) v = v * base + value(Byte(p[n]));
    ++n;
  }
  if (n == 0 || v < 1 || v > 255 || n > maxDigits) return false;
  *out = v;
  *digits = n;
  return true;
}

std::uint32_t decValue(Byte c) { return c - '0'; }

bool htmlDecode(CharBuilder& sb, bool ansi) {
  if (sb.containsChar('&')) {
    sb.replaceStrWithChar("&quot;", '"');
    sb.replaceStrWithChar("&apos;", '\'');
    sb.replaceStrWithChar("&amp;", '&');
    sb.replaceStrWithChar("&lt;", '<');
    sb.replaceStrWithChar("&gt;", '>');
    sb.replaceStrWithChar("&nbsp;", ' ');
  }
  if (sb.containsChar('&')) {
    for (const NamedCode& e : kHtmlDecodeOrder) {
      if (ansi)
        sb.replaceStrWithChar(e.entity, char(e.code));
      else
        sb.replaceStrWithCp1252(e.entity, e.code);
    }
  }
  sb.replaceStrWithChar("&amp;", '&');
  {
    CharBuilder out;
    out.setSecure(sb.isSecure());
    std::uint32_t n = ansi ? decodeHexCharRefsAnsi(sb.getString(), sb.getSize(), out)
                           : decodeHexCharRefs(sb.getString(), sb.getSize(), out);
    if (n) sb.takeFrom(out);
  }
  CharBuilder out;
  out.setSecure(sb.isSecure());
  std::uint32_t n = ansi ? decodeDecCharRefsAnsi(sb.getString(), sb.getSize(), out)
                         : decodeDecCharRefs(sb.getString(), sb.getSize(), out);
  if (n) sb.takeFrom(out);
  return true;
}

}  // namespace

std::uint32_t utf8TrailingBytes(unsigned char lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

std::uint32_t cp1252ToCodePoint(unsigned char code) {
  if (code >= 0x80 && code < 0xA0) return kCp1252High[code - 0x80];
  return code;
}

bool appendUtf8CodePoint(CharBuilder& out, std::uint32_t cp) {
  Stage st(out, 8);
  putCodeUnitUtf8(st, cp);
  return st.flush();
}

std::uint32_t decodeHexCharRefs(const char* text, std::uint32_t length, CharBuilder& out) {
  return decodeRefs(text, length, 5, out, [](const char* t, std::uint32_t len, std::uint32_t i, Stage& st) {
    if (i + 4 >= len || t[i + 1] != '#' || t[i + 2] != 'x') return 0u;
    if (i + 7 < len && t[i + 5] != ';' && t[i + 7] == ';') {
      std::uint32_t unit = 0;
      for (int k = 3; k < 7; ++k) {
        if (!isHexDigit(Byte(t[i + k]))) return 0u;
        unit = unit * 16 + hexValue(Byte(t[i + k]));
      }
      // A NUL or a lone surrogate half would make the text ill-formed; the
      // reference stays as it is.
      if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return 0u;
      putCodeUnitUtf8(st, unit);
      return 7u;
    }
    std::uint32_t at = (t[i + 3] == '0' && t[i + 4] == '0') ? 5 : 3;
    std::uint32_t v = 0, digits = 0;
    if (!readByteRef(t + i + at, t + len, 16, 2, isHexDigit, hexValue, &v, &digits)) return 0u;
    putCp1252Utf8(st, Byte(v));
    return at + digits;
  });
}

std::uint32_t decodeDecCharRefs(const char* text, std::uint32_t length, CharBuilder& out) {
  return decodeRefs(text, length, 4, out, [](const char* t, std::uint32_t len, std::uint32_t i, Stage& st) {
    if (i + 3 >= len || t[i + 1] != '#') return 0u;
    std::uint32_t v = 0, digits = 0;
    if (!readByteRef(t + i + 2, t + len, 10, 3, isDecDigit, decValue, &v, &digits)) return 0u;
    putCp1252Utf8(st, Byte(v));
    return 2 + digits;
  });
}

std::uint32_t decodeHexCharRefsAnsi(const char* text, std::uint32_t length, CharBuilder& out) {
  return decodeRefs(text, length, 5, out, [](const char* t, std::uint32_t len, std::uint32_t i, Stage& st) {
    if (i + 4 >= len || t[i + 1] != '#' || t[i + 2] != 'x') return 0u;
    std::uint32_t v = 0, digits = 0;
    if (!readByteRef(t + i + 3, t + len, 16, 2, isHexDigit, hexValue, &v, &digits)) return 0u;
    st.put(char(v));
    return 3 + digits;
  });
}

std::uint32_t decodeDecCharRefsAnsi(const char* text, std::uint32_t length, CharBuilder& out) {
  return decodeRefs(text, length, 4, out, [](const char* t, std::uint32_t len, std::uint32_t i, Stage& st) {
    if (i + 3 >= len || t[i + 1] != '#') return 0u;
    std::uint32_t v = 0, digits = 0;
    if (!readByteRef(t + i + 2, t + len, 10, 3, isDecDigit, decValue, &v, &digits)) return 0u;
    st.put(char(v));
    return 2 + digits;
  });
}

void CharBuilder::adoptBlock(char* block, std::uint32_t capacity, std::uint32_t length) {
  if (m_secure && m_current) secureZero(m_current, m_length);
  if (m_heap) heapBlockFree(m_heap);
  m_heap = m_current = block;
  m_capacity = capacity;
  setLength(length);
}

// XML ---------------------------------------------------------------------

bool CharBuilder::encodeXmlEntities(std::uint32_t from) {
  checkMarker();
  if (from >= m_length) return true;
  bool any = false;
  for (std::uint32_t i = from; i < m_length && !any; ++i)
    any = m_current[i] == '&' || m_current[i] == '<' || m_current[i] == '>';
  if (!any) return true;
  CharBuilder out;
  out.setSecure(m_secure);
  Stage st(out, 250);
  st.put(m_current, from);
  for (std::uint32_t i = from; i < m_length; ++i) {
    char c = m_current[i];
    if (c == '&')
      st.put("&amp;");
    else if (c == '<')
      st.put("&lt;");
    else if (c == '>')
      st.put("&gt;");
    else
      st.put(c);
  }
  if (!st.flush()) return false;
  takeFrom(out);
  return true;
}

std::uint32_t CharBuilder::decodeXmlEntities(std::uint32_t from) {
  checkMarker();
  if (from >= m_length) return 0;
  static const struct {
    const char* name;
    std::uint32_t n;
    char c;
  } kBasic[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  std::uint32_t count = 0, out = from, i = from;
  while (i < m_length) {
    bool done = false;
    if (m_current[i] == '&') {
      for (const auto& e : kBasic) {
        if (m_length - i >= e.n && std::memcmp(m_current + i, e.name, e.n) == 0) {
          m_current[out++] = e.c;
          i += e.n;
          ++count;
          done = true;
          break;
        }
      }
    }
    if (!done) m_current[out++] = m_current[i++];
  }
  setLength(out);
  return count;
}

std::uint32_t CharBuilder::decodeXmlBasic() {
  checkMarker();
  if (!containsChar('&')) return 0;
  std::uint32_t n = replaceStrWithChar("&lt;", '<');
  n += replaceStrWithChar("&gt;", '>');
  n += replaceStrWithChar("&amp;", '&');
  return n;
}

std::uint32_t CharBuilder::encodeXmlKeepEntities() {
  checkMarker();
  const char* end = m_current + m_length;
  std::uint32_t count = 0;
  for (const char* p = m_current; p < end; ++p)
    if (*p == '<' || *p == '>' || (*p == '&' && !startsKeptEntity(p + 1, end))) ++count;
  if (count == 0) return 0;
  CharBuilder out;
  out.setSecure(m_secure);
  Stage st(out, 250);
  for (const char* p = m_current; p < end; ++p) {
    if (*p == '<')
      st.put("&lt;");
    else if (*p == '>')
      st.put("&gt;");
    else if (*p == '&' && !startsKeptEntity(p + 1, end))
      st.put("&amp;");
    else
      st.put(*p);
  }
  if (!st.flush()) return 0;
  takeFrom(out);
  return count;
}

bool CharBuilder::appendXmlEscapedN(const char* s, std::uint32_t n) {
  checkMarker();
  if (!s) return true;
  Stage st(*this, 250);
  for (std::uint32_t i = 0; i < n && s[i]; ++i) {
    switch (s[i]) {
      case '&': st.put("&amp;"); break;
      case '<': st.put("&lt;"); break;
      case '>': st.put("&gt;"); break;
      case '"': st.put("&quot;"); break;
      case '\'': st.put("&apos;"); break;
      default: st.put(s[i]);
    }
  }
  return st.flush();
}

bool CharBuilder::appendXmlEscaped(const char* s) { return appendXmlEscapedN(s, 0xFFFFFFFFu); }

void CharBuilder::appendXmlText(const char* s) {
  checkMarker();
  if (!s) return;
  if (!std::strchr(s, '\n') && !std::strchr(s, '\t')) {
    appendXmlEscaped(s);
    return;
  }
  // A "]]>" inside the text would end the section early; it is split over
  // two sections.
  append("<![CDATA[");
  for (const char* p = s;;) {
    const char* close = std::strstr(p, "]]>");
    if (!close) {
      append(p);
      break;
    }
    appendN(p, std::uint32_t(close - p) + 2);
    append("]]><![CDATA[");
    p = close + 2;
  }
  append("]]>");
}

bool CharBuilder::appendXmlEndTag(const char* name) {
  checkMarker();
  return append("</") && append(name) && appendTwoChars('>', '\n');
}

bool CharBuilder::appendXmlElementArrays(const char* name, const char* content, std::uint32_t count,
                                         const char* const* names, const char* const* values) {
  checkMarker();
  bool ok = appendChar('<') && append(name);
  for (std::uint32_t i = 0; ok && names && i < count; ++i) {
    if (!names[i]) continue;
    ok = appendChar(' ') && append(names[i]) && appendTwoChars('=', '"') && append(values ? values[i] : nullptr) &&
         appendChar('"');
  }
  if (!ok) return false;
  if (!content || !*content) return append(" />");
  CharBuilder body(content);
  body.encodeXmlKeepEntities();
  return appendChar('>') && appendSb(body) && append("</") && append(name) && appendChar('>');
}

// HTML --------------------------------------------------------------------

void CharBuilder::encodeHtmlBasic() {
  checkMarker();
  replaceAll("&", "&amp;");
  replaceAll("<", "&lt;");
  replaceAll(">", "&gt;");
  replaceAll("\"", "&quot;");
}

bool CharBuilder::encodeHtmlEntities() {
  checkMarker();
  CharBuilder out;
  out.setSecure(m_secure);
  Stage st(out, 250);
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte c = Byte(m_current[i]);
    const char* name = nullptr;
    switch (c) {
      case '"': name = "quot"; break;
      case '\'': name = "apos"; break;
      case '&': name = "amp"; break;
      case '<': name = "lt"; break;
      case '>': name = "gt"; break;
      default:
        if (c >= 161) name = kLatin1Names[c - 161];
        else if (c >= 128 && c < 160) name = kCp1252Names[c - 128];
    }
    if (name) {
      st.put('&');
      st.put(name);
      st.put(';');
    } else {
      st.put(char(c));
    }
  }
  if (!st.flush()) return false;
  takeFrom(out);
  return true;
}

bool CharBuilder::decodeHtmlEntities() {
  checkMarker();
  return htmlDecode(*this, false);
}

bool CharBuilder::decodeHtmlEntitiesAnsi() {
  checkMarker();
  return htmlDecode(*this, true);
}

std::uint32_t CharBuilder::replaceStrWithCp1252(const char* s, std::uint32_t code) {
  checkMarker();
  if (!s || !*s || code >= 256) return 0;
  if (code < 128) return replaceStrWithChar(s, char(code));
  CharBuilder bytes;
  Stage st(bytes, 8);
  putCp1252Utf8(st, Byte(code));
  st.flush();
  return replaceAll(s, bytes.getString());
}

// Percent-encoding ----------------------------------------------------------

bool CharBuilder::percentEncode(const char* keep, bool form) {
  checkMarker();
  auto stays = [keep](Byte c) { return isAlnum(c) || (c && std::strchr(keep, c)); };
  // A multi-byte unit is encoded whole; a unit cut off by the end of the
  // text stops at the end.
  std::uint64_t count = 0, blanks = 0;
  for (std::uint32_t i = 0; i < m_length;) {
    Byte c = Byte(m_current[i]);
    std::uint32_t t = utf8TrailingBytes(c);
    if (t) {
      std::uint32_t unit = t + 1 <= m_length - i ? t + 1 : m_length - i;
      count += unit;
      i += unit;
      continue;
    }
    if (form && c == ' ')
      ++blanks;
    else if (!stays(c))
      ++count;
    ++i;
  }
  // A form text whose only change is a blank still gets its '+'.
  if (count == 0 && blanks == 0) return true;
  std::uint64_t size = std::uint64_t(m_length) + 2 * count + 4;
  if (size > 0xFFFFFFFFu) return false;
  char* block = static_cast<char*>(heapBlockAlloc(std::size_t(size)));
  if (!block) return false;
  std::uint32_t out = 0;
  auto escape = [&](Byte c) {
    block[out++] = '%';
    block[out++] = kHexUpper[c >> 4];
    block[out++] = kHexUpper[c & 15];
  };
  for (std::uint32_t i = 0; i < m_length;) {
    Byte c = Byte(m_current[i]);
    std::uint32_t t = utf8TrailingBytes(c);
    if (t) {
      std::uint32_t unit = t + 1 <= m_length - i ? t + 1 : m_length - i;
      for (std::uint32_t k = 0; k < unit; ++k) escape(Byte(m_current[i + k]));
      i += unit;
      continue;
    }
    if (form && c == ' ')
      block[out++] = '+';
    else if (stays(c))
      block[out++] = char(c);
    else
      escape(c);
    ++i;
  }
  adoptBlock(block, std::uint32_t(size), out);
  return true;
}

bool CharBuilder::urlEncodePath() { return percentEncode("%-./:_~", false); }
bool CharBuilder::urlEncodeUri() { return percentEncode("!$%'()*+-./:<=>_~@", false); }
bool CharBuilder::urlEncodePathQuery() { return percentEncode("%&-./=?_~", false); }
bool CharBuilder::urlEncodeUnreserved() { return percentEncode("-._~", false); }
bool CharBuilder::urlEncodeFormValue() { return percentEncode("!$%'()-./:<>?_~@", true); }
bool CharBuilder::urlEncodeForm() { return percentEncode("!$%&'()-./:<=>?_~@", true); }

// JSON --------------------------------------------------------------------

// Bytes of 0x80 and above are never escaped, so each byte is looked at on
// its own: a quote or backslash after a broken utf-8 lead byte is escaped
// like any other.
bool CharBuilder::jsonEscape() {
  checkMarker();
  std::uint64_t extra = 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte c = Byte(m_current[i]);
    if (c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == '"' || c == '\\')
      extra += 1;
    else if (c < 0x20)
      extra += 5;
  }
  if (extra == 0) return true;
  std::uint64_t size = std::uint64_t(m_length) + extra + 4;
  if (size > 0xFFFFFFFFu) return false;
  char* block = static_cast<char*>(heapBlockAlloc(std::size_t(size)));
  if (!block) return false;
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    Byte c = Byte(m_current[i]);
    char short_ = 0;
    switch (c) {
      case 8: short_ = 'b'; break;
      case 9: short_ = 't'; break;
      case 10: short_ = 'n'; break;
      case 12: short_ = 'f'; break;
      case 13: short_ = 'r'; break;
      case '"': short_ = '"'; break;
      case '\\': short_ = '\\'; break;
    }
    if (short_) {
      block[out++] = '\\';
      block[out++] = short_;
    } else if (c < 0x20) {
      std::memcpy(block + out, "\\u00", 4);
      out += 4;
      block[out++] = kHexUpper[c >> 4];
      block[out++] = kHexUpper[c & 15];
    } else {
      block[out++] = char(c);
    }
  }
  adoptBlock(block, std::uint32_t(size), out);
  return true;
}

bool CharBuilder::jsonUnescape(const char* bytes, std::uint32_t n, CharBuilder& out) {
  if (!bytes) return true;
  Stage st(out, 200);
  std::uint32_t i = 0;
  while (i < n) {
    char c = bytes[i];
    if (c != '\\') {
      st.put(c);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    char e = bytes[i + 1];
    i += 2;
    switch (e) {
      case '"': case '\\': case '/': st.put(e); break;
      case 'n': st.put('\n'); break;
      case 'r': st.put('\r'); break;
      case 't': st.put('\t'); break;
      case 'f': st.put('\f'); break;
      case 'b': st.put('\b'); break;
      case 'u': {
        if (i >= n) return st.flush();
        if (n - i < 4) break;
        std::uint32_t cp = 0;
        bool hex = true;
        for (std::uint32_t k = 0; k < 4; ++k) {
          if (!isHexDigit(Byte(bytes[i + k]))) hex = false;
          else cp = cp * 16 + hexValue(Byte(bytes[i + k]));
        }
        // Four bytes that are not all hex digits are not an escape: the
        // "\u" is dropped and they stay ordinary bytes.
        if (!hex) break;
        putCodeUnitUtf8(st, cp);
        i += 4;
        break;
      }
      default: break;
    }
  }
  return st.flush();
}

bool CharBuilder::appendJsonStringMember(bool withComma, const char* name, const char* value) {
  checkMarker();
  CharBuilder escaped(value);
  escaped.setSecure(m_secure);
  escaped.jsonEscape();
  if (withComma) appendChar(',');
  appendChar('"');
  append(name);
  appendThreeChars('"', ':', '"');
  appendSb(escaped);
  appendChar('"');
  return true;
}

// Binary encodings and encoded words ----------------------------------------

bool CharBuilder::appendBase64(const void* bytes, std::uint32_t n) {
  checkMarker();
  if (!bytes || n == 0) return true;
  return encodeBinary(1, bytes, n, *this);
}

bool CharBuilder::decodeBinary(const char* encodingName, ByteBuffer& out, LogSink* log) {
  checkMarker();
  const int id = binaryEncodingId(encodingName);
  if (id == 0) {
    if (log) {
      log->logError("Unrecognized binary encoding");
      log->logData("binaryEncodingName", encodingName ? encodingName : "");
    }
    return false;
  }
  return decodeBinaryText(id, m_current, m_length, out);
}

bool CharBuilder::decodeEncodedWords(LogSink*) {
  checkMarker();
  if (!containsChar('?')) return true;
  static const char* const kMarks[2][2] = {{"?B?", "?b?"}, {"?Q?", "?q?"}};
  for (const auto& marks : kMarks) {
    if (!contains(marks[0]) && !contains(marks[1])) continue;
    CharBuilder out;
    out.setSecure(m_secure);
    if (decodeEncodedWordsToUtf8(m_current, m_length, out)) takeFrom(out);
  }
  return true;
}

// ISO-2022 ----------------------------------------------------------------

bool CharBuilder::protectIso2022(CharBuilderArray& list) {
  checkMarker();
  static const char kOpen[] = "\x1B$B";
  const char* p = m_current;
  const char* end = m_current + m_length;
  const char* open = findInText(p, kOpen, int(end - p));
  if (!open) return true;
  CharBuilder out;
  out.setSecure(m_secure);
  bool ok = true;
  while (open) {
    ok = ok && out.appendN(p, std::uint32_t(open - p));
    const char* close = nullptr;
    for (const char* q = open + 3; q + 3 <= end; ++q) {
      if (q[0] == 0x1B && q[1] == '(' && (q[2] | 0x20) == 'b') {
        close = q + 3;
        break;
      }
    }
    if (!close) close = end;
    CharBuilder* run = CharBuilder::createNewN(open, std::uint32_t(close - open));
    if (!run || !list.append(run)) {
      CharBuilder::deleteObject(run);
      return false;
    }
    ok = ok && out.append("VX_ISO2022_") && out.appendUInt(std::uint32_t(list.size()));
    p = close;
    open = findInText(p, kOpen, int(end - p));
  }
  ok = ok && out.appendN(p, std::uint32_t(end - p));
  if (!ok) return false;
  takeFrom(out);
  return true;
}

bool CharBuilder::restoreIso2022(const CharBuilderArray& list) {
  checkMarker();
  for (std::int32_t i = 0; i < std::int32_t(list.size()); ++i) {
    const CharBuilder* run = list.sbAt(i);
    if (!run) continue;
    CharBuilder marker("VX_ISO2022_");
    marker.appendUInt(std::uint32_t(i + 1));
    replaceFirst(marker.getString(), run->getString(), false);
  }
  return true;
}
