#pragma once
// Hex conversion and the SHA-path switch for the crypto tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/crypto/sha_blocks.h"

namespace crypto_test {

inline std::string hex(const void* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<const std::uint8_t*>(p)[i];
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}
inline std::string hex(const std::vector<std::uint8_t>& v) { return hex(v.data(), v.size()); }

inline std::vector<std::uint8_t> unhex(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The block-function paths a digest test runs on: the portable code
// always, the AVX2 schedule and the SHA extensions where the CPU has them.
enum class ShaPath { Portable, Avx2, Extensions };

inline const char* pathName(ShaPath p) {
  return p == ShaPath::Portable ? "Portable" : p == ShaPath::Avx2 ? "Avx2" : "ShaExtensions";
}
inline const auto kShaPaths = ::testing::Values(ShaPath::Portable, ShaPath::Avx2, ShaPath::Extensions);
inline std::string shaPathParamName(const ::testing::TestParamInfo<ShaPath>& info) { return pathName(info.param); }

// Selects the path for the scope; false when the CPU cannot run it.
class ShaPathScope {
 public:
  explicit ShaPathScope(ShaPath p) {
    available_ = p == ShaPath::Portable || (p == ShaPath::Avx2 ? sha_blocks::cpuHasAvx2Bmi2()
                                                                : sha_blocks::cpuHasShaExtensions());
    sha_blocks::setUseShaExtensions(p == ShaPath::Extensions);
    sha_blocks::setUseShaAvx2(p == ShaPath::Avx2);
  }
  ~ShaPathScope() {
    sha_blocks::setUseShaExtensions(true);
    sha_blocks::setUseShaAvx2(true);
  }
  bool available() const { return available_; }

 private:
  bool available_;
};

}  // namespace crypto_test
