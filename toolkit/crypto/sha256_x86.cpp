// SHA-256 on the SHA extensions.
#include "toolkit/crypto/sha_blocks.h"
#include "toolkit/crypto/sha_ni_rounds.h"

namespace sha_blocks {

extern const std::uint32_t kSha256K[64];

namespace {

// Supplies the shared round template with its three SHA instructions as static functions.
struct NativeOps {
  static SHA_NI_TARGET __m128i sha256rnds2(__m128i a, __m128i b, __m128i k) { return _mm_sha256rnds2_epu32(a, b, k); }
  static SHA_NI_TARGET __m128i sha256msg1(__m128i a, __m128i b) { return _mm_sha256msg1_epu32(a, b); }
  static SHA_NI_TARGET __m128i sha256msg2(__m128i a, __m128i b) { return _mm_sha256msg2_epu32(a, b); }
};

}  // namespace

// The CPU must have the SHA extensions; nothing here tests for them, so the choice has to be made
// before the call.
void sha256Ni(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  sha_ni::sha256Blocks<NativeOps>(state, blocks, count, kSha256K);
}

}  // namespace sha_blocks
