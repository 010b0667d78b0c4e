// The Ed25519 key object: the RFC 8032 test 2 key signs as the vector says,
// a public-only key verifies but cannot sign, and wrong sizes are refused
// with their message.
#include <gtest/gtest.h>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/pubkey/ed25519_key.h"

using namespace pubkey_test;

namespace {

// Exercises Ed25519Key in its two states, loaded from a seed or from public bytes alone, and
// checks what each state permits. The three constants belong together: kSig is the signature of
// the single byte 0x72 under kSeed, and kPublic is that seed's public key. Operations that fail
// report through the log, which logText turns into a string so that BadInput can search it for the
// expected message.
const char* const kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const char* const kPublic = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* const kSig =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString();
}

TEST(Ed25519Key, SignsAndVerifies) {
  Ed25519Key key;
  VexmoorLog log;
  const auto seed = unhex(kSeed);
  ASSERT_TRUE(key.loadSeed(seed.data(), 32, log));
  EXPECT_TRUE(key.hasPrivate());
  EXPECT_EQ(hex(key.publicKey(), 32), kPublic);
  ByteBuffer copy;
  ASSERT_TRUE(key.seed(copy));
  EXPECT_EQ(hexOf(copy), kSeed);
  const std::uint8_t msg = 0x72;
  ByteBuffer sig;
  ASSERT_TRUE(key.sign(&msg, 1, sig, log));
  EXPECT_EQ(hexOf(sig), kSig);

  Ed25519Key pub;
  ASSERT_TRUE(pub.loadPublic(unhex(kPublic).data(), 32, log));
  EXPECT_FALSE(pub.hasPrivate());
  EXPECT_TRUE(pub.verify(&msg, 1, sig.getData(), sig.getSize()));
  const std::uint8_t other = 0x73;
  EXPECT_FALSE(pub.verify(&other, 1, sig.getData(), sig.getSize()));
  // The same good signature with its last byte left off: the size passed in has to count, not just
  // the bytes behind the pointer.
  EXPECT_FALSE(pub.verify(&msg, 1, sig.getData(), 63));
  ByteBuffer none;
  EXPECT_FALSE(pub.seed(none));
}

TEST(Ed25519Key, BadInput) {
  // The extra 00 makes 33 bytes, so the cases that claim 33 stay inside the buffer. The bytes are
  // the same for every case, which leaves the length as the reason for the refusal.
  const auto bytes = unhex(std::string(kSeed) + "00");
  struct Case {
    const char* name;
    bool seed;
    std::uint32_t n;
    const char* message;
  } cases[] = {
      {"seed of 31", true, 31, "An Ed25519 private key is 32 bytes."},
      {"seed of 33", true, 33, "An Ed25519 private key is 32 bytes."},
      {"public key of 0", false, 0, "An Ed25519 public key is 32 bytes."},
      {"public key of 33", false, 33, "An Ed25519 public key is 32 bytes."},
  };
  for (const Case& c : cases) {
    Ed25519Key key;
    VexmoorLog log;
    EXPECT_FALSE(c.seed ? key.loadSeed(bytes.data(), c.n, log) : key.loadPublic(bytes.data(), c.n, log)) << c.name;
    // A refused load must leave the object without a key.
    EXPECT_FALSE(key.hasPublic()) << c.name;
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.name;
  }
  Ed25519Key pub;
  VexmoorLog log;
  ASSERT_TRUE(pub.loadPublic(unhex(kPublic).data(), 32, log));
  ByteBuffer sig;
  EXPECT_FALSE(pub.sign("x", 1, sig, log));
  // A refused signature must leave the output empty, so a caller cannot take leftovers for a
  // signature.
  EXPECT_EQ(sig.getSize(), 0u);
  EXPECT_NE(logText(log).find("Not an Ed25519 private key."), std::string::npos);
}

}  // namespace
