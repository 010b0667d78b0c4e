// Outside XML through the hash map's reader; whatever it loads must be
// written and read back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/multi_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  MultiString text;
  text.setUtf8N(reinterpret_cast<const char*>(data), std::uint32_t(size));
  HashMap map;
  if (!map.loadXml(text, nullptr)) return 0;
  MultiString xml;
  if (!map.toXml(xml, nullptr)) std::abort();
  HashMap back;
  if (!back.loadXml(xml, nullptr)) std::abort();
  map.forEach([&](const char* key, ObjectBase*) {
    CharBuilder a, b;
    if (!map.getString(key, a) || !back.getString(key, b) || !a.equalsSb(b)) std::abort();
  });
  return 0;
}
