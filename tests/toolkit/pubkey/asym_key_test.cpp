// The container and the numbers: WordBignum's byte forms, AsymKey's empty
// state, copies and messages, and the default PSS salt length.
#include <gtest/gtest.h>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/word_bignum.h"

using namespace pubkey_test;

namespace {

// Checks that bytes read into a number come back in the shortest form. Leading zeros go, so 00 ff
// ee returns as ffee with no sign byte added, while zero keeps a single 00, even when the input
// was empty. The ten-byte row needs more than 64 bits.
TEST(WordBignum, BigEndianForms) {
  const struct {
    std::vector<std::uint8_t> in;
    const char* minimal;
  } cases[] = {
      {{}, "00"}, {{0, 0, 0}, "00"}, {{0, 0, 1}, "01"}, {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "80000000000000000000"},
      {{0, 0xFF, 0xEE}, "ffee"},
  };
  for (const auto& c : cases) {
    WordBignum v;
    ASSERT_TRUE(v.fromBigEndianBytes(c.in.data(), std::uint32_t(c.in.size())));
    ByteBuffer out;
    ASSERT_TRUE(v.toBigEndianBytes(out));
    EXPECT_EQ(hexOf(out), c.minimal);
    // libtommath numbers own their digits, so the target is initialised before the call and
    // cleared after the comparison.
    mp_int copy;
    ASSERT_EQ(mp_init(&copy), MP_OKAY);
    ASSERT_TRUE(v.toMpInt(copy));
    EXPECT_EQ(mp_cmp(&copy, &v.value()), MP_EQ);
    mp_clear(&copy);
  }
  WordBignum v;
  const std::uint8_t two[] = {1, 2};
  v.fromBigEndianBytes(two, 2);
  ByteBuffer fixed;
  // The fixed form pads on the left: 01 02 in four bytes is 00000102. A width of one byte cannot
  // hold the value and must fail rather than cut it.
  EXPECT_TRUE(v.toFixedBigEndianBytes(4, fixed));
  EXPECT_EQ(hexOf(fixed), "00000102");
  fixed.clear();
  EXPECT_FALSE(v.toFixedBigEndianBytes(1, fixed));
  v.clear();
  EXPECT_TRUE(v.isZero());
}

TEST(PssSaltLength, HashLengthCappedByTheModulus) {
  const struct {
    int hashId;
    int bits;
    // The smaller of the hash length and the room in the encoded block, which is (bits - 1) / 8
    // rounded up, less the hash length and 2. SHA-512 with 1024 bits gives 128 - 64 - 2 = 62, and
    // 1026 bits give 129 - 66 = 63. With 512 bits it is 64 - 66 = -2, and the negative number is
    // returned as it is.
    int salt;
  } cases[] = {
      {HashId::kSha256, 2048, 32}, {HashId::kSha512, 1024, 62}, {HashId::kSha512, 1025, 62},
      {HashId::kSha512, 1026, 63}, {HashId::kSha1, 512, 20},    {HashId::kSha512, 512, -2},
      {HashId::kSha384, 777, 47},  {HashId::kSha224, 2048, 28},
  };
  for (const auto& c : cases) EXPECT_EQ(pssSaltLength(c.hashId, c.bits), c.salt) << c.hashId << " " << c.bits;
}

// Returns a string of its own, so the text outlives the local builder it was collected in.
std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString();
}

TEST(AsymKey, EmptyContainer) {
  // This container is made on the heap by create and is deleted at the end of the test; the other
  // tests use local objects.
  AsymKey* key = AsymKey::create();
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->isEmpty());
  EXPECT_FALSE(key->isRsa() || key->isDsa() || key->isEcc() || key->isEd25519() || key->isPrivateKey());
  EXPECT_EQ(key->getRsaKey(), nullptr);
  EXPECT_EQ(key->getBitLength(), 0);
  VexmoorLog log;
  ByteBuffer out;
  // Old content put there on purpose: the failing export must remove it and still leave the buffer
  // marked secure.
  out.appendStr("old");
  EXPECT_FALSE(key->toPrivKeyDer(true, out, log));
  EXPECT_TRUE(out.isEmpty() && out.isSecure());
  EXPECT_NE(logText(log).find("No private key."), std::string::npos);
  // The log is not cleared between the calls, so each check looks for a message of its own.
  EXPECT_FALSE(key->toPubKeyDer(false, out, log));
  EXPECT_NE(logText(log).find("No public key."), std::string::npos);
  CharBuilder id;
  EXPECT_FALSE(key->getKeyId64(id, log));
  AsymKey other;
  // Copying from an empty container counts as a failure, not as a copy of nothing.
  EXPECT_FALSE(other.copyFrom(*key, log));
  delete key;
}

TEST(AsymKey, CopyClearAndPublicOnlyMessages) {
  if (wycheproofDir().empty()) GTEST_SKIP() << "no Wycheproof vectors";
  // Any key will do: the first of Wycheproof's PKCS#1 decryption groups.
  const std::string json = ks::test::ReadFile(wycheproofDir() / "rsa_pkcs1_2048_test.json");
  // Takes the key out of the JSON by plain searching: the member's name, the colon after it, the
  // quote that opens the value, then the quote that closes it. This is enough because the value is
  // hex and holds no escaped quotes.
  const std::size_t at = json.find("\"privateKeyPkcs8\"");
  ASSERT_NE(at, std::string::npos);
  const std::size_t start = json.find('"', json.find(':', at)) + 1;
  const ByteBuffer der = buffer(unhex(json.substr(start, json.find('"', start) - start)));
  NullLog quiet;
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDer(der, quiet));
  EXPECT_EQ(key.getBitLength(), 2048);
  EXPECT_EQ(key.getRsaKey()->getModulusBits(), 2048);
  AsymKey copy;
  ASSERT_TRUE(copy.copyFrom(key, quiet));
  // The original is cleared before the copy is used, so the export below would fail if the two
  // shared their numbers.
  key.clear();
  EXPECT_TRUE(key.isEmpty());
  ByteBuffer p8;
  ASSERT_TRUE(copy.toPrivKeyDer(false, p8, quiet));
  // The PKCS#8 output must equal the vector's bytes exactly, after a load, a copy and an export.
  EXPECT_TRUE(p8.equals(der));
  // The public half: no private forms, the same key id.
  ByteBuffer spki;
  ASSERT_TRUE(copy.toPubKeyDer(false, spki, quiet));
  AsymKey pub;
  ASSERT_TRUE(pub.loadAnyDer(spki, quiet));
  VexmoorLog log;
  ByteBuffer out;
  EXPECT_FALSE(pub.toPrivKeyDer(true, out, log));
  EXPECT_NE(logText(log).find("This is a public key, not a private key."), std::string::npos);
  CharBuilder a, b;
  ASSERT_TRUE(copy.getKeyId64(a, quiet));
  ASSERT_TRUE(pub.getKeyId64(b, quiet));
  EXPECT_STREQ(a.getString(), b.getString());
  // Signing needs the private key.
  VexmoorLog signLog;
  EXPECT_FALSE(signSslSig("x", 1, *pub.getRsaKey(), out, signLog));
  EXPECT_NE(logText(signLog).find("Must be a private key."), std::string::npos);
  VexmoorLog emptyLog;
  // The key used here does have its private part, so the refusal can only come from the empty
  // input.
  EXPECT_FALSE(signSslSig("", 0, *copy.getRsaKey(), out, emptyLog));
  EXPECT_NE(logText(emptyLog).find("Null or zero-length input"), std::string::npos);
}

TEST(AsymKey, OffCurvePointAndX25519AreRefusedByName) {
  // SubjectPublicKeyInfo of an EC key whose point (0, 0) is off the curve.
  const ByteBuffer ec = buffer(unhex(
      "3059301306072a8648ce3d020106082a8648ce3d03010703420004"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"));
  const ByteBuffer x25519 = buffer(unhex("302a300506032b656e032100"
                                     "0000000000000000000000000000000000000000000000000000000000000000"));
  // The pairs hold pointers to the buffers, and the literals become plain character pointers, so
  // both pairs have one type and can share a list.
  for (const auto& [der, message] : {std::pair{&ec, "ECC point is not on the curve."},
                                     std::pair{&x25519, "X25519 keys are not supported."}}) {
    VexmoorLog log;
    AsymKey key;
    EXPECT_FALSE(key.loadAnyDer(*der, log));
    // Both encodings are refused, and the container must stay empty rather than hold a key that
    // failed its check.
    EXPECT_TRUE(key.isEmpty());
    EXPECT_NE(logText(log).find(message), std::string::npos) << message;
  }
}

}  // namespace
