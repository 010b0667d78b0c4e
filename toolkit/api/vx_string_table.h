#pragma once
// VxStringTable: the public compact list of strings, over StringTableImpl.
// 8-bit text follows the object's utf-8 flag.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class VxStringBuilder;

class VxStringTable : public WrapperBase {
 public:
  VxStringTable();
  ~VxStringTable() override;
  static VxStringTable* createNew();

  std::int32_t get_Count();
  void Clear();
  bool Append(const char* text);
  // Appends string index to out (out is not emptied first).
  bool StringAt(std::int32_t index, VxString& out);
  const char* stringAt(std::int32_t index);
  // -1 for an index out of range.
  std::int32_t IntAt(std::int32_t index);
  std::int32_t FindSubstring(std::int32_t first, const char* text, bool caseSensitive);

  bool AppendFromFile(std::int32_t maxLineLen, const char* charset, const char* path);
  bool AppendFromSb(VxStringBuilder* builder);
  bool SaveToFile(const char* charset, const char* path);
  bool SplitAndAppend(const char* text, const char* delimiter, bool quotes, bool escapes);
};
