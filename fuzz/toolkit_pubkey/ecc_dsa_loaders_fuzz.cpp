// The EC and DSA loaders that take raw bytes: the first byte picks the
// loader and curve, the rest is the input (an X9.63 point, EC or DSA key
// DER, or the four SSH numbers of a DSA key). A point that loads must lie
// on its curve and take a shared secret with a key of ours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/dsa_key.h"
#include "fuzz/toolkit_pubkey/ecc_fuzz_keys.h"
#include "toolkit/pubkey/ecc_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 14)) return 0;
  NullLog log;
  const std::uint8_t pick = data[0];
  const std::uint8_t* in = data + 1;
  const std::uint32_t n = std::uint32_t(size - 1);
  const int curve = pick & 3;
  EccKey key;
  bool loaded = false;
  switch ((pick >> 2) % 4) {
    case 0: loaded = key.loadSshPubKey(kFuzzCurves[curve], in, n, log); break;
    case 1: loaded = key._loadEccPublicRaw(in, n, log); break;
    case 2: loaded = key.loadEccDer(in, n, log); break;
    default: {
      // Four numbers, each with a 2-byte length in front.
      const std::uint8_t* numbers[4] = {};
      std::uint32_t lengths[4] = {};
      std::uint32_t at = 0;
      for (int i = 0; i < 4; ++i) {
        if (at + 2 > n) return 0;
        lengths[i] = std::uint32_t(in[at]) << 8 | in[at + 1];
        at += 2;
        if (lengths[i] > n - at) return 0;
        numbers[i] = in + at;
        at += lengths[i];
      }
      DsaKey dsa;
      if (dsa.loadPublicBytes(numbers, lengths, log)) {
        if (dsa.getPBits() > DsaKey::kMaxPBits) std::abort();
        const std::uint8_t sig[40] = {1, 2};
        bool ok = false;
        dssVerifySig(dsa, sig, 40, true, sig, 20, ok, log);
      }
      return 0;
    }
  }
  if (!loaded) {
    if (!key.isEmpty()) std::abort();
    return 0;
  }
  const EccCurve& c = key.curve();
  if (!c.group().onCurve(key.point().x, key.point().y)) std::abort();
  for (int i = 0; i < 4; ++i) {
    if (!std::strcmp(kFuzzCurves[i], c.name())) {
      ByteBuffer secret;
      if (!fuzzKey(i).sharedSecret(key, secret, log) || secret.getSize() != std::uint32_t(c.byteLen())) std::abort();
    }
  }
  ByteBuffer point;
  EccKey again;
  if (!key.exportEccPoint(point) || !again.loadSshPubKey(c.name(), point.getData(), point.getSize(), log)) std::abort();
  return 0;
}
