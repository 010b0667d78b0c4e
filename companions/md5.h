#pragma once
// MD5 (RFC 1321) for the digest library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace companions {

std::array<std::uint8_t, 16> Md5(const void* data, std::size_t length);
std::string Md5Hex(const void* data, std::size_t length);  // lower case

}  // namespace companions
