// ChaCha20, Poly1305 and ChaCha20-Poly1305: the RFC 8439 examples through
// the cipher, the one-shots and the chunked path; key and IV rules; forged
// tags; the counter limit; and a differential test against Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/chacha20.h"
#include "toolkit/crypto/poly1305.h"

using crypto_test::hex;
using crypto_test::unhex;

namespace {

// Decodes hex text into a buffer, so keys, nonces and tags can stay in the tests as readable hex;
// hexOf is the way back for comparisons.
ByteBuffer buf(const std::string& hexText) {
  const auto v = unhex(hexText);
  ByteBuffer b;
  b.append(v.data(), std::uint32_t(v.size()));
  return b;
}
std::string hexOf(const ByteBuffer& b) { return hex(b.getData(), b.getSize()); }
std::string logText(VexmoorLog& log) {
  CharBuilder t;
  log.getText(t);
  return t.getString();
}

// The text is 114 bytes long, one whole 64-byte block and 50 bytes of a second, so a single
// message covers both a full and a partial block.
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kSunscreenCipher[] =
    "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d624e65152ab"
    "8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42"
    "874d";
// Ciphertext without its tag, 114 bytes for 114 of text. The tag is a separate constant because
// the one-shot and the chunked path deliver it in different places.
const char kAeadCipher[] =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
    "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b"
    "6116";
const char kAeadTag[] = "1ae10b594f09e26a7e902ecbd0600691";

ByteBuffer text(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), std::uint32_t(s.size()));
  return b;
}

// Fills in the shared key, a nonce and the number of the first keystream block. The mode is left
// at its default, so the tests that use this run the plain stream cipher without a tag.
void streamSettings(SymCipherSettings& s, const std::string& nonce, std::uint32_t counter) {
  s.key = buf(kKey);
  s.keyLength = 256;
  s.setIv(buf(nonce));
  s.initialCounter = counter;
}

TEST(ChaCha20, BlockFunctionAndEncryption) {
  NullLog log;
  ChaCha20Cipher c;
  SymCipherSettings s;
  streamSettings(s, "000000090000004a00000000", 1);
  ByteBuffer zeros, out;
  // Encryption XORs the keystream into the data, so 64 zero bytes come out as the bare keystream
  // of block 1.
  zeros.appendFill(0, 64);
  ASSERT_TRUE(c.encryptBytes(s, zeros, out, log));
  EXPECT_EQ(hexOf(out),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b5129cd1de"
            "164eb9cbd083e8a2503c4e");
  SymCipherSettings e;
  streamSettings(e, "000000000000004a00000000", 1);
  ByteBuffer plain = text(kSunscreen), cipher, back;
  ASSERT_TRUE(c.encryptBytes(e, plain, cipher, log));
  EXPECT_EQ(hexOf(cipher), kSunscreenCipher);
  // Decryption reuses the settings that encryption has just used. It gives the text back only if
  // the first call left the starting counter and nonce in them unchanged.
  ASSERT_TRUE(c.decryptBytes(e, cipher, back, log));
  EXPECT_TRUE(back.equals(plain));
}

// The stream continues across calls that carry whole blocks: 64 + 36
// equals 100 at once, 50 + 50 does not.
TEST(ChaCha20, StreamAcrossCalls) {
  NullLog log;
  ChaCha20Cipher c;
  ByteBuffer data;
  for (int i = 0; i < 100; ++i) data.appendByte(std::uint8_t(i));
  // Encrypts the same 100 bytes in two calls on a fresh context, with the cut after the given
  // number of bytes. Both calls append to one buffer, so the result compares directly with the
  // single call.
  auto run = [&](std::uint32_t first) {
    SymCipherSettings s;
    streamSettings(s, "000000000000004a00000000", 1);
    CipherContext ctx;
    c.initCrypt(true, s, &ctx, log);
    ByteBuffer out;
    c.encryptStream(&ctx, data.getData(), first, out, log);
    c.encryptStream(&ctx, data.getData() + first, 100 - first, out, log);
    return hexOf(out);
  };
  SymCipherSettings s;
  streamSettings(s, "000000000000004a00000000", 1);
  ByteBuffer whole;
  ASSERT_TRUE(c.encryptBytes(s, data, whole, log));
  EXPECT_EQ(run(64), hexOf(whole));
  // After 50 bytes, 14 bytes of the first block's keystream are unused, and the second call does
  // not resume at them, so the output differs. Pieces of free length belong in encryptChunk, which
  // the AEAD tests below cut at 50 and at 1.
  EXPECT_NE(run(50), hexOf(whole));
}

TEST(ChaCha20, KeyIvAndCounterRules) {
  // Each row breaks one rule. The 24-byte key is refused with the same general message in both
  // modes, while the 16-byte key fails only under kAead, with a message of its own. The last row
  // has a good key and an 8-byte IV.
  const struct {
    const char* key;
    const char* iv;
    int mode;
    const char* message;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "000000000000004a00000000", CipherMode::kEcb,
       "ChaCha20 needs 256-bit or 128-bit secret key."},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "000000000000004a00000000", CipherMode::kAead,
       "ChaCha20 needs 256-bit or 128-bit secret key."},
      {"000102030405060708090a0b0c0d0e0f", "000000000000004a00000000", CipherMode::kAead,
       "chacha20_poly1305_aead key must be 256-bits."},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "0000000000000001", CipherMode::kEcb,
       "ChaCha20 needs an 12-byte IV."},
  };
  for (const auto& c : cases) {
    VexmoorLog log;
    ChaCha20Cipher cha;
    SymCipherSettings s;
    s.key = buf(c.key);
    // The length is taken from the key itself, 8 * 24 = 192 bits for the first row, so key and
    // length agree and the refusal is about the size.
    s.setKeyLength(std::int32_t(8 * s.key.getSize()), CipherId::kChaCha20);
    s.setIv(buf(c.iv));
    s.mode = c.mode;
    ByteBuffer in = text("abc"), out;
    EXPECT_FALSE(cha.encryptBytes(s, in, out, log)) << c.message;
    // The return value alone would not show which rule refused the call; the logged message does.
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.message;
  }
  // A 16-byte key runs as "expand 16-byte k" with the key repeated.
  NullLog log;
  ChaCha20Cipher cha;
  SymCipherSettings s16;
  s16.key = buf("000102030405060708090a0b0c0d0e0f");
  s16.setIv(buf("000000000000004a00000000"));
  ByteBuffer in = text("abc"), out;
  EXPECT_TRUE(cha.encryptBytes(s16, in, out, log));
  // The 32-bit counter does not run into the nonce: the call that would
  // wrap it fails.
  VexmoorLog wrapLog;
  SymCipherSettings last;
  // From 0xfffffffe, 65 bytes need two blocks and would carry the counter past 0xffffffff to 0,
  // where keystream would repeat. 64 bytes need one block and leave the counter at 0xffffffff.
  streamSettings(last, "000000000000004a00000000", 0xfffffffeu);
  CipherContext ctx;
  ASSERT_TRUE(cha.initCrypt(true, last, &ctx, wrapLog));
  ByteBuffer block;
  block.appendFill(0, 65);
  out.clear();
  EXPECT_FALSE(cha.encryptStream(&ctx, block.getData(), 65, out, wrapLog));
  // This call succeeds only because the refused one before it left the counter where it was.
  EXPECT_TRUE(cha.encryptStream(&ctx, block.getData(), 64, out, wrapLog));
  // The counter is now at its last value: nothing more runs under this nonce.
  EXPECT_FALSE(cha.encryptStream(&ctx, block.getData(), 1, out, wrapLog));
  EXPECT_NE(logText(wrapLog).find("ChaCha20 block counter would wrap."), std::string::npos);
}

// The sixteen- and eight-block codes equal the one-block code, also where
// the counter nears the end of its word (too near for sixteen or for eight
// blocks) in both layouts.
TEST(ChaCha20, SimdEqualsOneBlockCode) {
  if (!chacha20_simd::cpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  NullLog log;
  ByteBuffer data;
  // 5000 bytes are 78 whole blocks and 8 bytes, which can split as 4 * 16 + 8 + 6 blocks and a
  // partial one, so the wide code and its remainders have work to do. Multiplying by 31 keeps
  // neighbouring blocks from looking alike.
  for (int i = 0; i < 5000; ++i) data.appendByte(std::uint8_t(i * 31));
  for (int bits : {96, 64}) {
    // The high values set how many blocks are left before the low counter word ends: 16 from
    // 0xfffffff0, 12 from 0xfffffff4 (room for eight, not for sixteen) and 6 from 0xfffffffa (not
    // even eight).
    for (std::uint32_t counter : {0u, 1u, 0xfffffff0u, 0xfffffff4u, 0xfffffffau}) {
      std::string results[2];
      for (int simd = 0; simd < 2; ++simd) {
        chacha20_simd::setUseSimd(simd == 1);
        ChaCha20Cipher c;
        // Set before initCrypt, which prepares the context for this layout. With 64 nonce bits the
        // full 5000 bytes run from the high counters too, so the low counter word overflows in the
        // middle of the data and has to carry.
        c.nonceBits = bits;
        SymCipherSettings s;
        streamSettings(s, "000000000000004a00000000", counter);
        CipherContext ctx;
        ASSERT_TRUE(c.initCrypt(true, s, &ctx, log));
        ByteBuffer out;
        // The 12-byte-nonce layout stops before the counter's last value.
        const std::uint32_t n =
            bits == 96 && counter > 0xffff0000u ? 64 * (0xffffffffu - counter) - 24 : data.getSize();
        // With the 96-bit layout and counter 0xfffffffa, n is 64 * 5 - 24 = 296: four whole blocks
        // and 40 bytes of a fifth. The fifth block uses counter 0xfffffffe, so the run stays below
        // the limit and still ends in a partial block.
        ASSERT_TRUE(c.encryptStream(&ctx, data.getData(), n, out, log)) << bits << " " << counter;
        results[simd] = hexOf(out);
      }
      // The switch is static and outlives this test's objects, so it is turned back on for
      // whatever runs next.
      chacha20_simd::setUseSimd(true);
      EXPECT_EQ(results[0], results[1]) << "nonce bits " << bits << " counter " << counter;
    }
  }
}

// The 34-byte message is two 16-byte blocks and 2 bytes, so the tag depends on the short last
// block being handled as well.
TEST(Poly1305, RfcExampleInAnyPieces) {
  const auto key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  const std::string msg = "Cryptographic Forum Research Group";
  std::uint8_t tag[16];
  ASSERT_TRUE(poly1305Mac(key.data(), msg.data(), msg.size(), tag));
  EXPECT_EQ(hex(tag, 16), "a8061dc1305136c6c22b8baf0c0127a9");
  // Steps below, at and above the block size. With 15 the pieces are 15, 15 and 4 bytes, so update
  // has to join bytes from different calls into one block; with 17 each call leaves a byte over
  // for the next.
  for (std::size_t step : {1, 15, 16, 17}) {
    Poly1305 p;
    ASSERT_TRUE(p.init(key.data()));
    for (std::size_t off = 0; off < msg.size(); off += step) p.update(msg.data() + off, std::min(step, msg.size() - off));
    ASSERT_TRUE(p.final(tag));
    EXPECT_EQ(hex(tag, 16), "a8061dc1305136c6c22b8baf0c0127a9") << step;
  }
  // An empty message gives s.
  ASSERT_TRUE(poly1305Mac(key.data(), nullptr, 0, tag));
  // With no block taken in, the accumulator stays 0 and the tag is just the second half of the
  // key, which is added at the end.
  EXPECT_EQ(hex(tag, 16), hex(key.data() + 16, 16));
  EXPECT_FALSE(poly1305Mac(nullptr, "x", 1, tag));
}

// Random keys and messages fed in odd pieces: the four-block AVX2 code and
// the eight-block AVX-512 code (with AVX2 and one-block remainders) give
// the one-block code's tag.
TEST(Poly1305, VectorCodeEqualsOneBlockCode) {
  if (!poly1305_simd::cpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  // Path 0 is the one-block code, 1 adds AVX2 and 2 adds AVX-512. Path 0 always runs first and is
  // the reference for the others.
  const int paths = poly1305_simd::cpuHasAvx512() ? 3 : 2;
  // The fixed seed makes a failure repeatable, but only with the same number of paths: the piece
  // sizes below draw from the same generator, so a run with AVX-512 gets other keys and messages
  // in the later rounds.
  std::mt19937 rng(8439);
  for (int round = 0; round < 80; ++round) {
    std::uint8_t key[32];
    for (auto& b : key) b = std::uint8_t(rng());
    // Keys with r's limbs at their clamped maximum and h near 2^130.
    if (round % 10 == 0) std::memset(key, 0xff, 32);
    // The first 16 rounds walk through short lengths, 0, 17, 34, 48, 65 and so on, where the
    // vector code may have too few blocks to start or leaves a remainder. Later rounds go up to
    // 19999 bytes.
    std::string msg(round < 16 ? 16 * round + round % 3 : rng() % 20000, '\0');
    for (char& ch : msg) ch = round % 10 == 0 ? char(0xff) : char(rng());
    std::string tags[3];
    for (int path = 0; path < paths; ++path) {
      // Path 2 needs both switches on, since AVX2 handles part of what the eight-block code leaves
      // over.
      Poly1305::setUseSimd(path > 0);
      Poly1305::setUseAvx512(path == 2);
      Poly1305 p;
      ASSERT_TRUE(p.init(key));
      for (std::size_t at = 0; at < msg.size();) {
        // The reference takes the message in one update. The vector paths get pieces of 0 to 599
        // bytes, so empty updates and cuts inside a block occur; a zero draw just goes round the
        // loop again.
        const std::size_t take = path ? std::min<std::size_t>(msg.size() - at, rng() % 600) : msg.size();
        p.update(msg.data() + at, take);
        at += take;
      }
      std::uint8_t tag[16];
      ASSERT_TRUE(p.final(tag));
      tags[path] = hex(tag, 16);
    }
    Poly1305::setUseSimd(true);
    Poly1305::setUseAvx512(true);
    for (int path = 1; path < paths; ++path)
      EXPECT_EQ(tags[path], tags[0]) << "path " << path << " round " << round << " length " << msg.size();
  }
}

// The RFC's AEAD example inputs. The initial counter is not set here: in this construction block 0
// supplies the one-time Poly1305 key and the text starts at block 1.
void aeadSettings(SymCipherSettings& s) {
  s.mode = CipherMode::kAead;
  s.key = buf("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  s.setKeyLength(256, CipherId::kChaCha20);
  s.setIv(buf("070000004041424344454647"));
  s.aad = buf("50515253c0c1c2c3c4c5c6c7");
}

TEST(ChaCha20Poly1305, RfcExampleOneShotAndChunked) {
  NullLog log;
  ChaCha20Cipher c;
  SymCipherSettings s;
  aeadSettings(s);
  ByteBuffer plain = text(kSunscreen), cipher, back;
  ASSERT_TRUE(c.encryptBytes(s, plain, cipher, log));
  // The one-shot leaves the tag in the settings only.
  EXPECT_EQ(hexOf(cipher), kAeadCipher);
  EXPECT_EQ(hexOf(s.authTag), kAeadTag);
  // The encryption left its tag in s.authTag, and decryption checks against that same field, so no
  // tag is passed separately.
  ASSERT_TRUE(c.decryptBytes(s, cipher, back, log));
  EXPECT_TRUE(back.equals(plain));

  // Chunked: 64 + 50 with the final call; the tag is appended.
  for (std::uint32_t first : {64u, 50u, 1u}) {
    SymCipherSettings e;
    aeadSettings(e);
    CipherContext ctx;
    ASSERT_TRUE(c.initCrypt(true, e, &ctx, log));
    // The setup comes after initCrypt and before the first chunk, because Poly1305 takes in the
    // AAD ahead of any ciphertext.
    ASSERT_TRUE(c.aeadEncryptSetup(&ctx, e, log));
    ByteBuffer a, b, out;
    a.append(plain.getData(), first);
    b.append(plain.getData() + first, plain.getSize() - first);
    ASSERT_TRUE(c.encryptChunk(&ctx, e, false, a, out, log));
    ASSERT_TRUE(c.encryptChunk(&ctx, e, true, b, out, log));
    // The final call adds the 16 tag bytes behind the 114 of ciphertext. Cuts at 50 and 1 give the
    // same result as 64, so encryptChunk keeps the stream in step over partial blocks, unlike
    // encryptStream.
    EXPECT_EQ(hexOf(out), std::string(kAeadCipher) + kAeadTag) << first;
  }
}

// Random AAD and text cut at random points through the vector paths give
// the bytes and tag of the one-block code's one-shot, and decrypt back.
TEST(ChaCha20Poly1305, VectorPathsEqualOneBlockCodeOnRandomPieces) {
  std::mt19937 rng(1305);
  NullLog log;
  ChaCha20Cipher c;
  for (int round = 0; round < 30; ++round) {
    // One round in four may reach 69999 bytes, so that long runs of the widest code occur; the
    // others stay below 5000. The AAD has 0 to 49 bytes, so empty and unaligned AAD come up too.
    std::string data(round % 4 == 0 ? rng() % 70000 : rng() % 5000, '\0'), aad(rng() % 50, '\0');
    for (auto* v : {&data, &aad})
      for (char& ch : *v) ch = char(rng());
    // Starts from the RFC settings and replaces only the AAD. Reference and pieces must share key,
    // IV and AAD, or the tags could not match.
    auto settings = [&aad](SymCipherSettings& s) {
      aeadSettings(s);
      s.aad = text(aad);
    };
    ByteBuffer plain = text(data), want;
    SymCipherSettings ref;
    settings(ref);
    // Both switches are off for the reference only, and on again before the pieces run; otherwise
    // the test would compare the one-block code with itself.
    chacha20_simd::setUseSimd(false);
    Poly1305::setUseSimd(false);
    ASSERT_TRUE(c.encryptBytes(ref, plain, want, log));
    chacha20_simd::setUseSimd(true);
    Poly1305::setUseSimd(true);
    for (bool encrypt : {true, false}) {
      const ByteBuffer& from = encrypt ? plain : want;
      SymCipherSettings s;
      settings(s);
      // Decryption needs the expected tag in its settings; encryption computes its own.
      if (!encrypt) s.authTag = ref.authTag;
      CipherContext ctx;
      ASSERT_TRUE(c.initCrypt(encrypt, s, &ctx, log));
      ASSERT_TRUE(encrypt ? c.aeadEncryptSetup(&ctx, s, log) : c.aeadDecryptSetup(&ctx, s, log));
      ByteBuffer got;
      std::uint32_t at = 0;
      bool final = false;
      while (!final) {
        // Two draws in three allow pieces up to 1999 bytes, the third at most 19, and either may
        // be 0. The small ones leave partial blocks waiting in the context before a long piece
        // arrives.
        const std::uint32_t take = std::min<std::uint32_t>(from.getSize() - at, rng() % 3 ? rng() % 2000 : rng() % 20);
        // When the input is used up, a coin toss decides whether this call is the final one. If
        // not, empty calls follow until a toss ends the loop, so an empty final call and empty
        // calls before it are both covered.
        final = at + take == from.getSize() && rng() % 2;
        ByteBuffer piece;
        piece.append(from.getData() + at, take);
        ASSERT_TRUE(encrypt ? c.encryptChunk(&ctx, s, final, piece, got, log)
                            : c.decryptChunk(&ctx, s, final, piece, got, log));
        at += take;
      }
      if (encrypt) {
        // The ciphertext that decryption reads has no tag in it, but chunked encryption appends
        // one, so the expected bytes are built with the tag at the end.
        ByteBuffer withTag = want;
        withTag.append(ref.authTag.getData(), ref.authTag.getSize());
        EXPECT_TRUE(got.equals(withTag)) << "round " << round << " length " << data.size();
      } else {
        EXPECT_TRUE(got.equals(plain)) << "round " << round;
      }
    }
  }
}

TEST(ChaCha20Poly1305, ForgedTagIsRefusedAndWiped) {
  VexmoorLog log;
  ChaCha20Cipher c;
  SymCipherSettings s;
  aeadSettings(s);
  ByteBuffer plain = text(kSunscreen), cipher;
  ASSERT_TRUE(c.encryptBytes(s, plain, cipher, log));
  s.authTag.getData()[0] ^= 0x80;
  ByteBuffer back;
  // Bytes already in the output before the call show that a refused decryption neither leaves new
  // text behind nor clears what the caller had there.
  back.append("keep", 4);
  EXPECT_FALSE(c.decryptBytes(s, cipher, back, log));
  EXPECT_TRUE(back.equalsBytes("keep", 4));
  const std::string t = logText(log);
  EXPECT_NE(t.find("AEAD chacha20_poly1305 decrypt authentication tag not equal to the expected value."),
            std::string::npos);
  // The tampering changed only the first byte, 1a to 9a, so the digits from the third on are the
  // same in the forged and the right tag. Finding none of them in the log rules out both in this
  // hex form.
  EXPECT_EQ(t.find(std::string(kAeadTag).substr(2, 10)), std::string::npos) << "no computed tag in the log";
  // Through the chunked path as well.
  SymCipherSettings d;
  aeadSettings(d);
  d.authTag = buf(kAeadTag);
  // Here the last byte is changed, where the one-shot case changed the first, so the comparison
  // has to cover the tag from end to end.
  d.authTag.getData()[15] ^= 1;
  CipherContext ctx;
  ASSERT_TRUE(c.initCrypt(false, d, &ctx, log));
  ASSERT_TRUE(c.aeadDecryptSetup(&ctx, d, log));
  ByteBuffer out;
  // All the ciphertext comes with the final call, so the tag is judged before any text is released
  // and the output stays empty.
  EXPECT_FALSE(c.decryptChunk(&ctx, d, true, cipher, out, log));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(ChaCha20Poly1305Python, MatchesCryptography) {
  // The import is tried first, so a machine without the Python package skips the test instead of
  // failing it.
  if (std::system("python3 -W ignore -c 'from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305' "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography not found";
  // Python's encrypt returns the ciphertext with the tag behind it, so each output line holds
  // both. The C++ side joins its output and authTag to match.
  const char kScript[] = R"(import sys
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    key, iv, aad, data = [bytes.fromhex(x) if x != '-' else b'' for x in line.split()]
    out.write(ChaCha20Poly1305(key).encrypt(iv, data, aad).hex() + '\n')
)";
  const auto dir = ks::test::MakeTempDir("chachapython");
  ks::test::WriteFile(dir / "check.py", kScript);
  std::mt19937 rng(8439);
  struct Case {
    std::vector<std::uint8_t> key, iv, aad, data;
  };
  std::vector<Case> cases;
  std::string lines;
  // An empty field is written as "-", because split() drops empty fields and the script could not
  // unpack the line into four.
  auto field = [](const std::vector<std::uint8_t>& v) { return v.empty() ? std::string("-") : hex(v); };
  for (int i = 0; i < 40; ++i) {
    Case c;
    c.key.resize(32);
    c.iv.resize(12);
    c.aad.resize(rng() % 40);
    // Case 0 has no data. Its output line still holds the 16-byte tag, so no line is blank and
    // reading the results word by word stays in step with the cases.
    c.data.resize(i == 0 ? 0 : rng() % 3000);
    for (auto* v : {&c.key, &c.iv, &c.aad, &c.data})
      for (auto& b : *v) b = std::uint8_t(rng());
    lines += field(c.key) + " " + field(c.iv) + " " + field(c.aad) + " " + field(c.data) + "\n";
    cases.push_back(c);
  }
  ks::test::WriteFile(dir / "cases.txt", lines);
  const std::string cmd = "python3 -W ignore '" + (dir / "check.py").string() + "' '" + (dir / "cases.txt").string() +
                          "' '" + (dir / "out.txt").string() + "'";
  // If the script fails there are no results to compare, so the test stops here.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream expected(ks::test::ReadFile(dir / "out.txt"));
  NullLog log;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string want;
    expected >> want;
    ChaCha20Cipher cha;
    SymCipherSettings s;
    s.mode = CipherMode::kAead;
    s.key.append(c.key.data(), 32);
    s.setKeyLength(256, CipherId::kChaCha20);
    s.setIvBytes(c.iv.data(), 12);
    s.aad.append(c.aad.data(), std::uint32_t(c.aad.size()));
    ByteBuffer in, out, back;
    in.append(c.data.data(), std::uint32_t(c.data.size()));
    ASSERT_TRUE(cha.encryptBytes(s, in, out, log)) << i;
    EXPECT_EQ(hexOf(out) + hexOf(s.authTag), want) << "case " << i << " length " << c.data.size();
    ASSERT_TRUE(cha.decryptBytes(s, out, back, log)) << i;
    EXPECT_TRUE(back.equals(in)) << i;
  }
}

}  // namespace
