#include "toolkit/crypto/ghash.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <new>

#include "toolkit/core/heap_block.h"

namespace {

std::atomic<bool> g_useClmul{true};

bool detectClmul() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 1)) && (c & (1u << 9));
}

// x * y the slow way (bit by bit, GCM's bit order: bit 0 is the top bit of
// byte 0); used to build table 0.
void slowMultiply(const std::uint8_t* x, const std::uint8_t* y, std::uint8_t* out) {
  std::uint8_t z[16] = {}, v[16];
  std::memcpy(v, y, 16);
  for (int i = 0; i < 128; ++i) {
    if (x[i / 8] & (0x80 >> (i % 8)))
      for (int k = 0; k < 16; ++k) z[k] ^= v[k];
    const bool lsb = v[15] & 1;
    for (int k = 15; k > 0; --k) v[k] = static_cast<std::uint8_t>((v[k] >> 1) | (v[k - 1] << 7));
    v[0] >>= 1;
    if (lsb) v[0] ^= 0xE1;
  }
  std::memcpy(out, z, 16);
}

// The reduction of the byte that falls off the end when a block is moved
// one byte towards the end (a multiplication by x^8).
struct ShiftReduce {
  std::uint16_t r[256];
  constexpr ShiftReduce() : r{} {
    for (int z = 0; z < 256; ++z) {
      // Eight single-bit steps: the bits of z leave lowest first, and each
      // one that is set folds 0xE1 into byte 0; those folds stay within
      // bytes 0 and 1.
      std::uint16_t head = 0;
      for (int bit = 0; bit < 8; ++bit) {
        head = static_cast<std::uint16_t>(head >> 1);
        if ((z >> bit) & 1) head ^= 0xE100;
      }
      r[z] = head;
    }
  }
};
constexpr ShiftReduce kShift;

}  // namespace

bool GhashKey::cpuHasClmul() {
  static const bool has = detectClmul();
  return has;
}

void GhashKey::setUseClmul(bool on) { g_useClmul.store(on, std::memory_order_relaxed); }

GhashKey::~GhashKey() {
  if (m_table) {
    secureZero(m_table, 16 * 256 * 16);
    heapBlockFree(m_table);
  }
  secureZero(m_powers, sizeof m_powers);
}

bool GhashKey::setKey(const std::uint8_t h[16]) {
  m_clmul = cpuHasClmul() && g_useClmul.load(std::memory_order_relaxed);
  if (m_clmul) {
    ghash_clmul::setKey(h, m_powers);
    return true;
  }
  if (!m_table) {
    m_table = static_cast<std::uint8_t(*)[256][16]>(heapBlockAlloc(16 * 256 * 16));
    if (!m_table) return false;
  }
  for (int b = 0; b < 256; ++b) {
    std::uint8_t x[16] = {static_cast<std::uint8_t>(b)};
    slowMultiply(x, h, m_table[0][b]);
  }
  for (int j = 1; j < 16; ++j)
    for (int b = 0; b < 256; ++b) {
      const std::uint8_t* prev = m_table[j - 1][b];
      std::uint8_t* cur = m_table[j][b];
      const std::uint16_t red = kShift.r[prev[15]];
      for (int k = 15; k > 0; --k) cur[k] = prev[k - 1];
      cur[0] = static_cast<std::uint8_t>(red >> 8);
      cur[1] = static_cast<std::uint8_t>(cur[1] ^ (red & 0xff));
    }
  return true;
}

void GhashKey::multiply(std::uint8_t y[16]) const {
  if (m_clmul) {
    // (y xor 0) * H
    static const std::uint8_t kZero[16] = {};
    ghash_clmul::absorb(m_powers, y, kZero, 1);
    return;
  }
  std::uint64_t z0 = 0, z1 = 0;
  for (int j = 0; j < 16; ++j) {
    std::uint64_t a, b;
    std::memcpy(&a, m_table[j][y[j]], 8);
    std::memcpy(&b, m_table[j][y[j]] + 8, 8);
    z0 ^= a;
    z1 ^= b;
  }
  std::memcpy(y, &z0, 8);
  std::memcpy(y + 8, &z1, 8);
}

void GhashKey::absorb(std::uint8_t y[16], const std::uint8_t* blocks, std::size_t count) const {
  if (m_clmul) {
    ghash_clmul::absorb(m_powers, y, blocks, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 16; ++k) y[k] ^= blocks[16 * i + k];
    multiply(y);
  }
}
