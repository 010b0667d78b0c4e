#include "toolkit/json/json_model.h"

#include <cstring>
#include <new>
#include <utility>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"

// Tearing trees down without recursion ----------------------------------------

// A value that lets go of an object or array puts it on this thread's
// pending lists; the one drain running on the thread deletes them one by
// one, and the values inside each add theirs to the lists as they go. So a
// tree of any depth goes in one pass over its nodes, never deeper than one
// node inside another on the stack.
class JsonReaper {
 public:
  static void take(JsonValue& v) {
    Pending& p = pending();
    if (JsonObjectNode* o = v.object())
      p.nodes.push_back(o);
    else if (JsonArrayItems* a = v.array())
      p.arrays.push_back(a);
    else
      return;
    v.m_text.reset();
  }
  static void drain() {
    Pending& p = pending();
    if (p.running) return;
    p.running = true;
    p.batch = nullptr;
    p.batchCount = 0;
    while (!p.nodes.empty() || !p.arrays.empty()) {
      if (!p.nodes.empty()) {
        JsonObjectNode* node = p.nodes.back();
        p.nodes.pop_back();
        delete node;
      } else {
        JsonArrayItems* array = p.arrays.back();
        p.arrays.pop_back();
        delete array;
      }
    }
    p.running = false;
    if (p.batch) p.batch->release(p.batchCount);
    p.batch = nullptr;
  }
  // A node of arena went: inside a drain its reference is given back with
  // those of the nodes before it of the same arena.
  static void released(JsonArena* arena) {
    Pending& p = pending();
    if (!p.running) {
      arena->release();
      return;
    }
    if (p.batch != arena) {
      if (p.batch) p.batch->release(p.batchCount);
      p.batch = arena;
      p.batchCount = 0;
    }
    ++p.batchCount;
  }
  static void reapNode(JsonObjectNode* node) {
    if (!node) return;
    pending().nodes.push_back(node);
    drain();
  }

 private:
  struct Pending {
    std::vector<JsonObjectNode*> nodes;
    std::vector<JsonArrayItems*> arrays;
    bool running = false;
    JsonArena* batch = nullptr;
    std::size_t batchCount = 0;
  };
  static Pending& pending() {
    thread_local Pending lists;
    return lists;
  }
};

// Arenas ---------------------------------------------------------------------

namespace {
// Lists larger than this take a block of their own, so the current block's
// rest stays in use.
constexpr std::size_t kMaxBlock = 8u << 20;
constexpr std::size_t kHeader = 8;
}  // namespace

JsonArena* JsonArena::create() { return new (std::nothrow) JsonArena; }

void* JsonArena::allocate(std::size_t n) {
  n = (n + 7) & ~std::size_t(7);
  if (std::size_t(m_end - m_pos) >= n) {
    void* p = m_pos;
    m_pos += n;
    return p;
  }
  if (n > m_nextSize / 2) {
    // A block of its own, behind the current one.
    Block* own = static_cast<Block*>(::operator new(sizeof(Block) + n));
    own->size = n;
    if (m_blocks) {
      own->next = m_blocks->next;
      m_blocks->next = own;
    } else {
      own->next = nullptr;
      m_blocks = own;
    }
    return own + 1;
  }
  Block* block = static_cast<Block*>(::operator new(sizeof(Block) + m_nextSize));
  block->size = m_nextSize;
  block->next = m_blocks;
  m_blocks = block;
  m_pos = reinterpret_cast<char*>(block + 1);
  m_end = m_pos + m_nextSize;
  if (m_nextSize < kMaxBlock) m_nextSize *= 2;
  void* p = m_pos;
  m_pos += n;
  return p;
}

void JsonArena::destroy() {
  for (Block* b = m_blocks; b;) {
    Block* next = b->next;
    if (m_secure) secureZero(b + 1, b->size);
    ::operator delete(b);
    b = next;
  }
  delete this;
}

void* jsonNodeAllocate(std::size_t n, JsonArena* arena, bool counted) {
  void* block = arena ? arena->allocate(n + kHeader) : ::operator new(n + kHeader);
  if (arena && counted) arena->retain();
  *static_cast<JsonArena**>(block) = arena;
  return static_cast<char*>(block) + kHeader;
}

void jsonNodeFree(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  JsonArena* arena = *reinterpret_cast<JsonArena**>(block);
  if (arena)
    JsonReaper::released(arena);
  else
    ::operator delete(block);
}

// Texts ----------------------------------------------------------------------

void JsonText::setInline(const char* p, std::uint32_t n) {
  clear();
  if (n) std::memcpy(m_u.inlineText, p, n);
  m_u.inlineText[n] = 0;
  m_size = n;
}

bool JsonText::set(const char* p, std::uint32_t n) {
  if (n <= kInlineMax) {
    setInline(p, n);
    return true;
  }
  clear();
  char* block = new (std::nothrow) char[std::size_t(n) + 1];
  if (!block) return false;
  std::memcpy(block, p, n);
  block[n] = 0;
  m_u.s.ptr = block;
  m_size = n;
  m_mode = kOwned;
  return true;
}

bool JsonText::equals(const char* p, std::uint32_t n) const {
  return m_size == n && (n == 0 || std::memcmp(data(), p, n) == 0);
}

namespace {

void clearWeak(WeakRef*& weak) {
  if (!weak) return;
  weak->set(nullptr);
  weak->decRef();
  weak = nullptr;
}

WeakRef* sharedWeak(WeakRef*& weak, void* target) {
  if (!weak) {
    weak = WeakRef::create(target);
    if (!weak) return nullptr;
  }
  weak->incRef();
  return weak;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHex4(const char* p, std::uint32_t& value) {
  value = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hexValue(p[k]);
    if (h < 0) return false;
    value = value * 16 + std::uint32_t(h);
  }
  return true;
}

void putUtf8(CharBuilder& out, std::uint32_t cp) {
  char b[4];
  std::uint32_t n;
  if (cp < 0x80) {
    b[0] = char(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = char(0xC0 | (cp >> 6));
    b[1] = char(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = char(0xE0 | (cp >> 12));
    b[1] = char(0x80 | ((cp >> 6) & 0x3F));
    b[2] = char(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = char(0xF0 | (cp >> 18));
    b[1] = char(0x80 | ((cp >> 12) & 0x3F));
    b[2] = char(0x80 | ((cp >> 6) & 0x3F));
    b[3] = char(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.appendN(b, n);
}

}  // namespace

bool isJsonNumber(const char* p, std::uint32_t n) {
  std::uint32_t i = 0;
  if (i < n && p[i] == '-') ++i;
  if (i >= n) return false;
  if (p[i] == '0') {
    ++i;
  } else if (p[i] >= '1' && p[i] <= '9') {
    while (i < n && isDigit(p[i])) ++i;
  } else {
    return false;
  }
  if (i < n && p[i] == '.') {
    ++i;
    if (i >= n || !isDigit(p[i])) return false;
    while (i < n && isDigit(p[i])) ++i;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n || !isDigit(p[i])) return false;
    while (i < n && isDigit(p[i])) ++i;
  }
  return i == n;
}

bool isJsonLiteralOrNumber(const char* p, std::uint32_t n) {
  if ((n == 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0)) ||
      (n == 5 && std::memcmp(p, "false", 5) == 0))
    return true;
  return isJsonNumber(p, n);
}

bool jsonUnescapeTo(const char* p, std::uint32_t n, CharBuilder& out) {
  std::uint32_t i = 0;
  while (i < n) {
    std::uint32_t run = i;
    while (run < n && p[run] != '\\') ++run;
    if (run > i && !out.appendN(p + i, run - i)) return false;
    i = run;
    if (i >= n) break;
    if (i + 1 >= n) return true;
    const char e = p[i + 1];
    i += 2;
    char c = 0;
    switch (e) {
      case '"': case '\\': case '/': c = e; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        std::uint32_t unit;
        if (n - i < 4 || !readHex4(p + i, unit)) continue;
        i += 4;
        std::uint32_t low;
        if (unit >= 0xD800 && unit < 0xDC00 && n - i >= 6 && p[i] == '\\' && p[i + 1] == 'u' &&
            readHex4(p + i + 2, low) && low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        putUtf8(out, unit);
        continue;
      }
      default: continue;
    }
    out.appendChar(c);
  }
  return true;
}

bool jsonEscapeTo(const char* p, std::uint32_t n, CharBuilder& out) {
  static const char kHex[] = "0123456789abcdef";
  std::uint32_t i = 0;
  while (i < n) {
    std::uint32_t run = i;
    while (run < n) {
      const unsigned char c = static_cast<unsigned char>(p[run]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > i && !out.appendN(p + i, run - i)) return false;
    i = run;
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(p[i++]);
    switch (c) {
      case '"': out.appendTwoChars('\\', '"'); break;
      case '\\': out.appendTwoChars('\\', '\\'); break;
      case '\b': out.appendTwoChars('\\', 'b'); break;
      case '\f': out.appendTwoChars('\\', 'f'); break;
      case '\n': out.appendTwoChars('\\', 'n'); break;
      case '\r': out.appendTwoChars('\\', 'r'); break;
      case '\t': out.appendTwoChars('\\', 't'); break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.appendN(u, 6);
      }
    }
  }
  return true;
}

const char* jsonTypeName(int type) {
  switch (type) {
    case 1: return "string";
    case 2: return "number";
    case 3: return "object";
    case 4: return "array";
    case 5: return "bool";
    case 6: return "null";
    default: return "unknown";
  }
}

// Values ---------------------------------------------------------------------

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    clear();
    m_text = std::move(other.m_text);
  }
  return *this;
}

void JsonValue::clear() {
  if (kind() != Kind::kText) {
    JsonReaper::take(*this);
    JsonReaper::drain();
  }
  m_text.clear();
}

bool JsonValue::setText(const char* p, std::uint32_t n, bool quoted) {
  if (!p) p = "";
  if (!quoted && !isJsonLiteralOrNumber(p, n)) return false;
  // The text may live inside the content being replaced.
  JsonText copy;
  if (!copy.set(p, n)) return false;
  clear();
  m_text = std::move(copy);
  m_text.m_flags = quoted ? 0 : kUnquoted;
  return true;
}

bool JsonValue::setEmptyArray(JsonArena* arena, bool counted) {
  JsonArrayItems* array = nullptr;
  try {
    if (!arena)
      array = new JsonArrayItems;
    else if (counted)
      array = new (arena) JsonArrayItems(arena);
    else
      array = new (arena, JsonUncounted{}) JsonArrayItems(arena);
  } catch (const std::bad_alloc&) {
    array = nullptr;
  }
  clear();
  if (!array) return false;
  holdNode(array, Kind::kArray);
  return true;
}

bool JsonValue::setNewObject(JsonDocument* doc, JsonArena* arena) {
  JsonObjectNode* node = JsonObjectNode::create(doc, arena);
  clear();
  if (!node) return false;
  adoptObject(node);
  return true;
}

void JsonValue::adoptObject(JsonObjectNode* node) {
  clear();
  if (!node) return;
  holdNode(node, Kind::kObject);
}

bool JsonValue::getText(CharBuilder& out) const {
  if (kind() == Kind::kText) {
    if (!quoted()) return out.appendN(m_text.data(), m_text.size());
    return jsonUnescapeTo(m_text.data(), m_text.size(), out);
  }
  return jsonEmitValue(*this, out, JsonEmitOptions{});
}

int JsonValue::typeCode() const {
  if (kind() == Kind::kObject) return 3;
  if (kind() == Kind::kArray) return 4;
  if (quoted()) return 1;
  if (m_text.equals("true", 4) || m_text.equals("false", 5)) return 5;
  if (m_text.equals("null", 4)) return 6;
  return 2;
}

int JsonValue::itemCount() const {
  const JsonArrayItems* a = array();
  return a ? static_cast<int>(a->items.size()) : 0;
}

WeakRef* JsonValue::arrayRef() {
  JsonArrayItems* a = array();
  return a ? a->weakRef() : nullptr;
}

JsonArrayItems::~JsonArrayItems() { clearWeak(weak); }

WeakRef* JsonArrayItems::weakRef() { return sharedWeak(weak, this); }

bool JsonMember::setName(const char* text) {
  CharBuilder escaped;
  if (!jsonEscapeTo(text ? text : "", text ? std::uint32_t(std::strlen(text)) : 0, escaped)) return false;
  return name.set(escaped.getString(), escaped.getSize());
}

// Objects --------------------------------------------------------------------

JsonObjectNode* JsonObjectNode::create(JsonDocument* doc, JsonArena* arena, bool counted) {
  try {
    if (!arena) return new JsonObjectNode(doc, nullptr);
    if (!counted) return new (arena, JsonUncounted{}) JsonObjectNode(doc, arena);
    return new (arena) JsonObjectNode(doc, arena);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Nested content goes through the reaper as the members go.
JsonObjectNode::~JsonObjectNode() { clearWeak(m_weak); }

JsonMember* JsonObjectNode::insertMember(int index, const char* name) {
  JsonMember member;
  if (!member.setName(name)) return nullptr;
  const int count = memberCount();
  if (index < 0 || index >= count) index = count;
  try {
    auto it = m_members.insert(m_members.begin() + index, std::move(member));
    return &*it;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool JsonObjectNode::addMember(int index, const char* name, const char* text, bool quoted, LogSink& log) {
  if (!text) text = "";
  const std::uint32_t n = std::uint32_t(std::strlen(text));
  if (!quoted && !isJsonLiteralOrNumber(text, n)) {
    log.logError("Not a JSON number or literal.");
    log.logData("value", text);
    return false;
  }
  JsonMember* m = insertMember(index, name);
  if (!m) {
    log.logError("insertMember failed.");
    return false;
  }
  return m->value.setText(text, n, quoted);
}

bool JsonObjectNode::addObjectMember(int index, const char* name, LogSink& log) {
  JsonObjectNode* node = create(m_doc);
  if (!node) {
    log.logError("newObjectMember failed.");
    return false;
  }
  JsonMember* m = insertMember(index, name);
  if (!m) {
    delete node;
    log.logError("insertMember failed.");
    return false;
  }
  m->value.adoptObject(node);
  return true;
}

bool JsonObjectNode::addArrayMember(int index, const char* name) {
  JsonMember* m = insertMember(index, name);
  return m && m->value.setEmptyArray();
}

void JsonObjectNode::clearMembers() { m_members.clear(); }

bool JsonObjectNode::deleteMemberAt(int index) {
  if (index < 0 || index >= memberCount()) return true;
  JsonMember doomed = std::move(m_members[std::size_t(index)]);
  m_members.erase(m_members.begin() + index);
  return true;
}

bool JsonObjectNode::moveMember(int from, int to) {
  const int count = memberCount();
  if (count == 0 || from < 0 || from >= count || to >= count) return false;
  if (to < 0) to = count - 1;
  if (from == to) return true;
  JsonMember m = std::move(m_members[std::size_t(from)]);
  m_members.erase(m_members.begin() + from);
  m_members.insert(m_members.begin() + to, std::move(m));
  return true;
}

bool JsonObjectNode::swapMembers(int i, int j) {
  const int count = memberCount();
  if (i < 0 || j < 0 || i >= count || j >= count) return false;
  if (i != j) std::swap(m_members[std::size_t(i)], m_members[std::size_t(j)]);
  return true;
}

JsonMember* JsonObjectNode::memberAt(int i) {
  return i >= 0 && i < memberCount() ? &m_members[std::size_t(i)] : nullptr;
}

JsonValue* JsonObjectNode::valueAt(int i) {
  JsonMember* m = memberAt(i);
  return m ? &m->value : nullptr;
}

int JsonObjectNode::indexOfMember(const char* name) const {
  if (!name) name = "";
  const std::uint32_t n = std::uint32_t(std::strlen(name));
  CharBuilder plain;
  for (std::size_t i = 0; i < m_members.size(); ++i) {
    const JsonText& stored = m_members[i].name;
    if (!std::memchr(stored.data(), '\\', stored.size())) {
      if (stored.equals(name, n)) return int(i);
      continue;
    }
    plain.clear();
    jsonUnescapeTo(stored.data(), stored.size(), plain);
    if (plain.getSize() == n && std::memcmp(plain.getString(), name, n) == 0) return int(i);
  }
  return -1;
}

bool JsonObjectNode::nameAt(int i, CharBuilder& out) const {
  if (i < 0 || i >= memberCount()) return false;
  const JsonText& stored = m_members[std::size_t(i)].name;
  return jsonUnescapeTo(stored.data(), stored.size(), out);
}

int JsonObjectNode::typeAt(int i) const {
  return i >= 0 && i < memberCount() ? m_members[std::size_t(i)].value.typeCode() : -1;
}

bool JsonObjectNode::stringAt(int i, CharBuilder& out) const {
  return i >= 0 && i < memberCount() && m_members[std::size_t(i)].value.getText(out);
}

WeakRef* JsonObjectNode::objectRefAt(int i) {
  if (i < 0) i = memberCount() - 1;
  JsonValue* v = valueAt(i);
  JsonObjectNode* node = v ? v->object() : nullptr;
  return node ? node->weakRef() : nullptr;
}

WeakRef* JsonObjectNode::arrayRefAt(int i) {
  if (i < 0) i = memberCount() - 1;
  JsonValue* v = valueAt(i);
  return v ? v->arrayRef() : nullptr;
}

WeakRef* JsonObjectNode::weakRef() { return sharedWeak(m_weak, this); }

WeakRef* JsonObjectNode::docRootRef() {
  JsonObjectNode* root = m_doc ? m_doc->root() : nullptr;
  return root ? root->weakRef() : nullptr;
}

WeakRef* JsonObjectNode::findObjectWithMember(const char* name) {
  // One stack of both kinds keeps the member order; children go on in
  // reverse so the first is visited first.
  std::vector<std::pair<JsonObjectNode*, JsonArrayItems*>> stack{{this, nullptr}};
  std::vector<const JsonValue*> values;
  while (!stack.empty()) {
    auto [node, array] = stack.back();
    stack.pop_back();
    values.clear();
    if (node) {
      if (node->indexOfMember(name) >= 0) return node->weakRef();
      for (const JsonMember& m : node->m_members) values.push_back(&m.value);
    } else {
      for (const JsonValue& item : array->items) values.push_back(&item);
    }
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
      if (JsonObjectNode* o = (*it)->object()) stack.push_back({o, nullptr});
      else if (JsonArrayItems* a = (*it)->array()) stack.push_back({nullptr, a});
    }
  }
  return nullptr;
}

namespace {

// Deep copies of a source object's members or array's items into a
// detached container, without recursion. The source is not changed
// meanwhile, so copying a container into itself ends.
struct CopyPair {
  const JsonObjectNode* srcNode;
  const JsonArrayItems* srcArray;
  JsonObjectNode* dstNode;
  JsonArrayItems* dstArray;
};

// Copies are made in the target document's arena, whatever arena the
// source came from.
bool copyTree(CopyPair start, JsonDocument* doc) {
  std::vector<CopyPair> stack{start};
  JsonArena* arena = doc ? doc->arena() : nullptr;
  auto copyValue = [&](const JsonValue& from, JsonValue& to) -> bool {
    if (const JsonObjectNode* o = from.object()) {
      if (!to.setNewObject(doc, arena)) return false;
      stack.push_back({o, nullptr, to.object(), nullptr});
      return true;
    }
    if (const JsonArrayItems* a = from.array()) {
      if (!to.setEmptyArray(arena)) return false;
      stack.push_back({nullptr, a, nullptr, to.array()});
      return true;
    }
    return to.setText(from.text().data(), from.text().size(), from.quoted());
  };
  try {
    while (!stack.empty()) {
      const CopyPair p = stack.back();
      stack.pop_back();
      if (p.srcNode) {
        p.dstNode->members().reserve(p.srcNode->members().size());
        for (const JsonMember& m : p.srcNode->members()) {
          JsonMember& copy = p.dstNode->members().emplace_back();
          if (!copy.name.set(m.name.data(), m.name.size()) || !copyValue(m.value, copy.value)) return false;
        }
      } else {
        p.dstArray->items.reserve(p.srcArray->items.size());
        for (const JsonValue& item : p.srcArray->items) {
          JsonValue& copy = p.dstArray->items.emplace_back();
          if (!copyValue(item, copy)) return false;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

template <class List>
bool appendMoved(List& to, List& from) {
  try {
    to.reserve(to.size() + from.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (auto& x : from) to.push_back(std::move(x));
  from.clear();
  return true;
}

}  // namespace

bool JsonObjectNode::appendCopiesOf(const JsonObjectNode& source) {
  JsonObjectNode* scratch = create(m_doc);
  if (!scratch) return false;
  const bool ok = copyTree({&source, nullptr, scratch, nullptr}, m_doc) && appendMoved(m_members, scratch->m_members);
  delete scratch;
  return ok;
}

bool jsonAppendItemCopies(const JsonArrayItems& source, JsonArrayItems& target, JsonDocument* doc) {
  JsonArrayItems scratch;
  return copyTree({nullptr, &source, nullptr, &scratch}, doc) && appendMoved(target.items, scratch.items);
}

bool jsonTreeHolds(const JsonObjectNode* rootNode, const JsonArrayItems* rootArray, const void* target) {
  std::vector<std::pair<const JsonObjectNode*, const JsonArrayItems*>> stack{{rootNode, rootArray}};
  while (!stack.empty()) {
    auto [node, array] = stack.back();
    stack.pop_back();
    if ((node && node == target) || (array && array == target)) return true;
    auto visit = [&stack](const JsonValue& v) {
      if (const JsonObjectNode* o = v.object()) stack.push_back({o, nullptr});
      else if (const JsonArrayItems* a = v.array()) stack.push_back({nullptr, a});
    };
    if (node)
      for (const JsonMember& m : node->members()) visit(m.value);
    else
      for (const JsonValue& v : array->items) visit(v);
  }
  return false;
}

// Documents ------------------------------------------------------------------

JsonDocument* JsonDocument::create() { return new (std::nothrow) JsonDocument; }

JsonDocument::~JsonDocument() {
  JsonReaper::reapNode(std::exchange(m_root, nullptr));
  setArena(nullptr);
}

void JsonDocument::setArena(JsonArena* arena) {
  if (m_arena) m_arena->release();
  m_arena = arena;
}

bool JsonDocument::initRoot() {
  JsonReaper::reapNode(std::exchange(m_root, nullptr));
  setArena(nullptr);
  m_parsedSize = 0;
  m_root = JsonObjectNode::create(this);
  return m_root != nullptr;
}

void JsonDocument::replaceRoot(JsonObjectNode* node) {
  JsonReaper::reapNode(std::exchange(m_root, node));
}

static_assert(sizeof(JsonValue) == 24, "a value is three words");
static_assert(sizeof(JsonMember) == 48, "a member is a name and a value");
