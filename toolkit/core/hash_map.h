#pragma once
// HashMap: the toolkit's string-keyed map of owned objects. The number of
// buckets is fixed when the map is made (521 unless asked otherwise) and
// never changes; each bucket is a doubly linked list, made when its first
// key arrives, newest entry first. Keys are NUL-terminated 8-bit strings
// compared byte for byte; values are ObjectBase objects (most often
// CharBuilder texts) that the map deletes when they are replaced or
// removed. A key may be stored without a value. SharedObjectMap is the
// variant whose values are counted references.
//
// The map has no lock: users that share one hold their own around every
// call.
#include <cstdint>
#include <type_traits>

#include "toolkit/core/object_base.h"

class CharBuilder;
class LogSink;
class MultiString;
class ObjectArray;
class SharedObject;
class StringTable;

inline constexpr std::uint32_t kHashMapTag = 0x6119A407u;
inline constexpr std::uint32_t kHashListTag = 0x5920ABC4u;

class HashMapEntry {
 public:
  // Null when memory is short.
  static HashMapEntry* create();
  HashMapEntry(const HashMapEntry&) = delete;
  HashMapEntry& operator=(const HashMapEntry&) = delete;
  // Frees the key and deletes the value.
  virtual ~HashMapEntry();

  // A heap copy of the key (up to its NUL) and the value; false, nothing
  // taken, when the copy fails.
  bool set(const char* key, ObjectBase* value);
  // Deletes the old value when the new one is another object.
  void setValue(ObjectBase* value);
  bool keyEquals(const CharBuilder& key) const;
  const char* key() const { return m_key; }
  ObjectBase* value() const { return m_value; }
  HashMapEntry* next() const { return m_next; }
  HashMapEntry* prev() const { return m_prev; }
  void setNext(HashMapEntry* e) { m_next = e; }
  void setPrev(HashMapEntry* e) { m_prev = e; }

 private:
  HashMapEntry() = default;
  bool checkTag() const;

  std::uint32_t m_listTag = kHashListTag;
  char* m_key = nullptr;
  ObjectBase* m_value = nullptr;
  HashMapEntry* m_next = nullptr;
  HashMapEntry* m_prev = nullptr;
};

class HashMapBucket {
 public:
  static HashMapBucket* create();
  HashMapBucket(const HashMapBucket&) = delete;
  HashMapBucket& operator=(const HashMapBucket&) = delete;
  virtual ~HashMapBucket();

  HashMapEntry* first() const { return m_first; }
  std::int32_t count() const { return m_count; }
  bool isEmpty() const { return m_count == 0; }
  // A new entry at the front; false, nothing taken, when it cannot be made.
  bool addNew(const char* key, ObjectBase* value);
  void pushFront(HashMapEntry* entry);
  // Unlinks and deletes the entry.
  void remove(HashMapEntry* entry);
  void clear();

 private:
  HashMapBucket() = default;
  void checkTag() const;

  std::uint32_t m_listTag = kHashListTag;
  std::int32_t m_count = 0;
  HashMapEntry* m_first = nullptr;
  HashMapEntry* m_last = nullptr;
};

class HashMap : public NonCopyable {
 public:
  static constexpr std::uint32_t kDefaultBuckets = 521;

  HashMap();
  // 0 gives 521 buckets, 1 to 100 give 101, larger requests are kept.
  explicit HashMap(std::uint32_t requestedBuckets);
  ~HashMap() override;
  // Null when the map or its bucket array cannot be allocated.
  static HashMap* create(std::uint32_t requestedBuckets);

  std::uint32_t bucketCount() const { return m_bucketCount; }
  // djb2 over the key's bytes (as signed values) up to its NUL, modulo the
  // bucket count; 0 for an invalid map.
  std::uint32_t hashKey(const CharBuilder& key) const;

  // Stores or replaces; on false the value is not taken.
  bool putSb(const CharBuilder& key, ObjectBase* value);
  bool put(const char* key, ObjectBase* value);
  // A new CharBuilder holding a copy of the text (empty for null).
  bool putString(const char* key, const char* text);
  // The key without a value (an existing value is deleted).
  bool putKey(const char* key);
  // The value (still the map's), or null when absent or without value.
  ObjectBase* get(const CharBuilder& key) const;
  ObjectBase* getStr(const char* key) const;
  // Replaces out with the text of the key's CharBuilder value; false, out
  // empty, when the key is absent or its value is not a text.
  bool getString(const char* key, CharBuilder& out) const;
  bool containsSb(const CharBuilder& key) const;
  // A null key is the empty key here.
  bool contains(const char* key) const;
  bool removeSb(const CharBuilder& key);
  bool remove(const char* key);
  // Every entry and value deleted; the bucket lists stay.
  void clear();
  HashMapEntry* findEntry(std::uint32_t bucket, const CharBuilder& key) const;

  // Iteration order: buckets by ascending index, newest entry first within
  // a bucket. Replacing a value does not move its entry.
  // Every key into the table; false at the first that cannot be added (the
  // empty key cannot).
  bool appendKeys(StringTable& table) const;
  // New copies of every key and text value; false at an entry without a
  // text value.
  bool toArrays(ObjectArray& keys, ObjectArray& values) const;
  bool toNameValuePairs(ObjectArray& pairs) const;
  template <class F>
  void forEach(F&& visit) const {
    using Fn = std::remove_reference_t<F>;
    forEachEntry([](void* context, const char* key, ObjectBase* value) { (*static_cast<Fn*>(context))(key, value); },
                 const_cast<void*>(static_cast<const void*>(&visit)));
  }

  // The XML form (hash_map_xml.cpp):
  //   <?xml version="1.0" encoding="utf-8"?>
  //   <hashtable>
  //   <e><k>key</k><v>value</v></e>
  //   </hashtable>
  // with CR LF after each line. Texts stay utf-8; & < > " ' are written as
  // their entities and CR as &#13;, so that any reader gets the texts
  // back. A key or value that XML cannot carry (ill-formed utf-8, control
  // characters other than tab, LF and CR) or a value that is not a text
  // fails the whole call with an error line, out untouched.
  bool toXml(MultiString& out, LogSink* log) const;
  // Adds the entries of such a text: for each child of the root element,
  // the text of its first child element is the key and of its second the
  // value (empty when there is none); empty keys are skipped, present keys
  // get the new value. False, nothing added, when the text is not
  // well-formed XML (a document type declaration is refused too).
  bool loadXml(MultiString& text, LogSink* log);
  // The same from a file (utf-8 path); the file's encoding is read from its
  // byte-order mark or declaration.
  bool loadXmlFile(MultiString& path, LogSink* log);

 private:
  using EntryVisitor = void (*)(void* context, const char* key, ObjectBase* value);
  void forEachEntry(EntryVisitor visit, void* context) const;
  bool live() const;
  bool usable() const { return live() && m_buckets; }
  std::uint32_t hashOf(const char* key) const;
  HashMapEntry* find(std::uint32_t bucket, const char* key) const;
  bool putStr(const char* key, ObjectBase* value);
  ObjectBase* getAt(const char* key) const;
  bool removeStr(const char* key);

  std::uint32_t m_mapTag = kHashMapTag;
  std::uint32_t m_bucketCount = 0;
  HashMapBucket** m_buckets = nullptr;
};

// A HashMap of 521 buckets whose values are counted references.
class SharedObjectMap : public ObjectBase {
 public:
  SharedObjectMap() = default;
  ~SharedObjectMap() override = default;

  // Takes over the caller's reference (no new one is taken); false, the
  // caller keeps it, for a null key or object or when out of memory.
  bool put(const char* key, SharedObject* object);
  bool putSb(const CharBuilder& key, SharedObject* object);
  // Borrowed: no reference is added.
  SharedObject* get(const CharBuilder& key) const;
  bool contains(const char* key) const { return m_map.contains(key); }
  bool removeSb(const CharBuilder& key) { return m_map.removeSb(key); }
  void clear() { m_map.clear(); }

 private:
  HashMap m_map;
};
