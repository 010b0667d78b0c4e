// Wycheproof's RSA vectors: PKCS#1 v1.5 signatures (verification and
// generation), PSS, OAEP and PKCS#1 v1.5 decryption. Valid cases must be
// accepted, invalid ones refused; acceptable ones may go either way, but a
// decryption that succeeds must give the message.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

using namespace pubkey_test;
using nlohmann::json;

namespace {

json load(const std::string& name) { return loadVectors(name); }

std::vector<std::uint8_t> field(const json& t, const char* name) { return hexField(t, name); }

const auto kPaths = ::testing::Values(MathPath::Portable, MathPath::Cpu);

#define REQUIRE_VECTORS()                                          \
  if (wycheproofDir().empty()) GTEST_SKIP() << "no Wycheproof vectors"

class RsaWycheproofSig : public ::testing::TestWithParam<std::tuple<const char*, MathPath>> {
 protected:
  const char* file() const { return std::get<0>(GetParam()); }
};

TEST_P(RsaWycheproofSig, Pkcs1Verify) {
  REQUIRE_VECTORS();
  USE_MATH_PATH(std::get<1>(GetParam()));
  const json doc = load(file());
  int run = 0;
  for (const json& g : doc["testGroups"]) {
    const int hashId = hashIdOf(g["sha"]);
    ASSERT_NE(hashId, 0);
    AsymKey key;
    NullLog log;
    ASSERT_TRUE(key.loadAnyDer(buffer(field(g, "publicKeyDer")), log));
    for (const json& t : g["tests"]) {
      const auto sig = field(t, "sig");
      const auto digest = digestOf(hashId, field(t, "msg"));
      bool valid = true;
      verifyHash(sig.data(), std::uint32_t(sig.size()), digest.data(), std::uint32_t(digest.size()), hashId, 1, 0,
                 valid, *key.getRsaKey(), log);
      const std::string result = t["result"];
      if (result == "valid") {
        EXPECT_TRUE(valid) << "tcId " << t["tcId"] << " " << t["comment"];
      } else if (result == "invalid") {
        EXPECT_FALSE(valid) << "tcId " << t["tcId"] << " " << t["comment"];
      }
      ++run;
    }
  }
  EXPECT_GT(run, 200);
}

INSTANTIATE_TEST_SUITE_P(Files, RsaWycheproofSig, ::testing::Combine(::testing::Values("rsa_signature_2048_sha256"), kPaths));

// Generation: v1.5 signatures are deterministic, so ours must equal theirs.
class RsaWycheproofGen : public ::testing::TestWithParam<MathPath> {};

TEST_P(RsaWycheproofGen, Pkcs1SignatureGeneration) {
  REQUIRE_VECTORS();
  USE_MATH_PATH(GetParam());
  const json doc = load("rsa_pkcs1_2048_sig_gen");
  int run = 0;
  for (const json& g : doc["testGroups"]) {
    const int hashId = hashIdOf(g["sha"]);
    ASSERT_NE(hashId, 0);
    AsymKey key;
    NullLog log;
    ASSERT_TRUE(key.loadAnyDer(buffer(field(g, "privateKeyPkcs8")), log));
    ASSERT_TRUE(key.isPrivateKey());
    for (const json& t : g["tests"]) {
      const auto digest = digestOf(hashId, field(t, "msg"));
      ByteBuffer sig;
      ASSERT_TRUE(padAndSignHash(digest.data(), std::uint32_t(digest.size()), 1, hashId, -1, *key.getRsaKey(), 1,
                                 false, sig, log));
      EXPECT_EQ(hexOf(sig), t["sig"].get<std::string>()) << "tcId " << t["tcId"];
      bool valid = false;
      EXPECT_TRUE(verifyHash(sig.getData(), sig.getSize(), digest.data(), std::uint32_t(digest.size()), hashId, 1, 0,
                             valid, *key.getRsaKey(), log));
      EXPECT_TRUE(valid) << "tcId " << t["tcId"];
      ++run;
    }
  }
  EXPECT_EQ(run, 43);
}

INSTANTIATE_TEST_SUITE_P(Paths, RsaWycheproofGen, kPaths);

class RsaWycheproofPss : public ::testing::TestWithParam<std::tuple<const char*, MathPath>> {
 protected:
  const char* file() const { return std::get<0>(GetParam()); }
};

TEST_P(RsaWycheproofPss, Verify) {
  REQUIRE_VECTORS();
  USE_MATH_PATH(std::get<1>(GetParam()));
  const json doc = load(file());
  int run = 0;
  for (const json& g : doc["testGroups"]) {
    const int hashId = hashIdOf(g["sha"]);
    const int mgfId = hashIdOf(g["mgfSha"]);
    if (!hashId || !mgfId) continue;
    AsymKey key;
    NullLog log;
    ASSERT_TRUE(key.loadAnyDer(buffer(field(g, "publicKeyDer")), log));
    const int saltLen = g["sLen"];
    for (const json& t : g["tests"]) {
      const auto sig = field(t, "sig");
      const auto digest = digestOf(hashId, field(t, "msg"));
      const bool valid = verifyRsaPss(sig.data(), std::uint32_t(sig.size()), digest.data(),
                                      std::uint32_t(digest.size()), hashId, mgfId, saltLen, *key.getRsaKey(), log);
      const std::string result = t["result"];
      if (result == "valid") {
        EXPECT_TRUE(valid) << file() << " tcId " << t["tcId"] << " " << t["comment"];
        // With the salt taken from the message, valid cases stay valid.
        EXPECT_TRUE(verifyRsaPss(sig.data(), std::uint32_t(sig.size()), digest.data(), std::uint32_t(digest.size()),
                                 hashId, mgfId, -1, *key.getRsaKey(), log));
      } else if (result == "invalid") {
        EXPECT_FALSE(valid) << file() << " tcId " << t["tcId"] << " " << t["comment"];
      }
      ++run;
    }
  }
  EXPECT_GT(run, 80);
}

INSTANTIATE_TEST_SUITE_P(Files, RsaWycheproofPss,
                         ::testing::Combine(::testing::Values("rsa_pss_2048_sha256_mgf1_32",
                                                            "rsa_pss_2048_sha1_mgf1_20", "rsa_pss_misc"),
                                          kPaths));

class RsaWycheproofDecrypt : public ::testing::TestWithParam<std::tuple<const char*, MathPath>> {
 protected:
  const char* file() const { return std::get<0>(GetParam()); }
};

TEST_P(RsaWycheproofDecrypt, Decrypt) {
  REQUIRE_VECTORS();
  USE_MATH_PATH(std::get<1>(GetParam()));
  const json doc = load(file());
  const bool oaep = std::string(file()).find("oaep") != std::string::npos;
  int run = 0;
  for (const json& g : doc["testGroups"]) {
    const int hashId = oaep ? hashIdOf(g["sha"]) : 0;
    const int mgfId = oaep ? hashIdOf(g["mgfSha"]) : 0;
    if (oaep && (!hashId || !mgfId)) continue;
    // Under the address sanitizer the portable kernel leaves the 8192-bit
    // keys (most of this file's time) to the CPU path; its loops are the
    // same at 4096 bits. Other builds run every key on both paths.
    if (kAddressSanitizerBuild && std::get<1>(GetParam()) == MathPath::Portable && g.value("keySize", 0) > 4096)
      continue;
    const ByteBuffer der = buffer(field(g, "privateKeyPkcs8"));
    RsaKey key;
    NullLog log;
    ASSERT_TRUE(key.loadRsaDer(der, log));
    for (const json& t : g["tests"]) {
      const auto ct = field(t, "ct");
      const auto label = field(t, "label");
      ByteBuffer out;
      const bool ok = rsaDecrypt(ct.data(), std::uint32_t(ct.size()), label.data(), std::uint32_t(label.size()),
                                 hashId, mgfId, oaep ? 2 : 1, key, false, out, log);
      const std::string result = t["result"];
      const std::string where = std::string(file()) + " tcId " + std::to_string(int(t["tcId"])) + " " +
                                t["comment"].get<std::string>();
      if (result == "valid") {
        EXPECT_TRUE(ok) << where;
        EXPECT_EQ(hexOf(out), t["msg"].get<std::string>()) << where;
      } else if (result == "invalid") {
        EXPECT_FALSE(ok) << where;
      } else if (ok) {
        EXPECT_EQ(hexOf(out), t["msg"].get<std::string>()) << where;
      }
      ++run;
    }
    // The DER-key form decrypts the first case alike.
    const json& first = g["tests"][0];
    if (first["result"] == "valid") {
      const auto ct = field(first, "ct");
      const auto label = field(first, "label");
      ByteBuffer out;
      EXPECT_TRUE(rsaDecryptWithDerKey(der, ct.data(), std::uint32_t(ct.size()), oaep, hashId, mgfId, label.data(),
                                       std::uint32_t(label.size()), out, log));
      EXPECT_EQ(hexOf(out), first["msg"].get<std::string>());
    }
  }
  EXPECT_GT(run, 30);
}

INSTANTIATE_TEST_SUITE_P(Files, RsaWycheproofDecrypt,
                         ::testing::Combine(::testing::Values("rsa_oaep_2048_sha256_mgf1sha256",
                                                            "rsa_oaep_2048_sha1_mgf1sha1", "rsa_oaep_misc",
                                                            "rsa_pkcs1_2048", "rsa_pkcs1_3072"),
                                          kPaths));

}  // namespace
