// Hive files from outside: parsing never fails and its output is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/advapi32/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto hive = win::registry::Hive::Parse(text);
  const std::string once = hive.Serialize();
  if (win::registry::Hive::Parse(once).Serialize() != once) std::abort();
  hive.Create(u"fuzz\\key", nullptr);
  if (!hive.Find(u"FUZZ")) std::abort();
  hive.Serialize();
  return 0;
}
