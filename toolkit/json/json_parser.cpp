// The JSON parser: one pass over the text with a stack of open objects and
// arrays, so any depth parses without recursion. Strings are checked and
// kept in their escaped form: short ones inline, longer ones copied into
// the document's blocks, so a parse into a document makes no heap
// allocation per value.
//
// The loop reads one token at a time: after '{' or ',' inside an object a
// member name and ':' must come, then a value; a value that opens an object
// or array pushes it; after a value comes ',' or the close of the innermost
// container.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_model.h"
#include "toolkit/json/json_scan.h"

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Parser {
 public:
  // Containers and texts past the inline size come from arena when one is
  // given, else from the heap.
  Parser(const char* text, std::uint32_t size, JsonDocument* doc, JsonArena* arena = nullptr)
      : m_p(text), m_end(text + size), m_doc(doc), m_arena(arena) {}

  // Fills root with the one object the text holds; false at any error.
  bool parse(JsonObjectNode& root) {
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
    skipSpace();
    if (m_p >= m_end || *m_p != '{') return false;
    ++m_p;
    try {
      push(&root, nullptr);
      if (!run()) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    skipSpace();
    return m_p == m_end;
  }

  std::uint32_t offset(const char* base) const { return std::uint32_t(m_p - base); }
  // Containers made from the arena, whose references the caller adds in
  // one step, whatever the parse's outcome.
  std::size_t created() const { return m_created; }

 private:
  // The members or items of each open container wait on one shared stack
  // and move into their container, sized exactly, when it closes: a
  // container's vector is allocated once.
  struct Frame {
    JsonObjectNode* node;
    JsonArrayItems* array;
    std::size_t start;
  };

  void push(JsonObjectNode* node, JsonArrayItems* array) {
    m_stack.push_back({node, array, node ? m_members.size() : m_items.size()});
  }

  void close(const Frame& f) {
    if (f.node) {
      auto& to = f.node->members();
      to.reserve(to.size() + (m_members.size() - f.start));
      for (std::size_t i = f.start; i < m_members.size(); ++i) to.push_back(std::move(m_members[i]));
      m_members.resize(f.start);
    } else {
      auto& to = f.array->items;
      to.reserve(to.size() + (m_items.size() - f.start));
      for (std::size_t i = f.start; i < m_items.size(); ++i) to.push_back(std::move(m_items[i]));
      m_items.resize(f.start);
    }
  }

  void skipSpace() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
  }

  // After the opening quote: the string's content up to its closing quote,
  // which is consumed. Escapes must be JSON's and control characters are
  // refused.
  bool scanString(const char*& start, std::uint32_t& length) {
    start = m_p;
    const char* p = m_p;
    for (;;) {
      p = jsonScanString(p, m_end);
      if (p >= m_end || static_cast<unsigned char>(*p) < 0x20) return false;
      if (*p == '"') break;
      if (m_end - p < 2) return false;
      switch (p[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          p += 2;
          break;
        case 'u':
          if (m_end - p < 6) return false;
          for (int k = 2; k < 6; ++k)
            if (!isHexDigit(p[k])) return false;
          p += 6;
          break;
        default:
          return false;
      }
    }
    length = std::uint32_t(p - start);
    m_p = p + 1;
    return true;
  }

  void store(JsonText& text, const char* p, std::uint32_t n) {
    if (n <= JsonText::kInlineMax || !m_arena) {
      if (!text.set(p, n)) throw std::bad_alloc();
    } else {
      text.setBorrowed(m_arena->copy(p, n), n);
    }
  }
  void store(JsonValue& slot, const char* p, std::uint32_t n, bool quoted) {
    if (n <= JsonText::kInlineMax || m_arena)
      slot.setTextBorrowed(n <= JsonText::kInlineMax ? p : m_arena->copy(p, n), n, quoted);
    else if (!slot.setText(p, n, quoted))
      throw std::bad_alloc();
  }

  // A value at m_p into slot; objects and arrays are opened on the stack.
  bool value(JsonValue& slot) {
    if (m_p >= m_end) return false;
    const char c = *m_p;
    if (c == '"') {
      ++m_p;
      const char* s;
      std::uint32_t n;
      if (!scanString(s, n)) return false;
      store(slot, s, n, true);
      return true;
    }
    if (c == '{') {
      ++m_p;
      JsonObjectNode* node = JsonObjectNode::create(m_doc, m_arena, false);
      if (!node) throw std::bad_alloc();
      ++m_created;
      slot.adoptObject(node);
      push(node, nullptr);
      return true;
    }
    if (c == '[') {
      ++m_p;
      if (!slot.setEmptyArray(m_arena, false)) throw std::bad_alloc();
      ++m_created;
      push(nullptr, slot.array());
      return true;
    }
    const char* start = m_p;
    while (m_p < m_end) {
      const char d = *m_p;
      if ((d >= '0' && d <= '9') || (d >= 'a' && d <= 'z') || d == '-' || d == '+' || d == '.' || d == 'E') {
        ++m_p;
        continue;
      }
      break;
    }
    const std::uint32_t n = std::uint32_t(m_p - start);
    if (n == 0 || !isJsonLiteralOrNumber(start, n)) return false;
    store(slot, start, n, false);
    return true;
  }

  // A member of the innermost object (kept on the pending stack): name,
  // ':', value.
  bool member() {
    if (m_p >= m_end || *m_p != '"') return false;
    ++m_p;
    const char* s;
    std::uint32_t n;
    if (!scanString(s, n)) return false;
    skipSpace();
    if (m_p >= m_end || *m_p != ':') return false;
    ++m_p;
    skipSpace();
    JsonMember& m = m_members.emplace_back();
    store(m.name, s, n);
    // The member moves when the pending stack grows, but not before its
    // value is stored: opening a container only pushes the frame.
    return value(m.value);
  }

  // The loop: at the top of each turn the innermost container was just
  // opened (first) or just received a value.
  bool run() {
    bool first = true;
    while (!m_stack.empty()) {
      const Frame f = m_stack.back();
      const std::size_t depth = m_stack.size();
      skipSpace();
      if (m_p >= m_end) return false;
      const char closer = f.node ? '}' : ']';
      if (*m_p == closer) {
        ++m_p;
        this->close(f);
        m_stack.pop_back();
        first = false;
        continue;
      }
      if (!first) {
        if (*m_p != ',') return false;
        ++m_p;
        skipSpace();
      }
      if (f.node) {
        if (!member()) return false;
      } else {
        if (!value(m_items.emplace_back())) return false;
      }
      // A container just opened starts with its own first element.
      first = m_stack.size() > depth;
    }
    return true;
  }

  const char* m_p;
  const char* m_end;
  JsonDocument* m_doc;
  JsonArena* m_arena;
  std::size_t m_created = 0;
  std::vector<Frame> m_stack;
  std::vector<JsonMember> m_members;
  std::vector<JsonValue> m_items;
};

bool parseFailed(LogSink& log) {
  log.logError("Parsing errors in JSON.");
  return false;
}

}  // namespace

bool parseJsonDoc(JsonDocument& doc, ByteBuffer& bytes, bool takeOver, JsonObjectNode* target, LogSink& log) {
  const char* text = reinterpret_cast<const char*>(bytes.getData());
  const std::uint32_t size = bytes.getSize();
  if (target) {
    // The bytes are the caller's: the texts are copied.
    JsonObjectNode* scratch = JsonObjectNode::create(target->document());
    if (!scratch) return parseFailed(log);
    Parser parser(text ? text : "", size, target->document());
    const bool ok = parser.parse(*scratch);
    if (ok) {
      target->clearMembers();
      target->members().swap(scratch->members());
    }
    delete scratch;
    return ok || parseFailed(log);
  }
  // The new tree's nodes and texts come from blocks of its own, freed at
  // once with the last of them; the old tree goes only once the new text
  // parsed.
  JsonArena* arena = JsonArena::create();
  JsonObjectNode* root = arena ? JsonObjectNode::create(&doc, arena) : nullptr;
  if (!root) {
    if (arena) arena->release();
    return parseFailed(log);
  }
  arena->setSecure(bytes.isSecure());
  const char* base = text ? text : "";
  Parser parser(base, size, &doc, arena);
  const bool parsed = parser.parse(*root);
  arena->retain(parser.created());
  if (!parsed) {
    delete root;
    arena->release();
    log.logDataInt64("errorOffset", parser.offset(base));
    return parseFailed(log);
  }
  doc.replaceRoot(root);
  doc.setArena(arena);
  doc.setParsedSize(size);
  if (takeOver) {
    if (bytes.isSecure())
      bytes.secureClearAndFree();
    else
      bytes.clearAndFree();
  }
  return true;
}

bool loadJsonObject(JsonValue& holder, const ByteBuffer& bytes, LogSink& log) {
  JsonObjectNode* node = JsonObjectNode::create(nullptr);
  const char* text = reinterpret_cast<const char*>(bytes.getData());
  bool ok = node != nullptr;
  if (ok) {
    Parser parser(text ? text : "", bytes.getSize(), nullptr);
    ok = parser.parse(*node);
  }
  if (!ok) {
    delete node;
    holder.clear();
    return parseFailed(log);
  }
  holder.adoptObject(node);
  return true;
}

bool jsonParseValue(const char* text, std::uint32_t n, JsonValue& out, JsonDocument* doc) {
  // Parsed as the one member of an object, so every kind of value goes
  // through the same checks.
  std::string wrapped;
  wrapped.reserve(std::size_t(n) + 6);
  wrapped.append("{\"v\":");
  wrapped.append(text ? text : "", n);
  wrapped.push_back('}');
  JsonObjectNode* node = JsonObjectNode::create(doc);
  if (!node) return false;
  Parser parser(wrapped.data(), std::uint32_t(wrapped.size()), doc);
  bool ok = false;
  try {
    ok = parser.parse(*node) && node->memberCount() == 1;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (ok) out = std::move(node->members().front().value);
  delete node;
  return ok;
}
