#pragma once
// Helpers of the public-key tests: hex, the Wycheproof folder, and the
// hash ids of the hash names the vectors and peers use.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/pubkey/mont_engine.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"

namespace pubkey_test {

// The arithmetic paths a test runs on the same numbers: the portable code
// and the CPU-specific one, chosen while the scope lives.
enum class MathPath { Portable, Cpu };

class MathPathScope {
 public:
  explicit MathPathScope(MathPath path) { Mont::setUseAdx(path == MathPath::Cpu); }
  MathPathScope(const MathPathScope&) = delete;
  MathPathScope& operator=(const MathPathScope&) = delete;
  ~MathPathScope() { Mont::setUseAdx(true); }
};

inline bool mathPathAvailable(MathPath path) { return path == MathPath::Portable || Mont::cpuHasAdx(); }

// Built with the address sanitizer, whose checks slow the word loops most.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

inline const char* mathPathName(MathPath path) { return path == MathPath::Portable ? "Portable" : "Cpu"; }

#define USE_MATH_PATH(path)                                                                \
  if (!pubkey_test::mathPathAvailable(path)) GTEST_SKIP() << "the CPU lacks MULX and ADX"; \
  pubkey_test::MathPathScope mathPathScope(path)


using crypto_test::hex;
using crypto_test::unhex;

inline ByteBuffer buffer(const std::vector<std::uint8_t>& v) {
  ByteBuffer b;
  b.append(v.data(), std::uint32_t(v.size()));
  return b;
}

// Keeps the error lines, to see which message a refusal gave.
class ErrorLog : public NullLog {
 public:
  bool logError(const char* text) override {
    errors += text;
    errors += "\n";
    return true;
  }
  bool has(const std::string& line) const { return errors.find(line) != std::string::npos; }
  std::string errors;
};

inline std::string hexOf(const ByteBuffer& b) { return hex(b.getData(), b.getSize()); }

// The Wycheproof folder of the shared vectors beside the source tree (as
// CI lays it out), or of the workplace; empty when neither is there.
inline std::filesystem::path wycheproofDir() {
  for (const std::filesystem::path& p :
       {ks::test::SourceDir() / ".." / "shared" / "vectors" / "wycheproof",
        std::filesystem::path("/work/shared/vectors/wycheproof")})
    if (std::filesystem::exists(p / "rsa_pkcs1_2048_test.json")) return p;
  return {};
}

// One Wycheproof file ("name" without "_test.json") and a hex field of a
// group or case (empty when absent).
inline nlohmann::json loadVectors(const std::string& name) {
  std::ifstream in(wycheproofDir() / (name + "_test.json"));
  return nlohmann::json::parse(in);
}

inline std::vector<std::uint8_t> hexField(const nlohmann::json& t, const char* name) {
  return t.contains(name) ? unhex(t[name].get<std::string>()) : std::vector<std::uint8_t>();
}

// "SHA-256" and the like; 0 for hashes we do not have (SHA-512/224, SHA-3).
inline int hashIdOf(const std::string& name) {
  if (name == "SHA-1") return HashId::kSha1;
  if (name == "SHA-224") return HashId::kSha224;
  if (name == "SHA-256") return HashId::kSha256;
  if (name == "SHA-384") return HashId::kSha384;
  if (name == "SHA-512") return HashId::kSha512;
  return 0;
}

inline std::vector<std::uint8_t> digestOf(int hashId, const std::vector<std::uint8_t>& msg) {
  std::vector<std::uint8_t> d(Hasher::outputLength(hashId));
  Hasher::hashToBuffer(msg.data(), msg.size(), hashId, d.data());
  return d;
}

}  // namespace pubkey_test
