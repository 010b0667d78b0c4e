// Ed25519: the RFC 8032 section 7.1 vectors, Wycheproof's cases, openssl
// signing and checking with keys made on either side, and the refusals of
// the verifier (S >= L, encodings that are not points, short input).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "tests/support/run_program.h"
#include "tests/toolkit/pubkey/peer_files.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/pubkey/ed25519.h"

using namespace pubkey_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Tests ed25519KeyPairFromSeed, ed25519Sign and ed25519Verify, which work on a signed message: the
// 64-byte signature followed by the message itself. The helpers sign and verify convert between
// that and separate vectors, and check the reported length on each call. Known answers, Wycheproof
// cases, altered signatures and openssl's keys then run through these helpers; two tests call the
// functions directly, to sign in place and to pass input that is too short.
std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& seed, const std::vector<std::uint8_t>& msg,
                               std::vector<std::uint8_t>* pub = nullptr) {
  std::uint8_t pk[32], sk[64];
  EXPECT_TRUE(ed25519KeyPairFromSeed(seed.data(), pk, sk));
  if (pub) pub->assign(pk, pk + 32);
  std::vector<std::uint8_t> out(msg.size() + 64);
  std::size_t n = 0;
  EXPECT_TRUE(ed25519Sign(out.data(), &n, msg.data(), msg.size(), sk));
  EXPECT_EQ(n, out.size());
  return out;
}

// Joins sig and msg into one buffer and leaves the split to ed25519Verify, which takes the first
// 64 bytes as the signature. Callers must therefore pass exactly 64 bytes of sig, and 32 of pub,
// whose length is not passed on.
bool verify(const std::vector<std::uint8_t>& sig, const std::vector<std::uint8_t>& msg,
            const std::vector<std::uint8_t>& pub) {
  std::vector<std::uint8_t> sm(sig);
  sm.insert(sm.end(), msg.begin(), msg.end());
  // As large as the whole signed message, although the message that comes out is 64 bytes shorter.
  std::vector<std::uint8_t> out(sm.size());
  // An arbitrary start value, so that the checks below show that n was written: the message length
  // on success, 0 on refusal.
  std::size_t n = 12345;
  const bool ok = ed25519Verify(out.data(), &n, sm.data(), sm.size(), pub.data());
  if (ok) {
    EXPECT_EQ(n, msg.size());
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), out.begin()));
  } else {
    EXPECT_EQ(n, 0u);
  }
  return ok;
}

TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    const char *seed, *pub, *msg, *sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pub;
    // The first vector has an empty message, so signing gives just the 64 bytes of signature and
    // verifying must report a length of 0.
    const auto msg = unhex(c.msg);
    const auto sm = sign(unhex(c.seed), msg, &pub);
    EXPECT_EQ(hex(pub), c.pub);
    EXPECT_EQ(hex(sm.data(), 64), c.sig);
    EXPECT_EQ(hex(sm.data() + 64, msg.size()), c.msg);
    EXPECT_TRUE(verify(unhex(c.sig), msg, pub)) << c.seed;
  }
}

TEST(Ed25519, MessageAlreadyInPlace) {
  const auto seed = unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  std::uint8_t pk[32], sk[64];
  ASSERT_TRUE(ed25519KeyPairFromSeed(seed.data(), pk, sk));
  // The message sits at offset 64, exactly where signing puts it in the output, so input and
  // output overlap. The result must be the usual signature with the byte 72 still behind it.
  std::vector<std::uint8_t> room(64 + 1);
  room[64] = 0x72;
  std::size_t n = 0;
  ASSERT_TRUE(ed25519Sign(room.data(), &n, room.data() + 64, 1, sk));
  EXPECT_EQ(hex(room),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eae"
            "b4302aeeb00d291612bb0c0072");
}

TEST(Ed25519, Wycheproof) {
  if (wycheproofDir().empty()) GTEST_SKIP() << "no Wycheproof vectors";
  std::ifstream in(wycheproofDir() / "ed25519_test.json");
  const json doc = json::parse(in);
  int run = 0;
  for (const json& g : doc["testGroups"]) {
    const auto pub = unhex(g["publicKey"]["pk"].get<std::string>());
    // verify passes the key on as a bare pointer, so a shorter one would be read past its end.
    ASSERT_EQ(pub.size(), 32u);
    for (const json& t : g["tests"]) {
      const auto sig = unhex(t["sig"].get<std::string>());
      const auto msg = unhex(t["msg"].get<std::string>());
      // Anything other than "valid" is expected to be refused.
      const bool expected = t["result"] == "valid";
      // A signature of another length never reaches the verifier whole:
      // the signed message would hold a different split.
      if (sig.size() != 64) {
        // These cases are not run, but they must at least be marked as refusals, or a valid vector
        // would be dropped unnoticed. They are not counted in run either.
        EXPECT_FALSE(expected) << "tcId " << t["tcId"];
        continue;
      }
      EXPECT_EQ(verify(sig, msg, pub), expected) << "tcId " << t["tcId"] << " " << t["comment"];
      ++run;
    }
  }
  EXPECT_GT(run, 100);
}

TEST(Ed25519, BadInput) {
  std::vector<std::uint8_t> pub;
  const auto msg = unhex("af82");
  const auto sm = sign(unhex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"), msg, &pub);
  std::vector<std::uint8_t> sig(sm.begin(), sm.begin() + 64);
  // The unchanged signature has to pass first; otherwise the refusals below would prove nothing
  // about the single change each case makes.
  ASSERT_TRUE(verify(sig, msg, pub));

  // S + L is the same residue but must be refused.
  const auto l = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::vector<std::uint8_t> big = sig;
  unsigned carry = 0;
  // Adds L to S byte by byte from the low end. The first byte is 18 + ed = 105 in hex, so 05 is
  // kept and 1 carried; the next is ff + d3 + 1 = 1d3, so d3 is kept and 1 carried. The top byte
  // is 0a + 10 = 1a, so the sum still fits in 32 bytes and no carry is lost.
  for (int i = 0; i < 32; ++i) {
    const unsigned s = big[32 + i] + l[i] + carry;
    big[32 + i] = std::uint8_t(s);
    carry = s >> 8;
  }
  // S = L is the smallest value that the range check must refuse. "R not a point" puts the
  // encoding of y = 2, used for the bad key, into the first half of the signature. The flipped bit
  // is in byte 40, which is byte 8 of S.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sig, pub;
  } cases[] = {
      {"S + L", big, pub},
      {"S = L", [&] { auto s = sig; std::copy(l.begin(), l.end(), s.begin() + 32); return s; }(), pub},
      // y = p is not canonical; y = 2 has no x.
      {"key y = p", sig, unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"key not a point", sig, unhex("0200000000000000000000000000000000000000000000000000000000000000")},
      {"R not a point", [&] { auto s = sig; s[0] = 2; std::memset(s.data() + 1, 0, 31); return s; }(), pub},
      {"flipped bit", [&] { auto s = sig; s[40] ^= 1; return s; }(), pub},
  };
  for (const Case& c : cases) EXPECT_FALSE(verify(c.sig, msg, c.pub)) << c.name;

  // Shorter than a signature: refused without reading past the input.
  std::size_t n = 7;
  // A copy of its own with exactly 63 bytes, not a shorter view of sm, so that a memory checker
  // can notice a read past the end.
  std::vector<std::uint8_t> shortInput(sm.begin(), sm.begin() + 63);
  std::uint8_t out[64];
  EXPECT_FALSE(ed25519Verify(out, &n, shortInput.data(), shortInput.size(), pub.data()));
  EXPECT_EQ(n, 0u);
}

// Signatures are deterministic, so both sides must write the same bytes.
TEST(Ed25519, OpensslBothWays) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("ed25519_openssl");
  const fs::path log = dir / "log.txt";
  // The fixed DER in front of the raw key bytes: 16 bytes before the seed in PKCS#8 and 12 before
  // the public key in SubjectPublicKeyInfo. With 32 bytes of key that makes files of 48 and 44
  // bytes.
  const auto pkcs8Prefix = unhex("302e020100300506032b657004220420");
  const auto spkiPrefix = unhex("302a300506032b6570032100");
  std::mt19937 rng(8032);
  for (int i = 0; i < 6; ++i) {
    // From 0 to 299 bytes, so an empty message is possible.
    std::vector<std::uint8_t> msg(rng() % 300);
    for (auto& b : msg) b = std::uint8_t(rng());
    writeFile(dir / "msg", msg);

    // Our key, openssl signs and checks with it.
    std::vector<std::uint8_t> seed(32);
    for (auto& b : seed) b = std::uint8_t(rng());
    std::vector<std::uint8_t> pub;
    const auto sm = sign(seed, msg, &pub);
    std::vector<std::uint8_t> der = pkcs8Prefix;
    der.insert(der.end(), seed.begin(), seed.end());
    writeFile(dir / "ours.der", der);
    ASSERT_TRUE(openssl({"pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", (dir / "ours.der").string(), "-in",
                         (dir / "msg").string(), "-out", (dir / "sig").string()},
                        log));
    EXPECT_EQ(hex(readFile(dir / "sig")), hex(sm.data(), 64)) << i;
    der = spkiPrefix;
    der.insert(der.end(), pub.begin(), pub.end());
    writeFile(dir / "ours_pub.der", der);
    // openssl takes the signature apart from the message, so just the first 64 bytes of the signed
    // message are written.
    writeFile(dir / "our_sig", std::vector<std::uint8_t>(sm.begin(), sm.begin() + 64));
    EXPECT_TRUE(openssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-keyform", "DER", "-inkey",
                         (dir / "ours_pub.der").string(), "-in", (dir / "msg").string(), "-sigfile",
                         (dir / "our_sig").string()},
                        log))
        << i;

    // openssl's key and signature, checked here.
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-outform", "DER", "-out", (dir / "peer.der").string()}, log));
    ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", (dir / "peer.der").string(), "-pubout", "-outform", "DER",
                         "-out", (dir / "peer_pub.der").string()},
                        log));
    ASSERT_TRUE(openssl({"pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", (dir / "peer.der").string(), "-in",
                         (dir / "msg").string(), "-out", (dir / "peer_sig").string()},
                        log));
    const auto peerKey = readFile(dir / "peer.der");
    const auto peerPub = readFile(dir / "peer_pub.der");
    const auto peerSig = readFile(dir / "peer_sig");
    // The three sizes are settled before the slicing below, which relies on fixed offsets: 12 for
    // the raw public key and 16 for the seed.
    ASSERT_EQ(peerKey.size(), 48u);
    ASSERT_EQ(peerPub.size(), 44u);
    ASSERT_EQ(peerSig.size(), 64u);
    const std::vector<std::uint8_t> peerRaw(peerPub.begin() + 12, peerPub.end());
    EXPECT_TRUE(verify(peerSig, msg, peerRaw)) << i;
    std::vector<std::uint8_t> derived;
    // Signs again with the seed cut out of openssl's key file. Both the derived public key and the
    // signature must equal what openssl wrote.
    const auto again = sign(std::vector<std::uint8_t>(peerKey.begin() + 16, peerKey.end()), msg, &derived);
    EXPECT_EQ(hex(derived), hex(peerRaw)) << i;
    EXPECT_EQ(hex(again.data(), 64), hex(peerSig)) << i;
  }
}

}  // namespace
