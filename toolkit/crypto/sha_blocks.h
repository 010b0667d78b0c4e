#pragma once
// The SHA compression functions over whole blocks (64 bytes for SHA-1 and
// SHA-256, 128 for SHA-512). Each dispatching entry picks the CPU's SHA
// extensions when present, else the AVX2 schedule with BMI2 rounds where
// there is one, else the portable twin.
#include <cstddef>
#include <cstdint>

namespace sha_blocks {

void sha1(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);
void sha256(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
void sha512(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count);

void sha1Portable(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);
void sha256Portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
// SHA extensions (SHA-NI with SSE4.1); call only when cpuHasShaExtensions().
void sha1Ni(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);
void sha256Ni(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

// The message schedule of two blocks at once on AVX2 and the rounds on
// BMI2; call only when cpuHasAvx2Bmi2().
void sha1Avx2(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);
void sha256Avx2(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
void sha512Avx2(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count);
extern const std::uint64_t kSha512K[80];

bool cpuHasShaExtensions();
bool cpuHasAvx2Bmi2();
// Off makes SHA-512 take the portable code (tests, measurements).
void setUseSha512Avx2(bool on);
// BMI2's three-operand rotates: the portable block functions have a second
// build for them, chosen at first use (not through ifuncs, which the
// sanitizer runtimes cannot take).
bool cpuHasBmi2();
// Off makes the dispatching entries take the portable code, so that both
// paths can be tested and measured on one machine. On is the default, and
// has effect only where the CPU has the extensions.
void setUseShaExtensions(bool on);
bool usingShaExtensions();
// Off makes SHA-1 and SHA-256 without the extensions take the portable
// code instead of the AVX2 schedule.
void setUseShaAvx2(bool on);

}  // namespace sha_blocks
