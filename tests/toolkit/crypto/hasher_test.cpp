// The hash id table: names, display names, lengths, object identifiers and
// the digests by id over bytes and piece lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/crypto/hasher.h"

using crypto_test::hex;

namespace {

// Pins the numeric hash ids to their names, lengths, object identifiers and digests. The lookups
// go both ways, and the digest tests use outputLength to know how many bytes to expect for an id.
// Ids without an algorithm behind them still produce output, so the tests also fix what such an id
// delivers and that nothing is written past its length. Digests over raw bytes, over a ByteBuffer
// and over a DataChunkList must agree with one another.
TEST(Hasher, NamesGiveTheirIds) {
  // The lookup ignores case, outer blanks, dashes and underscores, and accepts an hmac prefix or
  // the word digest on either side: "Digest-SHA384" gives 2. A family name without its size, such
  // as "ripemd", gives 0, the answer for an unknown name.
  const struct {
    const char* name;
    int id;
  } cases[] = {
      {"SHA-1", 1},          {"hmac-sha1", 1},           {"SHA1_96", 15},         {"SHA-256", 7},
      {"sha256", 7},         {"SHA256-TREE-HASH", 17},   {"SHA256-TREE-COMBINE", 18}, {"  SHA-512 \t", 3},
      {"SHA-384", 2},        {"MD5", 5},                 {"md2", 4},              {"MD4", 8},
      {"RIPEMD128", 9},      {"RIPEMD160", 10},          {"ripemd-160", 10},      {"RIPEMD256", 11},
      {"RIPEMD320", 12},     {"ripemd", 0},              {"GOST R 34.11-94", 13}, {"HAVAL", 0},
      {"", 0},               {"no such hash", 0},        {"MD5Digest", 5},        {"sha256digest", 7},
      {"Digest-SHA384", 2},  {"sha_1", 1},               {"digest", 0},           {"whirlpool", 0},
      {"sha-3", 0},          {" \t", 0},                 {"SHA-224", 19},         {"sha224", 19},
  };
  for (const auto& c : cases) EXPECT_EQ(Hasher::idFromName(c.name), c.id) << c.name;
  EXPECT_EQ(Hasher::idFromName(nullptr), 0);
}

// Every id with a digest of its own can be chosen again by its display name.
TEST(Hasher, DisplayNamesRoundTripToTheirIds) {
  // Id 6 is left out because its display name, "HAVAL", looks up as 0.
  for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 15, 17, 18, 19}) {
    CharBuilder name;
    Hasher::displayName(id, name);
    EXPECT_EQ(Hasher::idFromName(name.getString()), id) << name.getString();
  }
}

TEST(Hasher, DisplayNamesAndLengths) {
  // Only dashes are dropped in the third column, so "SHA1_96" keeps its underscore. Ids outside
  // the table, here 0 and 20, read "None" with length 16.
  const struct {
    int id;
    const char* name;
    const char* noDash;
    std::uint32_t length;
  } cases[] = {
      {1, "SHA-1", "SHA1", 20},        {2, "SHA-384", "SHA384", 48},     {3, "SHA-512", "SHA512", 64},
      {4, "MD2", "MD2", 16},           {5, "MD5", "MD5", 16},            {6, "HAVAL", "HAVAL", 16},
      {7, "SHA-256", "SHA256", 32},    {8, "MD4", "MD4", 16},            {9, "RIPEMD128", "RIPEMD128", 16},
      {10, "RIPEMD160", "RIPEMD160", 20}, {11, "RIPEMD256", "RIPEMD256", 32}, {12, "RIPEMD320", "RIPEMD320", 40},
      {13, "GOST", "GOST", 16},        {14, "None", "None", 16},         {15, "SHA1_96", "SHA1_96", 12},
      {16, "ssl_shamd5", "ssl_shamd5", 16}, {17, "SHA256-TREE-HASH", "SHA256TREEHASH", 32},
      {18, "SHA256-TREE-COMBINE", "SHA256TREECOMBINE", 32}, {0, "None", "None", 16}, {19, "SHA-224", "SHA224", 28},
      {20, "None", "None", 16},
  };
  for (const auto& c : cases) {
    // Both name calls must replace what the builder holds: the first meets "old text", the second
    // the name just written.
    CharBuilder name("old text");
    Hasher::displayName(c.id, name);
    EXPECT_STREQ(name.getString(), c.name) << c.id;
    Hasher::displayNameNoDash(c.id, name);
    EXPECT_STREQ(name.getString(), c.noDash) << c.id;
    EXPECT_EQ(Hasher::outputLength(c.id), c.length) << c.id;
  }
}

TEST(Hasher, ObjectIdentifiers) {
  std::uint32_t arcs[10] = {};
  // The 99 shows that a refused id leaves the count alone.
  std::uint32_t count = 99;
  EXPECT_FALSE(Hasher::oidArcs(8, arcs, &count));
  EXPECT_EQ(count, 99u);
  ASSERT_TRUE(Hasher::oidArcs(7, arcs, &count));
  ASSERT_EQ(count, 9u);
  const std::uint32_t sha256[9] = {2, 16, 840, 1, 101, 3, 4, 2, 1};
  EXPECT_EQ(0, std::memcmp(arcs, sha256, sizeof sha256));
  ASSERT_TRUE(Hasher::oidArcs(1, arcs, &count));
  EXPECT_EQ(count, 6u);

  EXPECT_EQ(Hasher::idFromOid(CharBuilder("1.2.840.113549.2.5")), 5);
  // No trimming here, unlike the lookup by name: one leading blank makes the identifier unknown.
  EXPECT_EQ(Hasher::idFromOid(CharBuilder(" 1.2.840.113549.2.5")), 0);
  EXPECT_EQ(Hasher::idFromOid(CharBuilder("2.16.840.1.101.3.4.2.3")), 3);
  // This identifier works in one direction only. It is not recognised here, yet oidFromName
  // returns it for "gost" below.
  EXPECT_EQ(Hasher::idFromOid(CharBuilder("1.2.643.2.2.9")), 0);
  EXPECT_EQ(Hasher::idFromOid(CharBuilder("2.16.840.1.101.3.4.2.4")), 19);
  ASSERT_TRUE(Hasher::oidArcs(19, arcs, &count));
  const std::uint32_t sha224[9] = {2, 16, 840, 1, 101, 3, 4, 2, 4};
  ASSERT_EQ(count, 9u);
  EXPECT_EQ(0, std::memcmp(arcs, sha224, sizeof sha224));

  // The old text has to go in either case: a success replaces it, and the failure for "md4" at the
  // end leaves an empty string.
  CharBuilder oid("stale");
  EXPECT_TRUE(Hasher::oidFromName("SHA-384", oid));
  EXPECT_STREQ(oid.getString(), "2.16.840.1.101.3.4.2.2");
  EXPECT_TRUE(Hasher::oidFromName("gost", oid));
  EXPECT_STREQ(oid.getString(), "1.2.643.2.2.9");
  EXPECT_TRUE(Hasher::oidFromName("sha224", oid));
  EXPECT_STREQ(oid.getString(), "2.16.840.1.101.3.4.2.4");
  EXPECT_FALSE(Hasher::oidFromName("md4", oid));
  EXPECT_STREQ(oid.getString(), "");
}

// Ids without a digest of their own, and id 15, deliver the front of SHA-1.
TEST(Hasher, CutAndFallbackIdsDeliverTheFrontOfSha1) {
  const std::string sha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  for (int id : {0, 6, 13, 14, 15, 16, 20, -5}) {
    const std::uint32_t len = Hasher::outputLength(id);
    std::uint8_t out[40];
    // The fill value makes a write past the digest visible. For id 15 the length is 12, so out[12]
    // must still be 0xEE.
    std::memset(out, 0xEE, sizeof out);
    Hasher::hashToBuffer("abc", 3, id, out);
    // Two hex digits stand for one byte, so id 15 is compared with the first 24 digits of the
    // SHA-1 text and the 16-byte ids with the first 32.
    EXPECT_EQ(hex(out, len), sha1Abc.substr(0, 2 * len)) << id;
    EXPECT_EQ(out[len], 0xEE) << "written past the length for id " << id;

    ByteBuffer buf;
    buf.appendByte(0x42);
    ASSERT_TRUE(Hasher::hashBytes("abc", 3, id, buf));
    EXPECT_EQ(buf.getSize(), 1 + len);
    EXPECT_EQ(hex(buf.getData() + 1, len), sha1Abc.substr(0, 2 * len));
  }
}

TEST(Hasher, NullInputIsTheEmptyMessageAndNullOutputDoesNothing) {
  std::uint8_t a[20], b[20];
  // With a null pointer the length is ignored. Using the 1000 would read from address zero.
  Hasher::hashToBuffer(nullptr, 1000, 1, a);
  Hasher::hashToBuffer("", 0, 1, b);
  EXPECT_EQ(hex(a, 20), hex(b, 20));
  // Nothing to compare: the test passes if these calls return without writing through the null
  // pointer.
  Hasher::hashToBuffer("abc", 3, 1, nullptr);
  DataChunkList none;
  Hasher::hashChunksToBuffer(none, 7, nullptr);
}

// Pieces "a", "" and "bc" give the digest of "abc" for ids 1 to 17; the tree
// combine takes two 32-byte digests as two pieces.
TEST(Hasher, PieceListsEqualTheJoinedBytes) {
  for (int id = 0; id <= 19; ++id) {
    // Id 18 declines "abc", because it takes two 32-byte digests. It gets its own input below.
    if (id == 18) continue;
    DataChunkList chunks;
    chunks.add("a", 1);
    chunks.add("", 0);
    chunks.add("bc", 2);
    // Both arrays start as zeros, so all 64 bytes can be compared whatever the digest length, and
    // a stray byte behind a shorter digest is caught too.
    std::uint8_t joined[64] = {}, pieces[64] = {};
    Hasher::hashToBuffer("abc", 3, id, joined);
    Hasher::hashChunksToBuffer(chunks, id, pieces);
    EXPECT_EQ(hex(pieces, 64), hex(joined, 64)) << id;
  }
  std::uint8_t digests[64];
  // The largest value is 63 * 3 = 189, so no byte wraps and all 64 differ. Swapped or repeated
  // pieces would change the result.
  for (int i = 0; i < 64; ++i) digests[i] = std::uint8_t(i * 3);
  DataChunkList two;
  two.add(digests, 32);
  two.add(digests + 32, 32);
  std::uint8_t joined[32] = {}, pieces[32] = {};
  Hasher::hashToBuffer(digests, 64, 18, joined);
  Hasher::hashChunksToBuffer(two, 18, pieces);
  EXPECT_EQ(hex(pieces, 32), hex(joined, 32));
  std::uint8_t sha[32];
  Hasher::hashToBuffer(digests, 64, 7, sha);
  // The combine step is plain SHA-256 over the two digests laid end to end.
  EXPECT_EQ(hex(joined, 32), hex(sha, 32));
}

// A tree combine that declines its input still appends its 32 bytes, as
// zeros, never what the buffer held before.
TEST(Hasher, DeclinedTreeCombineAppendsZeros) {
  ByteBuffer out;
  // Declining is not reported through the return value, so a caller sees only the zeros.
  ASSERT_TRUE(Hasher::hashBytes("abc", 3, 18, out));
  ASSERT_EQ(out.getSize(), 32u);
  EXPECT_EQ(hex(out.getData(), 32), std::string(64, '0'));
}

TEST(Hasher, HashBytesMayReadFromItsOwnOutput) {
  ByteBuffer buf;
  buf.append("abc", 3);
  for (int i = 0; i < 3; ++i) buf.shrinkToFit();
  // The input pointer points into the buffer that receives the digest. If appending moves the
  // storage, that pointer dies, so the digest has to be finished before the buffer grows.
  ASSERT_TRUE(Hasher::hashBytes(buf.getData(), buf.getSize(), 7, buf));
  // The three input bytes stay in front, so the digest starts at offset 3.
  EXPECT_EQ(hex(buf.getData() + 3, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
