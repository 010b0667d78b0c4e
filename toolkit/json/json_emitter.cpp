// The JSON emitter: a loop over a stack of open objects and arrays, so any
// depth is written without recursion. Stored texts are written as they
// are: string values are kept escaped, numbers and literals were checked
// when stored.
#include <cstring>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/json/json_model.h"

namespace {

// The emitter's writes gather here and go to the output builder a block at
// a time, so no node costs a call into the builder.
class Sink {
 public:
  explicit Sink(CharBuilder& out) : m_out(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void appendChar(char c) {
    if (m_len == kSize) flush();
    m_buf[m_len++] = c;
  }
  void appendTwoChars(char a, char b) {
    if (kSize - m_len < 2) flush();
    m_buf[m_len++] = a;
    m_buf[m_len++] = b;
  }
  void appendN(const char* p, std::size_t n) {
    if (n > kSize - m_len) {
      flush();
      if (n > kSize / 2) {
        if (!m_out.appendN(p, std::uint32_t(n))) m_ok = false;
        return;
      }
    }
    std::memcpy(m_buf + m_len, p, n);
    m_len += n;
  }
  void appendSb(const CharBuilder& text) { appendN(text.getString(), text.getSize()); }
  void appendFill(char c, std::size_t n) {
    while (n) {
      if (m_len == kSize) flush();
      const std::size_t k = n < kSize - m_len ? n : kSize - m_len;
      std::memset(m_buf + m_len, c, k);
      m_len += k;
      n -= k;
    }
  }
  // Hands what is gathered to the builder; false once any write failed.
  bool flush() {
    if (m_len) {
      if (!m_out.appendN(m_buf, std::uint32_t(m_len))) m_ok = false;
      m_len = 0;
    }
    return m_ok;
  }

 private:
  static constexpr std::size_t kSize = 16384;
  CharBuilder& m_out;
  std::size_t m_len = 0;
  bool m_ok = true;
  char m_buf[kSize];
};

class Emitter {
 public:
  Emitter(CharBuilder& out, const JsonEmitOptions& options) : m_out(out), m_options(options) {}

  bool emit(const JsonValue& value) {
    if (const JsonObjectNode* node = value.object()) return emitContainer(node, nullptr);
    if (const JsonArrayItems* array = value.array()) return emitContainer(nullptr, array);
    writeScalar(value);
    return m_out.flush();
  }
  bool emitContainer(const JsonObjectNode* node, const JsonArrayItems* array) {
    open(node, array);
    while (!m_stack.empty()) {
      Frame& f = m_stack.back();
      const int level = m_options.indentLevel + int(m_stack.size());
      const JsonValue* value = nullptr;
      const JsonText* name = nullptr;
      if (f.node) {
        const auto& members = f.node->members();
        while (f.next < members.size() && omitted(members[f.next].value)) ++f.next;
        if (f.next < members.size()) {
          name = &members[f.next].name;
          value = &members[f.next].value;
        }
      } else if (f.next < f.array->items.size()) {
        value = &f.array->items[f.next];
      }
      if (!value) {
        const bool any = f.any;
        const char close = f.node ? '}' : ']';
        m_stack.pop_back();
        if (any) newline(level - 1);
        m_out.appendChar(close);
        continue;
      }
      ++f.next;
      if (f.any) m_out.appendChar(',');
      f.any = true;
      newline(level);
      if (name) {
        m_out.appendChar('"');
        m_out.appendN(name->data(), name->size());
        m_out.appendTwoChars('"', ':');
        if (!m_options.compact) m_out.appendChar(' ');
      }
      // f is not used past this point: opening a frame may move it.
      if (const JsonObjectNode* o = value->object())
        open(o, nullptr);
      else if (const JsonArrayItems* a = value->array())
        open(nullptr, a);
      else
        writeScalar(*value);
    }
    return m_out.flush() && !m_failed;
  }

 private:
  struct Frame {
    const JsonObjectNode* node;
    const JsonArrayItems* array;
    std::size_t next;
    bool any;
  };

  void open(const JsonObjectNode* node, const JsonArrayItems* array) {
    m_out.appendChar(node ? '{' : '[');
    try {
      m_stack.push_back({node, array, 0, false});
    } catch (const std::bad_alloc&) {
      m_failed = true;
      m_stack.clear();
    }
  }

  void newline(int level) {
    if (m_options.compact) return;
    if (m_options.crlf) m_out.appendChar('\r');
    m_out.appendChar('\n');
    m_out.appendFill(' ', std::uint32_t(level) * 2);
  }

  bool substituting() const { return m_options.substitute; }

  // Each "{$name}" replaced by the map's text for name, escaped; a name
  // whose second character is '.' is looked up without its first two. A
  // "{$" without its "}" stays, with the rest of the text.
  void substitute(const char* p, std::uint32_t n, CharBuilder& out) const {
    std::uint32_t i = 0;
    CharBuilder key, value;
    while (i < n) {
      const char* mark = static_cast<const char*>(memmem(p + i, n - i, "{$", 2));
      if (!mark) break;
      const std::uint32_t start = std::uint32_t(mark - p);
      const char* close = static_cast<const char*>(std::memchr(p + start + 2, '}', n - start - 2));
      if (!close) break;
      out.appendN(p + i, start - i);
      const char* name = p + start + 2;
      std::uint32_t nameLen = std::uint32_t(close - name);
      if (nameLen >= 2 && name[1] == '.') {
        name += 2;
        nameLen -= 2;
      }
      key.clear();
      key.appendN(name, nameLen);
      value.clear();
      if (m_options.map) m_options.map->getString(key.getString(), value);
      jsonEscapeTo(value.getString(), value.getSize(), out);
      i = std::uint32_t(close - p) + 1;
    }
    if (i < n) out.appendN(p + i, n - i);
  }

  static bool isBareSubstitution(const JsonText& t) {
    const char* p = t.data();
    const std::uint32_t n = t.size();
    return n > 5 && p[0] == '{' && p[1] == '$' && (p[2] == 'i' || p[2] == 'b') && p[3] == '.' && p[n - 1] == '}';
  }

  // The text a string value emits between its quotes (or bare).
  const CharBuilder& substituted(const JsonValue& v) {
    m_scratch.clear();
    substitute(v.text().data(), v.text().size(), m_scratch);
    return m_scratch;
  }

  bool omitted(const JsonValue& v) {
    if (!m_options.omitEmpty) return false;
    if (const JsonObjectNode* o = v.object()) return o->memberCount() == 0;
    if (const JsonArrayItems* a = v.array()) return a->items.empty();
    if (!v.quoted()) return false;
    if (!substituting()) return v.text().size() == 0;
    return substituted(v).getSize() == 0;
  }

  void writeScalar(const JsonValue& v) {
    const JsonText& t = v.text();
    if (!v.quoted()) {
      m_out.appendN(t.data(), t.size());
      return;
    }
    if (!substituting() || !std::memchr(t.data(), '$', t.size())) {
      m_out.appendChar('"');
      m_out.appendN(t.data(), t.size());
      m_out.appendChar('"');
      return;
    }
    const CharBuilder& text = substituted(v);
    // A bare placeholder stands as a number or literal, but only when what
    // it became is one: anything else stays a string, so the output stays
    // JSON whatever the map holds.
    if (isBareSubstitution(t) && isJsonLiteralOrNumber(text.getString(), text.getSize())) {
      m_out.appendSb(text);
      return;
    }
    m_out.appendChar('"');
    m_out.appendSb(text);
    m_out.appendChar('"');
  }

  Sink m_out;
  const JsonEmitOptions& m_options;
  std::vector<Frame> m_stack;
  CharBuilder m_scratch;
  bool m_failed = false;
};

}  // namespace

bool jsonEmitValue(const JsonValue& value, CharBuilder& out, const JsonEmitOptions& options) {
  return Emitter(out, options).emit(value);
}

bool JsonObjectNode::emit(CharBuilder& out, const JsonEmitOptions& options) const {
  // A parsed document emits about as much text as it was read from.
  if (m_doc && m_doc->root() == this && options.compact) out.expand(m_doc->parsedSize());
  return Emitter(out, options).emitContainer(this, nullptr);
}
