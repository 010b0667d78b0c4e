/*
 * Holds the cipher suites the TLS engine can look up, each with its key exchange, cipher, mode,
 * hashes and sizes, and finds one by the two bytes that name it on the wire. The table is constant
 * and shared: a lookup returns a pointer into it, which stays valid for the life of the program
 * and must not be freed. The last row is the null suite, kept out of the count and so out of every
 * search.
 */
#include "toolkit/tls/tls_cipher_suite.h"

#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"

namespace {

using namespace TlsKeyExchange;
using namespace TlsCipherMode;
// Short names that keep the table rows readable. The values are those of CipherId and HashId, so a
// row can be handed to the cipher and hash code without translation.
constexpr std::int32_t kAes = CipherId::kAes;
constexpr std::int32_t kChaCha = CipherId::kChaCha20;
constexpr std::int32_t kDes3 = CipherId::kDes3;
constexpr std::int32_t kDesId = CipherId::kDes;
constexpr std::int32_t kRc4 = CipherId::kArc4;
// A row names two hashes. The first is for the separate record MAC and is 0 in the GCM and
// ChaCha20-Poly1305 rows, where the cipher authenticates the data itself. The second is for the
// PRF, which is why suites whose names end in plain SHA or MD5 can still show kSha256 there: the
// name gives the MAC, while TLS 1.2 uses SHA-256 for the PRF.
constexpr std::int32_t kSha1 = HashId::kSha1;
constexpr std::int32_t kSha256 = HashId::kSha256;
constexpr std::int32_t kSha384 = HashId::kSha384;
constexpr std::int32_t kMd5 = HashId::kMd5;

}  // namespace

// 0xC02B stands twice (rows 4 and 26) with the same values; a lookup finds
// the first. Two ECDSA CBC-SHA rows carry PRF hash 0, which means SHA-256
// like 7.
const TlsCipherSuite tlsCipherSuiteTable[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", kTls13, kAes, kGcm, 0, kSha256, 0, 16, 4, 8, 16, 12},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", kTls13, kChaCha, kChaChaPoly, 0, kSha256, 0, 32, 12, 0, 16, 12},
    {0x1302, "TLS_AES_256_GCM_SHA384", kTls13, kAes, kGcm, 0, kSha384, 0, 32, 4, 8, 16, 12},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", kEcdheEcdsa, kAes, kGcm, 0, kSha256, 0, 16, 4, 8, 16, 12},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", kEcdheRsa, kChaCha, kChaChaPoly, 0, kSha256, 0, 32, 12, 0,
     16, 12},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", kEcdheEcdsa, kChaCha, kChaChaPoly, 0, kSha256, 0, 32,
     12, 0, 16, 12},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", kDheRsa, kChaCha, kChaChaPoly, 0, kSha256, 0, 32, 12, 0, 16,
     12},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", kEcdheRsa, kAes, kCbc, kSha1, kSha256, 20, 16, 16, 16, 0, 12},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", kDheRsa, kAes, kCbc, kSha1, kSha256, 20, 16, 16, 16, 0, 12},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", kRsa, kAes, kCbc, kSha1, kSha256, 20, 16, 16, 16, 0, 12},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", kEcdheRsa, kAes, kCbc, kSha1, kSha256, 20, 32, 16, 16, 0, 12},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", kDheRsa, kAes, kCbc, kSha1, kSha256, 20, 32, 16, 16, 0, 12},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", kRsa, kAes, kCbc, kSha1, kSha256, 20, 32, 16, 16, 0, 12},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", kEcdheRsa, kAes, kCbc, kSha256, kSha256, 32, 16, 16, 16, 0, 12},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", kDheRsa, kAes, kCbc, kSha256, kSha256, 32, 16, 16, 16, 0, 12},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", kRsa, kAes, kCbc, kSha256, kSha256, 32, 16, 16, 16, 0, 12},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", kDheRsa, kAes, kCbc, kSha256, kSha256, 32, 32, 16, 16, 0, 12},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", kRsa, kAes, kCbc, kSha256, kSha256, 32, 32, 16, 16, 0, 12},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", kEcdheRsa, kAes, kCbc, kSha384, kSha384, 48, 32, 16, 16, 0, 12},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", kEcdheRsa, kAes, kGcm, 0, kSha256, 0, 16, 4, 8, 16, 12},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", kDheRsa, kAes, kGcm, 0, kSha256, 0, 16, 4, 8, 16, 12},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", kRsa, kAes, kGcm, 0, kSha256, 0, 16, 4, 8, 16, 12},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", kEcdheRsa, kAes, kGcm, 0, kSha384, 0, 32, 4, 8, 16, 12},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", kDheRsa, kAes, kGcm, 0, kSha384, 0, 32, 4, 8, 16, 12},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", kRsa, kAes, kGcm, 0, kSha384, 0, 32, 4, 8, 16, 12},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", kEcdheEcdsa, kAes, kGcm, 0, kSha256, 0, 16, 4, 8, 16, 12},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", kEcdheEcdsa, kAes, kCbc, kSha1, 0, 20, 16, 16, 16, 0, 12},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", kEcdheEcdsa, kAes, kCbc, kSha256, kSha256, 32, 16, 16, 16, 0,
     12},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", kEcdheEcdsa, kAes, kCbc, kSha1, 0, 20, 32, 16, 16, 0, 12},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", kEcdheEcdsa, kAes, kCbc, kSha384, kSha384, 48, 32, 16, 16, 0,
     12},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", kEcdheEcdsa, kAes, kGcm, 0, kSha384, 0, 32, 4, 8, 16, 12},
    {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", kEcdheRsa, kDes3, kCbc, kSha1, kSha256, 20, 24, 8, 8, 0, 12},
    {0x0016, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", kDheRsa, kDes3, kCbc, kSha1, kSha256, 20, 24, 8, 8, 0, 12},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", kRsa, kDes3, kCbc, kSha1, kSha256, 20, 24, 8, 8, 0, 12},
    {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", kEcdheRsa, kRc4, kStream, kSha1, kSha256, 20, 16, 0, 0, 0, 12},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", kRsa, kRc4, kStream, kSha1, kSha256, 20, 16, 0, 0, 0, 12},
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5", kRsa, kRc4, kStream, kMd5, kSha256, 16, 16, 0, 0, 0, 12},
    {0x0015, "TLS_DHE_RSA_WITH_DES_CBC_SHA", kDheRsa, kDesId, kCbc, kSha1, kSha256, 20, 8, 8, 8, 0, 12},
    {0x0009, "TLS_RSA_WITH_DES_CBC_SHA", kRsa, kDesId, kCbc, kSha1, kSha256, 20, 8, 8, 8, 0, 12},
    {0x0000, "TLS_NULL_WITH_NULL_NULL", kNone, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// One less than the number of rows, to leave out the null suite: 40 rows give 39. That row must
// therefore stay last, and new suites go above it; otherwise a real suite would drop out of the
// search.
const std::int32_t kTlsCipherSuiteCount =
    static_cast<std::int32_t>(sizeof tlsCipherSuiteTable / sizeof tlsCipherSuiteTable[0]) - 1;

// Assigns a whole new value, so no field of an earlier suite survives. The cipher becomes
// CipherId::kNone and the sizes zero.
void TlsCipherSuite::setNull() {
  *this = TlsCipherSuite{0, "NULL", 0, CipherId::kNone, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Takes the bytes in wire order, high byte first: 0xC0 and 0x2F give 0xC02F, the ECDHE-RSA suite
// with AES-128-GCM. An id not in the table gives null, and so does 0x0000, because the loop ends
// before the null row. Callers must test for null, since a peer may name suites that are not
// listed here.
const TlsCipherSuite* findCipherSuiteById(std::uint8_t high, std::uint8_t low) {
  const std::int32_t id = (std::int32_t(high) << 8) | low;
  // A plain scan from the top, so the rows need no sorting by id and the first match wins.
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i)
    if (tlsCipherSuiteTable[i].id == id) return &tlsCipherSuiteTable[i];
  return nullptr;
}
