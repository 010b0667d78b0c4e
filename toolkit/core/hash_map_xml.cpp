// HashMap: its XML form, written directly and read by a small reader of
// its own (the XML layer sits above core). The reader takes any
// well-formed document of the same shape; it expands no entity beyond the
// five predefined ones and character references, and refuses a document
// type declaration, so no text can make it reach for other entities.
#include <cstring>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/name_value_list.h"

namespace {

using Byte = unsigned char;

// Excludes NUL, surrogates, 0xFFFE and 0xFFFF. Since NUL is out, text that passes can later be
// handled as a C string without being cut short.
bool isXmlCodePoint(std::uint32_t cp) {
  return cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The length of the well-formed utf-8 sequence of an XML character at
// s[0..n), 0 when there is none.
std::uint32_t xmlCharLength(const Byte* s, std::uint32_t n) {
  // n must be at least 1; isXmlText only calls with bytes left.
  const Byte c = s[0];
  if (c < 0x80) return isXmlCodePoint(c) ? 1 : 0;
  std::uint32_t len;
  std::uint32_t cp;
  // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past 0x10FFFF,
  // so neither is accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  if (len > n) return 0;
  for (std::uint32_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (s[i] & 0x3F);
  }
  // The bytes E0 80 AF decode to 0x2F, which fits in one byte, so they are refused. ED A0 80
  // decodes to the surrogate 0xD800, which isXmlCodePoint refuses.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  return overlong || !isXmlCodePoint(cp) ? 0 : len;
}

bool isXmlText(const char* s, std::uint32_t n) {
  const auto* p = reinterpret_cast<const Byte*>(s);
  for (std::uint32_t i = 0; i < n;) {
    const std::uint32_t len = xmlCharLength(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool appendEscaped(CharBuilder& out, const char* s, std::uint32_t n) {
  // Start of the run not yet copied. For "a<b" the loop writes "a" and "&lt;" and sets from to 2;
  // the final append adds "b". Bytes of multi-byte characters match no case, so they stay inside a
  // run.
  std::uint32_t from = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* entity = nullptr;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      // A reader turns a literal CR into LF; the reference keeps it.
      case '\r': entity = "&#13;"; break;
      default: continue;
    }
    if (!out.appendN(s + from, i - from) || !out.append(entity)) return false;
    from = i + 1;
  }
  return out.appendN(s + from, n - from);
}

// Expects a code point that referenceValue has accepted. 0x20AC takes the three-byte branch and
// becomes E2 82 AC.
void appendUtf8(CharBuilder& out, std::uint32_t cp) {
  char b[4];
  std::uint32_t n;
  if (cp < 0x80) b[0] = char(cp), n = 1;
  else if (cp < 0x800) b[0] = char(0xC0 | cp >> 6), b[1] = char(0x80 | (cp & 0x3F)), n = 2;
  else if (cp < 0x10000) b[0] = char(0xE0 | cp >> 12), b[1] = char(0x80 | (cp >> 6 & 0x3F)), b[2] = char(0x80 | (cp & 0x3F)), n = 3;
  else b[0] = char(0xF0 | cp >> 18), b[1] = char(0x80 | (cp >> 12 & 0x3F)), b[2] = char(0x80 | (cp >> 6 & 0x3F)), b[3] = char(0x80 | (cp & 0x3F)), n = 4;
  out.appendN(b, n);
}

// The reader. It walks the document once, keeping the names of the open
// elements for the end-tag check, and collects for every child of the
// root the text of its first two child elements: their own character
// data (literal runs with line ends read as LF, CDATA sections, the five
// predefined entities and character references).
class MapXmlReader {
 public:
  // Keeps a pointer into text, not a copy, so the buffer must stay unchanged until read() returns.
  MapXmlReader(const char* text, std::uint32_t n, ObjectArray& entries)
      : m_s(reinterpret_cast<const Byte*>(text)), m_n(n), m_entries(entries) {}

  bool read() {
    if (m_n >= 3 && m_s[0] == 0xEF && m_s[1] == 0xBB && m_s[2] == 0xBF) m_i = 3;
    // Checking the whole text first lets the later steps work on single bytes, for example taking
    // any byte from 0x80 up as part of a name.
    if (!isXmlText(reinterpret_cast<const char*>(m_s + m_i), m_n - m_i)) return false;
    bool rootSeen = false;
    while (m_i < m_n) {
      // Outside the root element only white space and markup may stand, so readText runs only
      // inside the root.
      if (depth() == 0) {
        skipSpace();
        if (m_i == m_n) break;
        if (m_s[m_i] != '<') return false;
      }
      bool ok;
      // The order of the tests matters: comments and CDATA sections also begin with "<!", so they
      // must be recognised before the branch that refuses it.
      if (m_s[m_i] != '<') {
        ok = readText();
      } else if (startsWith("<?")) {
        ok = skipPast("?>");
      } else if (startsWith("<!--")) {
        ok = skipPast("-->");
      } else if (startsWith("<![CDATA[")) {
        m_i += 9;
        const std::uint32_t start = m_i;
        ok = depth() > 0 && skipPast("]]>");
        // m_i is now past the three bytes of "]]>". With start at 20 and "ab]]>" there, m_i is 25
        // and the length is 25 - 3 - 20 = 2.
        if (ok) addText(m_s + start, m_i - 3 - start, false);
      } else if (startsWith("<!")) {
        ok = false;  // a document type declaration
      } else if (startsWith("</")) {
        ok = readEndTag();
      } else {
        // A second element at the top level is refused.
        ok = !(depth() == 0 && rootSeen) && readStartTag();
        rootSeen = true;
      }
      if (!ok) return false;
    }
    // A text without any element fails here, and so does one that ends with elements still open.
    return rootSeen && depth() == 0;
  }

 private:
  // A name as an offset and length in the source text, so opening an element copies no characters.
  struct Open {
    std::uint32_t start, len;
  };

  std::uint32_t depth() const { return std::uint32_t(m_open.size()); }
  static bool isSpace(Byte c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool isNameStart(Byte c) {
    return c >= 0x80 || c == '_' || c == ':' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  }
  static bool isNameChar(Byte c) { return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

  // m_i never passes m_n, so the subtraction cannot wrap.
  bool startsWith(const char* s) const {
    const std::size_t k = std::strlen(s);
    return m_n - m_i >= k && std::memcmp(m_s + m_i, s, k) == 0;
  }
  // Searches from m_i itself and leaves m_i just after the match. When nothing matches, m_i does
  // not move and read() fails.
  bool skipPast(const char* s) {
    const std::size_t k = std::strlen(s);
    for (std::uint32_t j = m_i; j + k <= m_n; ++j)
      if (std::memcmp(m_s + j, s, k) == 0) {
        m_i = j + std::uint32_t(k);
        return true;
      }
    return false;
  }
  void skipSpace() {
    while (m_i < m_n && isSpace(m_s[m_i])) ++m_i;
  }
  bool readName(Open* name) {
    name->start = m_i;
    if (m_i >= m_n || !isNameStart(m_s[m_i])) return false;
    while (m_i < m_n && isNameChar(m_s[m_i])) ++m_i;
    name->len = m_i - name->start;
    return true;
  }

  // Depth 3 is the level of the key and value elements' own text.
  CharBuilder* textTarget() {
    // m_child is at least 1 at depth 3, because readStartTag counts the element before pushing it.
    // Text in a third child, or in elements nested deeper, has no target and is dropped.
    if (depth() != 3 || m_child > 2) return nullptr;
    return m_child == 1 ? &m_key : &m_value;
  }
  bool addText(const Byte* p, std::uint32_t n, bool literal) {
    CharBuilder* out = textTarget();
    // Text without a target is ignored, which is not an error.
    if (!out) return true;
    for (std::uint32_t k = 0; k < n; ++k) {
      char c = char(p[k]);
      if (literal && c == '\r') {
        c = '\n';
        // CR LF becomes one LF and a lone CR also becomes LF. A literal run ends only at '<', '&'
        // or the end of the text, so it never splits a CR LF pair.
        if (k + 1 < n && p[k + 1] == '\n') ++k;
      }
      if (!out->appendChar(c)) return false;
    }
    return true;
  }

  bool readText() {
    while (m_i < m_n && m_s[m_i] != '<') {
      if (m_s[m_i] != '&') {
        const std::uint32_t start = m_i;
        while (m_i < m_n && m_s[m_i] != '<' && m_s[m_i] != '&') ++m_i;
        if (!addText(m_s + start, m_i - start, true)) return false;
        continue;
      }
      // The nearest ';' may lie far beyond a stray '&'. In "a & b;" the reference would be " b",
      // which referenceValue refuses.
      const auto* semi = static_cast<const Byte*>(std::memchr(m_s + m_i, ';', m_n - m_i));
      if (!semi) return false;
      const char* ref = reinterpret_cast<const char*>(m_s + m_i + 1);
      const std::uint32_t len = std::uint32_t(semi - m_s) - m_i - 1;
      std::uint32_t cp;
      if (!referenceValue(ref, len, &cp)) return false;
      // The reference has been checked even where its text is dropped. It bypasses the line-end
      // handling in addText, so "&#13;" stays a CR and toXml's output reads back unchanged.
      if (CharBuilder* out = textTarget()) appendUtf8(*out, cp);
      // Skips the '&', the name and the ';': for "&lt;" len is 2 and m_i moves by 4.
      m_i += len + 2;
    }
    return true;
  }

  static bool referenceValue(const char* ref, std::uint32_t len, std::uint32_t* cp) {
    static const struct {
      const char* name;
      char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& e : kNamed)
      if (std::strlen(e.name) == len && std::memcmp(ref, e.name, len) == 0) {
        *cp = std::uint32_t(e.c);
        return true;
      }
    // Takes decimal and hexadecimal forms: "#13" gives 13, and "#x41" gives 4 * 16 + 1 = 65. Only
    // a lower-case x marks hexadecimal.
    if (len < 2 || ref[0] != '#') return false;
    const bool hex = ref[1] == 'x';
    const std::uint32_t first = hex ? 2 : 1;
    if (first >= len) return false;
    std::uint32_t v = 0;
    for (std::uint32_t k = first; k < len; ++k) {
      const char c = ref[k];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = std::uint32_t(c - '0');
      else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = std::uint32_t((c | 0x20) - 'a' + 10);
      else return false;
      v = v * (hex ? 16 : 10) + d;
      // Tested after each digit, so v is at most 0x10FFFF before the next multiplication and
      // cannot overflow 32 bits.
      if (v > 0x10FFFF) return false;
    }
    *cp = v;
    // A number in range may still name no XML character; "&#0;" is refused here.
    return isXmlCodePoint(v);
  }

  // Attributes are checked for their form and then dropped. On success m_i is just past the '>' of
  // the tag.
  bool readAttributes(bool* selfClosing) {
    for (;;) {
      const std::uint32_t before = m_i;
      skipSpace();
      if (startsWith("/>") || startsWith(">")) {
        *selfClosing = m_s[m_i] == '/';
        m_i += *selfClosing ? 2 : 1;
        return true;
      }
      Open name;
      // Without white space before it, an attribute is refused: in a="1"b="2" the second round has
      // not moved m_i.
      if (m_i == before || !readName(&name)) return false;
      skipSpace();
      if (m_i >= m_n || m_s[m_i] != '=') return false;
      ++m_i;
      skipSpace();
      if (m_i >= m_n || (m_s[m_i] != '"' && m_s[m_i] != '\'')) return false;
      const Byte quote = m_s[m_i++];
      while (m_i < m_n && m_s[m_i] != quote && m_s[m_i] != '<') ++m_i;
      if (m_i >= m_n || m_s[m_i] != quote) return false;
      ++m_i;
    }
  }

  bool readStartTag() {
    ++m_i;
    Open name;
    bool selfClosing = false;
    if (!readName(&name) || !readAttributes(&selfClosing)) return false;
    // depth() is still that of the parent here. At 1 a new child of the root begins, so the texts
    // of the previous one are cleared; at 2 it is a possible key or value element.
    if (depth() == 1) {
      m_child = 0;
      m_key.clear();
      m_value.clear();
    } else if (depth() == 2) {
      ++m_child;
    }
    // A self-closing element has no end tag and is never pushed. "<v/>" still counts as a child
    // and leaves the value empty, while a self-closing child of the root adds no entry.
    if (!selfClosing) m_open.push_back(name);
    return true;
  }

  bool readEndTag() {
    m_i += 2;
    Open name;
    if (!readName(&name)) return false;
    skipSpace();
    if (m_i >= m_n || m_s[m_i] != '>' || m_open.empty()) return false;
    ++m_i;
    const Open open = m_open.back();
    // End tags must match the innermost open element byte for byte, so case matters.
    if (open.len != name.len || std::memcmp(m_s + open.start, m_s + name.start, name.len) != 0) return false;
    // Popped before the depth test below, so depth 1 means that a child of the root was closed;
    // closing the root itself gives 0 and adds nothing.
    m_open.pop_back();
    // A child of the root has ended: its key and value become an entry.
    if (depth() == 1 && m_key.getSize()) return m_entries.appendNameValue(m_key.getString(), m_value.getString());
    return true;
  }

  const Byte* m_s;
  std::uint32_t m_n;
  std::uint32_t m_i = 0;
  ObjectArray& m_entries;
  std::vector<Open> m_open;
  // Number of child elements begun so far in the current child of the root.
  std::uint32_t m_child = 0;
  CharBuilder m_key, m_value;
};

}  // namespace

bool HashMap::toXml(MultiString& out, LogSink* log) const {
  if (!usable()) return false;
  CharBuilder xml;
  bool ok = xml.append("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n");
  // Set only when a key or value is refused. A failed append leaves it null, so that failure
  // writes no error line here.
  const char* refused = nullptr;
  forEach([&](const char* key, ObjectBase* value) {
    if (!ok) return;
    const CharBuilder* text = value ? dynamic_cast<const CharBuilder*>(value) : nullptr;
    const char* v = text ? text->getString() : "";
    const std::uint32_t vn = text ? text->getSize() : 0;
    const std::uint32_t kn = std::uint32_t(std::strlen(key));
    // A key without a value passes and is written with an empty <v>, so loading it back gives it
    // an empty text instead of no value.
    if ((value && !text) || !isXmlText(key, kn) || !isXmlText(v, vn)) {
      refused = key;
      ok = false;
      return;
    }
    ok = xml.append("<e><k>") && appendEscaped(xml, key, kn) && xml.append("</k><v>") && appendEscaped(xml, v, vn) &&
         xml.append("</v></e>\r\n");
  });
  if (refused && log) {
    log->logError("A key or value cannot be written as XML.");
    // The key goes to the log only if it is itself valid text, since it may be what was refused.
    log->logData("key", isXmlText(refused, std::uint32_t(std::strlen(refused))) ? refused : "(not text)");
  }
  // The text is built in xml and reaches out only when complete.
  return ok && xml.append("</hashtable>\r\n") && out.getUtf8SbRw().appendSb(xml);
}

bool HashMap::loadXml(MultiString& text, LogSink* log) {
  if (!usable()) return false;
  const CharBuilder& doc = text.getUtf8Sb();
  // Pairs are collected here first, so a text that proves malformed near its end has not changed
  // the map.
  ObjectArray entries;
  entries.ownsElements = 1;
  MapXmlReader reader(doc.getString(), doc.getSize(), entries);
  if (!reader.read()) {
    if (log) log->logError("The text is not well-formed XML.");
    return false;
  }
  // Pairs go in by document order, so when a key occurs twice the later value wins.
  for (std::int32_t i = 0; i < entries.size(); ++i) {
    const auto* pair = static_cast<const NameValuePair*>(entries.at(i));
    if (!putString(pair->name(), pair->value())) return false;
  }
  return true;
}

bool HashMap::loadXmlFile(MultiString& path, LogSink* log) {
  if (!usable()) return false;
  ByteBuffer bytes;
  // The conversion must come before loadXml, whose reader accepts only utf-8 and skips the XML
  // declaration without looking at the encoding it names.
  if (!bytes.loadFile(path.getUtf8(), log) || !bytes.convertXmlToUtf8(log)) return false;
  MultiString text;
  return text.setUtf8N(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()) && loadXml(text, log);
}
