// HMAC over the dispatch: RFC 2202, 4231 and 2286 cases, key lengths at the
// block size, piece lists and the cut ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"

using crypto_test::hex;
using crypto_test::unhex;

namespace {

// Checks Hmac::compute against published vectors, then uses it and Hasher as the reference for the
// other entry points. Keys are written as hex and turned into bytes just before the call, while
// messages are plain text. The remaining tests cover what the vectors do not: the exact key length
// at which hashing the key begins, null and empty input, the chunk-list form with its reserved
// first piece, and ids whose hash is cut short. Output buffers are caller-owned and must hold
// outputLength(id) bytes.
struct Case {
  int id;
  std::string keyHex;
  std::string msg;
  const char* mac;  // a prefix for the truncated cases
};

std::string rep(char c, int n) { return std::string(n, c); }

const char kLargeKey[] = "Test Using Larger Than Block-Size Key - Hash Key First";
const char kLargeBoth[] = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
const char kLargeBoth4231[] =
    "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
    "before being used by the HMAC algorithm.";
// A 25-byte key, bytes 01 to 19 in hex, shared by the vectors that pair it with fifty 0xcd bytes.
const std::string k0102 = "0102030405060708090a0b0c0d0e0f10111213141516171819";

// Works on hex text, so n counts key bytes and not characters: hexRep("aa", 80) is 160 digits and
// an 80-byte key.
std::string hexRep(const char* byte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += byte;
  return s;
}

TEST(Hmac, PublishedCases) {
  // The long keys have to exceed the block of the hash in use. 80 bytes are enough for the 64-byte
  // blocks of MD5, SHA-1 and RIPEMD, while 131 bytes also pass the 128-byte block of SHA-384 and
  // SHA-512.
  const Case cases[] = {
      // RFC 2202, HMAC-MD5
      {5, hexRep("0b", 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {5, "4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {5, hexRep("aa", 16), rep('\xdd', 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {5, k0102, rep('\xcd', 50), "697eaf0aca3a3aea3a75164746ffaa79"},
      {5, hexRep("0c", 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {5, hexRep("aa", 80), kLargeKey, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {5, hexRep("aa", 80), kLargeBoth, "6f630fad67cda0ee1fb1f562db3aa53e"},
      // RFC 2202, HMAC-SHA1
      {1, hexRep("0b", 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {1, "4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {1, hexRep("aa", 20), rep('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {1, k0102, rep('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {1, hexRep("0c", 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {1, hexRep("aa", 80), kLargeKey, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {1, hexRep("aa", 80), kLargeBoth, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      // RFC 4231
      {7, hexRep("0b", 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {7, "4a656665", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {7, hexRep("aa", 20), rep('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {7, k0102, rep('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {7, hexRep("0c", 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {7, hexRep("aa", 131), kLargeKey, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, hexRep("aa", 131), kLargeBoth4231, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {2, hexRep("0b", 20), "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {2, hexRep("aa", 131), kLargeKey,
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
      {2, hexRep("aa", 131), kLargeBoth4231,
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
      {3, "4a656665", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
       "636e070a38bce737"},
      {3, hexRep("aa", 131), kLargeKey,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec"
       "8b915a985d786598"},
      {3, hexRep("aa", 131), kLargeBoth4231,
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065"
       "c97440fa8c6a58"},
      // RFC 2286
      {10, hexRep("0b", 20), "Hi There", "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
      {10, "4a656665", "what do ya want for nothing?", "dda6c0213a485a9e24f4742064a7f033b43c4069"},
      {10, hexRep("aa", 80), kLargeBoth, "69ea60798d71616cce5fd0871e23754cd75d5a0a"},
      {9, hexRep("0b", 16), "Hi There", "fbf61f9492aa4bbf81c172e84e0734db"},
      {9, "4a656665", "what do ya want for nothing?", "875f828862b6b334b427c55f9f7ff09b"},
  };
  for (const Case& c : cases) {
    const auto key = unhex(c.keyHex);
    std::uint8_t out[64];
    // The message comes before the key here, the reverse of the fixed-hash forms further down.
    ASSERT_TRUE(Hmac::compute(c.msg.data(), c.msg.size(), key.data(), key.size(), c.id, out));
    const std::string got = hex(out, Hasher::outputLength(c.id));
    // Only as many digits as the table holds are compared. The truncated SHA-256 case lists 32
    // digits, so 16 of the 32 computed bytes are checked.
    EXPECT_EQ(got.substr(0, std::strlen(c.mac)), c.mac) << "id " << c.id << " key " << c.keyHex.substr(0, 8);
  }
}

// A key of exactly one block is used as it is; one byte more is hashed.
TEST(Hmac, KeysAtTheBlockSize) {
  const struct {
    int id;
    std::uint32_t block;
  } cases[] = {{1, 64}, {3, 128}, {2, 128}, {7, 64}, {5, 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(Hmac::blockSize(c.id), c.block);
    // One byte over the block. The same string cut to c.block bytes serves as the exact-block key
    // later, so the two halves of the test differ only in length.
    std::string key(c.block + 1, '\x5a');
    std::uint8_t hashedKey[64];
    // HMAC replaces a key longer than the block with its hash. Passing that hash as the key must
    // therefore give the same MAC: for id 1, the 65-byte key and its 20-byte SHA-1 are
    // interchangeable.
    Hasher::hashToBuffer(key.data(), key.size(), c.id, hashedKey);
    const std::uint32_t len = Hasher::outputLength(c.id);
    std::uint8_t a[64], b[64];
    Hmac::compute("m", 1, key.data(), key.size(), c.id, a);
    Hmac::compute("m", 1, hashedKey, Hasher::outputLength(c.id), c.id, b);
    EXPECT_EQ(hex(a, len), hex(b, len)) << c.id;
    // The full block key differs from its hash.
    Hmac::compute("m", 1, key.data(), c.block, c.id, a);
    // Now the hash of the exact-block key. If compute hashed keys at the block size already, both
    // MACs would be equal and the check below would fail.
    Hasher::hashToBuffer(key.data(), c.block, c.id, hashedKey);
    Hmac::compute("m", 1, hashedKey, Hasher::outputLength(c.id), c.id, b);
    EXPECT_NE(hex(a, len), hex(b, len)) << c.id;
  }
}

TEST(Hmac, EmptyKeyAndMessage) {
  std::uint8_t out[32];
  // Null pointers are accepted for key and message when their lengths are 0. Only the output
  // pointer is required, as the last check shows.
  ASSERT_TRUE(Hmac::compute(nullptr, 0, nullptr, 0, 7, out));
  EXPECT_EQ(hex(out, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_FALSE(Hmac::compute("m", 1, "k", 1, 7, nullptr));
}

TEST(Hmac, PieceListsAndFixedHashForms) {
  DataChunkList pieces;
  // The first piece is a slot that the caller leaves for computeChunks, and its content is no part
  // of the message: the result must equal the MAC of "abcdef" alone. A caller who put real data
  // there would lose it from the MAC.
  pieces.add("junk that piece 0 held", 22);
  pieces.add("abc", 3);
  pieces.add("def", 3);
  NullLog log;
  // The one list serves every id in turn, so nothing that a call leaves behind in it may affect
  // the next. Ids 15 and 6 bring in the cut lengths.
  for (int id : {1, 2, 3, 5, 7, 10, 15, 6}) {
    ByteBuffer viaPieces, whole;
    ASSERT_TRUE(Hmac::computeChunks(pieces, "key", 3, id, viaPieces, log));
    ASSERT_TRUE(Hmac::computeToBuffer("abcdef", 6, "key", 3, id, whole));
    EXPECT_TRUE(viaPieces.equals(whole)) << id;
    // The list must come back with its three pieces, the reserved one included.
    EXPECT_EQ(pieces.count, 3u);
  }
  // 48 bytes, the length of SHA-384, the longest of the four fixed forms.
  std::uint8_t a[48], b[48];
  const struct {
    // Key first, then message. "K" and "M" differ, so a mix-up of the two arguments would change
    // the MAC.
    bool (*fn)(const void*, std::size_t, const void*, std::size_t, std::uint8_t*);
    int id;
  } fixed[] = {{Hmac::md5, 5}, {Hmac::sha1, 1}, {Hmac::sha256, 7}, {Hmac::sha384, 2}};
  for (const auto& f : fixed) {
    ASSERT_TRUE(f.fn("K", 1, "M", 1, a));
    ASSERT_TRUE(Hmac::compute("M", 1, "K", 1, f.id, b));
    EXPECT_EQ(hex(a, Hasher::outputLength(f.id)), hex(b, Hasher::outputLength(f.id))) << f.id;
  }
}

// Id 15 keeps 12 bytes through the key step and both passes; id 6 computes
// with SHA-1 cut to 16. Nothing is written beyond either.
TEST(Hmac, CutIdsWriteOnlyTheirLength) {
  for (int id : {15, 6}) {
    std::uint8_t out[24];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_TRUE(Hmac::compute("msg", 3, "key", 3, id, out));
    const std::uint32_t len = Hasher::outputLength(id);
    // The first byte behind the MAC, out[12] for id 15 and out[16] for id 6, must keep the fill
    // value.
    EXPECT_EQ(out[len], 0xEE) << id;
    ByteBuffer buf;
    ASSERT_TRUE(Hmac::computeToBuffer("msg", 3, "key", 3, id, buf));
    EXPECT_EQ(buf.getSize(), len);
  }
  // Not the HMAC-SHA1-96 of SSH: that is the front of HMAC-SHA1.
  std::uint8_t cut[12], full[20];
  // With id 15 the inner digest is already cut to 12 bytes before the outer pass reads it. Cutting
  // only the finished 20-byte MAC, as done for comparison with id 1, hashes different outer input
  // and so gives other bytes.
  Hmac::compute("msg", 3, "key", 3, 15, cut);
  Hmac::compute("msg", 3, "key", 3, 1, full);
  EXPECT_NE(hex(cut, 12), hex(full, 12));
}

}  // namespace
