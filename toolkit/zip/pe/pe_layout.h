#pragma once
// Little-endian fields of the PE32 headers, the resource section and .ico
// files, read and written at byte offsets.
#include <cstdint>

namespace pe {

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets within the NT headers (signature, file header, PE32 optional
// header).
inline constexpr std::uint32_t kNtHeadersSize = 248;
inline constexpr std::uint32_t kNumberOfSections = 6;
inline constexpr std::uint32_t kSizeOfOptionalHeader = 20;
inline constexpr std::uint32_t kOptionalMagic = 24;
inline constexpr std::uint32_t kSectionAlignment = 56;
inline constexpr std::uint32_t kFileAlignment = 60;
inline constexpr std::uint32_t kSizeOfImage = 80;
inline constexpr std::uint32_t kDataDirectories = 120;
inline constexpr std::uint32_t kPe32OptionalSize = 224;
inline constexpr std::uint16_t kPe32Magic = 0x10B;
inline constexpr int kDataDirectoryCount = 16;
inline constexpr int kResourceDirectory = 2;
inline constexpr int kCertificateDirectory = 4;

// Offsets within a 40-byte section header.
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kVirtualSize = 8;
inline constexpr std::uint32_t kVirtualAddress = 12;
inline constexpr std::uint32_t kSizeOfRawData = 16;
inline constexpr std::uint32_t kPointerToRawData = 20;
inline constexpr std::uint32_t kCharacteristics = 36;
inline constexpr std::uint32_t kDiscardable = 0x02000000u;

}  // namespace pe
