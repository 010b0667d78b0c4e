// The padding table and the chunked operations against the one-shots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"

namespace {

// Bytes that can be rebuilt from length and seed, so tests compare with a fresh copy. The step 29
// is odd, so the values repeat only after 256 bytes and a lost or swapped block shows.
ByteBuffer bytes(std::size_t n, std::uint8_t seed = 1) {
  ByteBuffer b;
  for (std::size_t i = 0; i < n; ++i) b.appendByte(std::uint8_t(seed + 29 * i));
  return b;
}

TEST(CipherPadding, EverySchemeAlignedAndNot) {
  // Schemes 0 and 1 store a count and so pad aligned input with a whole block: 32 bytes at block
  // 16 get 16 more, 5 bytes get 11. Schemes 2 to 4 only fill up an incomplete block, 17 bytes
  // getting 15 and 16 getting none, and scheme 5 adds nothing.
  const struct {
    int scheme;
    std::uint32_t block, length, added;
    int value;  // -1: random bytes, then the count last (scheme 1) or all random (2)
  } cases[] = {
      {0, 16, 32, 16, 16}, {0, 16, 5, 11, 11}, {0, 8, 8, 8, 8},  {0, 8, 3, 5, 5},  {1, 16, 16, 16, -1},
      {1, 8, 5, 3, -1},    {2, 16, 16, 0, -1}, {2, 16, 17, 15, -1}, {3, 16, 16, 0, 0}, {3, 8, 9, 7, 0},
      {4, 16, 15, 1, 0x20}, {4, 16, 32, 0, 0x20}, {5, 16, 5, 0, 0},
  };
  for (const auto& c : cases) {
    ByteBuffer b = bytes(c.length);
    EXPECT_EQ(appendCipherPadding(b, c.scheme, c.block), c.added) << "scheme " << c.scheme << " length " << c.length;
    ASSERT_EQ(b.getSize(), c.length + c.added);
    if (c.value >= 0) {
      for (std::uint32_t i = c.length; i < b.getSize(); ++i) EXPECT_EQ(b.byteAt(i), c.value) << c.scheme;
    }
    if (c.scheme == 1) {
      EXPECT_EQ(b.lastByte(), c.added);
    }
    // Only these two schemes record how much was added. With the others, padding cannot be told
    // from data, so there is no exact way back to check.
    if (c.scheme <= 1) {
      ASSERT_TRUE(removeCipherPadding(b, c.scheme, c.block, false));
      EXPECT_TRUE(b.equals(bytes(c.length))) << "scheme " << c.scheme;
    }
  }
}

TEST(CipherPadding, BadPadsFailUnlessLenient) {
  // Each tail goes behind 11 data bytes. 03 03 03 is valid, but 01 03 03 is not, as all three
  // counted bytes must agree in scheme 0. A count of 0 and a count of 17 (0x11), more than the
  // block, are refused. The length is given because one tail is a zero byte.
  const struct {
    const char* tail;
    std::uint32_t tailLen;
    bool strictOk;
    std::uint32_t strictRemoved, lenientRemoved;
  } cases[] = {
      {"\x03\x03\x03", 3, true, 3, 3},  {"\x01\x03\x03", 3, false, 0, 0}, {"\x00", 1, false, 0, 0},
      {"\x11", 1, false, 0, 0},         {"\x01", 1, true, 1, 1},           {"\x05\x05\x05\x04\x05", 5, false, 0, 0},
  };
  for (const auto& c : cases) {
    for (bool lenient : {false, true}) {
      ByteBuffer b = bytes(11);
      b.append(c.tail, c.tailLen);
      const std::uint32_t before = b.getSize();
      const bool ok = removeCipherPadding(b, 0, 16, lenient);
      // Lenient mode reports success for a bad pad but removes nothing, so the caller gets the
      // data with the pad still on; a valid pad is removed in both modes.
      EXPECT_EQ(ok, lenient || c.strictOk) << c.tailLen << (lenient ? " lenient" : " strict");
      EXPECT_EQ(before - b.getSize(), lenient ? c.lenientRemoved : c.strictRemoved);
    }
  }
}

struct Split {
  std::vector<std::uint32_t> pieces;  // the last is the final call
};

// Chunked encryption and decryption equal the one-shots for a table of
// split points, in the padded, counter and authenticated modes.
TEST(CipherChunks, ChunkedEqualsOneShot) {
  // The cuts cover pieces that never end on a block edge (10, 10, 5), empty first and final calls,
  // single bytes, and 7 + 9, which completes a block over two calls before a whole one follows.
  const Split splits[] = {{{10, 10, 5}}, {{16, 0}}, {{0, 25}}, {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
                          {{32, 0}},     {{48, 16}}, {{7, 9, 16, 0}}};
  NullLog log;
  for (int mode : {CipherMode::kCbc, CipherMode::kCtr, CipherMode::kCfb, CipherMode::kOfb, CipherMode::kGcm}) {
    for (const Split& split : splits) {
      std::uint32_t total = 0;
      for (std::uint32_t n : split.pieces) total += n;
      const ByteBuffer plain = bytes(total, 9);
      auto settings = [&](SymCipherSettings& s) {
        s.mode = mode;
        s.key = bytes(16, 3);
        s.setKeyLength(128, CipherId::kAes);
        s.setIv(bytes(12, 5));
        s.aad = bytes(7);
      };
      AesCipher aes;
      SymCipherSettings one;
      settings(one);
      ByteBuffer in = plain, oneShot;
      ASSERT_TRUE(aes.encryptBytes(one, in, oneShot, log));
      const std::string tag = crypto_test::hex(one.authTag.getData(), one.authTag.getSize());

      SymCipherSettings es;
      settings(es);
      CipherContext ectx;
      // The IV goes into the context before initCrypt, and the GCM setup follows, since the AAD
      // has to be hashed before the first chunk.
      ectx.loadIv(16, es);
      aes.initCrypt(true, es, &ectx, log);
      if (mode == CipherMode::kGcm) {
        ASSERT_TRUE(aes.gcm_encrypt_setup(&ectx, es, log));
      }
      ByteBuffer chunked;
      std::uint32_t off = 0;
      for (std::size_t k = 0; k < split.pieces.size(); ++k) {
        ByteBuffer piece;
        piece.append(plain.getData() + off, split.pieces[k]);
        off += split.pieces[k];
        ASSERT_TRUE(aes.encryptChunk(&ectx, es, k + 1 == split.pieces.size(), piece, chunked, log));
      }
      // This holds for GCM as well: AES leaves the tag in the settings and does not append it, so
      // the outputs match without a tag to cut off.
      EXPECT_TRUE(chunked.equals(oneShot)) << "mode " << mode << " total " << total;
      EXPECT_EQ(crypto_test::hex(es.authTag.getData(), es.authTag.getSize()), tag);

      // Decryption in the same pieces, the final call last.
      SymCipherSettings ds;
      settings(ds);
      ds.authTag = one.authTag;
      CipherContext dctx;
      dctx.loadIv(16, ds);
      aes.initCrypt(false, ds, &dctx, log);
      if (mode == CipherMode::kGcm) {
        ASSERT_TRUE(aes.gcm_decrypt_setup(&dctx, ds, log));
      }
      ByteBuffer back;
      off = 0;
      const std::uint32_t cipherLen = oneShot.getSize();
      std::vector<std::uint32_t> dpieces = split.pieces;
      std::uint32_t sum = 0;
      for (auto& n : dpieces) sum += n;
      // For CBC with pieces 10, 10, 5 the 25 bytes become 32, so the last piece grows from 5 to
      // 12. In the other modes the lengths are equal and nothing is added.
      dpieces.back() += cipherLen - sum;  // the padding goes with the last call
      for (std::size_t k = 0; k < dpieces.size(); ++k) {
        ByteBuffer piece;
        piece.append(oneShot.getData() + off, dpieces[k]);
        off += dpieces[k];
        ASSERT_TRUE(aes.decryptChunk(&dctx, ds, k + 1 == dpieces.size(), piece, back, log)) << mode;
      }
      EXPECT_TRUE(back.equals(plain)) << "mode " << mode << " total " << total;
    }
  }
}

// Padded decryption whose last call brings nothing still removes the
// padding: the last block waits for the final call.
TEST(CipherChunks, EmptyFinalDecryptionStillUnpads) {
  NullLog log;
  AesCipher aes;
  SymCipherSettings s;
  s.key = bytes(32);
  ByteBuffer plain = bytes(32), enc;
  ASSERT_TRUE(aes.encryptBytes(s, plain, enc, log));
  // 32 bytes are aligned, so the third block is nothing but padding.
  ASSERT_EQ(enc.getSize(), 48u);
  CipherContext ctx;
  ctx.loadIv(16, s);
  aes.initCrypt(false, s, &ctx, log);
  ByteBuffer back, none;
  // All 48 bytes arrive in a call that is not the last. The final block has to be held back,
  // because only the final call tells that it carries the padding.
  ASSERT_TRUE(aes.decryptChunk(&ctx, s, false, enc, back, log));
  ASSERT_TRUE(aes.decryptChunk(&ctx, s, true, none, back, log));
  EXPECT_TRUE(back.equals(plain));
}

}  // namespace
