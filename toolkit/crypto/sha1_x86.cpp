// SHA-1 on the SHA extensions.
#include "toolkit/crypto/sha_blocks.h"
#include "toolkit/crypto/sha_ni_rounds.h"

namespace sha_blocks {
namespace {

// Supplies the SHA instructions to the shared round code as a template argument. F is a template
// parameter because the instruction takes its round function selector as an immediate.
struct NativeOps {
  template <int F>
  static SHA_NI_TARGET __m128i sha1rnds4(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, F);
  }
  static SHA_NI_TARGET __m128i sha1nexte(__m128i a, __m128i b) { return _mm_sha1nexte_epu32(a, b); }
  static SHA_NI_TARGET __m128i sha1msg1(__m128i a, __m128i b) { return _mm_sha1msg1_epu32(a, b); }
  static SHA_NI_TARGET __m128i sha1msg2(__m128i a, __m128i b) { return _mm_sha1msg2_epu32(a, b); }
};

}  // namespace

// The CPU must support the SHA extensions; nothing here checks for them.
void sha1Ni(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count) {
  sha_ni::sha1Blocks<NativeOps>(state, blocks, count);
}

}  // namespace sha_blocks
