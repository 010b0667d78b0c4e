#pragma once
// The per-message GCM state of a cipher context.
#include <cstdint>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/ghash.h"

class GcmState {
 public:
  ~GcmState() { wipe(); }
  void wipe() {
    secureZero(y, sizeof y);
    secureZero(counter, sizeof counter);
    secureZero(j0, sizeof j0);
    secureZero(pending, sizeof pending);
    secureZero(keystream, sizeof keystream);
  }

  GhashKey ghash;
  std::uint8_t y[16] = {};
  std::uint8_t counter[16] = {};  // the counter of the last keystream block made
  std::uint8_t j0[16] = {};
  std::uint8_t pending[16] = {};
  std::uint8_t keystream[16] = {};
  std::uint32_t used = 0;  // bytes of the partial block
  int phase = 0;           // 1 text may follow, 2 text began, 3 finished
  std::uint64_t aadBytes = 0;
  std::uint64_t textBytes = 0;
};
