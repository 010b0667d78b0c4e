#include "toolkit/pki/pkcs12_pbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/pki/asn1_tree.h"

namespace {

using namespace pkcstest;

std::string derive(const char* password, bool nullPassword, const std::string& salt, int purpose, int iterations,
                   const char* hash, unsigned n) {
  MultiString pw(password);
  ByteBuffer out;
  NullLog log;
  EXPECT_TRUE(deriveKey(pw, nullPassword, bufferOf(salt), purpose, iterations, hash, n, out, log));
  EXPECT_TRUE(out.isSecure());
  return stringOf(out);
}

// The BMPString of an ASCII text with its terminator, in hex.
std::string bmpHex(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += "00" + hexOf(std::string(1, c));
  return out + "0000";
}

std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('!' + rng() % 94);
  return s;
}

std::string randomBytes(std::mt19937& rng, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(Pkcs12KdfPeerTest, DerivesWhatOpensslDerives) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
  const fs::path dir = ks::test::MakeTempDir("pkcs12_kdf");
  std::mt19937 rng(76);
  // -1: the NULL password; 0: the zero-length one.
  const int lengths[] = {-1, 0, 1, 31, 32, 40};
  const char* hashes[] = {"sha1", "sha256"};
  for (const char* hash : hashes)
    for (int length : lengths)
      for (int id = 1; id <= 3; ++id) {
        const std::string password = length > 0 ? randomText(rng, static_cast<std::size_t>(length)) : "";
        const std::string salt = randomBytes(rng, id == 3 ? 20 : 8);
        const unsigned n = id == 2 ? 8 : 24 + (rng() % 50);
        SCOPED_TRACE(std::string(hash) + " length " + std::to_string(length) + " id " + std::to_string(id));
        const std::string hexpass = length < 0 ? "" : bmpHex(password);
        const fs::path out = dir / "key.bin";
        ASSERT_TRUE(openssl({"kdf", "-keylen", std::to_string(n), "-kdfopt", std::string("digest:") + hash, "-kdfopt",
                             "hexpass:" + hexpass, "-kdfopt", "hexsalt:" + hexOf(salt), "-kdfopt", "iter:2000",
                             "-kdfopt", "id:" + std::to_string(id), "-binary", "-out", out.string(), "PKCS12KDF"},
                            dir / "stdout"));
        EXPECT_EQ(hexOf(derive(password.c_str(), length < 0, salt, id, 2000, hash, n)),
                  hexOf(ks::test::ReadFile(out)));
      }
}

TEST(Pkcs12KdfTest, PasswordFormsAndCounts) {
  const std::string salt = "\x01\x02\x03\x04\x05\x06\x07\x08";
  // NULL and zero-length passwords differ.
  EXPECT_NE(derive("", true, salt, 1, 10, "sha1", 24), derive("", false, salt, 1, 10, "sha1", 24));
  // The whole password counts: forty characters are not their first 32.
  const std::string forty(40, 'k');
  EXPECT_NE(derive(forty.c_str(), false, salt, 1, 10, "sha1", 24),
            derive(forty.substr(0, 32).c_str(), false, salt, 1, 10, "sha1", 24));
  // Counts 0 and 1 both hash once.
  EXPECT_EQ(derive("pw", false, salt, 2, 0, "SHA256", 32), derive("pw", false, salt, 2, 1, "sha256", 32));
  // An empty salt, and the NULL password with it: I is empty.
  EXPECT_EQ(derive("", true, "", 3, 1, "sha512", 70).size(), 70u);
  EXPECT_NE(derive("pw", false, "", 1, 1, "sha384", 20), derive("pw", false, salt, 1, 1, "sha384", 20));
  // The first bytes do not depend on the length asked for.
  EXPECT_EQ(derive("pw", false, salt, 1, 5, "sha1", 40).substr(0, 20), derive("pw", false, salt, 1, 5, "sha1", 20));

  MultiString pw("pw");
  ByteBuffer out;
  out.append("old", 3);
  VexmoorLog log;
  EXPECT_FALSE(deriveKey(pw, false, bufferOf(salt), 1, 1, "md5", 16, out, log));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_NE(logText(log).find("Unsupported hash for the PKCS12 key derivation."), std::string::npos);
}

// The six PBE algorithms of PKCS#12 as an EncryptedPrivateKeyInfo that
// openssl opens, and its bytes decrypted back here.
TEST(Pkcs12PbePeerTest, SixAlgorithmsOpenInOpenssl) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
  const fs::path dir = ks::test::MakeTempDir("pkcs12_pbe");
  const fs::path stdoutFile = dir / "stdout";
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-outform", "DER",
                       "-out", (dir / "plain.der").string()},
                      stdoutFile));
  ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", (dir / "plain.der").string(),
                       "-outform", "DER", "-out", (dir / "p8.der").string()},
                      stdoutFile));
  ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", (dir / "p8.der").string(), "-outform",
                       "DER", "-out", (dir / "sec1.der").string()},
                      stdoutFile));
  const std::string plain = ks::test::ReadFile(dir / "p8.der");
  // openssl pkcs8 writes what it opens in the key's traditional form.
  const std::string traditional = ks::test::ReadFile(dir / "sec1.der");
  struct Row {
    const char* oid;
    int cipherId;
    int keyBits;
    int ivLength;
  };
  const Row rows[] = {
      {"1.2.840.113549.1.12.1.1", 9, 128, 1}, {"1.2.840.113549.1.12.1.2", 9, 40, 1},
      {"1.2.840.113549.1.12.1.3", 7, 192, 8}, {"1.2.840.113549.1.12.1.4", 7, 128, 8},
      {"1.2.840.113549.1.12.1.5", 8, 128, 8}, {"1.2.840.113549.1.12.1.6", 8, 40, 8},
  };
  const char* password = "p\xC3\xA4ss w\xE2\x82\xAC rd";  // "päss w€ rd"
  std::mt19937 rng(12);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.oid);
    const std::string salt = randomBytes(rng, 8);
    ByteBuffer encrypted;
    VexmoorLog log;
    ASSERT_TRUE(encryptPkcs12(password, "sha1", row.cipherId, row.keyBits, row.ivLength, bufferOf(salt), 2048,
                              bufferOf(plain), encrypted, log))
        << logText(log);
    AlgorithmIdentifier alg;
    alg.setPbe(row.oid, reinterpret_cast<const std::uint8_t*>(salt.data()),
               static_cast<std::uint32_t>(salt.size()), 2048);
    Asn1Node* info = asnSequence({alg.toAsnWithParams(log), Asn1Node::newOctetString(encrypted.getData(),
                                                                                    encrypted.getSize())});
    ASSERT_NE(info, nullptr);
    ByteBuffer der;
    info->encodeDer(der, false, log);
    info->decRef();
    ks::test::WriteFile(dir / "enc.der", stringOf(der));
    const fs::path opened = dir / "opened.der";
    std::filesystem::remove(opened);
    ASSERT_TRUE(openssl({"pkcs8", "-inform", "DER", "-in", (dir / "enc.der").string(), "-passin",
                         std::string("pass:") + password, "-outform", "DER", "-out", opened.string(), "-provider",
                         "legacy", "-provider", "default"},
                        stdoutFile));
    EXPECT_EQ(hexOf(ks::test::ReadFile(opened)), hexOf(traditional));

    ByteBuffer back;
    ASSERT_TRUE(decryptPkcs12(password, "sha1", row.cipherId, row.keyBits, bufferOf(salt), 2048, encrypted, back,
                              log));
    EXPECT_EQ(hexOf(back), hexOf(plain));
    EXPECT_TRUE(back.isSecure());
  }
}

TEST(Pkcs12PbeTest, FailuresLeaveTheOutputEmpty) {
  const ByteBuffer salt = bufferOf("saltsalt");
  ByteBuffer encrypted;
  NullLog quiet;
  ASSERT_TRUE(encryptPkcs12("right", "sha1", 7, 192, 8, salt, 100, bufferOf(std::string(40, 'x')), encrypted, quiet));
  struct Case {
    const char* name;
    const char* password;
    int cipherId;
    std::int32_t iterations;
    const char* message;
  };
  // The wrong password is fixed, and its pad does not check.
  const Case cases[] = {
      {"wrong password", "wrong", 7, 100, "Invalid padding in decrypted data."},
      {"huge count", "right", 7, 0x7FFFFFFF, "Iteration count out of range."},
      {"negative count", "right", 7, -1, "Iteration count out of range."},
      {"no cipher", "right", 1234, 100, "Failed to create encryptor for PKCS12 decryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    out.append("stale", 5);
    VexmoorLog log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decryptPkcs12(c.password, "sha1", c.cipherId, 192, salt, c.iterations, encrypted, out, log));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << logText(log);
  }
  ByteBuffer out;
  VexmoorLog log;
  EXPECT_FALSE(encryptPkcs12("pw", "sha1", 1234, 128, 8, salt, 1, encrypted, out, log));
  EXPECT_NE(logText(log).find("Invalid encryption algorithm ID for pkcs12 encrypt"), std::string::npos);
  EXPECT_NE(logText(log).find("encAlgId: 1234"), std::string::npos);
}

}  // namespace
