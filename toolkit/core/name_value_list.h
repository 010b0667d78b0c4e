#pragma once
// NameValuePair: one name and one value, both 8-bit texts (utf-8 by
// convention); an unset builder reads as the empty text. NameValueList: an
// ordered list of pairs with lookup by name (byte for byte), replacement of
// same-named pairs, sorting by name, query-string parsing and text
// substitution. All failures are a false result or -1; nothing logs.
#include <cstdint>

#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class CharBuilder;

class NameValuePair : public ObjectBase {
 public:
  NameValuePair() = default;
  // A builder is made only for a non-empty text.
  NameValuePair(const char* name, const char* value);
  NameValuePair(const NameValuePair&) = delete;
  NameValuePair& operator=(const NameValuePair&) = delete;
  ~NameValuePair() override;

  // Heap pairs; null when memory is short.
  static NameValuePair* createEmpty();
  static NameValuePair* create(const char* name, const char* value);

  // The texts, "" when unset (nothing is created).
  const char* name() const;
  const char* value() const;
  // The builders, made empty on first request; null only when that fails.
  CharBuilder* nameSb();
  CharBuilder* valueSb();
  bool setValue(const char* text);
  bool hasValueBuilder() const { return m_value != nullptr; }

 private:
  CharBuilder* m_name = nullptr;
  CharBuilder* m_value = nullptr;
};

// Empties out, then appends the value of the first pair in the array whose
// name equals name (a null name matches the empty name); false when none.
bool findPairValue(const ObjectArray& pairs, const char* name, CharBuilder& out);

class NameValueList : public NonCopyable, public SortComparator {
 public:
  NameValueList();
  ~NameValueList() override;
  static NameValueList* createNew();

  std::int32_t size() const { return m_pairs.size(); }
  void clear() { m_pairs.deleteAll(); }
  // Without allowDuplicates, every pair of that name is removed first; the
  // new pair goes to the end. False for a null name.
  bool add(const char* name, const char* value, bool allowDuplicates);
  // -1 when none or for a null name.
  std::int32_t indexOf(const char* name) const;
  // The first pair of that name, or with all every one; false only for a
  // null name.
  bool removeByName(const char* name, bool all);
  // Appends the value of the first pair of that name.
  bool getValue(const char* name, CharBuilder& out) const;
  // Appends name and value of pair index (the builders are not emptied).
  bool getNth(std::int32_t index, CharBuilder& nameOut, CharBuilder& valueOut) const;
  const NameValuePair* pairAt(std::int32_t index) const;
  bool copyFrom(const NameValueList& other);
  // By name in byte order.
  void sort(bool ascending);
  // Kind 10 ascending, 11 descending by name; 0 for anything else.
  std::int32_t compare(std::int32_t kind, const void* slotA, const void* slotB) override;
  // Adds the pairs of a query string ("a=1&b&c=2=3"): split at '&' (not
  // inside double quotes or after a backslash), empty pieces and pieces
  // starting with '=' skipped, names and values URL-decoded; names are
  // lower-cased (ASCII letters only) when asked. Same-named pairs are all
  // kept and the list is not emptied first.
  bool parseQuery(const CharBuilder& text, bool lowerCaseNames);
  // For each pair in order, every occurrence of its name in text becomes
  // its value.
  bool replaceInText(CharBuilder& text) const;

 private:
  ObjectArray m_pairs;
};
