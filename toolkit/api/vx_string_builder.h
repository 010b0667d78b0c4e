#pragma once
// VxStringBuilder: the public string builder (one text), which other
// public classes fill and read. 8-bit text follows the object's utf-8 flag.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class VxStringBuilder : public WrapperBase {
 public:
  VxStringBuilder();
  ~VxStringBuilder() override;
  static VxStringBuilder* createNew();

  void Append(const char* text);
  void SetString(const char* text);
  void Clear();
  std::int32_t get_Length();
  void GetAsString(VxString& out);
  const char* getAsString();
};
