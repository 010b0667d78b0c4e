// timestampTokenMatches on a TSA's answer: the first byte sets the nonce
// flag, the second the request length; then the request and the token.
// A token that is accepted must carry the imprint it was checked against.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pki/pkcs7_create.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  const bool nonce = data[0] & 1;
  const std::size_t requestLength = data[1];
  if (size < 2 + requestLength) return 0;
  ByteBuffer request, token, imprint;
  request.append(data + 2, static_cast<std::uint32_t>(requestLength));
  token.append(data + 2 + requestLength, static_cast<std::uint32_t>(size - 2 - requestLength));
  // The imprint is taken from the token's own tail so that some inputs pass.
  const std::uint32_t n = token.getSize() >= 32 ? 32 : token.getSize();
  imprint.append(token.getData() + token.getSize() - n, n);
  NullLog log;
  const bool ok = timestampTokenMatches(token, request, HashId::kSha256, imprint, nonce, log);
  if (ok && n != 32) std::abort();
  return 0;
}
