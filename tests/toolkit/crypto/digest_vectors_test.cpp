// Published vectors of every digest: RFC 1319, 1320 and 1321 test suites,
// the FIPS 180-4 examples and the RIPEMD authors' lists, through the hash
// dispatch, on the portable block functions and on the SHA extensions.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/crypto/hasher.h"

using crypto_test::hex;
using crypto_test::ShaPath;
using crypto_test::ShaPathScope;

namespace {

// Runs two tests on each SHA block-function path: one hashes a table of messages and compares the
// hex with stored digests, the other checks that a message fed in pieces hashes like the whole.
// Both open a ShaPathScope before hashing, which selects the path until the test body ends, and
// skip when the CPU cannot run it. The digests outside the SHA family simply repeat under each
// path. The named strings here are the longer messages that table rows point to.
const std::string kAlpha = "abcdefghijklmnopqrstuvwxyz";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Eighty characters, the ten digits eight times over, so the message spans more than one 64-byte
// block.
const std::string kDigits8 = [] {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "1234567890";
  return s;
}();
// These 56 bytes are 448 bits. With the padding byte and an 8-byte length they need 65 bytes, one
// more than a 64-byte block, so the padding spills into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The counterpart for 128-byte blocks: 112 bytes, a padding byte and a 16-byte length make 129,
// which again forces a second block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// One million bytes are exactly 15625 blocks of 64, so there the padding fills a block of its own.
// With 128-byte blocks, 64 bytes are left over after 7812 blocks.
const std::string kMillionA(1000000, 'a');

// One row of the table. Either message or literal is set and the other is null; message wins when
// it is not null.
struct Vector {
  int id;
  // A pointer, so that rows share the long strings, the million-byte one above all, instead of
  // each holding a copy.
  const std::string* message;
  const char* literal;  // used when message is null
  // Must be lowercase hex of the full digest, because it is compared as text with what hex()
  // returns.
  const char* digest;
};

// The ids do not follow the digest size: among the FIPS rows id 1 gives 20 bytes, 7 gives 32, 19
// gives 28, 2 gives 48 and 3 gives 64. A new row needs the dispatch id, one of the two message
// fields and the complete digest.
const Vector kVectors[] = {
    // RFC 1319
    {4, nullptr, "", "8350e5a3e24c153df2275c9f80692773"},
    {4, nullptr, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {4, nullptr, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {4, nullptr, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {4, &kAlpha, nullptr, "4e8ddff3650292ab5a4108c3aa47940b"},
    {4, &kAlnum, nullptr, "da33def2a42df13975352846c30338cd"},
    {4, &kDigits8, nullptr, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    // RFC 1320
    {8, nullptr, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {8, nullptr, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {8, nullptr, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {8, nullptr, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {8, &kAlpha, nullptr, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {8, &kAlnum, nullptr, "043f8582f241db351ce627e153e7f0e4"},
    {8, &kDigits8, nullptr, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    // RFC 1321
    {5, nullptr, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {5, nullptr, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {5, nullptr, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {5, nullptr, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {5, &kAlpha, nullptr, "c3fcd3d76192e4007dfb496cca67e13b"},
    {5, &kAlnum, nullptr, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {5, &kDigits8, nullptr, "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180-4 examples
    {1, nullptr, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {1, nullptr, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {1, &k448, nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {1, &kMillionA, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {7, nullptr, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {7, nullptr, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {7, &k448, nullptr, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {7, &kMillionA, nullptr, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {19, nullptr, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {19, nullptr, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {19, &k448, nullptr, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {19, &kMillionA, nullptr, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {2, nullptr, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {2, &k896, nullptr,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {2, &kMillionA, nullptr,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {3, nullptr, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538"
     "327af927da3e"},
    {3, nullptr, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9a"
     "c94fa54ca49f"},
    {3, &k896, nullptr,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96"
     "e55b874be909"},
    {3, &kMillionA, nullptr,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4ead"
     "b217ad8cc09b"},
    // RIPEMD authors' lists
    {9, nullptr, "", "cdf26213a150dc3ecb610f18f6b38b46"},
    {9, nullptr, "a", "86be7afa339d0fc7cfc785e72f578d33"},
    {9, nullptr, "abc", "c14a12199c66e4ba84636b0f69144c77"},
    {9, nullptr, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
    {9, &kAlpha, nullptr, "fd2aa607f71dc8f510714922b371834e"},
    {9, &k448, nullptr, "a1aa0689d0fafa2ddc22e88b49133a06"},
    {9, &kAlnum, nullptr, "d1e959eb179c911faea4624c60c5c702"},
    {9, &kDigits8, nullptr, "3f45ef194732c2dbb2c4a2c769795fa3"},
    {9, &kMillionA, nullptr, "4a7f5723f954eba1216c9d8f6320431f"},
    {10, nullptr, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {10, nullptr, "a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
    {10, nullptr, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {10, nullptr, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {10, &kAlpha, nullptr, "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
    {10, &k448, nullptr, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
    {10, &kAlnum, nullptr, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
    {10, &kDigits8, nullptr, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    {10, &kMillionA, nullptr, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    {11, nullptr, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {11, nullptr, "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {11, nullptr, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {11, nullptr, "message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {11, &kAlpha, nullptr, "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {11, &k448, nullptr, "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {11, &kAlnum, nullptr, "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {11, &kDigits8, nullptr, "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    {11, &kMillionA, nullptr, "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
    {12, nullptr, "", "22d65d5661536cdc75c1fdf5c6de7b41b9f27325ebc61e8557177d705a0ec880151c3a32a00899b8"},
    {12, nullptr, "a", "ce78850638f92658a5a585097579926dda667a5716562cfcf6fbe77f63542f99b04705d6970dff5d"},
    {12, nullptr, "abc", "de4c01b3054f8930a79d09ae738e92301e5a17085beffdc1b8d116713e74f82fa942d64cdbc4682d"},
    {12, nullptr, "message digest", "3a8e28502ed45d422f68844f9dd316e7b98533fa3f2a91d29f84d425c88d6b4eff727df66a7c0197"},
    {12, &kAlpha, nullptr, "cabdb1810b92470a2093aa6bce05952c28348cf43ff60841975166bb40ed234004b8824463e6b009"},
    {12, &k448, nullptr, "d034a7950cf722021ba4b84df769a5de2060e259df4c9bb4a4268c0e935bbc7470a969c9d072a1ac"},
    {12, &kAlnum, nullptr, "ed544940c86d67f250d232c30b7b3e5770e0c60c8cb9a4cafe3b11388af9920e1b99230b843c86a4"},
    {12, &kMillionA, nullptr, "bdee37f4371e20646b8b0d862dda16292ae36f40965e8c8509e63d1dbddecc503e2b63eb9245bb66"},
};

class DigestVectors : public ::testing::TestWithParam<ShaPath> {};

TEST_P(DigestVectors, EveryPublishedVectorMatches) {
  // Must come before the first hash and stay alive to the end of the body. Its destructor switches
  // both accelerated paths on again, also when the test is skipped.
  ShaPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU cannot run the " << crypto_test::pathName(GetParam()) << " path";
  for (const Vector& v : kVectors) {
    // A literal ends at its first zero byte, so a message containing one has to be given through
    // the string pointer.
    const std::string msg = v.message ? *v.message : std::string(v.literal);
    // Large enough for any id in the table; only the first outputLength bytes are compared below.
    std::uint8_t out[Hasher::kMaxOutputLength] = {};
    Hasher::hashToBuffer(msg.data(), msg.size(), v.id, out);
    // Comparing complete strings also checks the reported length: for id 1 it must be 20, which
    // gives 40 hex digits.
    EXPECT_EQ(hex(out, Hasher::outputLength(v.id)), v.digest) << "id " << v.id << ", length " << msg.size();
  }
}

// Messages around the block and padding boundaries, fed whole, byte by
// byte and in pieces of 3 and 63, give one digest.
TEST_P(DigestVectors, SplitsAtAnyBoundaryGiveOneDigest) {
  ShaPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU cannot run the " << crypto_test::pathName(GetParam()) << " path";
  const int ids[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12};
  std::string data;
  // The values step by 7 modulo 256, so the pattern repeats only after 256 bytes. A piece that is
  // dropped, doubled or out of place therefore changes the data.
  for (int i = 0; i < 300; ++i) data += char(i * 7 + 1);
  for (int id : ids) {
    // The lengths sit on both sides of the padding limits. In a 64-byte block 55 bytes still fit
    // with the padding (55 + 1 + 8 = 64) and 56 do not; in a 128-byte block the same holds for 111
    // (111 + 1 + 16 = 128) and 112. Length 0 leaves the chunk list empty.
    for (std::size_t len : {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 111, 112, 119, 127, 128, 129, 255}) {
      std::uint8_t whole[64] = {};
      Hasher::hashToBuffer(data.data(), len, id, whole);
      // No step divides 64 except 1, so pieces of 3 and 63 straddle block ends: with 63, the
      // second piece supplies the last byte of the first block.
      for (std::size_t step : {1, 3, 63}) {
        DataChunkList chunks;
        for (std::size_t off = 0; off < len; off += step)
          chunks.add(data.data() + off, std::uint32_t(std::min(step, len - off)));
        // Zeroed like the whole-message buffer, so the bytes behind a short digest are equal and
        // all 64 can be compared.
        std::uint8_t pieces[64] = {};
        Hasher::hashChunksToBuffer(chunks, id, pieces);
        // ASSERT stops at the first mismatch, where going on could repeat the failure for up to
        // 561 combinations of id, length and step.
        ASSERT_EQ(hex(pieces, 64), hex(whole, 64)) << "id " << id << " length " << len << " step " << step;
      }
    }
  }
}

// The name function ends each test name with its path, so a failure or skip shows which block
// functions were in use.
INSTANTIATE_TEST_SUITE_P(Paths, DigestVectors, crypto_test::kShaPaths,
                         crypto_test::shaPathParamName);

}  // namespace
