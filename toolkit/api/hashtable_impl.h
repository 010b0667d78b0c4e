#pragma once
// HashtableImpl: the implementation of the public hash table, a map from
// utf-8 keys to utf-8 values (integers stored as their decimal text) over
// the core's HashMap, made on first use, with its XML form and a URL query
// parser. Every method holds the object's lock for the whole call; a method
// that also locks a string table or builder takes that lock second.
#include <cstdint>
#include <memory>

#include "toolkit/core/hash_map.h"
#include "toolkit/core/impl_base.h"

class CharBuilder;
class MultiString;
class StringBuilderImpl;
class StringTableImpl;

class HashtableImpl : public ImplBase {
 public:
  static constexpr std::int32_t kDefaultCapacity = 521;
  static constexpr std::int32_t kMinCapacity = 101;

  HashtableImpl() = default;
  ~HashtableImpl() override;
  static HashtableImpl* create();

  bool AddStr(MultiString& key, MultiString& value);
  bool AddInt(MultiString& key, std::int32_t value);
  // Clears out; false when the key is absent.
  bool LookupStr(MultiString& key, MultiString& out);
  // 0 when the key is absent or its text is no number.
  std::int32_t LookupInt(MultiString& key);
  bool Contains(MultiString& key);
  bool ContainsIntKey(std::int32_t key);
  bool Remove(MultiString& key);
  void Clear();
  // 0 means 521 buckets, anything below 101 means 101; every entry goes.
  bool ClearWithNewCapacity(std::int32_t n);
  bool GetKeys(StringTableImpl& table);
  bool AddFromXmlSb(StringBuilderImpl& builder);
  // Appends; the builder is not cleared first.
  bool ToXmlSb(StringBuilderImpl& builder);
  // Pieces between '&' (double-quoted runs and backslash escapes kept
  // whole), each "key=value" or "key", URL-decoded and stored in order.
  bool AddQueryParams(MultiString& query);

  // For other components (lock only, no log frame).
  bool putString(const char* key, const char* value);
  bool getString(const char* key, CharBuilder& out);

  // The map itself (null until something was stored), for components that
  // read it whole, such as a template emitter; hold the object's lock.
  const HashMap* hashMap() const { return m_map.get(); }
  std::int32_t capacity() const { return m_capacity; }

 private:
  bool ensureMap();
  bool lookupText(const char* key, CharBuilder& out) const;

  std::int32_t m_capacity = kDefaultCapacity;
  std::unique_ptr<HashMap> m_map;
};
