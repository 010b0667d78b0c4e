// The four host-key blob parsers and readMpint over random bytes. The
// first byte picks the parser; the rest is the blob. A parser that
// succeeds has a key within the loader's bounds; readMpint moves past
// exactly what it read, or not at all.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/word_bignum.h"
#include "toolkit/ssh/ssh_host_key.h"
#include "toolkit/ssh/ssh_kex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  ByteBuffer blob;
  blob.append(data + 1, static_cast<std::uint32_t>(size - 1));
  NullLog log;
  switch (data[0] % 5) {
    case 0: {
      RsaKey key;
      if (parseRsaHostKey(blob, key, log) &&
          (key.getModulusBits() < RsaKey::kMinModulusBits || key.getModulusBits() > RsaKey::kMaxModulusBits))
        std::abort();
      break;
    }
    case 1: {
      DsaKey key;
      if (parseDssHostKey(blob, key, log) && (key.getPBits() < DsaKey::kMinPBits || key.getPBits() > DsaKey::kMaxPBits))
        std::abort();
      break;
    }
    case 2: {
      EccKey key;
      if (parseEcdsaHostKey(blob, key, log) && key.getCurveBits() != 256) std::abort();
      break;
    }
    case 3: {
      const std::uint8_t* key = nullptr;
      if (parseEd25519HostKey(blob, key, log) && (key < blob.getData() || key + 32 > blob.getData() + blob.getSize()))
        std::abort();
      break;
    }
    default: {
      std::uint32_t pos = 0;
      while (pos < blob.getSize()) {
        const std::uint32_t before = pos;
        WordBignum n;
        if (!readMpint(blob, pos, n, log)) {
          if (pos != before) std::abort();
          break;
        }
        if (pos <= before || pos > blob.getSize()) std::abort();
      }
    }
  }
  return 0;
}
