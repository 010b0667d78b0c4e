// The cipher framework: settings rules, the factory, padding, the block
// modes across calls, and the one-shot operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/sym_cipher.h"

using crypto_test::hex;

namespace {

std::string hexOf(const ByteBuffer& b) { return hex(b.getData(), b.getSize()); }

// The step of 31 is odd, so no value repeats within 256 bytes and a swapped or shifted block shows
// up. With seed 1 the bytes begin 1, 32, 63, 94, 125, and a shorter buffer is always a prefix of a
// longer one with the same seed.
ByteBuffer bytes(std::size_t n, std::uint8_t seed = 1) {
  ByteBuffer b;
  for (std::size_t i = 0; i < n; ++i) b.appendByte(std::uint8_t(seed + 31 * i));
  return b;
}

std::string logText(VexmoorLog& log) {
  CharBuilder t;
  log.getText(t);
  return t.getString();
}

// Key, length and IV go into the settings before the context and the cipher are prepared from
// them. The key and IV are the same on every call, so two ciphers set up here with the same mode
// and direction start out identical.
void keyAes(AesCipher& aes, SymCipherSettings& s, CipherContext& ctx, int mode, bool encrypt = true) {
  NullLog log;
  s.mode = mode;
  s.key = bytes(16, 7);
  s.setKeyLength(128, CipherId::kAes);
  s.setIv(bytes(16, 3));
  ctx.loadIv(16, s);
  aes.initCrypt(encrypt, s, &ctx, log);
}

// Ids 2 and 4 go up to the next of 128, 192 and 256, so 129 becomes 192. Id 3 is capped at 448. Id
// 6 has a minimum of 32 and rounds down to whole bytes, so 61 becomes 56. Ids 7 and 777 round down
// to 56, 112 or 168, so 167 becomes 112. Id 9 keeps 1000 as it is.
TEST(SymCipherSettings, KeyLengthRules) {
  const struct {
    int bits, id, stored;
  } cases[] = {{100, 2, 128}, {129, 2, 192}, {193, 4, 256}, {500, 3, 448}, {20, 6, 32}, {100, 7, 56},
               {112, 777, 112}, {167, 7, 112}, {168, 7, 168}, {1000, 9, 1000}, {61, 6, 56}};
  for (const auto& c : cases) {
    SymCipherSettings s;
    EXPECT_EQ(s.setKeyLength(c.bits, c.id), c.stored) << c.bits << " " << c.id;
    EXPECT_EQ(s.keyLength, c.stored);
  }
}

TEST(SymCipherSettings, IvRules) {
  SymCipherSettings s;
  EXPECT_TRUE(s.key.isSecure());
  EXPECT_TRUE(s.iv.isSecure());
  // Kept whole: a GCM nonce may be longer than a block.
  s.setIv(bytes(20));
  EXPECT_TRUE(s.iv.equals(bytes(20)));
  EXPECT_EQ(s.ivLength, 20);
  s.setIv(bytes(5));
  EXPECT_EQ(s.ivLength, 5);
  // The buffer is filled up to 16 bytes with zeros, 10 + 22 hex digits, while ivLength still
  // reports the 5 bytes that were given.
  EXPECT_EQ(hexOf(s.iv), hexOf(bytes(5)) + std::string(22, '0'));
  s.setIvBytes(nullptr, 9);
  EXPECT_EQ(s.iv.getSize(), 0u);
  // Null data empties the buffer but leaves ivLength at its earlier value, so ivLength must not be
  // used as the size of iv.
  EXPECT_EQ(s.ivLength, 5);
  // A block size of 1 gets no IV. Asking for 16 makes the empty buffer grow to 16 zero bytes, so
  // this getter can change the settings.
  EXPECT_EQ(s.getIvPadded(1), nullptr);
  ASSERT_NE(s.getIvPadded(16), nullptr);
  EXPECT_EQ(hexOf(s.iv), std::string(32, '0'));
}

TEST(SymCipher, Factory) {
  // Ids without a cipher object give null, so a caller has to check the result before using it.
  for (int id : {1, 10, 13, 0, -2}) EXPECT_EQ(SymCipher::createById(id), nullptr) << id;
  const struct {
    int id;
    const char* name;
    int block;
  } known[] = {{2, "aes", 16},     {3, "blowfish", 8}, {4, "twofish", 16}, {5, "none", 1}, {6, "blowfish2", 8},
               {7, "des", 8},      {777, "des", 8},    {8, "rc2", 8},      {9, "arc4", 1}};
  for (const auto& k : known) {
    SymCipher* c = SymCipher::createById(k.id);
    ASSERT_NE(c, nullptr) << k.id;
    // 7 and 777 share a name and a block size, but each object keeps the id it was created with.
    EXPECT_EQ(c->algorithmId, k.id);
    EXPECT_STREQ(c->name.getString(), k.name);
    EXPECT_EQ(c->blockSize, k.block);
    // The caller owns what the factory returns.
    delete c;
  }
}

// Padding added and removed by the one-shot operations.
TEST(SymCipher, OneShotPadding) {
  NullLog log;
  // Schemes 0 and 1 pad even a full block, so 32 bytes become 48 and 16 become 32, which lets the
  // pad be removed without doubt. Schemes 2 and 3 add nothing to whole blocks: 16 stays 16 and 32
  // stays 32.
  const struct {
    int scheme;
    std::size_t in, out;
  } cases[] = {{0, 32, 48}, {0, 0, 16}, {0, 5, 16}, {3, 32, 32}, {3, 33, 48}, {4, 1, 16}, {1, 16, 32}, {2, 7, 16}, {2, 16, 16}};
  for (const auto& c : cases) {
    AesCipher aes;
    SymCipherSettings s;
    s.paddingScheme = c.scheme;
    s.key = bytes(32);
    ByteBuffer in = bytes(c.in), out, back;
    ASSERT_TRUE(aes.encryptBytes(s, in, out, log));
    EXPECT_EQ(out.getSize(), c.out) << "scheme " << c.scheme << " length " << c.in;
    EXPECT_EQ(in.getSize(), c.in) << "the input is left as it was";
    ASSERT_TRUE(aes.decryptBytes(s, out, back, log));
    // Only schemes 0 and 1 must give back the exact input. For scheme 3 just the leading bytes are
    // compared, since pad bytes may remain, and for 2 and 4 only the encrypted size and the
    // success of both calls are checked.
    if (c.scheme <= 1) {
      EXPECT_TRUE(back.equals(bytes(c.in))) << "scheme " << c.scheme;
    }
    if (c.scheme == 3) {
      EXPECT_EQ(hexOf(back).substr(0, 2 * c.in), hexOf(bytes(c.in)));
    }
  }
  // A last byte of 5 whose five bytes do not all match stays in place.
  AesCipher aes;
  SymCipherSettings s;
  s.paddingScheme = 3;
  s.key = bytes(32);
  ByteBuffer plain = bytes(11);
  // 11 bytes, four nines and a 5 make exactly one block, so scheme 3 encrypts it without adding
  // anything. The last byte then claims five pad bytes, but the four before it are not 5.
  plain.appendFill(9, 4);
  plain.appendByte(5);
  ByteBuffer enc, dec;
  ASSERT_TRUE(aes.encryptBytes(s, plain, enc, log));
  // Decrypting with another scheme than the one used to encrypt makes the cipher look for a pad
  // that was never written.
  s.paddingScheme = 0;
  // Checked: the bad pad fails and nothing is handed back.
  dec.append("kept", 4);
  EXPECT_FALSE(aes.decryptBytes(s, enc, dec, log));
  EXPECT_TRUE(dec.equalsBytes("kept", 4));
  // Lenient, for the callers that rely on it: every byte stays.
  dec.clear();
  s.lenientPadding = true;
  ASSERT_TRUE(aes.decryptBytes(s, enc, dec, log));
  EXPECT_TRUE(dec.equals(plain));
  ByteBuffer empty, untouched;
  untouched.append("x", 1);
  // Empty input counts as success and leaves the output alone, so the byte already there stays.
  EXPECT_TRUE(aes.decryptBytes(s, empty, untouched, log));
  EXPECT_EQ(untouched.getSize(), 1u);
}

// CFB and OFB one-shots work as stream modes on any length.
TEST(SymCipher, CfbAndOfbOneShotsKeepTheLength) {
  NullLog log;
  // This differs from encryptSegment and decryptSegment, which reject CFB and OFB input that is
  // not a whole number of blocks.
  for (int mode : {CipherMode::kCfb, CipherMode::kOfb}) {
    AesCipher aes;
    SymCipherSettings s;
    s.mode = mode;
    s.key = bytes(16);
    s.setKeyLength(128, 2);
    ByteBuffer in = bytes(5), out, back;
    ASSERT_TRUE(aes.encryptBytes(s, in, out, log));
    EXPECT_EQ(out.getSize(), 5u);
    // The input must come back unpadded and unchanged, and the check on out after decryption asks
    // the same of the ciphertext.
    EXPECT_TRUE(in.equals(bytes(5)));
    ASSERT_TRUE(aes.decryptBytes(s, out, back, log));
    EXPECT_TRUE(back.equals(bytes(5)));
    EXPECT_EQ(out.getSize(), 5u);
  }
}

// Whole-block modes carry their chaining across calls.
TEST(SymCipher, ModesContinueAcrossCalls) {
  NullLog log;
  for (int mode : {CipherMode::kCbc, CipherMode::kCfb, CipherMode::kOfb, CipherMode::kCtr, CipherMode::kEcb}) {
    for (bool encrypt : {true, false}) {
      // Three blocks of plain pattern serve both directions. Decryption needs no real ciphertext
      // here, because only the two ways of splitting the same data are compared.
      const ByteBuffer data = bytes(48);
      AesCipher a1, a2;
      SymCipherSettings s1, s2;
      // Each run has its own context, since the chaining value and the counter position live
      // there. A shared one would let the first run disturb the second.
      CipherContext c1, c2;
      keyAes(a1, s1, c1, mode, encrypt);
      keyAes(a2, s2, c2, mode, encrypt);
      ByteBuffer whole, pieces;
      auto run = [&](AesCipher& a, SymCipherSettings& s, CipherContext& c, std::uint32_t off, std::uint32_t n,
                     ByteBuffer& out) {
        return encrypt ? a.encryptSegment(&c, s, data.getData() + off, n, out, log)
                       : a.decryptSegment(&c, s, data.getData() + off, n, out, log);
      };
      ASSERT_TRUE(run(a1, s1, c1, 0, 48, whole));
      if (mode == CipherMode::kCtr) {
        // CTR may stop inside a keystream block.
        ASSERT_TRUE(run(a2, s2, c2, 0, 5, pieces));
        // 5 + 11 = 16, so this call has to use up the 11 keystream bytes left from the first one.
        // Starting a new keystream block here would make the output differ from the single call.
        ASSERT_TRUE(run(a2, s2, c2, 5, 11, pieces));
        ASSERT_TRUE(run(a2, s2, c2, 16, 32, pieces));
      } else {
        ASSERT_TRUE(run(a2, s2, c2, 0, 16, pieces));
        // This call must chain from the last block of the one before. Its output is appended, so
        // pieces also reaches 48 bytes.
        ASSERT_TRUE(run(a2, s2, c2, 16, 32, pieces));
      }
      EXPECT_TRUE(whole.equals(pieces)) << "mode " << mode << (encrypt ? " encrypt" : " decrypt");
    }
  }
}

TEST(SymCipher, ModeErrors) {
  const struct {
    int mode;
    bool encrypt;
    const char* message;
  } cases[] = {
      {CipherMode::kCfb, true, "CFB input not a multiple of the cipher block size."},
      {CipherMode::kCfb, false, "CFB decrypt input not a multiple of the cipher block size."},
      {CipherMode::kOfb, true, "OFB input not a multiple of the cipher block size."},
      {CipherMode::kOfb, false, "OFB decrypt input not a multiple of the cipher block size."},
      {CipherMode::kCbc, true, "AES CBC input not a multiple of the cipher block size."},
      {CipherMode::kCbc, false, "CBC decrypt input not a multiple of the cipher block size."},
      {CipherMode::kEcb, true, "ECB input not a multiple of the cipher block size."},
      {CipherMode::kEcb, false, "ECB decrypt input not a multiple of the cipher block size."},
      {CipherMode::kCallerCtr, true, "No valid cipher mode found for encryption."},
      {CipherMode::kAead, false, "No valid cipher mode found for decryption."},
  };
  // 17 bytes is one block and one byte over, which breaks the length rule of the first eight rows.
  // The last two fail because the segment calls do not handle their modes at all.
  for (const auto& c : cases) {
    VexmoorLog log;
    AesCipher aes;
    SymCipherSettings s;
    CipherContext ctx;
    keyAes(aes, s, ctx, c.mode, c.encrypt);
    const ByteBuffer data = bytes(17);
    ByteBuffer out;
    const bool ok = c.encrypt ? aes.encryptSegment(&ctx, s, data.getData(), 17, out, log)
                              : aes.decryptSegment(&ctx, s, data.getData(), 17, out, log);
    EXPECT_FALSE(ok) << c.message;
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.message;
    // Nothing is written even though the first 16 bytes form a whole block, so the length is
    // checked before any output is handed over.
    EXPECT_EQ(out.getSize(), 0u);
  }
  VexmoorLog log;
  AesCipher aes;
  SymCipherSettings s;
  ByteBuffer out;
  const ByteBuffer data = bytes(16);
  // The mode state lives in the context, so a null one is an error even when the length is valid.
  EXPECT_FALSE(aes.encryptSegment(nullptr, s, data.getData(), 16, out, log));
  EXPECT_NE(logText(log).find("No context for cipher mode"), std::string::npos);
}

TEST(SymCipher, CounterWraps) {
  NullLog log;
  AesCipher aes;
  SymCipherSettings s;
  s.mode = CipherMode::kCtr;
  s.key = bytes(16);
  s.setKeyLength(128, 2);
  ByteBuffer ones;
  ones.appendFill(0xFF, 16);
  s.setIv(ones);
  CipherContext ctx;
  // No separate loadIv call is made, so this call has to bring the IV from the settings into the
  // context's counter.
  aes.initCrypt(true, s, &ctx, log);
  ByteBuffer zeros, out;
  // Zero input makes the output equal to the keystream itself, so it can be compared with a
  // directly encrypted counter block.
  zeros.appendFill(0, 32);
  ASSERT_TRUE(aes.cryptCtr(&ctx, zeros.getData(), 32, out, log));
  // The counter is used first and then raised, as a big-endian number. It goes from all FF to 0
  // after the first block and to 1 after the second.
  EXPECT_EQ(hex(ctx.ctrState.counter, 16), std::string(30, '0') + "01");
  // The second keystream block is E(0).
  std::uint8_t zero[16] = {}, e0[16];
  aes.encryptBlock(zero, e0);
  EXPECT_EQ(hex(out.getData() + 16, 16), hex(e0, 16));

  // FF FF at the end carries into the byte before.
  std::uint8_t counter[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0xFF, 0xFF};
  ctx.ctrState.setCounter(counter, 16);
  out.clear();
  ASSERT_TRUE(aes.cryptCtr(&ctx, zeros.getData(), 16, out, log));
  // One block raises the counter once: 07 FF FF becomes 08 00 00 and the 13 bytes in front stay
  // zero.
  EXPECT_EQ(hex(ctx.ctrState.counter, 16), std::string(26, '0') + "080000");
}

TEST(SymCipher, LittleEndianCallerCounter) {
  NullLog log;
  AesCipher aes;
  SymCipherSettings s;
  s.mode = CipherMode::kCallerCtr;
  s.key = bytes(16);
  s.setKeyLength(128, 2);
  // In this mode no context is needed, because the caller holds the counter, the keystream block
  // and the position.
  aes.initCrypt(true, s, nullptr, log);
  std::uint8_t counter[16], ks[16];
  std::memset(counter, 0xFF, 8);
  std::memset(counter + 8, 0xAB, 8);
  // Position 16 means that no keystream is left, so the first byte forces a new block. Starting at
  // 0 would use the uninitialized contents of ks.
  std::uint32_t pos = 16;
  std::uint8_t data[20] = {};
  aes.ctrXorLittleEndian(data, 20, counter, 8, ks, &pos);
  // The counter is raised before each block, lowest byte first. 20 bytes need two blocks, so eight
  // FF bytes become 0 and then 1. The width of 8 stops the carry there and the AB bytes stay. The
  // second block has given 20 - 16 = 4 bytes, which is the new position.
  EXPECT_EQ(hex(counter, 16), "0100000000000000abababababababab");
  EXPECT_EQ(pos, 4u);
  // The zip form: a zero counter and position 16 give E(1 0 0 ...) first.
  std::uint8_t c2[16] = {}, ks2[16], one[16] = {1}, e1[16];
  std::uint32_t pos2 = 16;
  std::uint8_t d2[16] = {};
  aes.ctrXorLittleEndian(d2, 16, c2, 8, ks2, &pos2);
  aes.encryptBlock(one, e1);
  EXPECT_EQ(hex(d2, 16), hex(e1, 16));
  aes.ctrXorLittleEndian(nullptr, 16, c2, 8, ks2, &pos2);  // nothing happens
}

TEST(SymCipher, NullCipherCopies) {
  NullLog log;
  SymCipher* c = SymCipher::createById(CipherId::kNone);
  SymCipherSettings s;
  ByteBuffer in = bytes(10), out;
  // No key is set and no setup call is made. The 10 bytes come out as 10, so nothing is padded
  // either.
  ASSERT_TRUE(c->encryptBytes(s, in, out, log));
  EXPECT_TRUE(out.equals(in));
  delete c;
}

}  // namespace
