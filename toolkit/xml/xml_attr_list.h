#pragma once
// XmlAttrList: the ordered (name, value) pairs of an XML element or of the
// XML declaration. All names and values live back to back in one text; a
// list of lengths (name, value, name, value, ...) says where each one ends,
// so a list costs two blocks however many attributes it holds.
//
// Names compare by length and bytes, case-sensitively. Values are stored
// decoded and escaped again only when the list is written out. A name or
// value is text: it ends at its first NUL byte.
#include <cstdint>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/xml/xml_arena.h"

class XmlAttrList : public NonCopyable {
 public:
  XmlAttrList() = default;
  ~XmlAttrList() override = default;

  // Both flags off; null when memory runs out.
  static XmlAttrList* create();
  // From arena, with a reference to it; null when memory runs out.
  static XmlAttrList* createIn(XmlArena* arena);
  // Lists come from the heap, or from an arena the heap, or from an arena with a reference to it (xml_arena.h).
  static void* operator new(std::size_t n) {
    void* p = xmlArenaAllocate(n, nullptr, true);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return xmlArenaAllocate(n, nullptr, true); }
  static void* operator new(std::size_t n, XmlArena* arena) noexcept { return xmlArenaAllocate(n, arena, true); }
  static void operator delete(void* p) noexcept { xmlArenaFree(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { xmlArenaFree(p); }
  static void operator delete(void* p, XmlArena*) noexcept { xmlArenaFree(p); }


  // An empty name adds nothing (true); otherwise as appendSb.
  bool append(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t length);
  // Lower-cases the name first when lowercaseNames is set and removes every
  // attribute of that name first when removeDuplicates is set.
  bool appendSb(const CharBuilder& name, const char* value, std::uint32_t length);

  // Room for pairs attributes of textBytes bytes in all, taken at once (a
  // parser knows both from the tag); false when memory runs out.
  bool reserve(std::uint32_t textBytes, std::int32_t pairs);
  std::int32_t count() const { return m_lengths.size() / 2; }
  std::int32_t numAttributes() const { return count(); }

  // Every attribute as ' name="value"', the value escaped (quotes, '&',
  // '<', '>', tab, LF and CR as references).
  bool emit(CharBuilder& out) const;

  // Clear the outputs, then copy; false when the index is out of range.
  bool getName(std::int32_t index, CharBuilder& out) const;
  bool getValueAt(std::int32_t index, CharBuilder& out) const;
  bool getNameValue(std::int32_t index, CharBuilder& name, CharBuilder& value) const;
  // The value of the first attribute with that exact name.
  bool getValue(const char* name, CharBuilder& out) const;

  bool has(const char* name) const { return find(name) >= 0; }
  // A null value matches an empty one.
  bool hasWithValue(const char* name, const char* value) const;
  // An attribute of that name ("*:local" also matches any prefix; the case
  // of the name by the flag) whose value matches the '*' pattern; an empty
  // pattern matches an empty value.
  bool valueMatches(const char* name, bool caseSensitiveName, const char* pattern) const;

  // Index of the first attribute with that exact name, -1 when none.
  std::int32_t find(const char* name) const;
  // The stored bytes (not NUL-terminated) of a name or value; null when the
  // index is out of range.
  const char* nameAt(std::int32_t index, std::uint32_t& length) const;
  const char* valueAt(std::int32_t index, std::uint32_t& length) const;

  void lowercaseNames();
  // Removes every attribute of that name; true when one was removed.
  bool remove(const char* name);
  void removeAll();
  // Replaces the value of attribute i; false when out of range or memory
  // runs out.
  bool setValueAt(std::int32_t index, const CharBuilder& value);

  void setRemoveDuplicates(bool on) { m_removeDuplicates = on ? 1 : 0; }
  void setLowercaseNames(bool on) { m_lowercaseNames = on ? 1 : 0; }
  bool removeDuplicates() const { return m_removeDuplicates != 0; }
  bool lowercasesNames() const { return m_lowercaseNames != 0; }

 private:
  // Byte offset in the text of entry k (names and values counted alike).
  std::uint32_t offsetOf(std::int32_t entry) const;
  bool appendPair(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t length);
  void removeAt(std::int32_t index);

  std::uint8_t m_removeDuplicates = 0;
  std::uint8_t m_lowercaseNames = 0;
  IntArray m_lengths;
  CharBuilder m_text;
};

// Writes the value of an attribute with the escapes of XmlAttrList::emit.
bool appendXmlAttrValue(CharBuilder& out, const char* value, std::uint32_t length);

inline XmlAttrList* createAttributeList() { return XmlAttrList::create(); }
