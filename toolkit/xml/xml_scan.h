#pragma once
// Searches over a byte range [p, end) for the parser and the serializer.
#include <cstddef>
#include <cstring>

namespace xmlscan {

inline const char* findByte(const char* p, const char* end, char c) {
  return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))) : nullptr;
}

// The first occurrence of the n-byte pattern (n >= 1), or null.
inline const char* find(const char* p, const char* end, const char* pattern, std::size_t n) {
  while (static_cast<std::size_t>(end - p) >= n) {
    const char* q = static_cast<const char*>(std::memchr(p, pattern[0], static_cast<std::size_t>(end - p) - n + 1));
    if (!q) return nullptr;
    if (std::memcmp(q + 1, pattern + 1, n - 1) == 0) return q;
    p = q + 1;
  }
  return nullptr;
}

}  // namespace xmlscan
