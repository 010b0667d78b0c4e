#pragma once
// VxStringBuilder and VxBinData: the public string builder (one text) and
// binary data (one byte buffer), which other public classes fill and read.
// 8-bit text follows the object's utf-8 flag.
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

class VxBinData : public WrapperBase {
 public:
  VxBinData();
  ~VxBinData() override;
  static VxBinData* createNew();

  void AppendBinary(const void* bytes, std::int32_t n);
  // False for an unknown encoding or text that is not valid in it.
  bool AppendEncoded(const char* text, const char* encoding);
  void Clear();
  std::int32_t get_NumBytes();
  // The bytes in a byte encoding ("base64", "hex", ...).
  bool GetEncoded(const char* encoding, VxString& out);
  const char* getEncoded(const char* encoding);
};
