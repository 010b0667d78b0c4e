#pragma once
// The CRC-32 of the zip format: reflected polynomial 0xEDB88320, register
// inverted before and after each call, so calls chain.
#include <cstddef>
#include <cstdint>

// Continues `crc` over `length` bytes; a null `bytes` returns 0. An entry's
// CRC starts at 0.
std::uint32_t crc32Update(std::uint32_t crc, std::size_t length, const std::uint8_t* bytes);
