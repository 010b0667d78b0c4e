// Crafted blocks and keys: forgeries, broken paddings and keys out of
// bounds, each refused with its message; decryption failures that all look
// alike; the check that stops a faulty private operation.
#include <gtest/gtest.h>

#include <functional>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_math.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/rsa_padding.h"

using namespace pubkey_test;

namespace {

// A 1024-bit PKCS#1 key with public exponent 3, made by openssl genpkey.
const char kKeyE3[] =
    "3082025d02010002818100ebdf1543be8e3470216cefa87a0640eb3569da1ef98065ade0d4a21edf8ddad260b7aef00483e4"
    "a2e9651f74bb81611ccf49ac1de6f9b7df3a331f09a257bb69db949569b437c2bee530b618cdc230d489577ca2727f9ae73d"
    "aee10533543761fa3b50debda3f0aad111ba12b63aa040102dbff9a17334006554fc42cf65bbef020103028181009d3f6382"
    "7f09784ac0f34a705159809cce469169fbaaee73eb386c1495093c8c407a74a00302986c9b98bfa327ab961334dbc813ef51"
    "253f7c2214b116e5279a9fdbb88066afef4fda6c445bc6e79c72af895b73463c5a8c525a07c5aab7157072fb00c0f1a65856"
    "f8819622b607a678626590666d95bd5b2219634368a0d51b024100fef3afa5f7193fe5a0b950b3b338389aa2f34320f82e57"
    "82848dbdeed34b6d87f75bb391219fa6d19f868e136c8a5162c68b60db5753db3def24f3dbdc242213024100ecd751032316"
    "9be17cd4fedb702e8d8ddf16305490f6bb923d9a176ddff629b156671c2c318ac556bcc8cacb38a4d528b60a0684a5bebcb9"
    "c309f381d6505a35024100a9f7ca6ea4bb7fee6b2635cd22257b11c1f78215fac98fac585e7e9f37879e5aa4e7cd0b6bbfc4"
    "8bbfaf0962485c3641d9b240923a37e77e9f6df7e7e81816b70241009de4e0acc20f12965338a9e7a01f09093f64203860a4"
    "7d0c291164f3eaa41bcb8eef681d765c838f2885dc877b188e1b2406af031929d3268206a2568ee03c23024100cf6cced810"
    "a92f3c8b711fcb6aa3ca2ce3ebf7085d2be626b2b20f3d7bc94ddd240f9df37e26a53834fee333a4544985b9355fdfd36cd6"
    "05a20e869957849736"    ;

const RsaKey& testKey() {
  static RsaKey* key = [] {
    auto* k = new RsaKey();
    NullLog log;
    EXPECT_TRUE(k->loadRsaDer(buffer(unhex(kKeyE3)), log));
    return k;
  }();
  return *key;
}

std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString();
}

std::vector<std::uint8_t> bytesOf(const ByteBuffer& b) { return {b.getData(), b.getData() + b.getSize()}; }

std::vector<std::uint8_t> digestInfo(int hashId, const std::vector<std::uint8_t>& digest) {
  ByteBuffer out;
  NullLog log;
  EXPECT_TRUE(RsaPadding::digestInfo(hashId, digest.data(), std::uint32_t(digest.size()), out, log));
  return bytesOf(out);
}

// 00 01, ffCount FF bytes, 00, body, then filler up to the modulus length.
std::vector<std::uint8_t> block(std::uint32_t ffCount, const std::vector<std::uint8_t>& body,
                                std::uint8_t type = 1) {
  std::vector<std::uint8_t> b = {0, type};
  b.insert(b.end(), ffCount, 0xFF);
  b.push_back(0);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A type-1 block of the modulus length: FF fills up to the body.
std::vector<std::uint8_t> fullBlock(const std::vector<std::uint8_t>& body) {
  return block(std::uint32_t(testKey().modulusBytes() - 3 - body.size()), body);
}

// The "signature" of any block: the private operation on it.
std::vector<std::uint8_t> signBlock(std::vector<std::uint8_t> b) {
  b.resize(testKey().modulusBytes(), 0x5A);
  ByteBuffer sig;
  NullLog log;
  EXPECT_TRUE(RsaMath::privateBytes(testKey(), b.data(), std::uint32_t(b.size()), sig, log));
  return bytesOf(sig);
}

TEST(RsaBadInput, CraftedSignatureBlocksAreRefused) {
  const std::vector<std::uint8_t> digest = digestOf(HashId::kSha256, {'a', 'b', 'c'});
  std::vector<std::uint8_t> sha1Oid = digestInfo(HashId::kSha1, std::vector<std::uint8_t>(20, 1));
  std::vector<std::uint8_t> wrongOid = digestInfo(HashId::kSha1, digest);
  std::vector<std::uint8_t> shortDigest = digestInfo(HashId::kSha256, {digest.begin(), digest.end() - 1});
  std::vector<std::uint8_t> garbage = digestInfo(HashId::kSha256, digest);
  garbage.insert(garbage.end(), 8, 0x42);
  const struct {
    const char* name;
    std::vector<std::uint8_t> block;
    bool valid;
    bool unpads;
  } cases[] = {
      {"the proper block", fullBlock(digestInfo(HashId::kSha256, digest)), true, true},
      // Bleichenbacher's e=3 forgery: the minimum padding and bytes after
      // the DigestInfo (here 0x5A filler) that a lenient parse skips.
      {"e=3, garbage after the DigestInfo", block(8, digestInfo(HashId::kSha256, digest)), false, true},
      {"trailing bytes inside the block", fullBlock(garbage), false, true},
      {"seven FF bytes", block(7, digestInfo(HashId::kSha256, digest)), false, false},
      {"wrong DigestInfo OID", fullBlock(wrongOid), false, true},
      {"short digest", fullBlock(shortDigest), false, true},
      {"block type 2", block(testKey().modulusBytes() - 3 - 51, digestInfo(HashId::kSha256, digest), 2), false,
       false},
      {"no zero separator", std::vector<std::uint8_t>(testKey().modulusBytes(), 0xFF), false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b = c.block;
    if (c.name == std::string("no zero separator")) b[0] = 0, b[1] = 1;
    const auto sig = signBlock(b);
    bool valid = !c.valid;
    NullLog quiet;
    ASSERT_TRUE(verifyHash(sig.data(), std::uint32_t(sig.size()), digest.data(), 32, HashId::kSha256, 1, 0, valid,
                           testKey(), quiet))
        << c.name;
    EXPECT_EQ(valid, c.valid) << c.name;
    VexmoorLog log;
    bool ok = !c.valid;
    ASSERT_TRUE(verifyHashSsh(sig.data(), std::uint32_t(sig.size()), digest.data(), 32, ok, testKey(), log));
    EXPECT_EQ(ok, c.valid) << c.name;
    if (!c.valid) {
      EXPECT_NE(logText(log).find("Hashes do not match."), std::string::npos) << c.name;
    }
    // Unpadding alone is strict about the padding, and the DigestInfo
    // unpacker refuses anything but one whole DigestInfo.
    VexmoorLog unsignLog;
    ByteBuffer rest;
    EXPECT_EQ(unsignSslSig(sig.data(), std::uint32_t(sig.size()), nullptr, 0, testKey(), 1, 0, rest, unsignLog),
              c.unpads)
        << c.name;
    if (!c.unpads) {
      EXPECT_NE(logText(unsignLog).find("Failed to PKCS 1.5 decode."), std::string::npos) << c.name;
    } else {
      ByteBuffer embedded;
      const bool unpacked = unpackCertVerifyAsn(rest.getData(), rest.getSize(), embedded, quiet);
      const bool wholeDigestInfo = c.valid || c.name == std::string("wrong DigestInfo OID") ||
                                   c.name == std::string("short digest");
      EXPECT_EQ(unpacked, wholeDigestInfo) << c.name;
    }
  }
}

// One PKCS#1 RSAPublicKey of two integers given as big-endian bytes.
ByteBuffer publicDer(const std::vector<std::uint8_t>& n, const std::vector<std::uint8_t>& e, bool signedN = false) {
  Asn1Node* seq = Asn1Node::newSequence();
  seq->appendChild(signedN ? Asn1Node::newPrimitive(2, true, n.data(), std::uint32_t(n.size()))
                           : Asn1Node::newUnsignedInteger(n.data(), std::uint32_t(n.size())));
  seq->appendChild(Asn1Node::newUnsignedInteger(e.data(), std::uint32_t(e.size())));
  ByteBuffer der;
  NullLog log;
  seq->encodeDer(der, false, log);
  seq->decRef();
  return der;
}

TEST(RsaBadInput, KeysOutOfBoundsDoNotLoad) {
  ByteBuffer modulusBytes;
  testKey().modulus.toBigEndianBytes(modulusBytes);
  const std::vector<std::uint8_t> n = bytesOf(modulusBytes);
  std::vector<std::uint8_t> even = n;
  even.back() ^= 1;
  std::vector<std::uint8_t> bits511(64, 0xFF), bits16385(2049, 0xFF);
  bits511[0] = 0x7F;
  bits16385[0] = 0x01;
  ByteBuffer trailing = publicDer(n, {3});
  trailing.appendByte(0);
  ByteBuffer privateDer;
  NullLog quiet;
  testKey().toPkcs1PrivateDer(privateDer, quiet);
  // The last byte of the DER is the last byte of InverseQ; p stays right,
  // so flip a byte of p instead: p * q then no longer equals n.
  ByteBuffer badPrime = privateDer;
  {
    ByteBuffer p;
    testKey().p.toBigEndianBytes(p);
    const std::uint8_t* at = badPrime.findBytes(p.getData(), p.getSize());
    ASSERT_NE(at, nullptr);
    badPrime.getData()[at - badPrime.getData() + p.getSize() - 1] ^= 2;
  }
  const struct {
    const char* name;
    ByteBuffer der;
    const char* message;
  } cases[] = {
      {"even modulus", publicDer(even, {3}), "RSA modulus is even."},
      {"exponent 1", publicDer(n, {1}), "RSA public exponent must be odd, from 3 to 64 bits."},
      {"even exponent", publicDer(n, {1, 0, 0}), "RSA public exponent must be odd, from 3 to 64 bits."},
      {"exponent of 65 bits", publicDer(n, {1, 0, 0, 0, 0, 0, 0, 0, 1}),
       "RSA public exponent must be odd, from 3 to 64 bits."},
      {"modulus of 511 bits", publicDer(bits511, {3}), "RSA modulus size is out of range."},
      {"modulus of 16385 bits", publicDer(bits16385, {3}), "RSA modulus size is out of range."},
      {"negative modulus", publicDer({0x80, 1, 2, 3}, {3}, true), "Invalid RSA public key."},
      {"trailing byte", trailing, "Key DER has additional data."},
      {"primes that do not give the modulus", badPrime, "RSA private key numbers do not agree with the modulus."},
      {"not DER", buffer({0x30, 0x05, 0x02}), "Failed to decode key DER."},
  };
  for (const auto& c : cases) {
    VexmoorLog log;
    AsymKey key;
    EXPECT_FALSE(key.loadAnyDer(c.der, log)) << c.name;
    EXPECT_TRUE(key.isEmpty()) << c.name;
    EXPECT_EQ(key.getRsaKey(), nullptr) << c.name;
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.name << ": " << logText(log);
    RsaKey rsa;
    NullLog none;
    EXPECT_FALSE(rsa.loadRsaDer(c.der, none)) << c.name;
    EXPECT_TRUE(rsa.isEmpty()) << c.name;
  }
}

// Every way a type-2 block can be wrong gives the same log and result.
TEST(RsaBadInput, DecryptionFailuresLookAlike) {
  const std::uint32_t k = testKey().modulusBytes();
  std::vector<std::uint8_t> good = {0, 2};
  good.insert(good.end(), 100, 0x33);
  good.push_back(0);
  good.resize(k, 0x44);
  std::vector<std::vector<std::uint8_t>> bad(5, good);
  bad[0][0] = 1;           // first byte not zero
  bad[1][1] = 1;           // block type 1
  bad[2][102] = 0x55;      // no zero separator
  bad[3][9] = 0;           // seven padding bytes
  bad[4][2] = 0;           // no padding at all
  std::string firstLog;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    ByteBuffer ct;
    NullLog quiet;
    // The ciphertext of a block is its public operation.
    ASSERT_TRUE(RsaMath::publicBytes(testKey(), bad[i].data(), k, ct, quiet));
    VexmoorLog log;
    ByteBuffer out;
    EXPECT_FALSE(rsaDecrypt(ct.getData(), ct.getSize(), nullptr, 0, 0, 0, 1, testKey(), false, out, log)) << i;
    EXPECT_TRUE(out.isEmpty());
    if (i == 0) firstLog = logText(log);
    EXPECT_EQ(logText(log), firstLog) << i;
  }
  EXPECT_NE(firstLog.find("Failed to decode the decrypted RSA block."), std::string::npos);
  // The good block decrypts, and nothing of it reaches a verbose log.
  ByteBuffer ct, out;
  NullLog quiet;
  ASSERT_TRUE(RsaMath::publicBytes(testKey(), good.data(), k, ct, quiet));
  VexmoorLog log;
  log.setVerbose(true);
  ASSERT_TRUE(rsaDecrypt(ct.getData(), ct.getSize(), nullptr, 0, 0, 0, 1, testKey(), false, out, log));
  EXPECT_EQ(out.getSize(), k - 103);
  EXPECT_TRUE(out.isSecure());
  const std::string text = logText(log);
  EXPECT_EQ(text.find("4444"), std::string::npos);
  EXPECT_EQ(text.find("DDD"), std::string::npos);
}

TEST(RsaBadInput, DecryptionInputLengths) {
  const std::uint32_t k = testKey().modulusBytes();
  NullLog quiet;
  ByteBuffer ct;
  ASSERT_TRUE(rsaEncrypt("hi", 2, nullptr, 0, 0, 0, 1, testKey(), false, ct, quiet));
  ASSERT_EQ(ct.getSize(), k);
  // With the leading zero bytes dropped (one or two) the input still
  // decrypts; one byte more than the modulus does not.
  std::uint32_t zeros = 0;
  while (zeros < ct.getSize() && ct.byteAt(zeros) == 0) ++zeros;
  ByteBuffer out;
  for (std::uint32_t drop = 0; drop <= zeros && drop <= 2; ++drop) {
    EXPECT_TRUE(rsaDecrypt(ct.getData() + drop, k - drop, nullptr, 0, 0, 0, 1, testKey(), false, out, quiet));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "hi");
  }
  ByteBuffer longer;
  longer.appendByte(0);
  longer.appendBuffer(ct);
  VexmoorLog log;
  EXPECT_FALSE(rsaDecrypt(longer.getData(), longer.getSize(), nullptr, 0, 0, 0, 1, testKey(), false, out, log));
  EXPECT_NE(logText(log).find("Input length not equal to modulus length"), std::string::npos);
  // Three bytes short is refused too.
  EXPECT_FALSE(rsaDecrypt(ct.getData(), k - 3, nullptr, 0, 0, 0, 1, testKey(), false, out, quiet));
  // The little-endian form is the same ciphertext reversed, both ways.
  ByteBuffer reversed;
  ASSERT_TRUE(rsaEncrypt("le", 2, nullptr, 0, HashId::kSha1, HashId::kSha1, 2, testKey(), true, reversed, quiet));
  ASSERT_EQ(reversed.getSize(), k);
  ASSERT_TRUE(rsaDecrypt(reversed.getData(), k, nullptr, 0, HashId::kSha1, HashId::kSha1, 2, testKey(), true, out,
                         quiet));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "le");
  reversed.reverseBytes();
  ASSERT_TRUE(rsaDecrypt(reversed.getData(), k, nullptr, 0, HashId::kSha1, HashId::kSha1, 2, testKey(), false, out,
                         quiet));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "le");
  // A ciphertext not below the modulus is refused before any arithmetic.
  std::vector<std::uint8_t> high(k, 0xFF);
  EXPECT_FALSE(rsaDecrypt(high.data(), k, nullptr, 0, 0, 0, 1, testKey(), false, out, quiet));
}

// A private key whose CRT number is wrong would sign garbage that gives
// away a prime; the public check keeps such a signature from leaving.
TEST(RsaBadInput, FaultyPrivateOperationGivesNoSignature) {
  RsaKey key;
  ASSERT_TRUE(key.copyFrom(testKey()));
  ByteBuffer dp;
  key.dp.toBigEndianBytes(dp);
  dp.getData()[dp.getSize() - 1] ^= 4;
  key.dp.fromBigEndianBytes(dp.getData(), dp.getSize());
  VexmoorLog log;
  ByteBuffer sig;
  EXPECT_FALSE(signSslSig("abc", 3, key, sig, log));
  EXPECT_TRUE(sig.isEmpty());
  EXPECT_NE(logText(log).find("RSA private key operation failed."), std::string::npos);
  // The same message with the right key signs.
  NullLog quiet;
  EXPECT_TRUE(signSslSig("abc", 3, testKey(), sig, quiet));
  bool valid = false;
  EXPECT_TRUE(verifySslSig(sig.getData(), sig.getSize(), "abc", 3, valid, testKey(), quiet));
  EXPECT_TRUE(valid);
  EXPECT_TRUE(verifySslSig(sig.getData(), sig.getSize(), "abd", 3, valid, testKey(), quiet));
  EXPECT_FALSE(valid);
}

}  // namespace
