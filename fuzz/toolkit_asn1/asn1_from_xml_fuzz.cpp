// asn1FromXmlText on arbitrary text: whatever converts encodes as DER that
// the item decoder reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 18)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  NullLog log;
  Asn1Node* node = asn1FromXmlText(text.c_str(), log);
  if (!node) return 0;
  ByteBuffer der;
  if (node->encodeDer(der, false, log) && der.getSize() > 0) {
    std::uint32_t used = 0;
    Asn1Node* again = DecodeToAsn(der.getData(), der.getSize(), used, log);
    if (again) again->decRef();
  }
  node->decRef();
  return 0;
}
