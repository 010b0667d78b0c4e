// Outside bytes through the byte array: the XML charset search, the named
// byte encodings read back, searching and padding removal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/api/vx_byte_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VxByteData d;
  d.Append(data, static_cast<int>(size));
  const char* charset = d.GetXmlCharset();
  if (!charset || !*charset) std::abort();
  // The search leaves the bytes as they were.
  if (!d.Equals(data, static_cast<int>(size))) std::abort();
  for (const char* encoding : {"base64", "hex", "base32", "qp", "url"}) {
    const std::string text = d.GetEncoded(encoding);
    VxByteData back;
    back.AppendEncoded(text.c_str(), encoding);
    // The two plain encodings give back exactly what they were given.
    const bool exact = std::strcmp(encoding, "base64") == 0 || std::strcmp(encoding, "hex") == 0;
    if (exact && !text.empty() && !back.Equals(d)) std::abort();
  }
  if (size > 4) {
    d.FindBytes(data + size / 2, static_cast<int>(size - size / 2));
    d.GetRange(data[0], data[1]);
    d.Unpad(data[2] % 2 ? 8 : 16, data[3] % 5);
    d.ByteSwap4321();
  }
  return 0;
}
