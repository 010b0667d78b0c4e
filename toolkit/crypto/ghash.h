#pragma once
// GHASH, the multiplication by the hash subkey H in GF(2^128) as GCM
// defines it: the portable form through 16 tables of 256 multiples of H
// (64 KB, built for each key), and the carry-less-multiply form beside it
// (powers of H), chosen when the key is set.
#include <cstddef>
#include <cstdint>

class GhashKey {
 public:
  GhashKey() = default;
  ~GhashKey();
  GhashKey(const GhashKey&) = delete;
  GhashKey& operator=(const GhashKey&) = delete;

  // False when the portable tables cannot be allocated.
  bool setKey(const std::uint8_t h[16]);
  // y := y * H.
  void multiply(std::uint8_t y[16]) const;
  // For each block: y := (y xor block) * H.
  void absorb(std::uint8_t y[16], const std::uint8_t* blocks, std::size_t count) const;

  // H^1..H^8 for the carry-less-multiply steps, or null on the table path.
  const std::uint8_t (*clmulPowers() const)[16] { return m_clmul ? m_powers : nullptr; }

  static bool cpuHasClmul();
  // Off makes new keys take the portable tables (tests and measurements).
  static void setUseClmul(bool on);

 private:
  bool m_clmul = false;
  std::uint8_t (*m_table)[256][16] = nullptr;  // 16 tables, portable path only
  alignas(16) std::uint8_t m_powers[8][16] = {};  // H^1..H^8, byte-reversed, CLMUL path only
};

namespace ghash_clmul {
void setKey(const std::uint8_t h[16], std::uint8_t powers[8][16]);
void absorb(const std::uint8_t powers[8][16], std::uint8_t y[16], const std::uint8_t* blocks, std::size_t count);
}  // namespace ghash_clmul
