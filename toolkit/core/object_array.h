#pragma once
// ObjectArray: the toolkit's general container, a growable array of
// ObjectBase pointers that checks the validity tag of every object going in
// and coming out, may own its elements, and carries string operations for
// arrays of CharBuilder.
//
// Growth: the first insertion allocates 5 slots whatever the step; a growth
// adds the step (at least enough to leave one slot free after the new
// element), and the step then becomes the new capacity, up to 100,000, where
// it stays. The capacity itself is not capped.
#include <cstdint>

#include "toolkit/core/object_base.h"
#include "toolkit/core/shared_object.h"

class CharBuilder;
class MultiString;

class ObjectArray : public NonCopyable {
 public:
  static constexpr std::int32_t kFirstCapacity = 5;
  static constexpr std::int32_t kMaxGrowthStep = 100000;

  ObjectArray() = default;
  // Allocates the initial capacity at once; a value <= 0 becomes 5 for
  // either argument.
  ObjectArray(std::int32_t initialCapacity, std::int32_t growthStep);
  ~ObjectArray() override;

  static ObjectArray* create();

  std::int32_t size() const { return m_count; }
  std::int32_t capacity() const { return m_capacity; }
  std::int32_t growthStep() const { return m_growthStep; }
  void setGrowthStep(std::int32_t step) { m_growthStep = step; }

  // Null out of range and for an element whose tag is wrong.
  ObjectBase* at(std::int32_t i) const;
  // Null unless the element is a valid CharBuilder.
  CharBuilder* sbAt(std::int32_t i) const;
  ObjectBase* last() const { return at(m_count - 1); }

  // Insertions refuse a non-null object with a wrong tag before growing, so
  // a refusal leaves the array unchanged.
  bool append(ObjectBase* object);
  // As append, but refuses null: for elements the array is to own.
  bool append2(ObjectBase* object);
  bool appendSb(CharBuilder* sb);
  bool appendString(const char* s);
  // A new NameValuePair (name_value_list.h) at the end.
  bool appendNameValue(const char* name, const char* value);
  bool insertAt(std::int32_t index, ObjectBase* object);
  // Grows with null slots up to the index, then overwrites the slot without
  // deleting what was there.
  void setAt(std::int32_t index, ObjectBase* object);
  // Appends new builders for the pieces between occurrences of the
  // separator; empty pieces are skipped.
  void appendSplit(const char* text, const char* separator);
  // Appends every valid element of the other array and empties it (nothing
  // deleted). On failure part-way the moved elements are gone from the other
  // array, so each element stays in exactly one of the two.
  bool takeAllFrom(ObjectArray& other);

  // Removal hands the element to the caller; nothing is deleted.
  ObjectBase* removeAt(std::int32_t index);
  ObjectBase* pop();
  bool popString(MultiString& out);
  void removeFirst(std::int32_t n);
  bool moveElement(std::int32_t from, std::int32_t to);
  bool swap(std::int32_t i, std::int32_t j);
  void clearAt(std::int32_t index);
  void trimTrailingNulls();
  void forgetAll() { m_count = 0; }
  void deleteAll();
  void deleteAllStrings();

  // String operations for arrays of CharBuilder.
  void join(const char* separator, MultiString& out) const;
  bool containsString(const char* s) const;
  bool containsStringOpt(const char* s, bool ignoreCase) const;
  bool anyContains(const char* s, bool ignoreCase) const;
  bool getString(std::int32_t i, CharBuilder& out) const;
  const char* stringAt(std::int32_t i) const;
  bool getStringUtf8(std::int32_t i, MultiString& out) const;
  // A data line for every non-null builder, in order. A template so that
  // the log interface, which lives above this layer, is needed only where
  // it is called.
  template <class Log>
  void logStrings(Log& log, const char* name) const {
    for (std::int32_t i = 0; i < m_count; ++i)
      if (CharBuilder* sb = sbAt(i)) log.logDataSb(name, *sb);
  }
  std::uint32_t stringsMemoryUsage() const;
  void copyPointersTo(ObjectBase** buffer) const;

  void sortStrings(bool ascending);
  void sort(std::int32_t kind, SortComparator& comparator);

  // Set by owners after construction.
  std::uint8_t ownsElements = 0;
  std::uint8_t neverDelete = 0;

 private:
  bool ensureStorage();
  bool growByOne();

  std::int32_t m_growthStep = kFirstCapacity;
  std::int32_t m_capacity = 0;
  std::int32_t m_count = 0;
  ObjectBase** m_items = nullptr;
};

// True when the text matches at least one of the patterns (null and empty
// patterns skipped).
bool matchesAnyWildcard(const CharBuilder& text, const ObjectArray& patterns, bool caseSensitive);

class MultiStringArray : public ObjectArray {
 public:
  MultiStringArray() = default;
  ~MultiStringArray() override = default;
  bool containsUtf8(const char* s, bool ignoreCase) const;
};

class CharBuilderArray : public ObjectArray {
 public:
  CharBuilderArray() = default;
  ~CharBuilderArray() override = default;
  static CharBuilderArray* create();
};

// One counted reference per slot (each slot a SharedObjectRef). References
// are never dropped while the optional lock is held.
class SharedObjectArray : public OptionalLock {
 public:
  SharedObjectArray();
  ~SharedObjectArray() override;

  static SharedObjectArray* create();

  void clear();
  std::int32_t size();
  // Borrowed: no reference is added.
  SharedObject* at(std::int32_t index);
  // Removes the slot and hands its reference to the caller.
  SharedObject* takeAt(std::int32_t index);
  // Takes over the caller's reference; on false the caller keeps it.
  bool append(SharedObject* object);
  // Takes over the caller's reference; returns the previous object with its
  // reference, or null.
  SharedObject* replaceAt(std::int32_t index, SharedObject* object);
  bool moveAllTo(SharedObjectArray& other);
  void trimTrailingNulls();

 private:
  ObjectArray m_holders;
};
