#pragma once
// VxBinData: the public binary data (one byte buffer), which other public
// classes fill and read. 8-bit text follows the object's utf-8 flag.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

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
