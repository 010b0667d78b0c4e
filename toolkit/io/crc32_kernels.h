#pragma once
// The CRC-32 register loops behind Crc32. Each advances the register (not
// complemented) over the bytes. crc32Advance picks the fastest one this
// processor runs; the others are here so that tests can run each of them.
#include <cstddef>
#include <cstdint>

namespace crc32_detail {

// The byte-wise table: entry n is the register after byte n is fed into a
// zero register.
extern const std::uint32_t* const kByteTable;

std::uint32_t advancePortable(std::uint32_t reg, const std::uint8_t* p, std::size_t n);

// True when the processor has carry-less multiply (and SSE4.1).
bool pclmulAvailable();
// Needs pclmulAvailable(); any length.
std::uint32_t advancePclmul(std::uint32_t reg, const std::uint8_t* p, std::size_t n);

std::uint32_t advance(std::uint32_t reg, const std::uint8_t* p, std::size_t n);

}  // namespace crc32_detail
