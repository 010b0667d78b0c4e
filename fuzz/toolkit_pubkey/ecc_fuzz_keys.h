#pragma once
// The curves the EC fuzz targets pick from, and one private key per curve
// made on first use.
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/ecc_key.h"

inline const char* const kFuzzCurves[] = {"secp256r1", "secp384r1", "secp521r1", "secp256k1"};

inline const EccKey& fuzzKey(int curve) {
  static EccKey* keys[4] = {};
  if (!keys[curve]) {
    NullLog log;
    keys[curve] = new EccKey();
    if (!keys[curve]->generateNewKey_ecc(kFuzzCurves[curve], nullptr, log)) std::abort();
  }
  return *keys[curve];
}
