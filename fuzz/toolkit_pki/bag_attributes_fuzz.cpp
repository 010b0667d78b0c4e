// The "Bag Attributes" text in front of a PEM block: read, written, and the
// written text read again (it must still be a bag-attribute block).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/pki/safe_bag_attributes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  NullLog log;
  SafeBagAttributes attrs;
  if (!attrs.setBagAttributes(text.c_str(), log)) return 0;
  CharBuilder out;
  if (!attrs.exportPemBagAttributes(out, log)) std::abort();
  if (!attrs.hasAny()) return 0;
  out.append("-----BEGIN CERTIFICATE-----\r\n");
  SafeBagAttributes back;
  if (!back.setBagAttributes(out.getString(), log)) std::abort();
  return 0;
}
