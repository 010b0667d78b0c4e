// GCM: the test cases of the original GCM paper (12-, 8- and 60-byte IVs)
// through aesGcmEncrypt/aesGcmDecrypt and through the one-shot framework,
// on every GCM path; tag rules, forged tags, the nonce rule; a
// differential test against Python's AESGCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/ghash.h"

using crypto_test::hex;
using crypto_test::unhex;

namespace {

// Runs AES-GCM by several routes that must agree byte for byte: the whole-buffer key functions,
// the one-shot calls, and a context that goes through setup, pieces of text and finalize. On the
// settings-based routes the key, IV and AAD travel in the settings object; encryption stores the
// tag there and decryption reads the expected tag from it. A GhashPathScope opened beforehand
// selects the implementation and must outlive the calls it is meant to affect. Reference values
// come from a published table, the table-driven path or Python.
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

// The GCM paths with AES-NI on: GHASH through the tables, carry-less
// multiply apart from the counter pass, and the one pass of both.
enum class GcmPath { kTables, kClmul, kOnePass };
// The table path comes first and needs no CPU feature, so at least one path runs on any machine.
const GcmPath kAllPaths[] = {GcmPath::kTables, GcmPath::kClmul, GcmPath::kOnePass};
// These strings become part of the test names, where gtest accepts only letters, digits and
// underscores.
const char* pathName(GcmPath p) { return p == GcmPath::kTables ? "Tables" : p == GcmPath::kClmul ? "Clmul" : "OnePass"; }

// Selects a GCM path through static switches, so it affects ciphers used anywhere while it lives.
// Scopes must not overlap: the destructor turns both switches on instead of restoring what it
// found, which would cancel the choice of an enclosing scope.
class GhashPathScope {
 public:
  // The requirements build on each other: tables need nothing, Clmul needs the carry-less
  // multiply, and OnePass needs that together with AES-NI and AVX.
  explicit GhashPathScope(GcmPath p)
      : available_(p == GcmPath::kTables ||
                   (GhashKey::cpuHasClmul() &&
                    (p == GcmPath::kClmul || (AesCipher::cpuHasAesNi() && aes_ni::cpuHasAvx())))) {
    // The switches are set even when the path is unavailable, so a caller has to test available()
    // before it runs a cipher. For kClmul the result is carry-less multiply on and one pass off.
    GhashKey::setUseClmul(p != GcmPath::kTables);
    AesCipher::setUseGcmOnePass(p == GcmPath::kOnePass);
  }
  ~GhashPathScope() {
    GhashKey::setUseClmul(true);
    AesCipher::setUseGcmOnePass(true);
  }
  bool available() const { return available_; }

 private:
  bool available_;
};

const std::string kP64 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b391aafd255";
// Cuts the text to 120 hex digits, 60 bytes, so the last AES block holds only 12 bytes and the
// partial-block code is used.
const std::string kP60 = kP64.substr(0, 120);
const std::string kAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const std::string kZero16(32, '0');
// A 12-byte IV is used directly, followed by a 32-bit counter that starts at 1. The 8- and 60-byte
// IVs below are instead hashed with GHASH to form the first counter block.
const std::string kIv12 = "cafebabefacedbaddecaf888";
const std::string kIv8 = "cafebabefacedbad";
const std::string kIv60 =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57"
    "a637b39b";
const std::string kZeroIv(24, '0');
const std::string kK128 = "feffe9928665731c6d6a8f9467308308";
// The 24-byte key repeats the first 8 bytes of the 16-byte one; the 32-byte key below repeats all
// 16.
const std::string kK192 = kK128 + "feffe9928665731c";
const std::string kK256 = kK128 + kK128;
const std::string kZeroK128(32, '0'), kZeroK192(48, '0'), kZeroK256(64, '0');

// One row of the table, with its fields in hex. The key and IV are references to the constants
// above, while plain and aad are copied when the table is built, so the constants must be defined
// before it in this file.
struct GcmCase {
  const std::string& key;
  const std::string& iv;
  std::string plain;
  std::string aad;
  const char* cipher;
  const char* tag;
};

// Rows run from 128-bit to 256-bit keys. ForgedTagsAndTagLengths picks row 3 by its index, so a
// row inserted ahead of it changes what that test uses.
const GcmCase kPaper[] = {
      {kZeroK128, kZeroIv, "", "",
       "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {kZeroK128, kZeroIv, kZero16, "",
       "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {kK128, kIv12, kP64, "",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {kK128, kIv12, kP60, kAad,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {kK128, kIv8, kP60, kAad,
       "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
       "3612d2e79e3b0785561be14aaca2fccb"},
      {kK128, kIv60, kP60, kAad,
       "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
       "619cc5aefffe0bfa462af43c1699d050"},
      {kZeroK192, kZeroIv, "", "",
       "",
       "cd33b28ac773f74ba00ed1f312572435"},
      {kK192, kIv12, kP60, kAad,
       "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710",
       "2519498e80f1478f37ba55bd6d27618c"},
      {kK192, kIv8, kP60, kAad,
       "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057fddc29df9a471f75c66541d4d4dad1c9e93a19a58e8b473fa0f062f7",
       "65dcc57fcf623a24094fcca40d3533f8"},
      {kK192, kIv60, kP60, kAad,
       "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e4581e79012af34ddd9e2f037589b292db3e67c036745fa22e7e9b7373b",
       "dcf566ff291c25bbb8568fc3d376a6d9"},
      {kZeroK256, kZeroIv, kZero16, "",
       "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {kK256, kIv12, kP60, kAad,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
      {kK256, kIv8, kP60, kAad,
       "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
       "3a337dbf46a792c45e454913fe2ea8f2"},
      {kK256, kIv60, kP60, kAad,
       "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
       "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

class Gcm : public ::testing::TestWithParam<GcmPath> {};

// Decryption is given the ciphertext and tag just computed, not the stored ones, so it checks the
// round trip while the comparisons before it check the values.
TEST_P(Gcm, PaperVectorsThroughTheKeyFunctions) {
  GhashPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU lacks the path's instructions";
  VexmoorLog log;
  for (const GcmCase& c : kPaper) {
    ByteBuffer out, tag, back;
    ASSERT_TRUE(aesGcmEncrypt(buf(c.key), buf(c.iv), buf(c.aad), buf(c.plain), out, tag, log)) << logText(log);
    // The IV is held as hex, so half its size is the byte count: 24 digits are 12 bytes.
    EXPECT_EQ(hexOf(out), c.cipher) << "iv " << c.iv.size() / 2;
    EXPECT_EQ(hexOf(tag), c.tag) << "iv " << c.iv.size() / 2;
    ASSERT_TRUE(aesGcmDecrypt(buf(c.key), buf(c.iv), buf(c.aad), out, tag, back, log));
    EXPECT_EQ(hexOf(back), c.plain);
  }
}

// Encrypts each row twice with one cipher object, first in a single call and then in chunks
// through a context. Both must give the published ciphertext and tag.
TEST_P(Gcm, PaperVectorsThroughTheOneShots) {
  GhashPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU lacks the path's instructions";
  NullLog log;
  for (const GcmCase& c : kPaper) {
    AesCipher aes;
    SymCipherSettings s;
    s.mode = CipherMode::kGcm;
    s.key = buf(c.key);
    s.setKeyLength(std::int32_t(8 * s.key.getSize()), CipherId::kAes);
    s.setIv(buf(c.iv));
    s.aad = buf(c.aad);
    ByteBuffer in = buf(c.plain), out, back;
    ASSERT_TRUE(aes.encryptBytes(s, in, out, log));
    EXPECT_EQ(hexOf(out), c.cipher);
    EXPECT_EQ(hexOf(s.authTag), c.tag);
    // The same settings are used again, so the tag that encryption has just stored is the one
    // decryption verifies.
    ASSERT_TRUE(aes.decryptBytes(s, out, back, log));
    EXPECT_EQ(hexOf(back), c.plain);
    // The same through chunks of 7 bytes.
    CipherContext ctx;
    // Separate settings, so the tag checked at the end cannot be left over from the one-shot run.
    SymCipherSettings e;
    e.mode = CipherMode::kGcm;
    e.key = buf(c.key);
    e.setKeyLength(std::int32_t(8 * e.key.getSize()), CipherId::kAes);
    e.setIv(buf(c.iv));
    e.aad = buf(c.aad);
    aes.initCrypt(true, e, &ctx, log);
    // The order is fixed: initCrypt prepares the context, the GCM setup follows, and only then may
    // text be fed in.
    ASSERT_TRUE(aes.gcm_encrypt_setup(&ctx, e, log));
    ByteBuffer chunked;
    const ByteBuffer all = buf(c.plain);
    // Sixty bytes become eight pieces of 7 and one of 4, so AES blocks are assembled across calls.
    // For an empty text the loop body does not run.
    for (std::uint32_t off = 0; off < all.getSize(); off += 7) {
      ByteBuffer piece;
      piece.append(all.getData() + off, std::min<std::uint32_t>(7, all.getSize() - off));
      ASSERT_TRUE(aes.encryptChunk(&ctx, e, false, piece, chunked, log));
    }
    ByteBuffer none;
    // The true flag marks the last chunk. It carries no text, so this call has to release whatever
    // is still held back and complete the tag.
    ASSERT_TRUE(aes.encryptChunk(&ctx, e, true, none, chunked, log));
    EXPECT_EQ(hexOf(chunked), c.cipher);
    EXPECT_EQ(hexOf(e.authTag), c.tag);
  }
}

// A 16-byte IV whose J0 ends in fffffff0 (solved through GHASH with
// Python): the 32-bit counter wraps at the 16th block of 43.4 and the upper
// 96 bits stay. Expected values from Python's AESGCM; zero text, so the
// ciphertext is the keystream.
TEST_P(Gcm, CounterWrapsInsideTheText) {
  GhashPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU lacks the path's instructions";
  NullLog log;
  auto settings = [](SymCipherSettings& s) {
    s.mode = CipherMode::kGcm;
    s.key = buf("000102030405060708090a0b0c0d0e0f");
    s.setKeyLength(128, CipherId::kAes);
    s.setIv(buf("996e2527059a460d20928ede01d6fb3d"));
  };
  // 43 blocks of 16 bytes and 7 more are 695 bytes, written as 1390 hex zeros.
  ByteBuffer zeros = buf(std::string(2 * (43 * 16 + 7), '0'));
  // Zero stands for the one-shot call. Pieces of 100 end inside an AES block, and pieces of 144
  // are nine whole blocks. The wrap, at byte 240, falls inside the third piece of 100 and inside
  // the second piece of 144.
  for (std::uint32_t piece : {0u, 100u, 16u * 9}) {
    AesCipher aes;
    SymCipherSettings s;
    settings(s);
    ByteBuffer out;
    if (piece == 0) {
      ASSERT_TRUE(aes.encryptBytes(s, zeros, out, log));
    } else {
      CipherContext ctx;
      aes.initCrypt(true, s, &ctx, log);
      ASSERT_TRUE(aes.gcm_encrypt_setup(&ctx, s, log));
      for (std::uint32_t off = 0; off < zeros.getSize(); off += piece)
        ASSERT_TRUE(aes.encryptSegment(&ctx, s, zeros.getData() + off, std::min(piece, zeros.getSize() - off), out,
                                       log));
      ASSERT_TRUE(aes.gcm_encrypt_finalize(&ctx, s, log));
    }
    // Checked with ASSERT, because substr below throws when its start lies beyond the end of the
    // string.
    ASSERT_EQ(out.getSize(), zeros.getSize());
    const std::string h = hexOf(out);
    EXPECT_EQ(h.substr(0, 32), "5df28671e90f0985f4920c7dcad5c0e8") << "piece " << piece;
    // Block n of the text uses the counter fffffff0 + n, so block 16 uses 00000000. It starts at
    // byte 240, which is hex digit 480. A carry into the upper 96 bits would change this block,
    // though not the first one.
    EXPECT_EQ(h.substr(2 * 16 * 15, 32), "76cce21bf483347eafde0eb56b0a4faa") << "piece " << piece;
    EXPECT_EQ(hexOf(s.authTag), "f87e780ce0e0b731287a2d701dae65ad") << "piece " << piece;
    ByteBuffer back;
    // Decrypts in one call even when the text was encrypted in pieces, using the tag that
    // encryption left in the settings.
    ASSERT_TRUE(aes.decryptBytes(s, out, back, log)) << "piece " << piece;
    EXPECT_TRUE(back.equals(zeros)) << "piece " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Ghash, Gcm, ::testing::ValuesIn(kAllPaths),
                         [](const auto& info) { return std::string(pathName(info.param)); });

// Random keys, IVs, AAD and text cut at random points (single bytes, odd
// lengths, runs of many blocks): every path gives the one-shot bytes of the
// table path, and decrypts them back through other cuts.
TEST(GcmPaths, AgreeOnRandomSplits) {
  // The table path encrypts each random message once to provide the reference. The other paths
  // then encrypt the same text and decrypt the reference ciphertext, each time with newly drawn
  // cuts. The fixed seed keeps the rounds repeatable on a given machine.
  std::mt19937 rng(90210);
  NullLog log;
  auto fill = [](SymCipherSettings& s, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv,
                 const std::vector<std::uint8_t>& aad) {
    s.mode = CipherMode::kGcm;
    s.key.append(key.data(), std::uint32_t(key.size()));
    s.setKeyLength(std::int32_t(8 * key.size()), CipherId::kAes);
    s.setIvBytes(iv.data(), std::uint32_t(iv.size()));
    s.aad.append(aad.data(), std::uint32_t(aad.size()));
  };
  // Returns the end offsets of the segments in ascending order, the last one equal to n. For n = 0
  // the list is empty, so setup is followed directly by finalize. A step may be 0, which repeats
  // an offset and tests an empty segment.
  auto cuts = [&rng](std::size_t n) {
    std::vector<std::size_t> v;
    for (std::size_t at = 0; at < n;) {
      // A quarter of the steps are 1 to 15 bytes. A third of the others are 1 to 40 whole blocks,
      // and the remaining steps are anything up to 2999 bytes.
      const std::size_t step = rng() % 4 == 0 ? 1 + rng() % 15 : rng() % 3 == 0 ? 16 * (1 + rng() % 40) : rng() % 3000;
      at = std::min(n, at + step);
      v.push_back(at);
    }
    return v;
  };
  for (int round = 0; round < 40; ++round) {
    // Odd rounds use the direct 12-byte IV and even rounds one of 1 to 64 bytes. Each fifth round
    // allows texts of up to 69999 bytes, to reach the code for long runs.
    std::vector<std::uint8_t> key(16 + 8 * (rng() % 3)), iv(round % 2 ? 12 : 1 + rng() % 64), aad(rng() % 70),
        data(round % 5 == 0 ? rng() % 70000 : rng() % 4000);
    for (auto* v : {&key, &iv, &aad, &data})
      for (auto& b : *v) b = std::uint8_t(rng());
    ByteBuffer in, want, wantTag;
    in.append(data.data(), std::uint32_t(data.size()));
    {
      // The enclosing block closes this scope before the loop below opens the next one.
      GhashPathScope path(GcmPath::kTables);
      AesCipher aes;
      SymCipherSettings s;
      fill(s, key, iv, aad);
      ASSERT_TRUE(aes.encryptBytes(s, in, want, log));
      wantTag = s.authTag;
    }
    for (GcmPath p : {GcmPath::kClmul, GcmPath::kOnePass}) {
      GhashPathScope path(p);
      if (!path.available()) continue;
      AesCipher aes;
      for (bool encrypt : {true, false}) {
        const ByteBuffer& from = encrypt ? in : want;
        SymCipherSettings s;
        fill(s, key, iv, aad);
        // Decryption needs the expected tag in its settings before finalize compares it;
        // encryption starts without one.
        if (!encrypt) s.authTag = wantTag;
        CipherContext ctx;
        aes.initCrypt(encrypt, s, &ctx, log);
        ASSERT_TRUE(encrypt ? aes.gcm_encrypt_setup(&ctx, s, log) : aes.gcm_decrypt_setup(&ctx, s, log));
        ByteBuffer got;
        std::size_t done = 0;
        // Each offset is the end of a segment, and done is its start, the end of the segment
        // before.
        for (std::size_t at : cuts(from.getSize())) {
          ASSERT_TRUE(encrypt ? aes.encryptSegment(&ctx, s, from.getData() + done, std::uint32_t(at - done), got, log)
                              : aes.decryptSegment(&ctx, s, from.getData() + done, std::uint32_t(at - done), got, log));
          done = at;
        }
        const std::string where = std::string(pathName(p)) + (encrypt ? " encrypt" : " decrypt") + " round " +
                                  std::to_string(round) + " length " + std::to_string(data.size());
        if (encrypt) {
          ASSERT_TRUE(aes.gcm_encrypt_finalize(&ctx, s, log));
          EXPECT_TRUE(got.equals(want)) << where;
          EXPECT_TRUE(s.authTag.equals(wantTag)) << where;
        } else {
          // The segments have already delivered plaintext by now; the verdict on the tag comes
          // only from finalize.
          EXPECT_TRUE(aes.gcm_decrypt_finalize(&ctx, s, log)) << where;
          EXPECT_TRUE(got.equals(in)) << where;
        }
      }
    }
  }
}

// Changes or shortens the tag of one valid message and checks the return value, the output buffer
// and the log. The two decryption routes differ on failure: aesGcmDecrypt empties its output,
// while the one-shot leaves earlier contents in place.
TEST(GcmRules, ForgedTagsAndTagLengths) {
  const GcmCase& c = kPaper[3];
  VexmoorLog log;
  ByteBuffer out, tag, back;
  ASSERT_TRUE(aesGcmEncrypt(buf(c.key), buf(c.iv), buf(c.aad), buf(c.plain), out, tag, log));
  ByteBuffer forged = tag;
  // One flipped bit has to be enough for a refusal.
  forged.getData()[5] ^= 1;
  // Filled beforehand, so the size check below proves that the failed call cleared the buffer and
  // did not merely leave it empty.
  back.append("junk", 4);
  EXPECT_FALSE(aesGcmDecrypt(buf(c.key), buf(c.iv), buf(c.aad), out, forged, back, log));
  EXPECT_EQ(back.getSize(), 0u) << "no unauthenticated plaintext";
  const std::string text = logText(log);
  EXPECT_NE(text.find("GCM decrypt authentication tag not equal to the expected value."), std::string::npos);
  EXPECT_NE(text.find("AES GCM decrypt finalize failed."), std::string::npos);
  // Eight hex digits, the first four bytes of the correct tag, are enough to detect it in the log.
  EXPECT_EQ(text.find(hexOf(tag).substr(0, 8)), std::string::npos) << "the computed tag is not logged";

  // The one-shot: a forged tag leaves the output as it was.
  AesCipher aes;
  SymCipherSettings s;
  s.mode = CipherMode::kGcm;
  s.key = buf(c.key);
  s.setKeyLength(128, 2);
  s.setIv(buf(c.iv));
  s.aad = buf(c.aad);
  s.authTag = forged;
  ByteBuffer dec;
  dec.append("prefix", 6);
  EXPECT_FALSE(aes.decryptBytes(s, out, dec, log));
  EXPECT_TRUE(dec.equalsBytes("prefix", 6));
  // Twelve expected bytes are checked against the front of the tag; eight
  // are compared as twelve and fail.
  s.authTag.clear();
  s.authTag.append(tag.getData(), 12);
  dec.clear();
  EXPECT_TRUE(aes.decryptBytes(s, out, dec, log));
  s.authTag.clear();
  s.authTag.append(tag.getData(), 8);
  EXPECT_FALSE(aes.decryptBytes(s, out, dec, log));
  EXPECT_FALSE(aesGcmDecrypt(buf(c.key), buf(c.iv), buf(c.aad), out, ByteBuffer(), dec, log));
  EXPECT_NE(logText(log).find("Expected auth tag is empty."), std::string::npos);
}

// Encryption without an IV must fail, since repeating a nonce under one key breaks GCM's secrecy
// and its authentication. Decryption is then tried with the IV left unset.
TEST(GcmRules, NonceRules) {
  VexmoorLog log;
  AesCipher aes;
  SymCipherSettings s;
  s.mode = CipherMode::kGcm;
  s.key = buf(kK128);
  s.setKeyLength(128, 2);
  ByteBuffer in = buf(kP60), out;
  EXPECT_FALSE(aes.encryptBytes(s, in, out, log));
  EXPECT_NE(logText(log).find("a nonce is required"), std::string::npos);
  // Decryption keeps the old rule: an empty IV at setup is twelve zero bytes.
  ByteBuffer zeroIvCipher, tag, dec;
  // Encrypts with twelve explicit zero bytes as the IV. The settings used for decryption below get
  // no IV, so the text comes back only if an empty one means the same.
  ASSERT_TRUE(aesGcmEncrypt(buf(kK128), buf(kZeroIv), ByteBuffer(), buf(kP60), zeroIvCipher, tag, log));
  CipherContext ctx;
  SymCipherSettings d;
  d.mode = CipherMode::kGcm;
  d.key = buf(kK128);
  d.setKeyLength(128, 2);
  d.authTag = tag;
  aes.initCrypt(false, d, &ctx, log);
  ASSERT_TRUE(aes.gcm_decrypt_setup(&ctx, d, log));
  ASSERT_TRUE(aes.decryptSegment(&ctx, d, zeroIvCipher.getData(), zeroIvCipher.getSize(), dec, log));
  EXPECT_TRUE(aes.gcm_decrypt_finalize(&ctx, d, log));
  EXPECT_EQ(hexOf(dec), kP60);
}

// GCM is defined for 128-bit blocks, so the setup has to refuse a cipher whose block size says 8
// bytes.
TEST(GcmRules, NeedsASixteenByteBlock) {
  VexmoorLog log;
  NullCipher none;
  none.blockSize = 8;
  SymCipherSettings s;
  CipherContext ctx;
  EXPECT_FALSE(none.gcm_encrypt_setup(&ctx, s, log));
  EXPECT_NE(logText(log).find("Incompatible encryption algorithm"), std::string::npos);
}

// Random keys, IVs of 8 to 64 bytes and data and AAD of the lengths that
// matter, against Python's AESGCM.
TEST(GcmPython, MatchesAesgcm) {
  if (std::system("python3 -W ignore -c 'from cryptography.hazmat.primitives.ciphers.aead import AESGCM' "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography not found";
  // Writes the ciphertext with the 16-byte tag appended, so even an empty text yields a line to
  // read back. A dash stands for an empty field, because split() would drop it and shift the
  // fields after it.
  const char kScript[] = R"(import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    key, iv, aad, data = [bytes.fromhex(x) if x != '-' else b'' for x in line.split()]
    out.write(AESGCM(key).encrypt(iv, data, aad).hex() + '\n')
)";
  const auto dir = ks::test::MakeTempDir("gcmpython");
  ks::test::WriteFile(dir / "check.py", kScript);
  std::mt19937 rng(4711);
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 64000, 64001};
  struct Case {
    std::vector<std::uint8_t> key, iv, aad, data;
  };
  std::vector<Case> cases;
  std::string lines;
  auto field = [](const std::vector<std::uint8_t>& v) { return v.empty() ? std::string("-") : hex(v); };
  // Forty-nine cases pair the seven data lengths with seven AAD choices. Case 9 has 15 data bytes
  // (9 % 7 = 2) and 1 byte of AAD (9 / 7 = 1), and as a multiple of 3 it takes a 12-byte IV.
  for (int i = 0; i < 49; ++i) {
    Case c;
    c.key.resize(16 + 8 * (rng() % 3));
    c.iv.resize(8 + rng() % 57);  // the peer takes nonces of 8 bytes and more
    if (i % 3 == 0) c.iv.resize(12);
    // Beside the two long texts the AAD gets a random length below 40 instead of a listed one, so
    // the two are not long together.
    c.aad.resize(lengths[i % 7] > 1000 ? rng() % 40 : lengths[(i / 7) % 7]);
    c.data.resize(lengths[i % 7]);
    for (auto* v : {&c.key, &c.iv, &c.aad, &c.data})
      for (auto& b : *v) b = std::uint8_t(rng());
    lines += field(c.key) + " " + field(c.iv) + " " + field(c.aad) + " " + field(c.data) + "\n";
    cases.push_back(c);
  }
  ks::test::WriteFile(dir / "cases.txt", lines);
  const std::string cmd = "python3 -W ignore '" + (dir / "check.py").string() + "' '" + (dir / "cases.txt").string() +
                          "' '" + (dir / "out.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream expected(ks::test::ReadFile(dir / "out.txt"));
  NullLog log;
  for (GcmPath p : kAllPaths) {
    GhashPathScope path(p);
    if (!path.available()) continue;
    // The answers are read again for each path. Clearing the stream state and seeking to the start
    // is needed, or the second path would find no tokens left.
    expected.clear();
    expected.seekg(0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      std::string want;
      expected >> want;
      AesCipher aes;
      SymCipherSettings s;
      s.mode = CipherMode::kGcm;
      s.key.append(c.key.data(), std::uint32_t(c.key.size()));
      s.setKeyLength(std::int32_t(8 * c.key.size()), 2);
      s.setIvBytes(c.iv.data(), std::uint32_t(c.iv.size()));
      s.aad.append(c.aad.data(), std::uint32_t(c.aad.size()));
      ByteBuffer in, out, back;
      in.append(c.data.data(), std::uint32_t(c.data.size()));
      ASSERT_TRUE(aes.encryptBytes(s, in, out, log)) << i;
      // Python returns ciphertext and tag as one string, so the two are joined here in the same
      // order.
      EXPECT_EQ(hexOf(out) + hexOf(s.authTag), want)
          << "case " << i << " iv " << c.iv.size() << " aad " << c.aad.size() << " data " << c.data.size();
      ASSERT_TRUE(aes.decryptBytes(s, out, back, log)) << i;
      EXPECT_TRUE(back.equals(in)) << i;
    }
  }
}

}  // namespace
