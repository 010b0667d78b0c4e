#include "toolkit/xml/xml_names.h"

#include <cstring>

namespace {

struct NameTable {
  bool allowed[256] = {};
  constexpr NameTable() {
    for (int c = 0; c < 256; ++c)
      allowed[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                   c == '!' || c == '-' || c == '.' || c == ':' || c == '_';
  }
};
constexpr NameTable kNames;

unsigned char foldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

bool equalBytes(const char* a, std::uint32_t n, const char* b, std::uint32_t m, bool ignoreCase) {
  if (n != m) return false;
  if (!ignoreCase) return std::memcmp(a, b, n) == 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool isXmlNameByte(unsigned char c) { return kNames.allowed[c]; }

std::uint32_t copyXmlNameBytes(char* dst, const char* src, std::uint32_t n) {
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (kNames.allowed[static_cast<unsigned char>(src[i])]) dst[kept++] = src[i];
  return kept;
}

bool xmlNameMatches(const char* stored, std::uint32_t n, const char* wanted, bool ignoreCase) {
  if (!wanted) wanted = "";
  const std::uint32_t m = static_cast<std::uint32_t>(std::strlen(wanted));
  if (m >= 2 && wanted[0] == '*' && wanted[1] == ':') {
    const char* local = wanted + 2;
    const std::uint32_t localLength = m - 2;
    if (equalBytes(stored, n, local, localLength, ignoreCase)) return true;
    const void* colon = std::memchr(stored, ':', n);
    if (!colon) return false;
    const char* after = static_cast<const char*>(colon) + 1;
    return equalBytes(after, n - static_cast<std::uint32_t>(after - stored), local, localLength, ignoreCase);
  }
  return equalBytes(stored, n, wanted, m, ignoreCase);
}
