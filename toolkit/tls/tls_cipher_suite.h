#pragma once
// The cipher suites the engine knows, one constant table in its order of
// preference: a client's default offer and a server's default choice both
// walk it from the first row. Every other part of the engine reads its
// lengths, modes and hashes from the chosen row.
#include <cstdint>

// Key exchange kinds of a row.
namespace TlsKeyExchange {
constexpr std::int32_t kNone = 0;
constexpr std::int32_t kRsa = 1;
constexpr std::int32_t kDheRsa = 3;
constexpr std::int32_t kDhe = 5;  // filtered like kDheRsa; no row uses it
constexpr std::int32_t kEcdheRsa = 8;
constexpr std::int32_t kEcdheEcdsa = 10;
constexpr std::int32_t kTls13 = 20;
}  // namespace TlsKeyExchange

// Record protection modes of a row (the cipher layer's mode numbers; 99
// for a stream cipher).
namespace TlsCipherMode {
constexpr std::int32_t kCbc = 0;
constexpr std::int32_t kGcm = 6;
constexpr std::int32_t kChaChaPoly = 7;
constexpr std::int32_t kStream = 99;
}  // namespace TlsCipherMode

struct TlsCipherSuite {
  std::int32_t id;
  const char* name;
  std::int32_t keyExchange;
  std::int32_t bulkCipher;  // the cipher layer's algorithm id
  std::int32_t mode;
  std::int32_t macHash;  // hash id of the record MAC, 0 for AEAD rows
  std::int32_t prfHash;  // 2 selects SHA-384, anything else SHA-256
  std::int32_t macKeyLength;
  std::int32_t keyLength;
  std::int32_t fixedIvLength;
  // The explicit IV of TLS 1.1 and 1.2 records; also the CBC block size.
  std::int32_t recordIvLength;
  std::int32_t tagLength;
  std::int32_t verifyDataLength;

  // The suite of a fresh engine and of an inactive protection state.
  void setNull();
  bool isNull() const { return id == 0; }
  bool isAead() const { return mode == TlsCipherMode::kGcm || mode == TlsCipherMode::kChaChaPoly; }
  bool isBlockCipher() const { return !isAead() && mode != TlsCipherMode::kStream; }
  bool usesEcdhe() const { return keyExchange == TlsKeyExchange::kEcdheRsa || keyExchange == TlsKeyExchange::kEcdheEcdsa; }
  bool usesDhe() const { return keyExchange == TlsKeyExchange::kDheRsa || keyExchange == TlsKeyExchange::kDhe; }
};

// The rows in order of preference, ending with TLS_NULL_WITH_NULL_NULL,
// whose id 0 no lookup matches.
extern const TlsCipherSuite tlsCipherSuiteTable[];
// Rows before the closing NULL row.
extern const std::int32_t kTlsCipherSuiteCount;

// The first row with the big-endian id of the two bytes, or null.
const TlsCipherSuite* findCipherSuiteById(std::uint8_t high, std::uint8_t low);
