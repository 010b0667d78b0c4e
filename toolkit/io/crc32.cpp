/*
 * Advances the CRC-32 register over bytes and wraps it in the running Crc32 class. The lookup
 * tables are computed at compile time; advance hands the bytes to the carry-less-multiply loop or
 * to the sixteen-table loop, chosen once by what the processor offers. The register passed between
 * these functions is not complemented, so data can be fed in pieces; the complement is taken only
 * where a result is returned.
 */
#include "toolkit/io/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#include "toolkit/io/crc32_kernels.h"

namespace {

constexpr std::uint32_t reflect(std::uint32_t value, std::uint32_t bitCount) {
  std::uint32_t out = 0;
  // Bits come off the low end and go in at the low end of out, so the first ends up highest:
  // reflect(1, 8) is 0x80.
  for (std::uint32_t i = 0; i < bitCount && i < 32; ++i) {
    out = (out << 1) | (value & 1);
    value >>= 1;
  }
  return out;
}

// Sixteen tables for sixteen bytes per round: table k is the register after
// byte n and then k zero bytes. Table 0 is made the MSB-first way, with the
// unreflected polynomial, and equals the usual table of 0xEDB88320.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr CrcTables makeTables() {
  CrcTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t r = reflect(n, 8) << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[0][n] = reflect(r, 32);
  }
  // Needs table 0 complete: each step feeds one more zero byte through it.
  for (std::uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 16; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr CrcTables kTables = makeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

inline std::uint32_t loadLe32(const std::uint8_t* p) {
  // Copied because p need not be aligned to four bytes.
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

using Kernel = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

Kernel pickKernel() {
  return crc32_detail::pclmulAvailable() ? crc32_detail::advancePclmul : crc32_detail::advancePortable;
}

}  // namespace

namespace crc32_detail {

const std::uint32_t* const kByteTable = kTables[0].data();

std::uint32_t advancePortable(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  while (n >= 16) {
    // The register meets only the first four bytes. The first byte has fifteen more after it in
    // the round and so uses table 15; the last uses table 0.
    const std::uint32_t w0 = loadLe32(p) ^ c, w1 = loadLe32(p + 4), w2 = loadLe32(p + 8), w3 = loadLe32(p + 12);
    c = kTables[15][w0 & 0xFF] ^ kTables[14][(w0 >> 8) & 0xFF] ^ kTables[13][(w0 >> 16) & 0xFF] ^
        kTables[12][w0 >> 24] ^ kTables[11][w1 & 0xFF] ^ kTables[10][(w1 >> 8) & 0xFF] ^
        kTables[9][(w1 >> 16) & 0xFF] ^ kTables[8][w1 >> 24] ^ kTables[7][w2 & 0xFF] ^
        kTables[6][(w2 >> 8) & 0xFF] ^ kTables[5][(w2 >> 16) & 0xFF] ^ kTables[4][w2 >> 24] ^
        kTables[3][w3 & 0xFF] ^ kTables[2][(w3 >> 8) & 0xFF] ^ kTables[1][(w3 >> 16) & 0xFF] ^
        kTables[0][w3 >> 24];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

std::uint32_t advance(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  // Initialised on the first call, so the processor is asked once.
  static const Kernel kernel = pickKernel();
  return kernel(reg, p, n);
}

}  // namespace crc32_detail

Crc32::Crc32() { buildTable(); }

void Crc32::update(const void* data, std::uint32_t length) {
  if (data == nullptr || length == 0) return;
  m_running = crc32_detail::advance(m_running, static_cast<const std::uint8_t*>(data), length);
}

std::uint32_t Crc32::crcWithTextFlag(const void* data, std::int32_t length, std::uint16_t* binaryFlag) {
  // Returns before the flag is touched, so the caller's value stays.
  if (data == nullptr || length <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t reg = kInitial;
  if (binaryFlag == nullptr) return ~crc32_detail::advance(reg, p, static_cast<std::uint32_t>(length));

  // Counted a block at a time right after the block's CRC, while it is
  // still in the cache.
  std::uint64_t counts[256] = {};
  constexpr std::size_t kBlock = 16384;
  for (std::size_t left = static_cast<std::uint32_t>(length); left > 0;) {
    const std::size_t n = left < kBlock ? left : kBlock;
    reg = crc32_detail::advance(reg, p, n);
    for (std::size_t i = 0; i < n; ++i) ++counts[p[i]];
    p += n;
    left -= n;
  }
  std::uint64_t binary = 0, text = 0;
  // The shift rounds down: 7 text bytes and 1 binary compare 1 < 1 and store 0, while 3 and 1
  // compare 0 < 1 and store 1.
  for (int b = 0; b < 256; ++b) ((b < 7 || b >= 128) ? binary : text) += counts[b];
  *binaryFlag = (text >> 2) < binary ? 1 : 0;
  return ~reg;
}

std::uint32_t Crc32::reflectBits(std::uint32_t value, std::uint32_t bitCount) { return reflect(value, bitCount); }
