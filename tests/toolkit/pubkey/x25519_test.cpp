// X25519: the RFC 7748 vectors (single, iterated and the Diffie-Hellman
// example), Wycheproof's cases with the all-zero results refused, and
// openssl deriving the same secrets from keys made on either side.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <cstring>
#include <random>

#include "tests/support/run_program.h"
#include "tests/toolkit/pubkey/peer_files.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/pubkey/x25519.h"

using namespace pubkey_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The pointers passed on carry no length, so both vectors must hold 32 bytes.
std::vector<std::uint8_t> mult(const std::vector<std::uint8_t>& k, const std::vector<std::uint8_t>& u) {
  std::vector<std::uint8_t> out(32);
  x25519ScalarMult(out.data(), k.data(), u.data());
  return out;
}

TEST(X25519, Rfc7748Vectors) {
  // Numbers are little-endian. Neither scalar is clamped beforehand, and the second u ends in 93,
  // with the top bit of its last byte set, so the results come out right only if the scalar is
  // clamped and that bit is ignored.
  struct Case {
    const char *scalar, *u, *out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(mult(unhex(c.scalar), unhex(c.u))), c.out) << c.scalar;
}

TEST(X25519, Rfc7748Iterated) {
  std::vector<std::uint8_t> k(32), u(32);
  // The base point u = 9, little-endian, so the 9 is in the first byte. The first scalar has the
  // same bytes.
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    std::vector<std::uint8_t> next = mult(k, u);
    // The old scalar becomes the next u before the result replaces it. With these two lines
    // swapped, the old scalar would be lost.
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, Rfc7748DiffieHellman) {
  const auto alicePriv = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bobPriv = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  std::uint8_t alicePub[32], bobPub[32], kept[32], s1[32], s2[32];
  ASSERT_TRUE(x25519KeyPairFromSecret(alicePriv.data(), alicePub, kept));
  // The secret is kept as it was given, not clamped: its first byte stays 77, where clamping would
  // make it 70.
  EXPECT_EQ(hex(kept, 32), hex(alicePriv));
  EXPECT_EQ(hex(alicePub, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  ASSERT_TRUE(x25519KeyPairFromSecret(bobPriv.data(), bobPub, kept));
  EXPECT_EQ(hex(bobPub, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  ASSERT_TRUE(x25519SharedSecret(alicePriv.data(), bobPub, s1));
  ASSERT_TRUE(x25519SharedSecret(bobPriv.data(), alicePub, s2));
  // Comparing with the known value matters as well as comparing the two sides, since both could
  // agree on a wrong secret.
  EXPECT_EQ(hex(s1, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(hex(s2, 32), hex(s1, 32));
}

TEST(X25519, Wycheproof) {
  if (wycheproofDir().empty()) GTEST_SKIP() << "no Wycheproof vectors";
  std::ifstream in(wycheproofDir() / "x25519_test.json");
  const json doc = json::parse(in);
  int run = 0, zero = 0;
  for (const json& g : doc["testGroups"]) {
    for (const json& t : g["tests"]) {
      const auto priv = unhex(t["private"].get<std::string>());
      const auto pub = unhex(t["public"].get<std::string>());
      const std::string shared = t["shared"];
      // The calls below read 32 bytes from each pointer, so the lengths are checked first.
      ASSERT_EQ(priv.size(), 32u);
      ASSERT_EQ(pub.size(), 32u);
      std::uint8_t out[32];
      const bool ok = x25519SharedSecret(priv.data(), pub.data(), out);
      // Success is expected exactly when the shared secret isn't all zeros; the verdict written in
      // the vector file isn't used. A refused call must still leave the zeros in out, as the hex
      // comparison runs for each case.
      const bool allZero = shared == std::string(64, '0');
      EXPECT_EQ(ok, !allZero) << "tcId " << t["tcId"] << " " << t["comment"];
      EXPECT_EQ(hex(out, 32), shared) << "tcId " << t["tcId"] << " " << t["comment"];
      zero += allZero;
      ++run;
    }
  }
  // Keeps the test from passing on an empty or much shortened vector file. The next check makes
  // sure that the refusal was tried at least once.
  EXPECT_GT(run, 500);
  EXPECT_GT(zero, 0);
}

// PKCS#8 and SubjectPublicKeyInfo of X25519 keys are fixed prefixes
// followed by the raw 32 bytes.
const char* const kPkcs8Prefix = "302e020100300506032b656e04220420";
// This prefix is 12 bytes and the one above is 16, so whole files are 44 and 48 bytes. The offsets
// 12 and 16 used below come from here.
const char* const kSpkiPrefix = "302a300506032b656e032100";

TEST(X25519, OpensslBothWays) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("x25519_openssl");
  const fs::path log = dir / "log.txt";
  // The fixed seed gives our side the same keys in every run; openssl's keys are new each time.
  std::mt19937 rng(72);
  for (int i = 0; i < 6; ++i) {
    // Our key from random bytes; openssl's key from genpkey.
    std::vector<std::uint8_t> ours(32);
    for (auto& b : ours) b = std::uint8_t(rng());
    std::uint8_t ourPub[32], kept[32];
    ASSERT_TRUE(x25519KeyPairFromSecret(ours.data(), ourPub, kept));
    writeFile(dir / "ours.der", unhex(kPkcs8Prefix), ours);
    writeFile(dir / "ours_pub.der", unhex(kSpkiPrefix), std::vector<std::uint8_t>(ourPub, ourPub + 32));
    ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", (dir / "ours.der").string(), "-pubout", "-outform", "DER",
                         "-out", (dir / "ours_pub_openssl.der").string()},
                        log));
    // openssl works out the public key from our private bytes alone, since the PKCS#8 file doesn't
    // hold it.
    EXPECT_EQ(hex(readFile(dir / "ours_pub_openssl.der")), kSpkiPrefix + hex(ourPub, 32)) << i;

    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "x25519", "-outform", "DER", "-out", (dir / "peer.der").string()}, log));
    ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", (dir / "peer.der").string(), "-pubout", "-outform", "DER",
                         "-out", (dir / "peer_pub.der").string()},
                        log));
    const auto peerKey = readFile(dir / "peer.der");
    const auto peerPub = readFile(dir / "peer_pub.der");
    // The raw keys are taken from fixed offsets below. A file with other contents, such as extra
    // attributes, would have another size and stop the test here.
    ASSERT_EQ(peerKey.size(), 48u);
    ASSERT_EQ(peerPub.size(), 44u);
    std::uint8_t peerPubOurs[32];
    ASSERT_TRUE(x25519KeyPairFromSecret(peerKey.data() + 16, peerPubOurs, kept));
    EXPECT_EQ(hex(peerPubOurs, 32), hex(peerPub.data() + 12, 32)) << i;

    std::uint8_t secret[32];
    // We combine our private key with openssl's public one, and openssl combines its private key
    // with our public one. Equal secrets show that both sides agree.
    ASSERT_TRUE(x25519SharedSecret(ours.data(), peerPub.data() + 12, secret));
    ASSERT_TRUE(openssl({"pkeyutl", "-derive", "-keyform", "DER", "-inkey", (dir / "peer.der").string(), "-peerform",
                         "DER", "-peerkey", (dir / "ours_pub.der").string(), "-out", (dir / "secret").string()},
                        log));
    EXPECT_EQ(hex(readFile(dir / "secret")), hex(secret, 32)) << i;
  }
}

TEST(X25519, SmallOrderPeerRefused) {
  // The identity (u = 0), u = 1 and a point of order 8: all give all-zero secrets.
  const char* points[] = {"0000000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000000",
                          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"};
  // Any private key will do: clamping makes the scalar a multiple of 8, which takes each of these
  // points to the identity.
  std::vector<std::uint8_t> priv(32, 0x5a);
  for (const char* p : points) {
    std::uint8_t out[32];
    // Filled with ff first, so the zeros expected below must have been written by the call.
    std::memset(out, 0xff, 32);
    // The vector from unhex is a temporary, but it lives until the call has returned.
    EXPECT_FALSE(x25519SharedSecret(priv.data(), unhex(p).data(), out)) << p;
    EXPECT_EQ(hex(out, 32), std::string(64, '0')) << p;
  }
}

}  // namespace
