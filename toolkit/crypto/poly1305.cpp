/*
 * Computes a one-time tag by folding 16-byte blocks into an accumulator, h = (h + block) * r mod
 * 2^130 - 5, and adding the second half of the key at the end. init splits the key and picks the
 * code path, update buffers partial blocks and passes whole ones to blocks, and final pads the
 * rest and reduces fully. The vector and one-block code share m_h in the same limb form, so one
 * message can pass through both.
 */
#include "toolkit/crypto/poly1305.h"

#include <atomic>
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/byte_order.h"

using crypto_bytes::load32le;

namespace {

// Both switches are read in init alone, so an object already under way keeps its path. Turning
// this one off rules out AVX-512 as well.
std::atomic<bool> g_useSimd{true};
std::atomic<bool> g_useAvx512{true};

// h := h * r mod 2^130 - 5, limbs carried to 26 bits (h1 a little over).
inline void mulReduce(std::uint32_t h[5], const std::uint32_t r[5]) {
  using u64 = std::uint64_t;
  // 2^130 is congruent to 5, so products of that weight or more wrap to the bottom times 5. For
  // example, h[1] * r[4] weighs 2^(26 + 104) = 2^130 and enters d0 as h[1] * s4.
  const std::uint32_t s1 = r[1] * 5, s2 = r[2] * 5, s3 = r[3] * 5, s4 = r[4] * 5;
  const u64 d0 = u64(h[0]) * r[0] + u64(h[1]) * s4 + u64(h[2]) * s3 + u64(h[3]) * s2 + u64(h[4]) * s1;
  u64 d1 = u64(h[0]) * r[1] + u64(h[1]) * r[0] + u64(h[2]) * s4 + u64(h[3]) * s3 + u64(h[4]) * s2;
  u64 d2 = u64(h[0]) * r[2] + u64(h[1]) * r[1] + u64(h[2]) * r[0] + u64(h[3]) * s4 + u64(h[4]) * s3;
  u64 d3 = u64(h[0]) * r[3] + u64(h[1]) * r[2] + u64(h[2]) * r[1] + u64(h[3]) * r[0] + u64(h[4]) * s4;
  u64 d4 = u64(h[0]) * r[4] + u64(h[1]) * r[3] + u64(h[2]) * r[2] + u64(h[3]) * r[1] + u64(h[4]) * r[0];
  std::uint32_t c = static_cast<std::uint32_t>(d0 >> 26);
  h[0] = static_cast<std::uint32_t>(d0) & 0x3ffffff;
  d1 += c;
  c = static_cast<std::uint32_t>(d1 >> 26);
  h[1] = static_cast<std::uint32_t>(d1) & 0x3ffffff;
  d2 += c;
  c = static_cast<std::uint32_t>(d2 >> 26);
  h[2] = static_cast<std::uint32_t>(d2) & 0x3ffffff;
  d3 += c;
  c = static_cast<std::uint32_t>(d3 >> 26);
  h[3] = static_cast<std::uint32_t>(d3) & 0x3ffffff;
  d4 += c;
  c = static_cast<std::uint32_t>(d4 >> 26);
  h[4] = static_cast<std::uint32_t>(d4) & 0x3ffffff;
  // The carry out of the top limb weighs 2^130 and returns as 5. The last carry stops in h[1],
  // which final settles.
  h[0] += c * 5;
  c = h[0] >> 26;
  h[0] &= 0x3ffffff;
  h[1] += c;
}

}  // namespace

Poly1305::~Poly1305() {
  secureZero(m_key, sizeof m_key);
  secureZero(m_r, sizeof m_r);
  secureZero(m_powers, sizeof m_powers);
  secureZero(m_h, sizeof m_h);
  secureZero(m_buffer, sizeof m_buffer);
}

bool Poly1305::init(const std::uint8_t key[32]) {
  if (!key) return false;
  std::memcpy(m_key, key, 32);
  // r clamped as the RFC requires, split into 26-bit limbs.
  m_r[0] = load32le(key) & 0x3ffffff;
  // Limb 1 starts at bit 26, which is byte 3 plus 2 bits, hence the load at key + 3 and the shift
  // by 2. The masks cut the limb and clamp r in one step.
  m_r[1] = (load32le(key + 3) >> 2) & 0x3ffff03;
  m_r[2] = (load32le(key + 6) >> 4) & 0x3ffc0ff;
  m_r[3] = (load32le(key + 9) >> 6) & 0x3f03fff;
  m_r[4] = (load32le(key + 12) >> 8) & 0x00fffff;
  std::memset(m_h, 0, sizeof m_h);
  // The powers belong to the previous r and must be rebuilt for this key.
  m_powersReady = false;
  m_simd = poly1305_simd::cpuHasAvx2() && g_useSimd.load(std::memory_order_relaxed);
  m_wide = m_simd && poly1305_simd::cpuHasAvx512() && g_useAvx512.load(std::memory_order_relaxed);
  m_used = 0;
  return true;
}

void Poly1305::setUseSimd(bool on) { g_useSimd.store(on, std::memory_order_relaxed); }
void Poly1305::setUseAvx512(bool on) { g_useAvx512.store(on, std::memory_order_relaxed); }

// hibit is the 2^128 bit as limb 4 sees it, 1 << 24 because that limb starts at bit 104. The
// vector code sets this bit itself, so a padded block, with hibit 0, has to take the one-block
// loop.
void Poly1305::blocks(const std::uint8_t* p, std::size_t count, std::uint32_t hibit) {
  if (count >= 4 && hibit && m_simd) {
    if (!m_powersReady) {
      // r to r^8, made on the first long enough input only.
      std::memcpy(m_powers[0], m_r, sizeof m_r);
      for (int k = 1; k < 8; ++k) {
        std::memcpy(m_powers[k], m_powers[k - 1], sizeof m_r);
        mulReduce(m_powers[k], m_r);
      }
      m_powersReady = true;
    }
    if (m_wide) {
      // Each stage takes what it can and leaves the rest: of 23 blocks, 16 go here, 4 to the AVX2
      // code and 3 to the loop below.
      const std::size_t wide = poly1305_simd::blocks8(m_h, m_powers, p, count);
      p += 16 * wide;
      count -= wide;
    }
    const std::size_t done = poly1305_simd::blocks(m_h, m_powers, p, count);
    p += 16 * done;
    count -= done;
  }
  std::uint32_t h[5] = {m_h[0], m_h[1], m_h[2], m_h[3], m_h[4]};
  for (; count; --count, p += 16) {
    // The limbs are added without carrying; mulReduce has room for the extra bit.
    h[0] += load32le(p) & 0x3ffffff;
    h[1] += (load32le(p + 3) >> 2) & 0x3ffffff;
    h[2] += (load32le(p + 6) >> 4) & 0x3ffffff;
    h[3] += (load32le(p + 9) >> 6) & 0x3ffffff;
    h[4] += (load32le(p + 12) >> 8) | hibit;
    mulReduce(h, m_r);
  }
  std::memcpy(m_h, h, sizeof h);
}

bool Poly1305::update(const void* data, std::size_t n) {
  if (!data || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // A started block is completed first. With 10 bytes held and 30 arriving, 6 fill the buffer, 16
  // go straight to blocks and 8 are kept. m_used stays below 16 between calls, which leaves final
  // room for its padding byte.
  if (m_used) {
    const std::size_t take = n < 16 - m_used ? n : 16 - m_used;
    std::memcpy(m_buffer + m_used, p, take);
    m_used += static_cast<std::uint32_t>(take);
    p += take;
    n -= take;
    if (m_used < 16) return true;
    blocks(m_buffer, 1, 1u << 24);
    m_used = 0;
  }
  if (n >= 16) {
    blocks(p, n / 16, 1u << 24);
    p += n / 16 * 16;
    n %= 16;
  }
  if (n) {
    std::memcpy(m_buffer, p, n);
    m_used = static_cast<std::uint32_t>(n);
  }
  return true;
}

bool Poly1305::final(std::uint8_t out[16]) {
  if (!out) return false;
  if (m_used) {
    m_buffer[m_used] = 1;
    std::memset(m_buffer + m_used + 1, 0, 16 - m_used - 1);
    blocks(m_buffer, 1, 0);
  }
  std::uint32_t h0 = m_h[0], h1 = m_h[1], h2 = m_h[2], h3 = m_h[3], h4 = m_h[4];
  // The carry starts at h1, the one limb that may exceed 26 bits, and runs once round through h0.
  std::uint32_t c = h1 >> 26;
  h1 &= 0x3ffffff;
  h2 += c, c = h2 >> 26, h2 &= 0x3ffffff;
  h3 += c, c = h3 >> 26, h3 &= 0x3ffffff;
  h4 += c, c = h4 >> 26, h4 &= 0x3ffffff;
  h0 += c * 5, c = h0 >> 26, h0 &= 0x3ffffff;
  h1 += c;
  // h - p, chosen without a branch when it does not go negative.
  std::uint32_t g0 = h0 + 5;
  c = g0 >> 26, g0 &= 0x3ffffff;
  std::uint32_t g1 = h1 + c;
  c = g1 >> 26, g1 &= 0x3ffffff;
  std::uint32_t g2 = h2 + c;
  c = g2 >> 26, g2 &= 0x3ffffff;
  std::uint32_t g3 = h3 + c;
  c = g3 >> 26, g3 &= 0x3ffffff;
  const std::uint32_t g4 = h4 + c - (1u << 26);
  // g is h + 5 - 2^130. If h was below p, g4 borrowed, its top bit is 1 and the mask becomes 0,
  // which keeps h; otherwise the mask selects g.
  std::uint32_t mask = (g4 >> 31) - 1;  // all ones when g4 did not borrow
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  h3 = (h3 & ~mask) | (g3 & mask);
  h4 = (h4 & ~mask) | (g4 & mask);
  // h mod 2^128 plus s.
  const std::uint32_t w0 = h0 | (h1 << 26), w1 = (h1 >> 6) | (h2 << 20), w2 = (h2 >> 12) | (h3 << 14),
                      w3 = (h3 >> 18) | (h4 << 8);
  // Adds key bytes 16 to 31 word by word, the carry travelling in the upper half of f. The carry
  // out of the last word is dropped, which is the reduction mod 2^128.
  std::uint64_t f = std::uint64_t(w0) + load32le(m_key + 16);
  crypto_bytes::store32le(out, static_cast<std::uint32_t>(f));
  f = std::uint64_t(w1) + load32le(m_key + 20) + (f >> 32);
  crypto_bytes::store32le(out + 4, static_cast<std::uint32_t>(f));
  f = std::uint64_t(w2) + load32le(m_key + 24) + (f >> 32);
  crypto_bytes::store32le(out + 8, static_cast<std::uint32_t>(f));
  f = std::uint64_t(w3) + load32le(m_key + 28) + (f >> 32);
  crypto_bytes::store32le(out + 12, static_cast<std::uint32_t>(f));
  secureZero(m_key, sizeof m_key);
  secureZero(m_h, sizeof m_h);
  secureZero(m_powers, sizeof m_powers);
  m_powersReady = false;
  m_used = 0;
  return true;
}

// With null data or n of 0 the accumulator stays 0, so the tag equals key bytes 16 to 31.
bool poly1305Mac(const std::uint8_t key[32], const void* data, std::size_t n, std::uint8_t out[16]) {
  if (!key || !out) return false;
  Poly1305 p;
  p.init(key);
  p.update(data, n);
  return p.final(out);
}
