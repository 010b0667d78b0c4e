// A token endpoint's answer of random bytes under a status the first byte
// picks: a token comes only from a 2xx answer and is never empty.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/httpapi/oauth2_token_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  static const std::int32_t kStatus[] = {200, 201, 204, 299, 300, 400, 401, 500, 100, 0};
  const std::int32_t status = kStatus[data[0] % (sizeof kStatus / sizeof kStatus[0])];
  ByteBuffer body;
  body.append(data + 1, static_cast<std::uint32_t>(size - 1));
  CharBuilder token;
  NullLog log;
  const bool ok = readOauth2TokenAnswer(status, body, token, log);
  if (ok && (status < 200 || status > 299 || token.getSize() == 0)) std::abort();
  if (!ok && token.getSize() != 0) std::abort();
  return 0;
}
