// Any format against argument slots that are valid for every directive: the
// output must stay inside the buffer whatever the widths say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "toolkit/core/formatter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t bufSize = data[0];
  const std::string fmt(reinterpret_cast<const char*>(data + 1), size - 1);
  // Each slot is a NUL-terminated text long enough to be read as any integer.
  char slots[7][16];
  for (int i = 0; i < 7; ++i) {
    std::memset(slots[i], 0, sizeof slots[i]);
    std::memcpy(slots[i], "0123456789", 1 + i);
  }
  const void* args[7];
  for (int i = 0; i < 7; ++i) args[i] = slots[i];
  char out[256];
  bufFormatV(out, bufSize, fmt.c_str(), 1 + data[0] % 7, args);
  return 0;
}
