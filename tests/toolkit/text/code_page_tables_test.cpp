/*
 * Tests a hash table that maps two-byte keys to one- or two-byte values, the loader that fills it
 * from encoded text, the compressed container inside that text, and the embedded code page tables.
 * The first group builds small tables by hand, with payloads that loadText wraps in the form the
 * loader reads. The second group loads embedded tables by page number and reads them through
 * accessors or through CharsetConverter. Those tables are shared by the whole process, so each
 * test loads what it needs and does not count on an earlier one.
 */
#include "toolkit/text/code_page_tables.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/support/run_program.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/text_codec.h"

namespace {

// Wraps a payload as the loader expects it: "x" and base64 of the plain bytes, or "c" and base64
// of a container. The container is four fixed bytes, the unpacked size with its low byte first
// (1000 is E8 03 00 00), then a bzip2 stream.
std::string loadText(const std::vector<std::uint8_t>& payload, bool raw) {
  CharBuilder b64;
  if (raw) {
    TextCodec::encodeBase64(payload.data(), static_cast<std::uint32_t>(payload.size()), b64);
    return "x" + std::string(b64.getString());
  }
  std::vector<std::uint8_t> c = {0xE1, 0xA7, 0x94, 0xB3};
  const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  // bzip2 asks for room of the input size plus 1% plus 600 bytes. For 1000 bytes this reserves
  // 1810, so the call cannot fail for lack of space.
  std::vector<char> z(n + n / 99 + 800);
  // zn holds the capacity on the way in and the compressed size on the way out, which is why just
  // zn bytes are appended below.
  unsigned int zn = static_cast<unsigned int>(z.size());
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(z.data(), &zn, const_cast<char*>(reinterpret_cast<const char*>(payload.data())),
                                            n, 3, 0, 30));
  c.insert(c.end(), z.begin(), z.begin() + zn);
  TextCodec::encodeBase64(c.data(), static_cast<std::uint32_t>(c.size()), b64);
  return "c" + std::string(b64.getString());
}

// Joins a two-byte value with its first byte high, so {0xB1, 0xB2} reads as 0xB1B2. An absent key
// is recognised by *len being 0, not by the returned number.
std::uint32_t lookupValue(const CodePageTable& t, std::uint8_t k0, std::uint8_t k1, std::uint32_t* len) {
  const std::uint8_t key[2] = {k0, k1};
  std::uint8_t v[2] = {0, 0};
  t.lookup(key, v, len);
  return *len == 2 ? (v[0] << 8 | v[1]) : v[0];
}

// The expected list count is half the slot count, rounded down, but at least 283: 25183 gives
// 12591, while 269 stays at 283.
TEST(CodePageTable, InitSizesSlotsAndLists) {
  const struct {
    std::uint32_t slots, lists;
  } cases[] = {{269, 283}, {283, 283}, {25183, 12591}, {46811, 23405}};
  for (const auto& c : cases) {
    CodePageTable* t = CodePageTable::create(1);
    ASSERT_NE(nullptr, t);
    t->init(c.slots);
    EXPECT_EQ(c.slots, t->getSlotCount());
    EXPECT_EQ(c.lists, t->getListCount());
    delete t;
  }
}

TEST(CodePageTable, InsertWithoutInitFails) {
  CodePageTable* t = CodePageTable::create(1);
  const std::uint8_t key[2] = {1, 0}, value[2] = {2, 3};
  EXPECT_FALSE(t->insert(key, value, CodePageTable::kOneByteValue, nullptr));
  // Starts at 9 so that the 0 checked below must have been written by the lookup.
  std::uint32_t len = 9;
  lookupValue(*t, 1, 0, &len);
  EXPECT_EQ(0u, len);
  delete t;
}

TEST(CodePageTable, CollisionsGoToOverflowListsAndFirstStoredWins) {
  CodePageTable* t = CodePageTable::create(1);
  t->init(7);  // keys 0x0001, 0x0008, 0x000F share slot 1
  // Key bytes are stored low byte first, so {8, 0} is 0x0008, and 1, 8 and 15 all leave 1 when
  // divided by 7.
  const std::uint8_t k1[2] = {1, 0}, k8[2] = {8, 0}, k15[2] = {15, 0};
  const std::uint8_t a[2] = {0xA1, 0}, b[2] = {0xB1, 0xB2}, c[2] = {0xC1, 0}, d[2] = {0xD1, 0};
  ASSERT_TRUE(t->insert(k1, a, CodePageTable::kOneByteValue, nullptr));
  ASSERT_TRUE(t->insert(k8, b, CodePageTable::kTwoByteValue, nullptr));
  ASSERT_TRUE(t->insert(k15, c, CodePageTable::kOneByteValue, nullptr));
  // The second insert for key 8 succeeds and takes up space, yet lookups go on returning 0xB1B2.
  ASSERT_TRUE(t->insert(k8, d, CodePageTable::kOneByteValue, nullptr));  // stored twice
  std::uint32_t len = 0;
  EXPECT_EQ(0xA1u, lookupValue(*t, 1, 0, &len));
  EXPECT_EQ(1u, len);
  EXPECT_EQ(0xB1B2u, lookupValue(*t, 8, 0, &len));
  EXPECT_EQ(2u, len);
  EXPECT_EQ(0xC1u, lookupValue(*t, 15, 0, &len));
  EXPECT_EQ(1u, len);
  // Keys 8 and 15 fall into list 8 % 283 and 15 % 283: different lists.
  EXPECT_EQ(2u, t->overflowListEntries(8));
  // One byte for the list itself, 6 for the record with the two-byte value and 5 for the one with
  // the one-byte value. A list without entries takes none.
  EXPECT_EQ(1u + 6u + 5u, t->overflowListBytes(8));
  EXPECT_EQ(0u, t->overflowListBytes(9));

  // Removing the slot's key frees the slot; without the removals flag a
  // free slot proves absence, with it the lists are searched.
  t->remove(k1);
  lookupValue(*t, 8, 0, &len);
  EXPECT_EQ(0u, len);
  // Loading a diff sets this flag by itself, as DiffRemovesAndReplaces checks. Here the keys were
  // removed by hand, so the test sets it.
  t->removals = 1;
  EXPECT_EQ(0xB1B2u, lookupValue(*t, 8, 0, &len));
  EXPECT_EQ(2u, len);
  // Removing a list key drops every record of it.
  t->remove(k8);
  lookupValue(*t, 8, 0, &len);
  EXPECT_EQ(0u, len);
  // The later record with 0xD1 has to go too, or it would surface as the value of key 8 once the
  // first is removed.
  EXPECT_EQ(0u, t->overflowListBytes(8));
  delete t;
}

TEST(CodePageTable, InvertIntoSplitsOneAndTwoByteValues) {
  CodePageTable* from = CodePageTable::create(1);
  CodePageTable* to = CodePageTable::create(1);
  from->init(11);
  to->init(11);
  from->setAsciiIdentity(true);
  // Keys are units with the low byte first, so {0xAC, 0x20} is U+20AC with the code 0x80.
  // Inverted, a one-byte code becomes an index for directUnit, and a two-byte code becomes a key
  // in the hash part.
  const std::uint8_t u1[2] = {0xAC, 0x20}, v1[1] = {0x80};
  const std::uint8_t u2[2] = {0x16, 0x21}, v2[2] = {0x86, 0x9B};
  from->insert(u1, v1, CodePageTable::kOneByteValue, nullptr);
  from->insert(u2, v2, CodePageTable::kTwoByteValue, nullptr);
  from->invertInto(*to, nullptr);
  EXPECT_TRUE(to->isAsciiIdentity());
  EXPECT_EQ(0x20ACu, to->directUnit(0x80));
  std::uint32_t len = 0;
  // The value keeps its byte order, low byte first, so U+2116 shows up as 0x1621 when lookupValue
  // puts the first byte high.
  EXPECT_EQ(0x1621u, lookupValue(*to, 0x86, 0x9B, &len));
  EXPECT_EQ(2u, len);
  delete from;
  delete to;
}

TEST(CodePageTable, DeltaReaderStepsBackAndStopsAtZero) {
  // 'a' 'u'; bytes 0x90 (+0x90), 0x8F (delta 0xFF = -1), then the end;
  // then one pair 0x8140 -> U+3000 and the end.
  const std::vector<std::uint8_t> payload = {'a', 'u', 0x90, 0x10, 0x00, 0xFF, 0x01, 0x00, 0x00,
                                             0x40, 0x81, 0x00, 0x30, 0x00, 0x00};
  // The plain and the compressed form of one payload must fill the table alike.
  for (bool raw : {true, false}) {
    CodePageTable* t = CodePageTable::create(1);
    t->init(283);
    loadCodePageTable(loadText(payload, raw).c_str(), *t, false, nullptr);
    EXPECT_TRUE(t->isAsciiIdentity());
    EXPECT_EQ(2, t->direction);
    EXPECT_EQ(0x0010u, t->directUnit(0x90));
    // The units are running sums just like the bytes: 0x90 + 0xFF wraps to 0x8F, and 0x0010 +
    // 0x0001 gives 0x0011.
    EXPECT_EQ(0x0011u, t->directUnit(0x8F));
    std::uint32_t len = 0;
    EXPECT_EQ(0x0030u, lookupValue(*t, 0x81, 0x40, &len));  // value bytes: unit low, high
    EXPECT_EQ(2u, len);
    delete t;
  }
}

TEST(CodePageTable, DamagedTextLeavesTableEmpty) {
  const std::vector<std::uint8_t> payload = {'a', 'u', 0x90, 0x10, 0x00, 0x00, 0x00, 0x00};
  std::string good = loadText(payload, false);
  // Decodes to nine zero bytes, which is long enough for a header, so the load fails on the four
  // fixed bytes and not on the length.
  std::string badMagic = "c" + std::string("AAAAAAAAAAAA");
  // Dropping the last eight characters keeps the header intact but ends the compressed stream
  // early.
  std::string cut = good.substr(0, good.size() - 8);
  for (const std::string& text : {badMagic, cut, std::string("c")}) {
    CodePageTable* t = CodePageTable::create(1);
    t->init(283);
    loadCodePageTable(text.c_str(), *t, false, nullptr);
    EXPECT_EQ(0u, t->directUnit(0x90)) << text;
    // The ASCII flag must stay off as well, so a failed load leaves no part of the payload's
    // header behind.
    EXPECT_FALSE(t->isAsciiIdentity());
    delete t;
  }
}

TEST(CodePageTable, DiffRemovesAndReplaces) {
  CodePageTable* t = CodePageTable::create(1);
  t->init(7);
  // Holds 0x80 for U+20AC and, one step on in both byte and unit, 0x81 for U+20AD, then 0x8140 for
  // U+3000. The argument true loads it inverted, from unit to code.
  const std::vector<std::uint8_t> base = {'a', 'u', 0x80, 0xAC, 0x20, 0x01, 0x01, 0x00, 0x00,
                                          0x40, 0x81, 0x00, 0x30, 0x00, 0x00};
  loadCodePageTable(loadText(base, false).c_str(), *t, true, nullptr);
  std::uint32_t len = 0;
  EXPECT_EQ(0x80u, lookupValue(*t, 0xAC, 0x20, &len));
  // remove U+20AD; one-byte U+20AC -> 0x88; two-byte U+3000 -> 0x8141
  const std::vector<std::uint8_t> diff = {'a', 'd', 0xAD, 0x20, 0x00, 0x00, 0x88, 0xAC, 0x20,
                                          0x00, 0x81, 0x41, 0x00, 0x30, 0x00, 0x00};
  loadCodePageTable(loadText(diff, false).c_str(), *t, true, nullptr);
  EXPECT_EQ(1, t->removals);
  // A second insert of a key leaves the first value in force, as the collision test shows, so 0x88
  // can appear only when the old entry for U+20AC is gone.
  EXPECT_EQ(0x88u, lookupValue(*t, 0xAC, 0x20, &len));
  EXPECT_EQ(1u, len);
  lookupValue(*t, 0xAD, 0x20, &len);
  EXPECT_EQ(0u, len);
  EXPECT_EQ(0x8141u, lookupValue(*t, 0x00, 0x30, &len));
  // A diff given for a to-Unicode load is ignored.
  CodePageTable* u = CodePageTable::create(1);
  u->init(7);
  loadCodePageTable(loadText(diff, false).c_str(), *u, false, nullptr);
  lookupValue(*u, 0x00, 0x30, &len);
  EXPECT_EQ(0u, len);
  delete t;
  delete u;
}

TEST(CodePageTable, ContainerDecoding) {
  ByteBuffer out;
  out.append("keep", 4);
  const std::uint8_t shortIn[7] = {0xE1, 0xA7, 0x94, 0xB3, 0, 0, 0};
  // Seven bytes cannot hold the eight-byte header. That counts as success with empty output, so
  // the earlier "keep" must disappear.
  EXPECT_TRUE(decompressMemoryContainer(shortIn, 7, out));
  EXPECT_EQ(0u, out.getSize());
  out.append("keep", 4);
  const std::uint8_t wrong[8] = {0xE1, 0xA7, 0x94, 0xB4, 1, 0, 0, 0};
  // A wrong fourth byte is a failure, and the output keeps what it held before the call.
  EXPECT_FALSE(decompressMemoryContainer(wrong, 8, out));
  EXPECT_EQ(4u, out.getSize());
  const std::uint8_t empty[8] = {0xE1, 0xA7, 0x94, 0xB3, 0, 0, 0, 0};
  EXPECT_TRUE(decompressMemoryContainer(empty, 8, out));
  EXPECT_EQ(0u, out.getSize());

  // A length field up to 20 below the real size still decodes; far below
  // it does not.
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::string text = loadText(data, false);
  ByteBuffer raw;
  // The + 1 steps over the leading "c", which is not part of the base64 text.
  ASSERT_TRUE(TextCodec::decodeBase64(text.c_str() + 1, static_cast<std::uint32_t>(text.size() - 1), raw));
  for (const auto& [delta, ok] : std::vector<std::pair<int, bool>>{{0, true}, {10, true}, {100, false}}) {
    std::vector<std::uint8_t> c(raw.getData(), raw.getData() + raw.getSize());
    // Overwrites the size field in bytes 4 to 7 and leaves the stream untouched. With delta 10 the
    // field says 990, yet all 1000 bytes must come out; with 900 the call must fail.
    const std::uint32_t n = 1000 - delta;
    for (int i = 0; i < 4; ++i) c[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    ByteBuffer o;
    EXPECT_EQ(ok, decompressMemoryContainer(c.data(), static_cast<std::uint32_t>(c.size()), o)) << delta;
    if (ok) {
      ASSERT_EQ(1000u, o.getSize());
      EXPECT_EQ(0, std::memcmp(o.getData(), data.data(), 1000));
    }
  }
}

// ---------------------------------------------------------------- embedded tables

TEST(EmbeddedTables, DoubleByteSlotAndPairCounts) {
  // Pair counts are those the generator reports in its header; where they
  // differ from the vendor's, the generator's notes say why.
  const struct {
    int cp;
    std::uint32_t slots;
    std::int32_t singles, doubles;
  } cases[] = {
      {932, 25183, 70, 9206},     {936, 46811, 1, 23685},    {52936, 46811, 1, 23685},
      {51936, 38459, 1, 23685},   {949, 32749, 0, 17236},    {950, 38459, 2, 19710},
      {1361, 32749, 0, 17252},    {51932, 25873, 0, 7882},   {51949, 32749, 0, 8413},
  };
  for (const auto& c : cases) {
    // The accessors only hand out tables that are loaded, so both directions are loaded before a
    // pointer is read.
    ASSERT_TRUE(loadFromUnicodeTable(c.cp, nullptr));
    ASSERT_TRUE(loadToUnicodeTable(c.cp, nullptr));
    const CodePageTable* from = fromUnicodeTable(c.cp);
    const CodePageTable* to = multiByteToUnicodeTable(c.cp);
    ASSERT_NE(nullptr, from) << c.cp;
    ASSERT_NE(nullptr, to) << c.cp;
    EXPECT_EQ(c.slots, from->getSlotCount()) << c.cp;
    EXPECT_EQ(c.slots, to->getSlotCount()) << c.cp;
    EXPECT_EQ(c.singles, from->oneByteInserts) << c.cp;
    EXPECT_EQ(c.doubles, from->twoByteInserts) << c.cp;
    // Equal pair counts in both directions mean that no two-byte code is lost when the table is
    // turned round.
    EXPECT_EQ(c.doubles, to->twoByteInserts) << c.cp;
    EXPECT_TRUE(from->isAsciiIdentity());
  }
  // 51932's three-byte codes come with its tables.
  ASSERT_NE(nullptr, jis0212ToUnicodeTable());
  ASSERT_NE(nullptr, jis0212FromUnicodeTable());
  EXPECT_EQ(6067, jis0212ToUnicodeTable()->twoByteInserts);
  EXPECT_EQ(6067, jis0212FromUnicodeTable()->twoByteInserts);
  // Compares addresses: 936 and 52936 share one table object, while 51936 has the same counts but
  // its own table with 38459 slots.
  EXPECT_EQ(fromUnicodeTable(936), fromUnicodeTable(52936));
  EXPECT_NE(fromUnicodeTable(936), fromUnicodeTable(51936));
  // Only the to-Unicode direction is loaded here, yet the from-Unicode table is read below, so
  // this load has to provide both.
  ASSERT_TRUE(loadToUnicodeTable(10001, nullptr));
  EXPECT_EQ(23021u, multiByteToUnicodeTable(10001)->getSlotCount());
  EXPECT_EQ(23021u, fromUnicodeTable(10001)->getSlotCount());
}

// A repeated load must not replace the table, so a pointer taken earlier remains the current one.
TEST(EmbeddedTables, LoadingTwiceKeepsTheTable) {
  ASSERT_TRUE(loadToUnicodeTable(1252, nullptr));
  const SingleByteTable* first = singleByteToUnicodeTable(1252);
  ASSERT_TRUE(loadToUnicodeTable(1252, nullptr));
  EXPECT_EQ(first, singleByteToUnicodeTable(1252));
  ASSERT_TRUE(loadFromUnicodeTable(932, nullptr));
  const CodePageTable* from = fromUnicodeTable(932);
  ASSERT_TRUE(loadFromUnicodeTable(932, nullptr));
  EXPECT_EQ(from, fromUnicodeTable(932));
}

// Loading a page that has no table still returns true. A caller learns that there is none from the
// null accessors, not from the load result.
TEST(EmbeddedTables, PagesWithoutTables) {
  for (int cp : {1259, 28602, 20932, 65001, 99999}) {
    EXPECT_TRUE(loadToUnicodeTable(cp, nullptr)) << cp;
    EXPECT_TRUE(loadFromUnicodeTable(cp, nullptr)) << cp;
    EXPECT_EQ(nullptr, singleByteToUnicodeTable(cp));
    EXPECT_EQ(nullptr, multiByteToUnicodeTable(cp));
    EXPECT_EQ(nullptr, fromUnicodeTable(cp));
  }
}

TEST(EmbeddedTables, RawUsAsciiTable) {
  ASSERT_TRUE(loadFromUnicodeTable(20127, nullptr));
  const CodePageTable* t = fromUnicodeTable(20127);
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(t->isAsciiIdentity());
  EXPECT_EQ(1, t->oneByteInserts);
  std::uint32_t len = 0;
  // U+00A0 falls back to a plain space. It is the single stored entry, because the identity flag
  // covers ASCII itself.
  EXPECT_EQ(0x20u, lookupValue(*t, 0xA0, 0x00, &len));
  EXPECT_EQ(1u, len);
}

// Single units in both directions, through the published tables.
std::uint16_t decodeByte(int cp, std::uint8_t b) {
  // 0xFFFF marks a failed load or a missing table. It has to differ from 0, which the cases below
  // expect for an unmapped byte.
  if (!loadToUnicodeTable(cp, nullptr)) return 0xFFFF;
  const SingleByteTable* t = singleByteToUnicodeTable(cp);
  return t ? t->units[b] : 0xFFFF;
}

TEST(EmbeddedTables, ListedDeviationsInTheToUnicodeDirection) {
  // A unit of 0 means that the byte is unmapped. Pages differ on the same byte: 0x81 is unmapped
  // in 28591 but gives U+0081 in 28592.
  const struct {
    int cp;
    std::uint8_t byte;
    std::uint16_t unit;
  } cases[] = {
      {28591, 0x80, 0x20AC}, {28591, 0x81, 0},      {28591, 0x9F, 0x0178}, {28592, 0x80, 0x20AC},
      {28592, 0x81, 0x0081}, {28599, 0x9F, 0x009F}, {28597, 0x80, 0},      {857, 0xD5, 0xF8BB},
      {857, 0xF2, 0xF8BD},   {864, 0x25, 0x0025},   {864, 0x9B, 0x009B},   {864, 0xFF, 0xF8C0},
      {869, 0x80, 0x0080},   {869, 0x94, 0x0094},   {874, 0x81, 0x0081},   {874, 0xDB, 0xF8C1},
      {874, 0xFF, 0xF8C8},   {875, 0xDC, 0},        {875, 0xFD, 0},        {10000, 0xBD, 0x2126},
      {10079, 0xDB, 0x00A4}, {10006, 0x9C, 0x00AD}, {10006, 0xFF, 0xF8A0}, {10007, 0xB6, 0x2202},
      {10007, 0xFF, 0x00A4}, {21866, 0xAE, 0x045E}, {21866, 0xBE, 0x040E}, {20105, 0x20, 0x00A0},
      {20108, 0x20, 0x00A0}, {20290, 0x40, 0x00A0}, {1252, 0x80, 0x20AC},  {1252, 0x81, 0},
      {37, 0xC1, 0x0041},    {437, 0x80, 0x00C7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.unit, decodeByte(c.cp, c.byte)) << c.cp << " byte " << int(c.byte);
}

// Lays the units out as UTF-16 with the low byte first, the form of page 1200: U+2116 goes in as
// 16 21.
std::string encodeUnits(int cp, const std::vector<std::uint16_t>& units, bool* ok) {
  std::vector<std::uint8_t> in;
  for (std::uint16_t u : units) {
    in.push_back(static_cast<std::uint8_t>(u));
    in.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  CharsetConverter cv;
  ByteBuffer out;
  *ok = cv.EncConvert(1200, cp, in.data(), static_cast<std::uint32_t>(in.size()), out, nullptr);
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The success flag is not passed on, so callers judge by the units alone; a dropped byte shows as
// a missing unit. The bound i + 1 keeps the pair read inside the buffer if the size is odd.
std::vector<std::uint16_t> decodeBytes(int cp, const std::string& bytes) {
  CharsetConverter cv;
  ByteBuffer out;
  cv.EncConvert(cp, 1200, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out, nullptr);
  std::vector<std::uint16_t> units;
  for (std::uint32_t i = 0; i + 1 < out.getSize(); i += 2)
    units.push_back(static_cast<std::uint16_t>(out.getData()[i] | (out.getData()[i + 1] << 8)));
  return units;
}

TEST(EmbeddedTables, MacJapaneseIsShiftJisWithItsDiff) {
  for (int b = 1; b < 0x80; ++b)
    EXPECT_EQ(std::vector<std::uint16_t>{static_cast<std::uint16_t>(b)}, decodeBytes(10001, std::string(1, char(b))));
  // Alone, 0xA0 is a character of its own; after the lead byte 0x82, a few lines down, the same
  // byte is the second half of a pair.
  EXPECT_EQ(std::vector<std::uint16_t>{0x00A0}, decodeBytes(10001, "\xA0"));
  EXPECT_EQ(std::vector<std::uint16_t>{0x00A9}, decodeBytes(10001, "\xFD"));
  EXPECT_EQ(std::vector<std::uint16_t>{0x2122}, decodeBytes(10001, "\xFE"));
  EXPECT_EQ(std::vector<std::uint16_t>{0x3042}, decodeBytes(10001, "\x82\xA0"));  // as in 932
  // Starts as true so that the first EXPECT_FALSE proves the converter reported the failure.
  bool ok = true;
  EXPECT_EQ("", encodeUnits(10001, {0x00A5}, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ("", encodeUnits(10001, {0x2211}, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ("\x86\x9B", encodeUnits(10001, {0x2116}, &ok));
  EXPECT_TRUE(ok);
}

TEST(EmbeddedTables, ShiftJisHoldsOneCodePerUnit) {
  // An unmapped pair loses its lead byte; the trail byte is read again.
  EXPECT_EQ(std::vector<std::uint16_t>{0x40}, decodeBytes(932, "\xED\x40"));
  // Nothing is left here because the trail byte 0x90, when read again, is itself a lead byte and
  // no byte follows it.
  EXPECT_TRUE(decodeBytes(932, "\x87\x90").empty());
  EXPECT_EQ(std::vector<std::uint16_t>{0x4A}, decodeBytes(932, "\xFA\x4A"));
  EXPECT_EQ(std::vector<std::uint16_t>{0x7E8A}, decodeBytes(932, "\xFA\x5C"));  // the IBM row keeps it
  EXPECT_EQ(std::vector<std::uint16_t>{0x2252}, decodeBytes(932, "\x81\xE0"));
  EXPECT_EQ(std::vector<std::uint16_t>{0xE000}, decodeBytes(932, "\xF0\x40"));  // user-defined area
  bool ok = false;
  // The same pair decoded to U+7E8A above, so this code survives the trip both ways.
  EXPECT_EQ("\xFA\x5C", encodeUnits(932, {0x7E8A}, &ok));
  EXPECT_EQ(" \\", encodeUnits(932, {0x00A0, 0x00A5}, &ok));  // best-fit singles
  EXPECT_TRUE(ok);
  // The best-fit single bytes do not change what ASCII bytes decode to.
  EXPECT_EQ((std::vector<std::uint16_t>{0x20, 0x5C}), decodeBytes(932, " \\"));
}

TEST(EmbeddedTables, JohabIsolatedJamoDecodeToConjoiningJamo) {
  // 0x8841: initial kiyeok with vowel fill and final fill.
  EXPECT_EQ(std::vector<std::uint16_t>{0x1100}, decodeBytes(1361, "\x88\x41"));
  // A code is a set top bit and three five-bit fields: 0x8841 is 1 00010 00010 00001. 0x8861
  // changes just the middle field to 00011, the vowel a, and so gives the full syllable U+AC00. In
  // 0x8441 each field is a fill, so it has no mapping: the lead byte is dropped and 0x41 is read
  // as "A".
  EXPECT_EQ(std::vector<std::uint16_t>{0xAC00}, decodeBytes(1361, "\x88\x61"));
  EXPECT_EQ(std::vector<std::uint16_t>{0x41}, decodeBytes(1361, "\x84\x41"));
}

TEST(EmbeddedTables, IbmRemapBlock) {
  const std::uint8_t* block = sjisIbmRemapBlock();
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(block, sjisIbmRemapBlock());
  // Finds the entry for a code in rows 0xED and 0xEE. A row has 188 trail bytes, 0x40 to 0x7E and
  // 0x80 to 0xFC; skipping 0x7F is why 0x41 is subtracted from 0x80 on. For 0xEEF9 that is 188 +
  // 184 = 372, so bytes 744 and 745, high byte first.
  auto entry = [&](std::uint16_t code) {
    const int row = (code >> 8) - 0xED;
    const int t = code & 0xFF;
    const int i = row * 188 + (t < 0x80 ? t - 0x40 : t - 0x41);
    return (block[2 * i] << 8) | block[2 * i + 1];
  };
  EXPECT_EQ(0xFA5C, entry(0xED40));
  EXPECT_EQ(0x81CA, entry(0xEEF9));
  EXPECT_EQ(0x8145, entry(0xEEED));
  EXPECT_EQ(0x8145, entry(0xEEEE));
  // Each mapped entry names a code in rows 0xFA-0xFC.
  for (int i = 0; i < 376; ++i) {
    const int v = (block[2 * i] << 8) | block[2 * i + 1];
    // The two values outside those rows are the ones checked by name above, for 0xEEF9, 0xEEED and
    // 0xEEEE.
    EXPECT_TRUE((v >= 0xFA40 && v <= 0xFCFC) || v == 0x81CA || v == 0x8145) << i;
  }
}

TEST(EmbeddedTables, FreeingAndReloading) {
  ASSERT_TRUE(loadToUnicodeTable(850, nullptr));
  ASSERT_NE(nullptr, singleByteToUnicodeTable(850));
  ASSERT_NE(nullptr, sjisIbmRemapBlock());
  freeCodePageTables();
  EXPECT_EQ(nullptr, singleByteToUnicodeTable(850));
  // No load call comes first: the converter has to notice that the table is gone and load it
  // again.
  EXPECT_EQ(std::vector<std::uint16_t>{0x00C7}, decodeBytes(850, "\x80"));
}

// Every single-byte page: each byte decodes as the generator's source says
// (its deviation list applied), and each decoded unit encodes back to a
// byte that decodes to it.
TEST(EmbeddedTables, SingleBytePagesMatchTheirSources) {
  // The generator's sources: Python's codecs, glibc iconv, Perl Encode and
  // ICU's uconv.
  for (const char* program : {"python3", "perl", "uconv"})
    if (!ks::test::haveProgram(program)) GTEST_SKIP() << program << " not found";
  const auto dir = ks::test::MakeTempDir("sbsource");
  const auto outFile = dir / "pages.txt";
  const auto script = ks::test::SourceDir() / "tests/toolkit/text/data/single_byte_source.py";
  // The script writes one line for each page: the page number in decimal, then the units for bytes
  // 1 to 255 in hexadecimal.
  ASSERT_EQ(0, ks::test::runProgram({"python3", script.string(), ks::test::SourceDir().string()}, outFile));
  std::istringstream lines(ks::test::ReadFile(outFile));
  std::string line;
  int pages = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int cp = 0;
    fields >> cp;
    ASSERT_TRUE(loadToUnicodeTable(cp, nullptr));
    const SingleByteTable* t = singleByteToUnicodeTable(cp);
    ASSERT_NE(nullptr, t) << cp;
    // Byte 0 is not in the script's lines, so its entry stays 0 and the loops start at 1.
    std::vector<std::uint16_t> expected(256, 0);
    for (int b = 1; b < 256; ++b) {
      unsigned u = 0;
      // std::hex stays set on the stream, so the page number must be read before it. A new stream
      // for each line starts in decimal again.
      fields >> std::hex >> u;
      expected[b] = static_cast<std::uint16_t>(u);
    }
    int wrong = 0;
    for (int b = 1; b < 256; ++b) {
      // The counter rises only on a mismatch, and reports stop after three, so one bad page does
      // not flood the output.
      if (t->units[b] != expected[b] && ++wrong <= 3)
        ADD_FAILURE() << cp << " byte " << b << ": " << t->units[b] << " != " << expected[b];
    }
    ++pages;
    if (!CharsetConverter::isTableDrivenPage(cp)) continue;  // 28600, 28601: tables only
    std::vector<std::uint16_t> units;
    for (int b = 1; b < 256; ++b)
      if (expected[b]) units.push_back(expected[b]);
    bool ok = false;
    const std::string back = encodeUnits(cp, units, &ok);
    EXPECT_TRUE(ok) << cp;
    // Stops the test on a size mismatch because the loop below uses one index for both sequences.
    ASSERT_EQ(units.size(), back.size()) << cp;
    for (std::size_t i = 0; i < units.size(); ++i)
      EXPECT_EQ(units[i], expected[static_cast<std::uint8_t>(back[i])]) << cp << " unit " << units[i];
  }
  // Counts pages before the skip above, so 28600 and 28601 are included. It also catches a script
  // that stops early and writes too few lines.
  EXPECT_EQ(96, pages);
}

}  // namespace
