// The hash classes used directly by other components: incremental use,
// state copies, resets, the tree hash and the null-pointer rules; the
// vector SHA schedules against the portable block functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/md2.h"
#include "toolkit/crypto/md4.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/ripemd.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/crypto/sha_blocks.h"

using crypto_test::hex;
using crypto_test::ShaPath;
using crypto_test::ShaPathScope;

namespace {

// Checks digests of MD2, MD4, MD5, RIPEMD-160, SHA-1 and SHA-2 against known values or against a
// second route to the same digest, such as one call versus many. The SHA-2 tests use this helper
// as their one-call SHA-256 reference, both for state resets and for the tree hash, whose expected
// roots are built by hand from its results. The last two tests hash the same bytes on the portable
// and the AVX2 code, choosing the path before each hasher is created.
std::string sha256Hex(const std::string& s) {
  std::uint8_t d[32];
  Sha2::sha256Data(s.data(), s.size(), d);
  return hex(d, 32);
}

TEST(Md5, HexAndNullInput) {
  std::uint8_t d[16];
  Md5 h;
  // A null pointer counts as no data even with length 10, so the expected value is the MD5 of an
  // empty message. No init() comes first, so the constructor has to leave the object ready.
  h.update(nullptr, 10);
  h.final(d);
  CharBuilder text;
  Md5::toHexLower(d, 16, text);
  EXPECT_STREQ(text.getString(), "d41d8cd98f00b204e9800998ecf8427e");
  std::unique_ptr<Md5> heap(Md5::create());
  ASSERT_TRUE(heap);
  heap->update("abc", 3);
  heap->final(d);
  Md5::digestString(CharBuilder("abc"), d + 0);
  EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// A keyed state copied once serves two messages.
TEST(Sha1, CopiedStateServesTwoMessages) {
  const std::string pad(64, '\x36');
  Sha1 keyed;
  keyed.init();
  keyed.update(pad.data(), pad.size());
  for (const std::string msg : {"first message", "second"}) {
    Sha1 copy;
    // copyFrom() takes the place of init() here. It must leave keyed unchanged, or the second
    // message would start from the wrong state.
    copy.copyFrom(keyed);
    copy.update(msg.data(), msg.size());
    std::uint8_t a[20], b[20];
    copy.final(a);
    const std::string joined = pad + msg;
    Sha1::digestData(joined.data(), joined.size(), b);
    EXPECT_EQ(hex(a, 20), hex(b, 20)) << msg;
  }
  ByteBuffer in, out;
  in.append("abc", 3);
  // The byte already in out shows that digestBytes() appends: the 20 digest bytes are expected
  // from offset 1.
  out.appendByte(1);
  ASSERT_TRUE(Sha1::digestBytes(in, out));
  EXPECT_EQ(hex(out.getData() + 1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  Sha1 h;
  h.init();
  h.final(nullptr);  // nothing happens, nothing written
}

TEST(Md4, Utf16PasswordHash) {
  ByteBuffer out;
  MultiString empty;
  Md4::digestUtf16le(empty, out);
  EXPECT_EQ(hex(out.getData(), out.getSize()), "31d6cfe0d16ae931b73c59d7e0c089c0");
  // The NTLM hash of "password" (two bytes per unit, low byte first).
  out.clear();
  MultiString pw;
  pw.setUtf8("password");
  Md4::digestUtf16le(pw, out);
  EXPECT_EQ(hex(out.getData(), out.getSize()), "8846f7eaee8fb117ad06bdd830b7586c");
  // A character above U+00FF: U+20AC is bytes AC 20.
  out.clear();
  MultiString euro;
  // Three UTF-8 bytes become one 16-bit unit. A conversion that kept just the low byte would hash
  // AC 00 and miss the digest below.
  euro.setUtf8("\xE2\x82\xAC");
  Md4::digestUtf16le(euro, out);
  Md4 h;
  h.update("\xAC\x20", 2);
  std::uint8_t d[16];
  h.final(d);
  EXPECT_EQ(hex(out.getData(), out.getSize()), hex(d, 16));
}

TEST(Md2, PaddingOfOneSixteenAndFifteen) {
  std::string data(17, 'x');
  // MD2 pads to a multiple of 16 and adds at least one byte: 15 gets 1, 16 gets a whole block of
  // 16, 17 gets 15.
  for (std::size_t len : {15, 16, 17}) {
    std::uint8_t whole[16], bytewise[16];
    Md2::digestBytes(data.data(), len, whole);
    Md2 h;
    h.init();
    for (std::size_t i = 0; i < len; ++i) h.update(&data[i], 1);
    h.final(bytewise);
    EXPECT_EQ(hex(whole, 16), hex(bytewise, 16)) << len;
  }
}

TEST(Ripemd, NullOutputDoesNothing) {
  Ripemd160 h;
  h.init();
  h.update("abc", 3);
  h.final(nullptr);
  std::uint8_t d[20];
  // The null call must neither finish nor reset the state: this digest is still that of "abc".
  h.final(d);
  EXPECT_EQ(hex(d, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

TEST(Sha2, FinalResetsAndCloneForks) {
  std::unique_ptr<Sha2> h(Sha2::newSha256());
  ASSERT_TRUE(h);
  h->update("first", 5);
  std::uint8_t d[64];
  h->final(d);
  // No reset between the messages: had final() kept the old state, "first" would still count
  // toward this digest.
  h->update("abc", 3);
  h->final(d);
  EXPECT_EQ(hex(d, 32), sha256Hex("abc"));

  for (int bits : {160, 256, 384, 512}) {
    std::unique_ptr<Sha2> a(Sha2::create(bits));
    a->update("ab", 2);
    // Fork after "ab": a goes on to "abc" and b to "abx". With shared state a would see both bytes
    // and miss the reference.
    std::unique_ptr<Sha2> b(a->clone());
    ASSERT_TRUE(b);
    a->update("c", 1);
    b->update("x", 1);
    std::uint8_t da[64], db[64], ref[64];
    a->final(da);
    b->final(db);
    std::unique_ptr<Sha2> c(Sha2::create(bits));
    c->update("abc", 3);
    c->final(ref);
    const std::uint32_t n = a->digestSize();
    EXPECT_EQ(hex(da, n), hex(ref, n)) << bits;
    EXPECT_NE(hex(db, n), hex(ref, n)) << bits;
  }
  std::unique_ptr<Sha2> one(Sha2::newSha1());
  one->update("abc", 3);
  one->final(d);
  EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(Sha2::sha256Data("abc", 3, nullptr));
}

TEST(Sha2, TreeHash) {
  std::uint8_t out[32];
  // Null is accepted with size 0, and the root is then the SHA-256 of no bytes.
  ASSERT_TRUE(Sha2::sha256TreeHash(nullptr, 0, out));
  EXPECT_EQ(hex(out, 32), sha256Hex(""));
  const std::string mib(Sha2::kTreeLeafSize, 'q');
  // Exactly one leaf: its hash is the root, with no further hash on top.
  ASSERT_TRUE(Sha2::sha256TreeHash(mib.data(), mib.size(), out));
  EXPECT_EQ(hex(out, 32), sha256Hex(mib));

  // One byte past a leaf: SHA-256(SHA-256(first MiB) || SHA-256(last byte)).
  const std::string more = mib + "z";
  ASSERT_TRUE(Sha2::sha256TreeHash(more.data(), more.size(), out));
  std::uint8_t leaves[64];
  Sha2::sha256Data(mib.data(), mib.size(), leaves);
  Sha2::sha256Data("z", 1, leaves + 32);
  EXPECT_EQ(hex(out, 32), sha256Hex(std::string(reinterpret_cast<char*>(leaves), 64)));
}

TEST(Sha2, TreeCombineLevels) {
  std::uint8_t d[4][32];
  for (int i = 0; i < 4; ++i) std::memset(d[i], 'A' + i, 32);
  auto cat = [](const void* a, const void* b) {
    return std::string(static_cast<const char*>(a), 32) + std::string(static_cast<const char*>(b), 32);
  };
  // A parent hashes the 32 raw bytes of each child, so hex text is turned back into bytes before
  // the next level.
  auto raw = [](const std::string& hexText) {
    const auto v = crypto_test::unhex(hexText);
    return std::string(v.begin(), v.end());
  };
  std::uint8_t out[32];
  ASSERT_TRUE(Sha2::sha256TreeCombine(d, 32, out));
  EXPECT_EQ(hex(out, 32), hex(d[0], 32));
  // Three: the odd one moves up unhashed.
  ASSERT_TRUE(Sha2::sha256TreeCombine(d, 96, out));
  const std::string d12 = raw(sha256Hex(cat(d[0], d[1])));
  EXPECT_EQ(hex(out, 32), sha256Hex(d12 + std::string(reinterpret_cast<char*>(d[2]), 32)));
  ASSERT_TRUE(Sha2::sha256TreeCombine(d, 128, out));
  EXPECT_EQ(hex(out, 32), sha256Hex(d12 + raw(sha256Hex(cat(d[2], d[3])))));
  // Refused inputs: a size that is no multiple of 32, no digests at all, and a null pointer.
  EXPECT_FALSE(Sha2::sha256TreeCombine(d, 48, out));
  EXPECT_FALSE(Sha2::sha256TreeCombine(d, 0, out));
  EXPECT_FALSE(Sha2::sha256TreeCombine(nullptr, 32, out));
}

// Random messages (odd block counts, lengths next to block edges) fed in
// random pieces (short and many blocks long): SHA-384 and SHA-512 on the
// vector schedule equal the portable block function's digests of the whole
// message.
TEST(Sha2, VectorScheduleEqualsPortable) {
  if (!sha_blocks::cpuHasAvx2Bmi2()) GTEST_SKIP() << "this CPU has no AVX2 and BMI2";
  std::mt19937 rng(5150);
  for (int round = 0; round < 60; ++round) {
    // The first 20 rounds sit at 128-byte block edges: round 4 gives 256, round 5 gives 257, round
    // 6 gives 3 * 128 - 1 = 383. The subtraction first applies in round 2, where one block is
    // already counted, so the length cannot drop below 0.
    std::string msg(round < 20 ? 128 * (round / 2) + (round % 2 ? 1 : 0) - (round % 4 == 2) : rng() % 10000, '\0');
    for (char& ch : msg) ch = char(rng());
    for (int bits : {384, 512}) {
      std::string digests[2];
      // Pass 0 hashes the whole message in one update on the portable code and gives the
      // reference; pass 1 feeds pieces to the vector schedule.
      for (int vector = 0; vector < 2; ++vector) {
        sha_blocks::setUseSha512Avx2(vector == 1);
        std::unique_ptr<Sha2> h(Sha2::create(bits));
        ASSERT_TRUE(h);
        for (std::size_t at = 0; at < msg.size();) {
          // A piece may be 0 bytes long; the loop then makes an empty update and draws again.
          // About one in three is drawn from up to 5999 bytes, enough for 46 whole blocks.
          const std::size_t piece = rng() % 3 ? rng() % 700 : rng() % 6000;
          const std::size_t take = vector ? std::min<std::size_t>(msg.size() - at, piece) : msg.size();
          h->update(msg.data() + at, take);
          at += take;
        }
        std::uint8_t d[64];
        h->final(d);
        digests[vector] = hex(d, std::size_t(bits / 8));
      }
      sha_blocks::setUseSha512Avx2(true);
      EXPECT_EQ(digests[1], digests[0]) << "SHA-" << bits << " length " << msg.size();
    }
  }
}

// SHA-1 and SHA-256 on the AVX2 schedule against the portable block
// functions: every length up to 600 (each block edge, odd last blocks) and
// random messages many blocks long, in one shot and fed in odd pieces.
TEST(Sha2, Avx2ScheduleEqualsPortable) {
  if (!sha_blocks::cpuHasAvx2Bmi2()) GTEST_SKIP() << "this CPU has no AVX2 and BMI2";
  std::mt19937 rng(2718);
  std::string data(20000, '\0');
  for (char& ch : data) ch = char(rng());
  // The path scope opens before the hasher is created and lasts until the digest is taken, so one
  // call stays on one path throughout.
  auto digest = [&](int bits, ShaPath path, std::size_t n, bool pieces) {
    ShaPathScope scope(path);
    std::unique_ptr<Sha2> h(Sha2::create(bits));
    if (!h) return std::string("no hasher");
    for (std::size_t at = 0; at < n;) {
      const std::size_t piece = rng() % 3 ? rng() % 200 : rng() % 3000;
      const std::size_t take = pieces ? std::min(n - at, piece) : n;
      h->update(data.data() + at, take);
      at += take;
    }
    std::uint8_t d[32];
    h->final(d);
    return hex(d, std::size_t(bits / 8));
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % data.size());
  for (std::size_t n : lengths)
    for (int bits : {160, 256}) {
      const std::string expected = digest(bits, ShaPath::Portable, n, false);
      ASSERT_EQ(digest(bits, ShaPath::Avx2, n, false), expected) << "SHA-" << bits << " length " << n;
      ASSERT_EQ(digest(bits, ShaPath::Avx2, n, true), expected) << "SHA-" << bits << " length " << n << " in pieces";
    }
}

}  // namespace
