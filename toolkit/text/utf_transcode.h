#pragma once
// The UTF-8 <-> UTF-16LE loops under the charset converter, in a portable
// form and in SSE2 and AVX2 forms beside it, chosen at first use by what
// the CPU has. Every form gives the same bytes for every input: the
// vector forms only take runs of ASCII faster and leave the rest to the
// portable steps (utf_transcode_steps.h).
#include <cstddef>
#include <cstdint>

namespace utf_transcode {

// UTF-8 to UTF-16LE into room for 2n bytes; each ill-formed sequence is
// dropped (its maximal ill-formed prefix at a time). Returns the bytes
// written.
std::size_t utf8ToUtf16(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
// UTF-16LE units to UTF-8 into room for 3 bytes per unit: U+0000 is left
// out, a surrogate pair becomes one four-byte sequence when combine is set,
// any other surrogate half its own three-byte form. Returns the bytes
// written.
std::size_t utf16ToUtf8(const std::uint8_t* in, std::size_t units, std::uint8_t* out, bool combine);

enum class Kernel { kPortable, kSse2, kAvx2 };
bool kernelAvailable(Kernel kernel);
// The form the two entries above use: by default the best the CPU has;
// tests and benchmarks set one (an unavailable one is ignored).
void setKernel(Kernel kernel);
Kernel currentKernel();

std::size_t utf8ToUtf16Portable(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
std::size_t utf16ToUtf8Portable(const std::uint8_t* in, std::size_t units, std::uint8_t* out, bool combine);
// Call only when kernelAvailable says so.
std::size_t utf8ToUtf16Sse2(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
std::size_t utf16ToUtf8Sse2(const std::uint8_t* in, std::size_t units, std::uint8_t* out, bool combine);
std::size_t utf8ToUtf16Avx2(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
std::size_t utf16ToUtf8Avx2(const std::uint8_t* in, std::size_t units, std::uint8_t* out, bool combine);

}  // namespace utf_transcode
