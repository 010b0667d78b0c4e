// The XML parser.
//
// One pass over the text with a single position and no backtracking beyond
// fixed look-aheads. The machine has two steps that hand over to each other:
//
//   text   (inside an element) collect a run of text up to the next "<" into
//          the current element's content, read CDATA sections, then step
//          over the "<"; (before the root) skip everything up to the "<".
//   markup the thing after the "<": a comment, DOCTYPE or other "<!",
//          a processing instruction, an end tag or a start tag.
//
// Each step returns false when the parse is over: at the end of the text,
// after the root element closed, or when a node cannot be made.
//
// Every search that could be repeated from many positions either ends the
// parse when it fails or remembers that it failed, so that hostile text
// (many unterminated "<?") stays linear.
#include "toolkit/xml/xml_parser.h"

#include <cstring>
#include <utility>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/xml/xml_scan.h"

namespace {

constexpr char kBlank[] = " ";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

bool startsWith(const char* p, const char* end, const char* s, std::size_t n) {
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// s is lower-case.
bool startsWithNoCase(const char* p, const char* end, const char* s, std::size_t n) {
  if (static_cast<std::size_t>(end - p) < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (lowerAscii(p[i]) != s[i]) return false;
  return true;
}

struct Entity {
  const char* text;
  std::uint32_t length;
  char c;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&amp;", 5, '&'}};

// The predefined entity at p, or null.
const Entity* entityAt(const char* p, const char* end) {
  for (const Entity& e : kEntities)
    if (startsWith(p, end, e.text, e.length)) return &e;
  return nullptr;
}

bool appendUtf8(CharBuilder& out, std::uint32_t cp) {
  char b[4];
  std::uint32_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  return out.appendN(b, n);
}

bool isXmlChar(std::uint32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return (cp < 0xD800 || (cp > 0xDFFF && cp < 0xFFFE)) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// A character reference "&#N;" or "&#xH;" at p for a character XML allows:
// its code point and length; 0 when there is none.
std::uint32_t charRefAt(const char* p, const char* end, std::uint32_t& cp) {
  if (!startsWith(p, end, "&#", 2)) return 0;
  const char* q = p + 2;
  const bool hex = q < end && *q == 'x';
  if (hex) ++q;
  const char* digits = q;
  std::uint32_t value = 0;
  for (; q < end && q - digits < 8; ++q) {
    const char c = *q;
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
      d = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + d;
  }
  if (q == digits || q >= end || *q != ';' || !isXmlChar(value)) return 0;
  cp = value;
  return static_cast<std::uint32_t>(q + 1 - p);
}

struct AttrValueTable {
  bool special[256] = {};
  constexpr AttrValueTable() {
    for (unsigned char c : {'&', '\t', '\r', '\n'}) special[c] = true;
  }
};
constexpr AttrValueTable kAttrValue;

// An attribute value as a reader of XML sees it: the predefined entities and
// character references decoded, literal tab, LF and CR (CR LF as one) read
// as blanks. Undecoded references keep their "&".
bool decodeAttrValue(const char* p, const char* end, CharBuilder& out) {
  out.clear();
  const char* run = p;
  while (p < end) {
    const char c = *p;
    if (!kAttrValue.special[static_cast<unsigned char>(c)]) {
      ++p;
      continue;
    }
    if (!out.appendN(run, static_cast<std::uint32_t>(p - run))) return false;
    if (c == '&') {
      std::uint32_t cp = 0;
      if (const Entity* e = entityAt(p, end)) {
        out.appendChar(e->c);
        p += e->length;
      } else if (const std::uint32_t n = charRefAt(p, end, cp)) {
        appendUtf8(out, cp);
        p += n;
      } else {
        out.appendChar('&');
        ++p;
      }
    } else {
      out.appendChar(' ');
      p += c == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
    }
    run = p;
  }
  return out.appendN(run, static_cast<std::uint32_t>(p - run));
}

bool needsDecoding(const char* p, const char* end) {
  for (; p < end; ++p)
    if (kAttrValue.special[static_cast<unsigned char>(*p)]) return true;
  return false;
}

// The declaration's values: the five entities only, nothing else changed.
void decodeEntitiesOnly(const char* p, const char* end, CharBuilder& out) {
  out.clear();
  while (p < end) {
    const Entity* e = *p == '&' ? entityAt(p, end) : nullptr;
    out.appendChar(e ? e->c : *p);
    p += e ? e->length : 1;
  }
}

}  // namespace

class XmlParser {
 public:
  XmlParser(const char* text, const char* end, bool autoTrim, bool removeDuplicates, bool lowercaseNames)
      : p(text),
        end(end),
        m_autoTrim(autoTrim),
        m_removeDuplicates(removeDuplicates),
        m_lowercaseNames(lowercaseNames) {}
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;
  ~XmlParser() { XmlTreeNode::freeContent(m_spare); }

  XmlTreeNode* run() {
    m_root = XmlTreeNode::createRoot("empty");
    if (!m_root) return nullptr;
    m_info = m_root->m_tree;
    // The elements and attribute lists below the root come from blocks the
    // tree keeps; without them, from the heap.
    m_arena = m_info->arena = XmlArena::create();
    while (p < end) {
      if (m_current) {
        if (!text()) break;
      } else {
        const char* lt = xmlscan::findByte(p, end, '<');
        if (!lt) break;
        p = lt + 1;
      }
      if (!markup()) break;
    }
    return m_root;
  }

 private:
  // ---- Text inside an element. Returns true on the byte after a "<".
  bool text() {
    const char* spaceBegin = p;
    p = skipSpace(p, end);
    const bool leadingSpace = !m_autoTrim && p > spaceBegin;
    if (startsWith(p, end, "<![CDATA[", 9)) return cdata();
    const char* lt = xmlscan::findByte(p, end, '<');
    const char* runEnd = lt ? lt : end;
    if (m_autoTrim)
      while (runEnd > p && isSpace(runEnd[-1])) --runEnd;
    if (runEnd > p) {
      if (leadingSpace) {
        if (!appendText(spaceBegin, runEnd)) return false;
      } else {
        if (m_current->contentLength() > 0 && !appendText(kBlank, kBlank + 1)) return false;
        if (!appendText(p, runEnd)) return false;
      }
    } else if (leadingSpace && lt && m_current->m_kidCount == 0) {
      if (!appendText(spaceBegin, p)) return false;
    }
    if (!lt) return false;
    p = lt + 1;
    if (startsWith(p, end, "![CDATA[", 8)) {
      p = lt;
      return cdata();
    }
    return true;
  }

  // Text joining a CDATA content is decoded, so that it means what it said.
  // The current element's content, made from the arena on first use.
  // While its element is open the builder grows to fit exactly, so parsed
  // texts keep no slack; closing gives it back its usual step.
  CharBuilder* content() {
    if (!m_current->m_content) {
      m_current->m_content = m_spare ? std::exchange(m_spare, nullptr) : XmlTreeNode::newContent(m_arena);
      if (m_current->m_content) m_current->m_content->setGrowthStep(0);
    }
    return m_current->m_content;
  }

  bool appendText(const char* from, const char* to) {
    CharBuilder* content = this->content();
    if (!content) return false;
    const std::uint32_t before = content->getSize();
    if (!content->appendN(from, static_cast<std::uint32_t>(to - from))) return false;
    if (m_current->m_cdata) content->decodeXmlEntities(before);
    return true;
  }

  // At "<![CDATA[". Consecutive sections join into one content; text between
  // a section and the next "<" is skipped.
  bool cdata() {
    for (;;) {
      p += 9;
      const char* close = xmlscan::find(p, end, "]]>", 3);
      const char* stop = close ? close : end;
      // Text read before the section is decoded when the content turns raw.
      if (!m_current->setCdata(true)) return false;
      CharBuilder* content = this->content();
      if (!content || !content->appendN(p, static_cast<std::uint32_t>(stop - p))) return false;
      if (!close) return false;
      p = close + 3;
      const char* lt = xmlscan::findByte(p, end, '<');
      if (!lt) return false;
      p = lt;
      if (!startsWith(p, end, "<![CDATA[", 9)) {
        ++p;
        return true;
      }
    }
  }

  // ---- Markup, on the byte after "<".
  bool markup() {
    if (p >= end) return false;
    const char first = *p;
    p = skipSpace(p, end);
    if (p >= end) return false;
    switch (first) {
      case '!': return bang();
      case '?': return instruction();
      case '/': return endTag();
      default: return startTag();
    }
  }

  bool bang() {
    if (startsWithNoCase(p, end, "!--", 3)) {
      const char* close = xmlscan::find(p + 3, end, "-->", 3);
      if (!close) return false;
      p = close + 3;
      return true;
    }
    if (startsWithNoCase(p, end, "!doctype", 8)) return doctype();
    const char* gt = xmlscan::findByte(p, end, '>');
    if (!gt) return false;
    p = gt + 1;
    return true;
  }

  // The whole declaration up to the ">" that balances its "<", so that an
  // internal subset comes along. Its entities are kept as text, never
  // expanded.
  bool doctype() {
    const char* begin = p - 1;
    int depth = 1;
    for (const char* q = p; q < end; ++q) {
      if (*q == '<') {
        ++depth;
      } else if (*q == '>' && --depth == 0) {
        CharBuilder& doctype = m_info->doctype;
        doctype.appendN(begin, static_cast<std::uint32_t>(q + 1 - begin));
        doctype.appendChar('\n');
        p = q + 1;
        return true;
      }
    }
    return false;
  }

  bool instruction() {
    ++p;
    if (startsWithNoCase(p, end, "xml ", 4)) {
      while (p < end && !isSpace(*p)) ++p;
      p = skipSpace(p, end);
      if (p < end && *p == '/') ++p;
      XmlCursor cursor{p, end};
      parseXmlDeclAttrs(cursor, &m_info->declaration, nullptr);
      p = cursor.pos;
      return true;
    }
    if (startsWithNoCase(p, end, "xml-stylesheet", 14)) {
      const char* gt = xmlscan::findByte(p, end, '>');
      if (!gt) return false;
      CharBuilder* sheet = CharBuilder::createNew();
      if (!sheet || !sheet->appendTwoChars('<', '?') || !sheet->appendN(p, static_cast<std::uint32_t>(gt - p)) ||
          !sheet->appendChar('>') || !m_info->styleSheets.appendSb(sheet)) {
        CharBuilder::deleteObject(sheet);
        return false;
      }
      p = gt;
      return true;
    }
    // An instruction without "?>" is dropped and what follows is read on.
    // No later one can have an end either, which is remembered.
    const char* close = p < m_noInstructionEnd ? xmlscan::find(p, end, "?>", 2) : nullptr;
    if (!close) {
      if (p < m_noInstructionEnd) m_noInstructionEnd = p;
      return true;
    }
    CharBuilder& pis = m_info->processingInstructions;
    pis.appendTwoChars('<', '?');
    pis.appendN(p, static_cast<std::uint32_t>(close + 2 - p));
    pis.appendChar('\n');
    p = close + 2;
    return true;
  }

  // The name is not read: an end tag closes the current element.
  bool endTag() {
    const char* q = p;
    while (q < end && *q != '>' && *q != '<') ++q;
    if (q >= end) return false;
    p = *q == '>' ? q + 1 : q;
    return !m_current || close(true);
  }

  // Closes the current element; false when that was the root.
  bool close(bool trim) {
    XmlTreeNode* node = m_current;
    if (node->m_content) node->m_content->setGrowthStep(XmlTreeNode::kContentStep);
    if (trim && !m_autoTrim && node->m_kidCount > 0 && node->m_content) {
      node->m_content->trim();
      if (node->m_content->getSize() == 0) {
        // Blanks before the first child went: the builder serves the next
        // content instead of leaving its room unused in the arena.
        if (!m_spare)
          m_spare = std::exchange(node->m_content, nullptr);
        else
          XmlTreeNode::freeContent(node->m_content);
      }
    }
    if (node == m_root) return false;
    m_current = node->m_parent;
    return true;
  }

  bool startTag() {
    const char* name = p;
    while (p < end && !isSpace(*p) && *p != '/' && *p != '>') ++p;
    if (p >= end) return false;
    const auto nameLength = static_cast<std::uint32_t>(p - name);
    p = skipSpace(p, end);
    bool empty = false;
    if (p < end && *p == '/') {
      empty = true;
      ++p;
    }
    XmlTreeNode* node = m_root;
    if (m_rootNamed) {
      node = XmlTreeNode::appendNewChildN(m_current, name, nameLength, m_arena);
      if (!node) return false;
    } else {
      m_root->setTagN(name, nameLength);
      m_rootNamed = true;
    }
    m_current = node;
    p = skipSpace(p, end);
    while (p < end && *p != '>')
      if (!attribute(node, empty)) return false;
    if (p < end) ++p;
    return !empty || close(false);
  }

  bool attribute(XmlTreeNode* node, bool& empty) {
    const char* name = p;
    while (p < end && !isSpace(*p) && *p != '=' && *p != '/' && *p != '>') ++p;
    const char* nameEnd = p;
    p = skipSpace(p, end);
    const char* value = p;
    const char* valueEnd = p;
    if (p < end && *p == '=') {
      p = skipSpace(p + 1, end);
      if (p < end && (*p == '"' || *p == '\'')) {
        const char quote = *p++;
        const char* close = xmlscan::findByte(p, end, quote);
        value = p;
        p = valueEnd = close ? close : end;
      } else {
        // Unquoted: up to the next quote of either kind.
        value = p;
        while (p < end && *p != '"' && *p != '\'') ++p;
        valueEnd = p;
      }
    }
    if (p < end && (*p == '"' || *p == '\'')) ++p;
    if (nameEnd > name) {
      if (!node->m_attributes && m_arena) {
        node->m_attributes = XmlAttrList::createIn(m_arena);
        if (!node->m_attributes) return false;
        node->m_attributes->setRemoveDuplicates(m_removeDuplicates);
        node->m_attributes->setLowercaseNames(m_lowercaseNames);
        // The rest of the tag bounds what its attributes store: one block
        // each for their texts and lengths.
        const char* gt = xmlscan::findByte(name, end, '>');
        const char* tagEnd = gt ? gt : end;
        std::int32_t pairs = 0;
        for (const char* q = name; q < tagEnd; ++q) pairs += *q == '=';
        if (!node->m_attributes->reserve(static_cast<std::uint32_t>(tagEnd - name), pairs)) return false;
      }
      if (needsDecoding(value, valueEnd)) {
        if (!decodeAttrValue(value, valueEnd, m_value)) return false;
        value = m_value.getString();
        valueEnd = value + m_value.getSize();
      }
      if (!node->addAttribute(name, static_cast<std::uint32_t>(nameEnd - name), value,
                              static_cast<std::uint32_t>(valueEnd - value), m_removeDuplicates, m_lowercaseNames))
        return false;
    }
    p = skipSpace(p, end);
    if (p < end && *p == '/') {
      empty = true;
      p = skipSpace(p + 1, end);
    }
    return true;
  }

  const char* p;
  const char* end;
  const bool m_autoTrim;
  const bool m_removeDuplicates;
  const bool m_lowercaseNames;
  XmlTreeNode* m_root = nullptr;
  XmlTreeNode* m_current = nullptr;
  XmlTreeInfo* m_info = nullptr;
  XmlArena* m_arena = nullptr;
  // An emptied content builder waiting for the next content.
  CharBuilder* m_spare = nullptr;
  bool m_rootNamed = false;
  // Searches for "?>" from here on find nothing.
  const char* m_noInstructionEnd = end;
  CharBuilder m_value;
};

XmlAttrList* parseXmlDeclAttrs(XmlCursor& cursor, XmlAttrList* list, LogSink*) {
  XmlAttrList* made = nullptr;
  if (!list) {
    made = list = XmlAttrList::create();
    if (!list) return nullptr;
  }
  const char* p = skipSpace(cursor.pos, cursor.end);
  const char* end = cursor.end;
  CharBuilder name, value;
  while (p < end && *p != '>') {
    const char* nameBegin = p;
    while (p < end && !isSpace(*p) && *p != '=' && *p != '?' && *p != '>') ++p;
    name.clear();
    name.appendN(nameBegin, static_cast<std::uint32_t>(p - nameBegin));
    name.removeChar('"');
    p = skipSpace(p, end);
    value.clear();
    if (p < end && *p == '=') {
      p = skipSpace(p + 1, end);
      bool quoted = false;
      if (p < end && *p == '"') {
        ++p;
        quoted = true;
      }
      if (p < end && *p == '\'') {
        ++p;
        quoted = true;
      }
      const char* valueBegin = p;
      while (p < end && *p != '"' && *p != '\'' && (quoted ? *p != '\r' && *p != '\n' : !isSpace(*p))) ++p;
      decodeEntitiesOnly(valueBegin, p, value);
      if (p < end && *p == '"') ++p;
      if (p < end && *p == '\'') ++p;
    }
    list->append(name.getString(), name.getSize(), value.getString(), value.getSize());
    p = skipSpace(p, end);
    if (p < end && *p == '?') p = skipSpace(p + 1, end);
  }
  if (p < end && *p == '>') ++p;
  cursor.pos = p;
  if (made && made->count() == 0) {
    delete made;
    return nullptr;
  }
  return list;
}

XmlTreeNode* parseXmlDoc(const char* text, std::uint32_t length, LogSink*, bool autoTrim, bool removeDuplicates,
                         bool lowercaseNames) {
  if (!text || length == 0) return nullptr;
  const char* nul = static_cast<const char*>(std::memchr(text, 0, length));
  const char* end = nul ? nul : text + length;
  if (end == text) return nullptr;
  XmlParser parser(text, end, autoTrim, removeDuplicates, lowercaseNames);
  return parser.run();
}

XmlTreeNode* parseXmlText(const CharBuilder& text, LogSink* log, bool autoTrim, bool removeDuplicates,
                          bool lowercaseNames) {
  return parseXmlDoc(text.getString(), text.getSize(), log, autoTrim, removeDuplicates, lowercaseNames);
}

XmlTreeNode* parseXmlBytes(const ByteBuffer& bytes, LogSink* log, bool autoTrim, bool removeDuplicates,
                           bool lowercaseNames) {
  return parseXmlDoc(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize(), log, autoTrim,
                     removeDuplicates, lowercaseNames);
}

bool readXmlFileUtf8(const char* utf8Path, ByteBuffer& out, LogSink* log) {
  return out.loadFile(utf8Path, log) && (out.getSize() == 0 || out.convertXmlToUtf8(log));
}

XmlTreeNode* parseXmlFile(const char* utf8Path, LogSink* log, bool autoTrim, bool removeDuplicates,
                          bool lowercaseNames) {
  ByteBuffer bytes;
  if (!readXmlFileUtf8(utf8Path, bytes, log)) return nullptr;
  return parseXmlBytes(bytes, log, autoTrim, removeDuplicates, lowercaseNames);
}
