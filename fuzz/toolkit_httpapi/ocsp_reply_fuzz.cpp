// ParseOcspReply's reader over random and mutated OCSPResponse DER.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/httpapi/ocsp_messages.h"
#include "toolkit/json/json_object_impl.h"

// Feeds the raw input to the OCSP reply parser, which fills a JSON object; the parser's result is
// ignored, since refusing a malformed reply is fine.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  ByteBuffer reply;
  reply.append(data, static_cast<std::uint32_t>(size));
  JsonObjectImpl* out = JsonObjectImpl::create();
  if (!out) return 0;
  NullLog log;
  // Odd input sizes turn verbose logging on.
  log.setVerbose(size & 1);
  parseOcspReply(reply, *out, log);
  ImplBase::releaseChecked(out);
  return 0;
}
