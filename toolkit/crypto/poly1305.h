#pragma once
// Poly1305 (RFC 8439 section 2.5), the one-time authenticator, with 26-bit
// limbs; long inputs eight blocks at once on AVX-512F or four on AVX2
// where the CPU has them (chosen at init).
#include <cstddef>
#include <cstdint>

class Poly1305 {
 public:
  Poly1305() = default;
  virtual ~Poly1305();

  // False for a null key.
  bool init(const std::uint8_t key[32]);
  bool update(const void* data, std::size_t n);
  // Writes the tag and wipes the key; init must run before the next use.
  bool final(std::uint8_t out[16]);

  // Off makes later inits take the one-block code (tests, measurements).
  static void setUseSimd(bool on);
  // Off leaves the AVX2 code alone in use (tests of it on AVX-512 CPUs).
  static void setUseAvx512(bool on);

 private:
  void blocks(const std::uint8_t* p, std::size_t count, std::uint32_t hibit);

  std::uint8_t m_key[32] = {};
  std::uint32_t m_h[5] = {};
  std::uint32_t m_r[5] = {};
  std::uint32_t m_powers[8][5] = {};  // r^1..r^8, vector paths only
  bool m_powersReady = false;
  bool m_simd = false;
  bool m_wide = false;
  std::uint8_t m_buffer[16] = {};
  std::uint32_t m_used = 0;
};

namespace poly1305_simd {
bool cpuHasAvx2();
// Folds the largest multiple of four of count whole blocks into h (limbs
// as the one-block code keeps them) and returns how many it took; call
// only where cpuHasAvx2().
std::size_t blocks(std::uint32_t h[5], const std::uint32_t powers[8][5], const std::uint8_t* p, std::size_t count);
bool cpuHasAvx512();
// The same for multiples of eight on AVX-512F; call only where
// cpuHasAvx512().
std::size_t blocks8(std::uint32_t h[5], const std::uint32_t powers[8][5], const std::uint8_t* p, std::size_t count);
}  // namespace poly1305_simd

// The tag of a whole message; false for a null key or output.
bool poly1305Mac(const std::uint8_t key[32], const void* data, std::size_t n, std::uint8_t out[16]);
