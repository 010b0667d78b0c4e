#pragma once
// The JSON document model. A document owns its root object and the blocks
// that its parsed nodes and texts come from. An object holds ordered members; a
// value holds text (a number, a literal, or a string kept JSON-escaped), an
// array or an object. Handles reach objects and arrays through weak
// references that the model clears when the node goes, so a handle onto a
// deleted member finds nothing instead of freed memory.
//
// Everything that walks a tree (destruction, emitting, copying, searching)
// keeps its own stack, so documents of any depth never overflow the
// thread's stack.
#include <atomic>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_base.h"

class CharBuilder;
class HashMap;
class LogSink;
class WeakRef;
class JsonDocument;
class JsonObjectNode;
struct JsonArrayItems;

// The blocks that a parsed document's nodes and lists are taken from, all
// freed at once. Each node taken from it holds a reference, as does the
// document that copies into it, so the blocks go with the last of them: a
// node that leaves its document keeps its blocks.
class JsonArena {
 public:
  // One reference, the caller's; null when memory runs out.
  static JsonArena* create();
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  // 8-byte aligned; throws std::bad_alloc when memory runs out.
  void* allocate(std::size_t n);
  // A copy of n bytes in the blocks (throws as allocate).
  const char* copy(const char* p, std::size_t n) {
    char* to = static_cast<char*>(allocate(n));
    std::memcpy(to, p, n);
    return to;
  }
  // Blocks are wiped before they go (texts of keys).
  void setSecure(bool secure) { m_secure = secure; }
  // Counts of several references at once keep a parse or a teardown to
  // one atomic step.
  void retain(std::size_t n = 1) { m_refs.fetch_add(n, std::memory_order_relaxed); }
  void release(std::size_t n = 1) {
    if (m_refs.fetch_sub(n, std::memory_order_acq_rel) == n) destroy();
  }

 private:
  JsonArena() = default;
  ~JsonArena() = default;
  void destroy();
  struct Block {
    Block* next;
    std::size_t size;
  };
  Block* m_blocks = nullptr;
  char* m_pos = nullptr;
  char* m_end = nullptr;
  std::size_t m_nextSize = 64 * 1024;
  std::atomic<std::size_t> m_refs{1};
  bool m_secure = false;
};

// Memory for a node: from the arena when one is given, else the heap; the
// word before the node names its arena so that delete gives the memory back
// to the right place. An uncounted node's reference is the caller's to add
// (JsonArena::retain) before the node can go.
void* jsonNodeAllocate(std::size_t n, JsonArena* arena, bool counted = true);
struct JsonUncounted {};
void jsonNodeFree(void* p) noexcept;

// Lists of a node taken from the node's arena (or the heap without one).
// Swapping lists swaps their sources with them.
template <class T>
struct JsonAlloc {
  using value_type = T;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_copy_assignment = std::false_type;
  using is_always_equal = std::false_type;

  JsonAlloc() = default;
  explicit JsonAlloc(JsonArena* a) : arena(a) {}
  template <class U>
  JsonAlloc(const JsonAlloc<U>& other) : arena(other.arena) {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(arena ? arena->allocate(n * sizeof(T)) : ::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept {
    if (!arena) ::operator delete(p);
  }
  template <class U>
  bool operator==(const JsonAlloc<U>& other) const {
    return arena == other.arena;
  }

  JsonArena* arena = nullptr;
};

// The stored bytes of a text or name: inline up to 15 bytes, else a slice of
// the document's source text or a block of its own. A value holding an
// object or array keeps the node in the same 24 bytes (see JsonValue).
class JsonText {
 public:
  static constexpr std::uint32_t kInlineMax = 15;

  JsonText() { m_u.inlineText[0] = 0; }
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  JsonText(JsonText&& other) noexcept { moveFrom(other); }
  JsonText& operator=(JsonText&& other) noexcept {
    if (this != &other) {
      clear();
      moveFrom(other);
    }
    return *this;
  }
  ~JsonText() {
    if (m_mode == kOwned) delete[] m_u.s.ptr;
  }

  // An own copy; false when memory runs out (the text is then empty).
  bool set(const char* p, std::uint32_t n);
  // A slice of text that outlives this one (the document's source).
  void setBorrowed(const char* p, std::uint32_t n) {
    if (n <= kInlineMax) {
      setInline(p, n);
      return;
    }
    clear();
    m_u.s.ptr = p;
    m_size = n;
    m_mode = kBorrowed;
  }
  void clear() {
    if (m_mode == kOwned) delete[] m_u.s.ptr;
    reset();
  }

  const char* data() const { return m_mode == kInline ? m_u.inlineText : m_u.s.ptr; }
  std::uint32_t size() const { return m_size; }
  bool equals(const char* p, std::uint32_t n) const;

 private:
  friend class JsonValue;
  friend class JsonReaper;
  enum : std::uint8_t { kInline, kBorrowed, kOwned };
  void moveFrom(JsonText& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    other.reset();
  }
  void reset() {
    m_u.inlineText[0] = 0;
    m_size = 0;
    m_mode = kInline;
    m_flags = 0;
  }
  void setInline(const char* p, std::uint32_t n);

  struct Slots {
    const char* ptr;
    void* node;
  };
  union {
    char inlineText[kInlineMax + 1];
    Slots s;
  } m_u;
  std::uint32_t m_size = 0;
  std::uint8_t m_mode = kInline;
  // Used by the value that holds this text: its kind and whether it is
  // quoted (0 for names and quoted strings).
  std::uint8_t m_flags = 0;
};

// A value holder, 24 bytes: its text, or an object or array node kept in
// the text's second word while the text reads as empty. Type codes: 1
// string (quoted text), 2 number, 3 object, 4 array, 5 "true" or "false",
// 6 "null".
class JsonValue {
 public:
  enum class Kind : std::uint8_t { kText, kArray, kObject };

  JsonValue() = default;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  JsonValue(JsonValue&& other) noexcept : m_text(std::move(other.m_text)) {}
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue() {
    if (m_text.m_flags & kContainerBits) clear();
  }

  // Frees the content (nested objects and arrays too, their weak
  // references cleared) and leaves an empty string.
  void clear();
  // Replaces the content. A quoted text is stored as given (callers escape
  // it); an unquoted one must be a JSON number or one of the three
  // literals, so no text can break out of its slot: false otherwise.
  bool setText(const char* p, std::uint32_t n, bool quoted);
  void setTextBorrowed(const char* p, std::uint32_t n, bool quoted) {
    if (m_text.m_flags & kContainerBits) clear();
    m_text.setBorrowed(p, n);
    m_text.m_flags = quoted ? 0 : kUnquoted;
  }
  // Replaces the content with a new empty array or a new object node of
  // doc (from arena, when given); false when memory runs out (the holder is
  // then an empty string).
  bool setEmptyArray(JsonArena* arena = nullptr, bool counted = true);
  bool setNewObject(JsonDocument* doc, JsonArena* arena = nullptr);
  // Takes over a node (already owned by no one).
  void adoptObject(JsonObjectNode* node);

  // Appends the text unescaped; an object or array as compact JSON.
  bool getText(CharBuilder& out) const;
  int typeCode() const;
  // Items of an array; 0 for anything else.
  int itemCount() const;

  Kind kind() const { return static_cast<Kind>(m_text.m_flags & kContainerBits); }
  bool quoted() const { return (m_text.m_flags & kUnquoted) == 0; }
  const JsonText& text() const { return m_text; }
  JsonObjectNode* object() const {
    return kind() == Kind::kObject ? static_cast<JsonObjectNode*>(m_text.m_u.s.node) : nullptr;
  }
  JsonArrayItems* array() const {
    return kind() == Kind::kArray ? static_cast<JsonArrayItems*>(m_text.m_u.s.node) : nullptr;
  }
  // The array's weak reference (made on first request) with one more
  // reference for the caller; null when this holds no array.
  WeakRef* arrayRef();

 private:
  friend class JsonReaper;
  static constexpr std::uint8_t kContainerBits = 3;
  static constexpr std::uint8_t kUnquoted = 4;
  // Holds node (of the kind) after the content was cleared.
  void holdNode(void* node, Kind kind) {
    m_text.m_u.s.ptr = "";
    m_text.m_u.s.node = node;
    m_text.m_size = 0;
    m_text.m_mode = JsonText::kBorrowed;
    m_text.m_flags = static_cast<std::uint8_t>(kind);
  }

  JsonText m_text;
};

// The items of an array, on the heap so that handles onto it stay valid
// while the holders around it move.
struct JsonArrayItems {
  using Items = std::vector<JsonValue, JsonAlloc<JsonValue>>;

  explicit JsonArrayItems(JsonArena* arena = nullptr) : items(JsonAlloc<JsonValue>(arena)) {}
  JsonArrayItems(const JsonArrayItems&) = delete;
  JsonArrayItems& operator=(const JsonArrayItems&) = delete;
  ~JsonArrayItems();

  static void* operator new(std::size_t n) { return jsonNodeAllocate(n, nullptr); }
  static void* operator new(std::size_t n, JsonArena* arena) { return jsonNodeAllocate(n, arena); }
  static void* operator new(std::size_t n, JsonArena* arena, JsonUncounted) {
    return jsonNodeAllocate(n, arena, false);
  }
  static void operator delete(void* p) noexcept { jsonNodeFree(p); }
  static void operator delete(void* p, JsonArena*) noexcept { jsonNodeFree(p); }
  static void operator delete(void* p, JsonArena*, JsonUncounted) noexcept { jsonNodeFree(p); }

  WeakRef* weakRef();

  Items items;
  WeakRef* weak = nullptr;
};

struct JsonMember {
  // The name is stored JSON-escaped, whatever the caller gives, so a name
  // with a quote or a control character still emits as valid JSON; the
  // readers unescape it.
  bool setName(const char* name);
  // The name as it stood in the parsed text (already escaped).
  void setNameBorrowed(const char* p, std::uint32_t n) { name.setBorrowed(p, n); }

  JsonText name;
  JsonValue value;
};

struct JsonEmitOptions {
  bool compact = true;
  bool crlf = true;
  int indentLevel = 0;
  bool substitute = false;
  bool omitEmpty = false;
  // Text values by name for substitution (CharBuilder values); may be null.
  const HashMap* map = nullptr;
};

class JsonObjectNode : public ObjectBase {
 public:
  using Members = std::vector<JsonMember, JsonAlloc<JsonMember>>;

  // From arena when given, else from the heap; null when memory runs out.
  // An uncounted node's arena reference is the caller's to add.
  static JsonObjectNode* create(JsonDocument* doc, JsonArena* arena = nullptr, bool counted = true);
  ~JsonObjectNode() override;

  static void* operator new(std::size_t n) { return jsonNodeAllocate(n, nullptr); }
  static void* operator new(std::size_t n, JsonArena* arena) { return jsonNodeAllocate(n, arena); }
  static void* operator new(std::size_t n, JsonArena* arena, JsonUncounted) {
    return jsonNodeAllocate(n, arena, false);
  }
  static void operator delete(void* p) noexcept { jsonNodeFree(p); }
  static void operator delete(void* p, JsonArena*) noexcept { jsonNodeFree(p); }
  static void operator delete(void* p, JsonArena*, JsonUncounted) noexcept { jsonNodeFree(p); }

  // Insert at index, or append when it is below 0 or at or past the count.
  // The name is given unescaped; the stored text is taken as it is (quoted:
  // escaped by the caller; unquoted: a number or literal, else false).
  bool addMember(int index, const char* name, const char* text, bool quoted, LogSink& log);
  bool addObjectMember(int index, const char* name, LogSink& log);
  bool addArrayMember(int index, const char* name);
  void clearMembers();
  bool deleteMemberAt(int index);
  bool moveMember(int from, int to);
  bool swapMembers(int i, int j);

  int memberCount() const { return static_cast<int>(m_members.size()); }
  JsonMember* memberAt(int i);
  JsonValue* valueAt(int i);
  // First member whose name, unescaped, equals name (case-sensitive); -1.
  int indexOfMember(const char* name) const;
  bool nameAt(int i, CharBuilder& out) const;
  int typeAt(int i) const;
  bool stringAt(int i, CharBuilder& out) const;

  // Weak references with one more reference for the caller (below 0: the
  // last member); null when the member holds no object or no array.
  WeakRef* objectRefAt(int i);
  WeakRef* arrayRefAt(int i);
  WeakRef* weakRef();
  WeakRef* docRootRef();
  // This object first, then depth first in member order through object
  // values and array items: the first object with a member of that name.
  WeakRef* findObjectWithMember(const char* name);

  bool emit(CharBuilder& out, const JsonEmitOptions& options) const;
  // Appends deep copies of every member of source.
  bool appendCopiesOf(const JsonObjectNode& source);

  JsonDocument* document() const { return m_doc; }
  Members& members() { return m_members; }
  const Members& members() const { return m_members; }
  JsonArena* arena() const { return m_members.get_allocator().arena; }

 private:
  friend class JsonReaper;
  JsonObjectNode(JsonDocument* doc, JsonArena* arena) : m_doc(doc), m_members(JsonAlloc<JsonMember>(arena)) {}
  JsonMember* insertMember(int index, const char* name);

  JsonDocument* m_doc;
  Members m_members;
  WeakRef* m_weak = nullptr;
};

class JsonDocument : public ObjectBase {
 public:
  static JsonDocument* create();
  ~JsonDocument() override;

  // Deletes the root, makes a new empty root and drops the parsed blocks.
  bool initRoot();
  // Deletes the root and installs node (of this document) as the new one.
  void replaceRoot(JsonObjectNode* node);
  JsonObjectNode* root() const { return m_root; }
  // The length of the text last parsed into this document (0 after
  // initRoot): about what a compact emit writes.
  std::uint32_t parsedSize() const { return m_parsedSize; }
  void setParsedSize(std::uint32_t n) { m_parsedSize = n; }
  // The blocks of the last parse, which copies into this document join;
  // null before any parse.
  JsonArena* arena() const { return m_arena; }
  // Takes over the caller's reference (null drops the current arena).
  void setArena(JsonArena* arena);

 private:
  JsonDocument() = default;
  JsonObjectNode* m_root = nullptr;
  std::uint32_t m_parsedSize = 0;
  JsonArena* m_arena = nullptr;
};

// The type's name: 1 "string", 2 "number", 3 "object", 4 "array", 5 "bool",
// 6 "null", any other "unknown".
const char* jsonTypeName(int type);
// Appends deep copies of source's items to target (nested objects made in
// doc).
bool jsonAppendItemCopies(const JsonArrayItems& source, JsonArrayItems& target, JsonDocument* doc);
// Whether target (an object node or item list) is root or lies below it.
bool jsonTreeHolds(const JsonObjectNode* rootNode, const JsonArrayItems* rootArray, const void* target);
// Appends value as JSON text.
bool jsonEmitValue(const JsonValue& value, CharBuilder& out, const JsonEmitOptions& options);
// The JSON number grammar (RFC 8259), whole text.
bool isJsonNumber(const char* p, std::uint32_t n);
// A number, "true", "false" or "null".
bool isJsonLiteralOrNumber(const char* p, std::uint32_t n);
// Appends the unescaped form of JSON string content; a surrogate pair
// becomes one 4-byte UTF-8 sequence.
bool jsonUnescapeTo(const char* p, std::uint32_t n, CharBuilder& out);
// Appends p JSON-escaped.
bool jsonEscapeTo(const char* p, std::uint32_t n, CharBuilder& out);

// Parses bytes. Without a target the document gets a new root object whose
// nodes and texts come from new blocks of the document (wiped when they go
// if the bytes are secure); the bytes are emptied when takeOver is set and
// the parse succeeded. With a target the target's members are replaced. The text must be one
// JSON object, with white space and a byte-order mark allowed around it:
// anything else fails with "Parsing errors in JSON.".
bool parseJsonDoc(JsonDocument& doc, ByteBuffer& bytes, bool takeOver, JsonObjectNode* target, LogSink& log);
// The holder's content is replaced by a new object parsed from the bytes
// (its texts copied, as the bytes are the caller's); on failure the holder
// holds an empty text. The new object belongs to no document.
bool loadJsonObject(JsonValue& holder, const ByteBuffer& bytes, LogSink& log);

// One JSON value of any kind from its text, into out; false (out
// unchanged) when the text is not exactly one value.
bool jsonParseValue(const char* text, std::uint32_t n, JsonValue& out, JsonDocument* doc);

// The registry of predefined templates: a copy under each name, made on
// first use under its own lock.
bool jsonPredefinedLookup(const char* name, CharBuilder& out);
bool jsonPredefinedInsert(const char* name, const char* text);
