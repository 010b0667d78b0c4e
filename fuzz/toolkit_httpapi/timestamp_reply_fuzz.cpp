// verifyTimestampReply over random and mutated TimeStampResp DER, held
// against a fixed request with a nonce; nothing can verify, so every path
// ends in an error status.
#include <cstdint>

#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/httpapi/timestamp_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  static ByteBuffer request = [] {
    ByteBuffer r;
    NullLog quiet;
    createTimestampRequest("sha256", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "1.2.3", true, true, r, quiet);
    return r;
  }();
  ByteBuffer reply, token;
  reply.append(data, static_cast<std::uint32_t>(size));
  NullLog log;
  readTimestampResp(reply, token, log);
  SysCertsHolder holder;
  verifyTimestampReply(reply, nullptr, holder, (size & 1) ? &request : nullptr, token, log);
  return 0;
}
