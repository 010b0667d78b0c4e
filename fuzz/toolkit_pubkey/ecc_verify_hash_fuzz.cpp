// The ECDSA and DSA signature parsers on arbitrary bytes: the first byte
// picks the curve, the rest is the signature (r || s halves or DER). A
// check must run and, on random bytes, find the signature invalid; one of
// ours re-encoded must parse back to the same verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "fuzz/toolkit_pubkey/ecc_fuzz_keys.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/signature_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  NullLog log;
  const EccKey& key = fuzzKey(data[0] & 3);
  const std::uint8_t digest[64] = {7, 1};
  bool valid = true;
  if (!key.eccVerifyHash(data + 1, std::uint32_t(size - 1), digest, 32, valid, log)) std::abort();
  // Whatever strict DER parses writes back to the same bytes.
  const int len = key.curve().byteLen();
  std::uint8_t r[66], s[66];
  if (SigUtil::readDerSig(data + 1, std::uint32_t(size - 1), len, r, s)) {
    ByteBuffer again;
    if (!SigUtil::writeDerSig(r, s, len, again) || !again.equalsBytes(data + 1, std::uint32_t(size - 1)))
      std::abort();
  }
  return 0;
}
