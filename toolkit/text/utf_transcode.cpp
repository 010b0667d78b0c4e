#include "toolkit/text/utf_transcode.h"

#include <atomic>
#include <cstring>

#include "toolkit/text/utf_transcode_steps.h"

namespace utf_transcode {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// cpuid is read once; the x86 forms exist only on x86-64 builds.
bool cpuHas(Kernel kernel) {
#if defined(__x86_64__)
  static const bool sse2 = __builtin_cpu_supports("sse2");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return kernel == Kernel::kPortable || (kernel == Kernel::kSse2 && sse2) || (kernel == Kernel::kAvx2 && avx2);
#else
  return kernel == Kernel::kPortable;
#endif
}

Kernel bestKernel() {
  if (cpuHas(Kernel::kAvx2)) return Kernel::kAvx2;
  if (cpuHas(Kernel::kSse2)) return Kernel::kSse2;
  return Kernel::kPortable;
}

std::atomic<Kernel> g_kernel{bestKernel()};

}  // namespace

bool kernelAvailable(Kernel kernel) { return cpuHas(kernel); }

void setKernel(Kernel kernel) {
  if (cpuHas(kernel)) g_kernel.store(kernel, std::memory_order_relaxed);
}

Kernel currentKernel() { return g_kernel.load(std::memory_order_relaxed); }

std::size_t utf8ToUtf16(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  switch (currentKernel()) {
#if defined(__x86_64__)
    case Kernel::kAvx2: return utf8ToUtf16Avx2(in, n, out);
    case Kernel::kSse2: return utf8ToUtf16Sse2(in, n, out);
#endif
    default: return utf8ToUtf16Portable(in, n, out);
  }
}

std::size_t utf16ToUtf8(const std::uint8_t* in, std::size_t units, std::uint8_t* out, bool combine) {
  switch (currentKernel()) {
#if defined(__x86_64__)
    case Kernel::kAvx2: return utf16ToUtf8Avx2(in, units, out, combine);
    case Kernel::kSse2: return utf16ToUtf8Sse2(in, units, out, combine);
#endif
    default: return utf16ToUtf8Portable(in, units, out, combine);
  }
}

std::size_t utf8ToUtf16Portable(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (i < n) {
    if (in[i] >= 0x80) {
      utf8Step(in, n, i, o);
    } else if (n - i >= 8) {
      // The ASCII bytes at the front of the next eight, widened at once
      // (all eight are stored: every input byte has room for two).
      std::uint64_t w;
      std::memcpy(&w, in + i, 8);
      const std::uint64_t high = w & kHighBits;
      const unsigned ascii = high == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(high)) / 8;
      for (int k = 0; k < 8; ++k) {
        o[2 * k] = in[i + k];
        o[2 * k + 1] = 0;
      }
      i += ascii;
      o += 2 * ascii;
    } else {
      put16(o, in[i]);
      ++i;
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t utf16ToUtf8Portable(const std::uint8_t* in, std::size_t units, std::uint8_t* out, bool combine) {
  std::uint8_t* o = out;
  std::size_t k = 0;
  while (k < units) {
    if (units - k >= 4) {
      // Four units of 0-0x7F: no high bits.
      std::uint64_t w;
      std::memcpy(&w, in + 2 * k, 8);
      if ((w & 0xFF80FF80FF80FF80ull) == 0) {
        o[0] = static_cast<std::uint8_t>(w);
        o[1] = static_cast<std::uint8_t>(w >> 16);
        o[2] = static_cast<std::uint8_t>(w >> 32);
        o[3] = static_cast<std::uint8_t>(w >> 48);
        o += 4;
        k += 4;
        continue;
      }
    }
    utf16Step(in, units, k, o, combine);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace utf_transcode
