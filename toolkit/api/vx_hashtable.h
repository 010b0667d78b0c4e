#pragma once
// VxHashtable: the public map from text keys to text values, over
// HashtableImpl. 8-bit text follows the object's utf-8 flag.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class VxStringBuilder;
class VxStringTable;

class VxHashtable : public WrapperBase {
 public:
  VxHashtable();
  ~VxHashtable() override;
  static VxHashtable* createNew();

  bool AddStr(const char* key, const char* value);
  bool AddInt(const char* key, std::int32_t value);
  bool LookupStr(const char* key, VxString& out);
  const char* lookupStr(const char* key);
  std::int32_t LookupInt(const char* key);
  bool Contains(const char* key);
  bool ContainsIntKey(std::int32_t key);
  bool Remove(const char* key);
  void Clear();
  bool ClearWithNewCapacity(std::int32_t capacity);
  bool GetKeys(VxStringTable* table);
  bool AddFromXmlSb(VxStringBuilder* builder);
  bool ToXmlSb(VxStringBuilder* builder);
  bool AddQueryParams(const char* query);
};
