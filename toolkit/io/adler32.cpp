#include "toolkit/io/adler32.h"

namespace {

constexpr std::uint32_t kMod = 65521;
// The most bytes for which B cannot pass 2^32 before it is reduced
// (255 n (n + 1) / 2 + (n + 1) (kMod - 1) < 2^32); reducing less often gives
// the same sums as reducing after every byte.
constexpr std::size_t kMaxRun = 5552;

}  // namespace

std::uint32_t Adler32::update(std::uint32_t adler, const void* data, std::uint32_t length) {
  if (data == nullptr) return adler;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  std::size_t left = length;
  while (left > 0) {
    std::size_t n = left < kMaxRun ? left : kMaxRun;
    left -= n;
    for (; n >= 8; n -= 8, p += 8) {
      a += p[0]; b += a;
      a += p[1]; b += a;
      a += p[2]; b += a;
      a += p[3]; b += a;
      a += p[4]; b += a;
      a += p[5]; b += a;
      a += p[6]; b += a;
      a += p[7]; b += a;
    }
    for (; n > 0; --n) {
      a += *p++;
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}
