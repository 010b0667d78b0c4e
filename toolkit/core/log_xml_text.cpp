/*
 * Turns arbitrary text into pieces of XML that stay well-formed. Bytes are decoded as utf-8 and
 * tested against the XML character ranges; text that fails is copied with '?' in the bad places.
 * The writers then choose between plain text, entities and CDATA and append to the caller's
 * CharBuilder. A raw fragment goes through isWellFormedFragment(), which scans its characters and
 * then runs a FragmentChecker, a single pass that moves one position forward and keeps a stack of
 * the open element names.
 */
#include "toolkit/core/log_xml_text.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/core/char_builder.h"

namespace logxml {
namespace {

using Byte = unsigned char;

// Decodes one utf-8 character at p (n bytes available). Returns its length,
// or 0 for a byte that does not start a well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF included).
std::uint32_t decodeUtf8(const Byte* p, std::size_t n, std::uint32_t& cp) {
  const Byte b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // min is the smallest value that needs this length, so the last test catches overlong forms: C0
  // 80 decodes to 0, which is below 0x80, and gives 0. For E2 82 AC the value grows from 0x2 over
  // 0x82 to 0x20AC.
  std::uint32_t len;
  std::uint32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop so that a sequence cut off at the end of the text is not read past.
  if (n < len) return 0;
  for (std::uint32_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool isXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool isNameStart(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_';
  return (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
         (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
         (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
         (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

bool isNameChar(std::uint32_t cp) {
  return isNameStart(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == 0xB7 ||
         (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

// Whether the whole text is made of allowed characters.
bool allCharsAllowed(const char* text) {
  const auto* p = reinterpret_cast<const Byte*>(text);
  std::size_t n = std::strlen(text);
  while (n > 0) {
    if (*p >= 0x20 && *p < 0x80) {
      ++p, --n;
      continue;
    }
    std::uint32_t cp;
    const std::uint32_t len = decodeUtf8(p, n, cp);
    if (len == 0 || !isXmlChar(cp)) return false;
    p += len, n -= len;
  }
  return true;
}

// The text with every disallowed byte or character replaced by '?'.
std::string withAllowedChars(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const Byte*>(text);
  std::size_t n = std::strlen(text);
  while (n > 0) {
    std::uint32_t cp;
    const std::uint32_t len = decodeUtf8(p, n, cp);
    if (len == 0) {
      out.push_back('?');
      ++p, --n;
      continue;
    }
    if (isXmlChar(cp))
      out.append(reinterpret_cast<const char*>(p), len);
    else
      out.push_back('?');
    p += len, n -= len;
  }
  return out;
}

void appendEscapedRaw(CharBuilder& out, std::string_view text) {
  // start is the first byte not yet written, so unchanged runs go out in one call: for "a<b" the
  // loop writes "a" and the entity, and the call after it writes "b". Quotes stay as they are, so
  // the result suits element content, not attribute values.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: continue;
    }
    out.appendN(text.data() + start, static_cast<std::uint32_t>(i - start));
    out.append(entity);
    start = i + 1;
  }
  out.appendN(text.data() + start, static_cast<std::uint32_t>(text.size() - start));
}

void appendCdata(CharBuilder& out, std::string_view text) {
  out.append("<![CDATA[");
  std::size_t start = 0;
  for (std::size_t at = text.find("]]>"); at != std::string_view::npos; at = text.find("]]>", start)) {
    // "]]" closes this section, ">" opens the next one.
    out.appendN(text.data() + start, static_cast<std::uint32_t>(at + 2 - start));
    out.append("]]><![CDATA[");
    // The search resumes at the '>', so the same end mark is not found twice: "a]]>b" puts "a]]"
    // into the first section and ">b" into the second.
    start = at + 2;
  }
  out.appendN(text.data() + start, static_cast<std::uint32_t>(text.size() - start));
  out.append("]]>");
}

// ---- the fragment checker -------------------------------------------------

class FragmentChecker {
 public:
  // Good for one run(), since position and stack are not reset. m_text and the names in m_open are
  // views into the caller's text, which has to outlive the checker.
  explicit FragmentChecker(std::string_view text) : m_text(text) {}

  bool run() {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (c == '<') {
        if (!markup()) return false;
      } else if (c == '&') {
        if (!reference()) return false;
      } else if (c == '>' && m_pos >= 2 && m_text.compare(m_pos - 2, 2, "]]") == 0) {
        return false;  // "]]>" may not stand in character data
      } else {
        ++m_pos;
      }
    }
    // An element still open at the end makes the fragment unbalanced; empty text passes.
    return m_open.empty();
  }

 private:
  bool startsWith(std::string_view s) const { return m_text.compare(m_pos, s.size(), s) == 0; }

  bool skipPast(std::string_view end) {
    const std::size_t at = m_text.find(end, m_pos);
    if (at == std::string_view::npos) return false;
    m_pos = at + end.size();
    return true;
  }

  // strchr() also matches the terminating NUL, hence the second test on the character.
  void skipBlanks() {
    while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) && m_text[m_pos]) ++m_pos;
  }

  // A name without colons; the characters were checked before.
  bool name(std::string_view& out) {
    const std::size_t start = m_pos;
    while (m_pos < m_text.size()) {
      std::uint32_t cp;
      const auto* p = reinterpret_cast<const Byte*>(m_text.data() + m_pos);
      const std::uint32_t len = decodeUtf8(p, m_text.size() - m_pos, cp);
      if (len == 0) return false;
      // The first character has the stricter test. A colon fails both, so a prefixed name ends
      // there and markup() rejects what follows.
      if (m_pos == start ? !isNameStart(cp) : !isNameChar(cp)) break;
      m_pos += len;
    }
    out = m_text.substr(start, m_pos - start);
    return m_pos > start;
  }

  bool reference() {
    const std::size_t semi = m_text.find(';', m_pos);
    if (semi == std::string_view::npos) return false;
    const std::string_view body = m_text.substr(m_pos + 1, semi - m_pos - 1);
    m_pos = semi + 1;
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos") return true;
    if (body.size() < 2 || body[0] != '#') return false;
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // Eight digits cannot overflow 32 bits, in hex (0xFFFFFFFF) or in decimal (99999999).
    // "&#x20AC;" gives the digits "20AC" and the value 0x20AC; "&#0;" parses, but isXmlChar()
    // refuses it.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t cp = 0;
    for (const char d : digits) {
      std::uint32_t v;
      if (d >= '0' && d <= '9')
        v = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        v = d - 'A' + 10;
      else
        return false;
      cp = cp * (hex ? 16 : 10) + v;
    }
    return isXmlChar(cp);
  }

  bool attributeValue() {
    if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\'')) return false;
    const char quote = m_text[m_pos++];
    while (m_pos < m_text.size() && m_text[m_pos] != quote) {
      if (m_text[m_pos] == '<') return false;
      if (m_text[m_pos] == '&') {
        if (!reference()) return false;
      } else {
        ++m_pos;
      }
    }
    if (m_pos >= m_text.size()) return false;
    ++m_pos;
    return true;
  }

  bool markup() {
    if (startsWith("<!--")) {
      // Moving past the opening first keeps its dashes from serving as the end. The next "--" has
      // to begin the end mark, so a double dash inside a comment is refused.
      m_pos += 4;
      const std::size_t end = m_text.find("--", m_pos);
      if (end == std::string_view::npos || m_text.compare(end, 3, "-->") != 0) return false;
      m_pos = end + 3;
      return true;
    }
    if (startsWith("<![CDATA[")) {
      m_pos += 9;
      return skipPast("]]>");
    }
    // Has to follow the comment and CDATA tests, which share the same first two characters.
    if (startsWith("<!") || startsWith("<?")) return false;
    if (startsWith("</")) {
      m_pos += 2;
      std::string_view n;
      if (!name(n)) return false;
      skipBlanks();
      if (m_pos >= m_text.size() || m_text[m_pos] != '>') return false;
      ++m_pos;
      // Elements close in the reverse order of opening: after a and then b were opened, b has to
      // close first.
      if (m_open.empty() || m_open.back() != n) return false;
      m_open.pop_back();
      return true;
    }
    ++m_pos;
    std::string_view element;
    if (!name(element)) return false;
    std::vector<std::string_view> attributes;
    for (;;) {
      // Remembers where the blanks began: an attribute directly after the element name or a
      // previous value is refused, while the end of the tag may follow without a blank.
      const std::size_t before = m_pos;
      skipBlanks();
      if (m_pos >= m_text.size()) return false;
      if (startsWith("/>")) {
        m_pos += 2;
        return true;
      }
      if (m_text[m_pos] == '>') {
        ++m_pos;
        m_open.push_back(element);
        return true;
      }
      if (m_pos == before) return false;  // attributes are separated by blanks
      std::string_view attribute;
      // Refuses every name that begins with these five letters, not just the declaration itself.
      if (!name(attribute) || attribute.substr(0, 5) == "xmlns") return false;
      for (const auto& seen : attributes)
        if (seen == attribute) return false;
      attributes.push_back(attribute);
      skipBlanks();
      if (m_pos >= m_text.size() || m_text[m_pos] != '=') return false;
      ++m_pos;
      skipBlanks();
      if (!attributeValue()) return false;
    }
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::vector<std::string_view> m_open;
};

}  // namespace

void appendName(CharBuilder& out, const char* name) {
  const auto* p = reinterpret_cast<const Byte*>(name ? name : "");
  std::size_t n = std::strlen(reinterpret_cast<const char*>(p));
  if (n == 0) {
    out.appendChar('_');
    return;
  }
  // "1st item" becomes "_1st_item": the digit may stand in a name but not start it, so it is kept
  // behind a '_', and the blank is replaced. Different inputs can give the same name, as "a b" and
  // "a:b" both give "a_b".
  bool first = true;
  while (n > 0) {
    std::uint32_t cp;
    std::uint32_t len = decodeUtf8(p, n, cp);
    if (len == 0) {
      out.appendChar('_');
      len = 1;
    } else if (first ? isNameStart(cp) : isNameChar(cp)) {
      out.appendN(reinterpret_cast<const char*>(p), len);
    } else if (first && isNameChar(cp)) {
      out.appendChar('_');
      out.appendN(reinterpret_cast<const char*>(p), len);
    } else {
      out.appendChar('_');
    }
    first = false;
    p += len, n -= len;
  }
}

void appendEscaped(CharBuilder& out, const char* text) {
  if (!text) return;
  if (allCharsAllowed(text))
    appendEscapedRaw(out, text);
  else
    appendEscapedRaw(out, withAllowedChars(text));
}

void appendValue(CharBuilder& out, const char* text) {
  if (!text) return;
  std::string cleaned;
  std::string_view view(text);
  if (!allCharsAllowed(text)) {
    cleaned = withAllowedChars(text);
    view = cleaned;
  }
  // The order of the tests matters: text with both marks also holds '<' and would otherwise take
  // the CDATA branch.
  if (view.find("<![CDATA[") != std::string_view::npos && view.find("]]>") != std::string_view::npos)
    appendEscapedRaw(out, view);
  else if (view.find_first_of("\n\t&><") != std::string_view::npos)
    appendCdata(out, view);
  else
    out.appendN(view.data(), static_cast<std::uint32_t>(view.size()));
}

void appendFragment(CharBuilder& out, const char* text) {
  if (!text) return;
  if (isWellFormedFragment(text))
    out.append(text);
  else
    appendEscaped(out, text);
}

bool isWellFormedFragment(const char* text) {
  if (!text) return false;
  // Comes first because the checker passes over character data without decoding it.
  if (!allCharsAllowed(text)) return false;
  return FragmentChecker(text).run();
}

}  // namespace logxml
