// Wycheproof's ECDSA (DER and r || s), ECDH (SubjectPublicKeyInfo and raw
// X9.63 points) and DSA vectors: valid cases accepted, invalid refused.
// Acceptable cases may go either way, but a shared secret that comes out
// must be the right one.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/signature_util.h"

using namespace pubkey_test;
using nlohmann::json;

namespace {

// Runs Wycheproof's JSON vectors through AsymKey, EccKey and dsaVerifyDerSig, with one
// parameterized test per algorithm and a vector file name as the parameter. The ECDSA and DSA
// tests share runSignatures, which loads each group's public key, hashes each message and compares
// the verdict of the lambda it was given with the vector's result. The ECDH test has its own loop,
// since every case there brings its own pair of keys. A test skips when there is no vector
// directory, and ends by asking for more than 100 cases, so a file that yields nothing cannot
// pass.
json load(const std::string& name) { return loadVectors(name); }

std::vector<std::uint8_t> field(const json& t, const char* name) { return hexField(t, name); }

// SEC1 ECPrivateKey { 1, d, [0] curve } for a scalar of any length.
bool privateKeyOf(EccKey& key, const EccCurve& curve, const std::vector<std::uint8_t>& scalar) {
  // The scalar is brought to the curve's byte length first, and one that toFixed refuses makes the
  // whole load fail, which the ECDH test counts as a refused case.
  std::vector<std::uint8_t> d(std::size_t(curve.byteLen()));
  if (!SigUtil::toFixed(scalar.data(), std::uint32_t(scalar.size()), curve.byteLen(), d.data())) return false;
  std::vector<std::uint8_t> oid;
  const std::string name = curve.name();
  // Each string is a whole OBJECT IDENTIFIER element, tag 06 and length included, so it can go
  // into the [0] wrapper below as it stands.
  if (name == "secp256r1") oid = unhex("06082a8648ce3d030107");
  if (name == "secp384r1") oid = unhex("06052b81040022");
  if (name == "secp521r1") oid = unhex("06052b81040023");
  if (name == "secp256k1") oid = unhex("06052b8104000a");
  // 02 01 01 is the version, INTEGER 1; 04 and a length open the OCTET STRING that holds d.
  std::vector<std::uint8_t> body = {0x02, 0x01, 0x01, 0x04, std::uint8_t(d.size())};
  body.insert(body.end(), d.begin(), d.end());
  body.push_back(0xa0);
  body.push_back(std::uint8_t(oid.size()));
  body.insert(body.end(), oid.begin(), oid.end());
  // A single length byte is enough while the body stays under 128 bytes. The longest is P-521's: 3
  // for the version, 2 + 66 for d and 2 + 7 for the curve make 80.
  std::vector<std::uint8_t> der = {0x30, std::uint8_t(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  NullLog log;
  return key.loadEccDer(der.data(), std::uint32_t(der.size()), log);
}

// Reads 2 * qLen bytes from rs, r first and then s, without looking at its size, so the caller
// must have checked the length.
void derOfRawSig(const std::vector<std::uint8_t>& rs, int qLen, ByteBuffer& der) {
  SigUtil::writeDerSig(rs.data(), rs.data() + qLen, qLen, der);
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would end just the helper.
#define REQUIRE_VECTORS()                                          \
  if (wycheproofDir().empty()) GTEST_SKIP() << "no Wycheproof vectors"

// Runs every signature case of the file through verify(key, sig, digest).
template <class Verify>
int runSignatures(const std::string& file, Verify verify) {
  const json doc = load(file);
  int run = 0;
  for (const json& g : doc["testGroups"]) {
    const int hashId = hashIdOf(g["sha"]);
    EXPECT_NE(hashId, 0);
    AsymKey key;
    ErrorLog log;
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function returning
    // int cannot do. The failure is recorded, and a group whose key stayed empty is passed over
    // below.
    EXPECT_TRUE(key.loadAnyDer(buffer(field(g, "publicKeyDer")), log)) << file << "\n" << log.errors;
    if (key.isEmpty()) continue;
    for (const json& t : g["tests"]) {
      const auto sig = field(t, "sig");
      const auto digest = digestOf(hashId, field(t, "msg"));
      const bool valid = verify(key, sig, digest);
      const std::string result = t["result"];
      // A result of "acceptable" matches neither branch, so such a case is run and counted but its
      // verdict is not judged.
      if (result == "valid") {
        EXPECT_TRUE(valid) << file << " tcId " << t["tcId"] << " " << t["comment"];
      }
      if (result == "invalid") {
        EXPECT_FALSE(valid) << file << " tcId " << t["tcId"] << " " << t["comment"];
      }
      ++run;
    }
  }
  return run;
}

class EcdsaWycheproof : public ::testing::TestWithParam<const char*> {};

TEST_P(EcdsaWycheproof, Verify) {
  REQUIRE_VECTORS();
  const int run = runSignatures(GetParam(), [](AsymKey& key, const std::vector<std::uint8_t>& sig,
                                               const std::vector<std::uint8_t>& digest) {
    EXPECT_TRUE(key.isEcc());
    bool valid = false;
    NullLog log;
    if (!key.getEccKey()) return false;
    // The verdict is taken from valid alone. It starts as false, so a call that gives up without
    // setting it counts as a refusal. The DER and the p1363 files both come through here, with
    // nothing telling eccVerifyHash which form it gets.
    key.getEccKey()->eccVerifyHash(sig.data(), std::uint32_t(sig.size()), digest.data(),
                                   std::uint32_t(digest.size()), valid, log);
    return valid;
  });
  EXPECT_GT(run, 100);
}

INSTANTIATE_TEST_SUITE_P(Files, EcdsaWycheproof,
                         ::testing::Values("ecdsa_secp256r1_sha256", "ecdsa_secp256r1_sha256_p1363",
                                           "ecdsa_secp384r1_sha384", "ecdsa_secp384r1_sha384_p1363",
                                           "ecdsa_secp521r1_sha512", "ecdsa_secp521r1_sha512_p1363",
                                           "ecdsa_secp256k1_sha256"));

class EcdhWycheproof : public ::testing::TestWithParam<const char*> {};

TEST_P(EcdhWycheproof, SharedSecret) {
  REQUIRE_VECTORS();
  const std::string file = GetParam();
  // The file name decides how the peer's key is read, as a bare point or as DER.
  const bool rawPoints = file.find("ecpoint") != std::string::npos;
  const json doc = load(file);
  int run = 0;
  for (const json& g : doc["testGroups"]) {
    const std::string curveName = g["curve"];
    for (const json& t : g["tests"]) {
      NullLog log;
      const auto pub = field(t, "public");
      const auto priv = field(t, "private");
      const auto shared = field(t, "shared");
      EccKey peer;
      bool loaded = false;
      if (rawPoints) {
        // A bare point does not say which curve it is on, so the group's curve name goes with it.
        loaded = peer.loadSshPubKey(curveName.c_str(), pub.data(), std::uint32_t(pub.size()), log);
      } else {
        AsymKey any;
        // The order matters: getEccKey is dereferenced just after the load has succeeded and isEcc
        // has confirmed the kind of key.
        loaded = any.loadAnyDer(buffer(pub), log) && any.isEcc() && peer.copyFrom(*any.getEccKey());
      }
      // Ours: the private scalar as SEC1 with the curve named.
      EccKey mine;
      bool ok = false;
      ByteBuffer secret;
      // When the peer's key was refused, ok stays false. That is the right outcome for an invalid
      // case and fails a valid one below.
      if (loaded) {
        EccCurve curve;
        ASSERT_TRUE(curve.loadCurveByName(curveName.c_str(), log)) << curveName;
        ok = privateKeyOf(mine, curve, priv) && mine.sharedSecret(peer, secret, log);
      }
      const std::string result = t["result"];
      if (result == "valid") {
        EXPECT_TRUE(ok) << file << " tcId " << t["tcId"] << " " << t["comment"];
      }
      if (result == "invalid") {
        EXPECT_FALSE(ok) << file << " tcId " << t["tcId"] << " " << t["comment"];
      }
      if (ok) {
        EXPECT_EQ(hexOf(secret), hex(shared.data(), shared.size())) << file << " tcId " << t["tcId"];
      }
      ++run;
    }
  }
  EXPECT_GT(run, 100);
}

INSTANTIATE_TEST_SUITE_P(Files, EcdhWycheproof,
                         ::testing::Values("ecdh_secp256r1", "ecdh_secp384r1", "ecdh_secp521r1", "ecdh_secp256k1",
                                           "ecdh_secp256r1_ecpoint"));

class DsaWycheproof : public ::testing::TestWithParam<const char*> {};

TEST_P(DsaWycheproof, Verify) {
  REQUIRE_VECTORS();
  const std::string file = GetParam();
  const bool p1363 = file.find("p1363") != std::string::npos;
  const int run = runSignatures(file, [p1363](AsymKey& key, const std::vector<std::uint8_t>& sig,
                                              const std::vector<std::uint8_t>& digest) {
    EXPECT_TRUE(key.isDsa());
    if (!key.getDsaKey()) return false;
    NullLog log;
    bool valid = false;
    if (p1363) {
      // r || s: our DER writer turns it into the DER form the check reads.
      const int qLen = (key.getDsaKey()->q.bitCount() + 7) / 8;
      // Any other length is a refusal, and the check has to come before derOfRawSig, which would
      // read past a shorter signature.
      if (sig.size() != std::size_t(2 * qLen)) return false;
      ByteBuffer der;
      derOfRawSig(sig, qLen, der);
      dsaVerifyDerSig(der.getData(), der.getSize(), digest.data(), std::uint32_t(digest.size()),
                      *key.getDsaKey(), valid, log);
    } else {
      dsaVerifyDerSig(sig.data(), std::uint32_t(sig.size()), digest.data(), std::uint32_t(digest.size()),
                      *key.getDsaKey(), valid, log);
    }
    return valid;
  });
  EXPECT_GT(run, 100);
}

INSTANTIATE_TEST_SUITE_P(Files, DsaWycheproof,
                         ::testing::Values("dsa_2048_224_sha256", "dsa_2048_256_sha256", "dsa_3072_256_sha256",
                                           "dsa_2048_224_sha256_p1363"));

}  // namespace
