#pragma once
// StringTableImpl: the implementation of the public string table, a compact
// list of utf-8 strings in one buffer (the core's StringTable) that loads
// lines from files and string builders, saves its strings as a text file
// and splits delimited text. Other public classes fill or read it: the hash
// table's GetKeys copies every key into one.
#include <cstdint>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/string_table.h"

class HashMap;
class LogSink;
class MultiString;
class StringBuilderImpl;

class StringTableImpl : public ImplBase {
 public:
  StringTableImpl() = default;
  ~StringTableImpl() override = default;
  // A new empty table with one reference; null when memory runs out.
  static StringTableImpl* create();

  // Every string followed by CR LF.
  bool toText(MultiString& out) override;

  // Read without the object's lock.
  std::int32_t count() const { return m_table.size(); }
  std::int32_t size() const { return count(); }
  void clear();
  // An empty text is a string too.
  bool append(MultiString& text);
  // Appends string index to out's utf-8 form (out is not cleared first).
  bool stringAt(std::int32_t index, MultiString& out);
  // Replaces out with string index.
  bool getString(std::int32_t index, MultiString& out);
  // 0 for an empty string, -1 for an index out of range.
  std::int32_t intAt(std::int32_t index);
  // -1 when none or for a null text.
  std::int32_t findSubstring(std::int32_t first, const char* text, bool exact);
  // Every key of the map, in its order; the empty key is refused and ends
  // the walk with false. The caller holds the map's own lock.
  bool appendHashMapKeys(const HashMap& map, LogSink& log);

  // Public methods, each in its own log context.
  bool AppendFromFile(std::int32_t maxLineLen, MultiString& charset, MultiString& path);
  bool AppendFromSb(StringBuilderImpl& builder);
  bool SaveToFile(MultiString& charset, MultiString& path);
  bool SplitAndAppend(MultiString& text, MultiString& delimiter, bool quotes, bool escapes);

 private:
  StringTable m_table;
};
