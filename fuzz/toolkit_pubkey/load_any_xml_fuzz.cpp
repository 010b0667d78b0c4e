// The XML key value reader on arbitrary text: whatever loads is an RSA or
// DSA key that, when private, writes back to XML and loads again to the
// same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  NullLog log;
  AsymKey key;
  if (!key.loadAnyXml(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size), log)) {
    if (!key.isEmpty()) std::abort();
    return 0;
  }
  if (!key.isRsa() && !key.isDsa()) std::abort();
  if (!key.isPrivateKey()) return 0;
  CharBuilder xml;
  AsymKey again;
  ByteBuffer a, b;
  if (!key.toPrivKeyXml(xml, log) || !again.loadAnyXml(xml.getString(), xml.getSize(), log) ||
      !key.toPrivKeyDer(true, a, log) || !again.toPrivKeyDer(true, b, log) || !a.equals(b))
    std::abort();
  return 0;
}
