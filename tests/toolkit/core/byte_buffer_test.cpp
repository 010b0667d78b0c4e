/*
 * Exercises ByteBuffer through tables and short scripted sequences: capacity growth, edits,
 * searching, cursor reads, hex output, block ownership and wiping. Small helpers load bytes and
 * copy them back out, so most checks compare whole contents. Where memory behaviour matters, a
 * TestAllocator is created before the buffers it watches; it makes chosen allocations fail or
 * keeps what was released for later inspection. Many expected capacities are exact numbers, so a
 * change to the growth policy has to be matched here.
 */
#include "toolkit/core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/toolkit/core/test_allocator.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/multi_string.h"

namespace {

using ks::test::TestAllocator;
using Bytes = std::vector<std::uint8_t>;

Bytes content(const ByteBuffer& b) { return Bytes(b.getData(), b.getData() + b.getSize()); }
// Appends to whatever the buffer already holds. A failed assertion leaves only this helper, and
// the calling test runs on.
void fill(ByteBuffer& b, const Bytes& v) { ASSERT_TRUE(b.append(v.data(), std::uint32_t(v.size()))); }
std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// Growth adds a step that rises with the current size, or exactly the bytes needed if those are
// more. At 49999 the step is 20000, giving 69999; at 50000 it is 50000, giving 100000. Adding
// 60000 to 50000 exceeds the step, so the capacity becomes 110000. From 3000000 upwards the rows
// show doubling, unless the request is larger: 12000000 plus 13000000 gives 25000000.
TEST(ByteBufferGrowth, PolicyTable) {
  struct Case {
    std::uint32_t size, add, capacity;
  };
  // Size is made with no spare room, then `add` bytes are appended.
  const Case cases[] = {
      {0, 10, 20000},           {0, 20000, 20000},          {0, 30000, 30000},
      {49999, 1, 69999},        {50000, 1, 100000},         {50000, 60000, 110000},
      {100000, 1, 200000},      {999999, 5, 1099999},       {1000000, 5, 2000000},
      {2500000, 5, 4500000},    {3000000, 5, 6000000},      {4000000, 5, 8000000},
      {8000000, 5, 16000000},   {12000000, 1, 24000000},    {12000000, 12000000, 24000000},
      {12000000, 13000000, 25000000},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    if (c.size) {
      ASSERT_TRUE(b.ensureCapacity(c.size));
      ASSERT_TRUE(b.appendFill(7, c.size));
      // Trims the capacity to exactly the size. With any spare room left, the append below might
      // fit without growing and the row would test nothing.
      ASSERT_TRUE(b.reallocate(c.size));
      ASSERT_EQ(b.getCapacity(), c.size);
    }
    std::vector<std::uint8_t> add(c.add, 9);
    ASSERT_TRUE(b.append(add.data(), c.add));
    EXPECT_EQ(b.getCapacity(), c.capacity) << c.size << " + " << c.add;
    EXPECT_EQ(b.getSize(), c.size + c.add);
    EXPECT_EQ(b.lastByte(), 9);
  }
}

// Single-byte and two-byte appends follow a smaller policy than append(): the first block has 64
// bytes, and a full one grows by 256, so the 65th byte gives 320. appendFill() asks for 10000
// bytes beyond what it writes, hence 10005 for 5.
TEST(ByteBufferGrowth, SmallStepsAndFill) {
  ByteBuffer b;
  ASSERT_TRUE(b.appendByte(1));
  EXPECT_EQ(b.getCapacity(), 64u);
  for (int i = 1; i < 64; ++i) ASSERT_TRUE(b.appendByte(1));
  EXPECT_EQ(b.getCapacity(), 64u);
  ASSERT_TRUE(b.appendByte(2));
  EXPECT_EQ(b.getCapacity(), 320u);
  ByteBuffer t;
  ASSERT_TRUE(t.appendTwoBytes(1, 2));
  EXPECT_EQ(t.getCapacity(), 64u);
  ByteBuffer f;
  ASSERT_TRUE(f.appendFill(0xAB, 5));
  EXPECT_EQ(f.getCapacity(), 10005u);
  EXPECT_EQ(content(f), Bytes(5, 0xAB));
}

TEST(ByteBufferGrowth, FailedGrowthLeavesBufferUnchanged) {
  TestAllocator alloc;
  ByteBuffer b;
  fill(b, {1, 2, 3});
  std::vector<std::uint8_t> big(30000, 5);
  // The 3 bytes sit in a 20000-byte block, so 30000 more must allocate, and that allocation fails.
  alloc.failAfter(0);
  EXPECT_FALSE(b.append(big.data(), 30000));
  EXPECT_EQ(content(b), Bytes({1, 2, 3}));
  EXPECT_EQ(b.getCapacity(), 20000u);
  // Past 4 GB: refused before any allocation.
  alloc.failAfter(-1);
  ByteBuffer c;
  fill(c, {1});
  c.setSize(1);
  // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, which would look like a size that fits. The source holds
  // only 30000 bytes, so the refusal must also come before any copying.
  EXPECT_FALSE(c.append(big.data(), 0xFFFFFFFFu));
  EXPECT_EQ(c.getSize(), 1u);
  EXPECT_FALSE(c.appendFill(0, 0xFFFFFFFFu));
  EXPECT_EQ(c.getSize(), 1u);
}

TEST(ByteBufferGrowth, RetryWithSmallerBlock) {
  TestAllocator alloc;
  ByteBuffer b;
  fill(b, {1});
  // Leaves no spare room, so the next append has to allocate.
  ASSERT_TRUE(b.reallocate(1));
  // No row applies: the 20000-byte step fails, the retry asks for 1 + 10 + 400.
  std::uint8_t ten[10] = {};
  // Only the next allocation fails, which lets the smaller second attempt succeed.
  alloc.failNext(1);
  ASSERT_TRUE(b.append(ten, 10));
  EXPECT_EQ(b.getCapacity(), 411u);
  // A request within 400 of the step gets no retry.
  ByteBuffer c;
  std::vector<std::uint8_t> near(19700, 1);
  alloc.failNext(1);
  // The retry would need 19700 + 400 = 20100 bytes, more than the 20000 that just failed, so the
  // append gives up and the buffer still has no block.
  EXPECT_FALSE(c.append(near.data(), 19700));
  EXPECT_EQ(c.getCapacity(), 0u);
}

// Each row applies one operation to a fresh buffer and compares the entire content afterwards, so
// bytes that should have stayed put are checked as well.
TEST(ByteBufferEdits, Table) {
  struct Case {
    const char* name;
    Bytes start;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // need is declared inside them.
    void (*op)(ByteBuffer&);
    Bytes expected;
  };
  // Edge rules fixed by these rows: removeRange() accepts a start past the end as a no-op but
  // rejects a negative one; insertAt() past the end appends; keepLast(0) keeps everything;
  // byteSwap32() reverses a short tail as its own group, so 5 6 7 becomes 7 6 5. appendDecList()
  // stops at the first bad item and keeps the values before it. Removing or truncating by UTF-16
  // unit drops an odd last byte, and truncating at a unit that is found leaves a zero unit in its
  // place.
  const Case cases[] = {
      {"ensureTrailingNul extra", {0x61, 0x62, 0, 0, 0}, [](ByteBuffer& b) { b.ensureTrailingNul(); }, {0x61, 0x62, 0}},
      {"ensureTrailingNul missing", {0x61}, [](ByteBuffer& b) { b.ensureTrailingNul(); }, {0x61, 0}},
      {"ensureTrailingNul empty", {}, [](ByteBuffer& b) { b.ensureTrailingNul(); }, {0}},
      {"removeRange past end", {1, 2, 3}, [](ByteBuffer& b) { EXPECT_TRUE(b.removeRange(5, 2)); }, {1, 2, 3}},
      {"removeRange negative", {1, 2, 3}, [](ByteBuffer& b) { EXPECT_FALSE(b.removeRange(-1, 2)); }, {1, 2, 3}},
      {"removeRange middle", {1, 2, 3, 4}, [](ByteBuffer& b) { EXPECT_TRUE(b.removeRange(1, 2)); }, {1, 4}},
      {"removeRange over end", {1, 2, 3, 4}, [](ByteBuffer& b) { EXPECT_TRUE(b.removeRange(2, 9)); }, {1, 2}},
      {"byteSwap32", {1, 2, 3, 4, 5, 6, 7}, [](ByteBuffer& b) { b.byteSwap32(); }, {4, 3, 2, 1, 7, 6, 5}},
      {"byteSwap32 tail 2", {1, 2, 3, 4, 5, 6}, [](ByteBuffer& b) { b.byteSwap32(); }, {4, 3, 2, 1, 6, 5}},
      {"byteSwap32 tail 1", {1, 2, 3, 4, 5}, [](ByteBuffer& b) { b.byteSwap32(); }, {4, 3, 2, 1, 5}},
      {"byteSwap16 odd", {1, 2, 3}, [](ByteBuffer& b) { b.byteSwap16(); }, {2, 1, 3}},
      {"reverse", {1, 2, 3}, [](ByteBuffer& b) { b.reverseBytes(); }, {3, 2, 1}},
      {"shorten", {1, 2, 3}, [](ByteBuffer& b) { EXPECT_EQ(b.shorten(2), 1u); }, {1}},
      {"shorten all", {1, 2, 3}, [](ByteBuffer& b) { EXPECT_EQ(b.shorten(9), 0u); }, {}},
      {"removeFront", {1, 2, 3}, [](ByteBuffer& b) { b.removeFront(1); }, {2, 3}},
      {"keepLast", {1, 2, 3}, [](ByteBuffer& b) { b.keepLast(2); }, {2, 3}},
      {"keepLast zero", {1, 2, 3}, [](ByteBuffer& b) { b.keepLast(0); }, {1, 2, 3}},
      {"dropNulAndHigh", {0, 0x41, 0x80, 0x42, 0xFF}, [](ByteBuffer& b) { b.dropNulAndHighBytes(); }, {0x41, 0x42}},
      {"keepEven", {0x41, 0, 0x42, 0, 0x43}, [](ByteBuffer& b) { b.keepEvenBytes(); }, {0x41, 0x42, 0x43}},
      {"replaceByte", {1, 2, 1}, [](ByteBuffer& b) { b.replaceByte(1, 9); }, {9, 2, 9}},
      {"prepend", {3}, [](ByteBuffer& b) { std::uint8_t p[] = {1, 2}; b.prepend(p, 2); }, {1, 2, 3}},
      {"insertAt", {1, 4}, [](ByteBuffer& b) { std::uint8_t p[] = {2, 3}; b.insertAt(1, p, 2); }, {1, 2, 3, 4}},
      {"insertAt end", {1}, [](ByteBuffer& b) { std::uint8_t p[] = {2}; b.insertAt(7, p, 1); }, {1, 2}},
      {"resize up", {1}, [](ByteBuffer& b) { b.resize(3); }, {1, 0, 0}},
      {"resize down", {1, 2, 3}, [](ByteBuffer& b) { b.resize(1); }, {1}},
      {"nonzero", {}, [](ByteBuffer& b) { std::uint8_t p[] = {0, 5, 0, 6}; b.appendNonZeroBytes(p, 4); }, {5, 6}},
      {"reversed", {}, [](ByteBuffer& b) { std::uint8_t p[] = {1, 2, 3}; b.appendMaybeReversed(p, 3, true); }, {3, 2, 1}},
      {"append own bytes", {1, 2}, [](ByteBuffer& b) { b.append(b.getData(), 2); }, {1, 2, 1, 2}},
      {"ints LE", {}, [](ByteBuffer& b) { b.appendUInt16LE(0x0102); b.appendUInt32LE(0x03040506); }, {2, 1, 6, 5, 4, 3}},
      {"ints BE", {}, [](ByteBuffer& b) { b.appendUInt16BE(0x0102); b.appendUInt32BE(0x03040506); }, {1, 2, 3, 4, 5, 6}},
      {"int64", {}, [](ByteBuffer& b) { b.appendUInt64BE(0x0102030405060708ull); b.appendUInt64LE(0x0102030405060708ull); },
       {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"double", {}, [](ByteBuffer& b) { b.appendDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"utf16z", {}, [](ByteBuffer& b) { b.appendUtf16Z(u"A\u00e9"); }, {0x41, 0, 0xE9, 0, 0, 0}},
      {"utf16z null", {}, [](ByteBuffer& b) { b.appendUtf16Z(nullptr); }, {0, 0}},
      {"utf32z", {}, [](ByteBuffer& b) { b.appendUtf32Z(U"A"); }, {0x41, 0, 0, 0, 0, 0, 0, 0}},
      {"decList", {}, [](ByteBuffer& b) { EXPECT_TRUE(b.appendDecList(" 1, 002\t+3\r\n255")); }, {1, 2, 3, 255}},
      {"decList over 255", {}, [](ByteBuffer& b) { EXPECT_FALSE(b.appendDecList("1 256 3")); }, {1}},
      {"decList letter", {}, [](ByteBuffer& b) { EXPECT_FALSE(b.appendDecList("1 x")); }, {1}},
      {"replaceAll grow", {1, 2, 1, 2, 3}, [](ByteBuffer& b) { std::uint8_t r[] = {7, 7, 7}; EXPECT_EQ(b.replaceAllBytes("\x01\x02", 2, r, 3), 2u); },
       {7, 7, 7, 7, 7, 7, 3}},
      {"replaceAll remove", {1, 1, 1}, [](ByteBuffer& b) { EXPECT_EQ(b.replaceAllBytes("\x01\x01", 2, nullptr, 0), 1u); }, {1}},
      {"replaceAll none", {1, 2}, [](ByteBuffer& b) { EXPECT_EQ(b.replaceAllBytes("\x05", 1, "\x06", 1), 0u); }, {1, 2}},
      {"utf16 units only on boundaries", {0x41, 0x42, 0x42, 0x43}, [](ByteBuffer& b) { EXPECT_EQ(b.replaceAllUtf16Units(u"\u4242", 1, u"x", 1), 0u); },
       {0x41, 0x42, 0x42, 0x43}},
      {"utf16 units replace", {0x41, 0, 0x42, 0, 0x41, 0}, [](ByteBuffer& b) { EXPECT_EQ(b.replaceAllUtf16Units(u"A", 1, u"xy", 2), 2u); },
       {0x78, 0, 0x79, 0, 0x42, 0, 0x78, 0, 0x79, 0}},
      {"removeUtf16Unit", {0x41, 0, 0x42, 0, 0x41, 0, 9}, [](ByteBuffer& b) { b.removeUtf16Unit(0x41); }, {0x42, 0}},
      {"truncateAtUtf16Unit", {0x41, 0, 0x2F, 0, 0x42, 0}, [](ByteBuffer& b) { EXPECT_TRUE(b.truncateAtUtf16Unit(0x2F)); }, {0x41, 0, 0, 0}},
      {"truncateAtLast absent", {0x41, 0, 0x42}, [](ByteBuffer& b) { EXPECT_FALSE(b.truncateAtLastUtf16Unit(0x2F)); }, {0x41, 0}},
      {"replaceUtf16Unit", {0x41, 0, 0x42, 0}, [](ByteBuffer& b) { b.replaceUtf16Unit(0x42, 0x43); }, {0x41, 0, 0x43, 0}},
      {"upper utf16", {0x61, 0, 0xE9, 0}, [](ByteBuffer& b) { b.toUpperUtf16(); }, {0x41, 0, 0xC9, 0}},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    // Rows with an empty start skip the append, so their operation meets a buffer that has never
    // held data.
    if (!c.start.empty()) fill(b, c.start);
    c.op(b);
    EXPECT_EQ(content(b), c.expected) << c.name;
  }
}

// Search and replacement texts are given as UTF-8 and matched in their UTF-16LE form. In 00 41 00
// 42, the letter A (41 00) appears at byte offset 1, so the byte search removes it and leaves 00
// 42. The unit search looks only at offsets 0 and 2, sees 4100 and 4200, and finds nothing. An
// empty search text replaces nothing.
TEST(ByteBufferEdits, ReplaceAllUtf16Texts) {
  struct Case {
    const char* name;
    Bytes start;
    const char* find;
    const char* repl;
    bool units;
    std::uint32_t count;
    Bytes expected;
  };
  // "AB" in UTF-16LE is 41 00 42 00; a byte-offset match can straddle units.
  const Case cases[] = {
      {"units", {0x41, 0, 0x42, 0, 0x41, 0}, "A", "\xC3\xA9", true, 2, {0xE9, 0, 0x42, 0, 0xE9, 0}},
      {"bytes straddle", {0x00, 0x41, 0x00, 0x42}, "A", "", false, 1, {0x00, 0x42}},
      {"units no straddle", {0x00, 0x41, 0x00, 0x42}, "A", "", true, 0, {0x00, 0x41, 0x00, 0x42}},
      {"empty find", {0x41, 0}, "", "x", true, 0, {0x41, 0}},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    fill(b, c.start);
    MultiString find, repl;
    find.setUtf8(c.find);
    repl.setUtf8(c.repl);
    EXPECT_EQ(c.units ? b.replaceAllUtf16Units(find, repl) : b.replaceAllUtf16(find, repl), c.count) << c.name;
    EXPECT_EQ(content(b), c.expected) << c.name;
  }
}

TEST(ByteBufferSearch, Table) {
  ByteBuffer b;
  fill(b, {'a', 'b', 'c', 'a', 'b', '\r', '\n', 'x'});
  bool found = false;
  EXPECT_EQ(b.indexOfBytes("ab", 2, &found), 0u);
  EXPECT_TRUE(found);
  // A miss returns 0, the same as a match at the very start, so only the flag tells them apart.
  EXPECT_EQ(b.indexOfBytes("zz", 2, &found), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(b.findBytes("ca", 2), b.getData() + 2);
  std::uint32_t index = 0;
  // The search starts at offset 1 and a window of 0 means up to the end. The reported index still
  // counts from the start of the buffer, hence 3.
  EXPECT_TRUE(b.findStr("ab", 1, 0, &index));
  EXPECT_EQ(index, 3u);
  EXPECT_FALSE(b.findStr("ab", 1, 3, &index));  // the match would end past the window
  // A window of 4 from offset 1 covers offsets 1 to 4, just enough for the match at 3 and 4.
  EXPECT_TRUE(b.findStr("ab", 1, 4, &index));
  EXPECT_TRUE(b.containsStr("x", 0));
  // The second argument limits the search to the first 7 bytes, and x sits at offset 7.
  EXPECT_FALSE(b.containsStr("x", 7));
  EXPECT_TRUE(b.endsWithStr("\nx"));
  EXPECT_TRUE(b.endsWithStr(""));
  // A null text is no match, whereas an empty one ends every content.
  EXPECT_FALSE(b.endsWithStr(nullptr));
  EXPECT_TRUE(b.beginsWith("abc", 3));
  EXPECT_FALSE(b.beginsWith("abd", 3));
  EXPECT_TRUE(b.containsByte('x'));
  EXPECT_FALSE(b.containsByte('q'));
  EXPECT_TRUE(b.isAscii(0));
  // The only line end here is a CR LF pair. A lone LF or a lone CR counts as a different line end,
  // even as the last byte.
  EXPECT_FALSE(b.hasNonCrlfLineEnd());
  EXPECT_TRUE(b.equalsBytes("abcab\r\nx", 8));
  EXPECT_FALSE(b.equalsBytes(nullptr, 8));
  ByteBuffer empty;
  EXPECT_TRUE(empty.equalsBytes(nullptr, 0));
  EXPECT_TRUE(empty.isAscii(0));
  // Empty content counts as ASCII but not as UTF-16 Latin-1.
  EXPECT_FALSE(empty.isUtf16Latin1());
  ByteBuffer lf;
  fill(lf, {'a', '\n'});
  EXPECT_TRUE(lf.hasNonCrlfLineEnd());
  ByteBuffer cr;
  fill(cr, {'a', '\r'});
  EXPECT_TRUE(cr.hasNonCrlfLineEnd());
  ByteBuffer u;
  fill(u, {0x41, 0, 0xE9, 0});
  EXPECT_TRUE(u.isUtf16Latin1());
  EXPECT_FALSE(u.isAscii(0));
  // Only the first 2 bytes, 41 00, are looked at; the E9 that fails the full check lies beyond
  // them.
  EXPECT_TRUE(u.isAscii(2));
  ByteBuffer c1, c2;
  fill(c1, {1, 2});
  fill(c2, {1, 2});
  EXPECT_TRUE(c1.equals(c2));
  EXPECT_TRUE(ByteBuffer().equals(ByteBuffer()));
}

// One position is shared by consecutive reads. A successful read moves it by the bytes consumed,
// while a failed one leaves it where it was, so the caller can try another read from the same
// place.
TEST(ByteBufferCursor, ReadsAdvanceOrFailInPlace) {
  ByteBuffer b;
  fill(b, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
  std::uint32_t pos = 0;
  std::uint8_t byte = 0;
  std::uint16_t v16 = 0;
  std::uint32_t v32 = 0;
  std::uint64_t v64 = 0;
  EXPECT_TRUE(b.readByte(&pos, &byte));
  EXPECT_EQ(byte, 1);
  // True selects little-endian: bytes 02 03 give 0x0302. The next read passes false, and 04 05
  // give 0x0405.
  EXPECT_TRUE(b.readUInt16(&pos, true, &v16));
  EXPECT_EQ(v16, 0x0302);
  EXPECT_TRUE(b.readUInt16(&pos, false, &v16));
  EXPECT_EQ(v16, 0x0405);
  EXPECT_TRUE(b.readUInt32(&pos, false, &v32));
  EXPECT_EQ(v32, 0x06070809u);
  EXPECT_EQ(pos, 9u);
  EXPECT_FALSE(b.readByte(&pos, &byte));
  EXPECT_EQ(pos, 9u);
  pos = 2;
  // Seven bytes remain from offset 2 and eight are needed.
  EXPECT_FALSE(b.readUInt64(&pos, true, &v64));
  EXPECT_EQ(v64, 0u);
  EXPECT_EQ(pos, 2u);
  pos = 0;
  EXPECT_TRUE(b.readUInt64(&pos, true, &v64));
  EXPECT_EQ(v64, 0x0807060504030201ull);
  pos = 0;
  // A mismatch must not consume the byte, so the second call sees the same 1 and only then moves
  // on.
  EXPECT_FALSE(b.expectByte(&pos, 9));
  EXPECT_TRUE(b.expectByte(&pos, 1));
  EXPECT_EQ(pos, 1u);
  CharBuilder sb;
  EXPECT_TRUE(b.readToSb(&pos, 2, sb));
  EXPECT_EQ(text(sb), "\x02\x03");
  ByteBuffer other;
  EXPECT_TRUE(b.readToBuffer(&pos, 2, other));
  EXPECT_EQ(content(other), Bytes({4, 5}));
  // Four bytes are left at position 5, one too few. Nothing is consumed, not even the part that is
  // there.
  EXPECT_FALSE(b.readToBuffer(&pos, 5, other));
  EXPECT_EQ(pos, 5u);
  std::uint8_t fixed[3];
  // Reads at a given offset without a cursor. Passing false returns the bytes reversed, so 1 2 3
  // arrives as 3 2 1.
  EXPECT_TRUE(b.copyFixed(false, 0, 3, fixed));
  EXPECT_EQ(Bytes(fixed, fixed + 3), Bytes({3, 2, 1}));
  // Offset 8 plus 3 bytes ends at 11, past the 9 available.
  EXPECT_FALSE(b.copyFixed(true, 8, 3, fixed));
}

TEST(ByteBufferHex, EncodeAndToHex) {
  struct Case {
    Bytes in;
    bool colons;
    const char* out;
  };
  // The colon goes between bytes only, so one byte gives none and empty input gives an empty text.
  const Case cases[] = {{{0xDE, 0xAD}, true, "DE:AD"}, {{0xDE, 0xAD}, false, "DEAD"}, {{}, true, ""}, {{0x0F}, true, "0F"}};
  for (const auto& c : cases) {
    CharBuilder sb;
    EXPECT_TRUE(ByteBuffer::encodeHex(c.in.data(), std::uint32_t(c.in.size()), c.colons, sb));
    EXPECT_EQ(text(sb), c.out);
  }
  // Longer than the staging block.
  ByteBuffer b;
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(b.appendByte(std::uint8_t(i)));
  CharBuilder sb;
  ASSERT_TRUE(b.toHex(sb));
  ASSERT_EQ(sb.getSize(), 1200u);
  // Ten digits are the last five bytes. Values wrap at 256, so i = 595 to 599 are stored as 0x53
  // to 0x57.
  EXPECT_EQ(std::string(sb.getString() + 1190, 10), "53545556" "57");
}

// Follows blocks between owners by comparing pointers as well as contents: borrowed memory must
// never be written or freed by the buffer, and a moved block must be the same block, not a copy of
// it.
TEST(ByteBufferOwnership, BorrowAdoptTakeExchange) {
  std::uint8_t outside[4] = {1, 2, 3, 4};
  ByteBuffer b;
  b.borrowConstData(outside, 4);
  EXPECT_TRUE(b.isBorrowed());
  // Borrowed memory belongs to the caller and so does not count as heap held by the buffer.
  EXPECT_EQ(b.heapSize(), 0u);
  b.replaceByte(1, 9);  // copies first: the caller's memory is left alone
  EXPECT_EQ(outside[0], 1);
  EXPECT_EQ(content(b), Bytes({9, 2, 3, 4}));
  EXPECT_FALSE(b.isBorrowed());
  b.borrowData(outside, 4);
  // The borrowed block is full, so the append copies the content into a block of the buffer's own,
  // which ends the borrowing.
  ASSERT_TRUE(b.appendByte(5));
  EXPECT_FALSE(b.isBorrowed());
  EXPECT_EQ(content(b), Bytes({1, 2, 3, 4, 5}));
  // Shortened, a borrowed block has spare room, which must still not be written.
  b.borrowConstData(outside, 4);
  b.shorten(2);
  ASSERT_TRUE(b.append("\x07", 1));
  EXPECT_EQ(outside[2], 3);
  EXPECT_EQ(content(b), Bytes({1, 2, 7}));
  b.borrowData(outside, 4);
  // Clearing a borrowed buffer lets go of the pointer instead of keeping the memory for reuse.
  b.clear();
  EXPECT_EQ(b.getData(), nullptr);

  // Must come from heapBlockAlloc(), because the adopting buffer becomes responsible for freeing
  // it.
  std::uint8_t* block = static_cast<std::uint8_t*>(heapBlockAlloc(8));
  std::memcpy(block, "abcdefgh", 8);
  ByteBuffer a;
  // Size and capacity are given separately: 3 of the 8 bytes count as content and the rest is room
  // for growth.
  a.adoptDataCap(block, 3, 8);
  EXPECT_EQ(a.getSize(), 3u);
  EXPECT_EQ(a.getCapacity(), 8u);
  ByteBuffer t;
  t.takeFrom(a);
  EXPECT_EQ(t.getData(), block);
  EXPECT_EQ(a.getData(), nullptr);

  ByteBuffer x;
  fill(x, {1, 2});
  const std::uint8_t* xBlock = x.getData();
  // The two buffers trade blocks. The argument receives the old block of x, but with size 0, so
  // its bytes are no longer content.
  x.exchangeData(t);
  EXPECT_EQ(x.getData(), block);
  EXPECT_EQ(t.getData(), xBlock);
  EXPECT_EQ(t.getSize(), 0u);

  ByteBuffer s1, s2;
  fill(s1, {1});
  s2.setSecure(true);
  // The secure setting travels with the block, so memory that held secrets stays marked after the
  // swap.
  s1.swapWith(s2);
  EXPECT_TRUE(s1.isSecure());
  EXPECT_EQ(content(s2), Bytes({1}));

  // Ownership passes to the caller, who must free the block with heapBlockFree(), since the buffer
  // has forgotten it.
  std::uint8_t* released = s2.releaseData();
  EXPECT_EQ(s2.getData(), nullptr);
  heapBlockFree(released);

  ByteBuffer copy(x);
  EXPECT_EQ(copy.getCapacity(), x.getCapacity());
  EXPECT_EQ(content(copy), content(x));
  ByteBuffer set;
  EXPECT_TRUE(set.setData("xyz", 3));
  EXPECT_EQ(set.getCapacity(), 3u);
  // Counts the bytes from an offset, with 0 meaning no limit: from 1 of 3 bytes that is 2. A limit
  // of 1 gives 1, and starting at the end gives 0.
  EXPECT_EQ(set.countFrom(1, 0), 2u);
  EXPECT_EQ(set.countFrom(1, 1), 1u);
  EXPECT_EQ(set.countFrom(3, 1), 0u);
  // Makes room for 4 bytes behind the content and returns where to write them. They become content
  // only through addToSize(), which must follow the write. The pointer should be fetched afresh
  // for each use, as growth can move the block.
  std::uint8_t* app = set.getAppendPtr(4);
  ASSERT_NE(app, nullptr);
  std::memcpy(app, "1234", 4);
  set.addToSize(4);
  EXPECT_EQ(content(set), Bytes({'x', 'y', 'z', '1', '2', '3', '4'}));
  EXPECT_TRUE(set.shrinkToFit());
  // Shrinking still leaves 4 spare bytes: 7 of content plus 4.
  EXPECT_EQ(set.getCapacity(), 11u);
  ByteBuffer nn;
  // An empty buffer allocates a small block here, so the caller gets a usable pointer while the
  // size stays 0.
  ASSERT_NE(nn.getDataNonNull(), nullptr);
  EXPECT_EQ(nn.getCapacity(), 4u);
  EXPECT_EQ(nn.getSize(), 0u);
}

TEST(ByteBufferOwnership, XorOf) {
  ByteBuffer a, b, out;
  fill(a, {0x0F, 0xF0});
  fill(b, {0xFF, 0xFF});
  EXPECT_TRUE(out.setXorOf(a, b));
  EXPECT_EQ(content(out), Bytes({0xF0, 0x0F}));
  ByteBuffer c;
  fill(c, {1});
  // Inputs of different lengths, 2 and 1, are refused.
  EXPECT_FALSE(out.setXorOf(a, c));
}

// Runs one operation on a secure buffer holding a known text, lets the buffer be destroyed, and
// then searches every block the allocator saw released. The text must not turn up in any of them.
TEST(ByteBufferSecure, WipedOnReallocationAndFree) {
  const std::string secret = "K3Y-MATERIAL-0123";
  struct Case {
    const char* name;
    void (*op)(ByteBuffer&);
  };
  // These operations replace the block, free it or rewrite its content. The growth row adds 50000
  // bytes to force a larger block, and the last row does nothing, so that only the destructor
  // acts.
  const Case cases[] = {
      {"growth", [](ByteBuffer& b) { std::vector<std::uint8_t> more(50000, 1); b.append(more.data(), 50000); }},
      {"clearAndFree", [](ByteBuffer& b) { b.clearAndFree(); }},
      {"shortened then freed", [](ByteBuffer& b) { b.shorten(10); b.clearAndFree(); }},
      {"shrinkToFit", [](ByteBuffer& b) { b.shrinkToFit(); }},
      {"replaceAll", [](ByteBuffer& b) { b.replaceAllBytes("K", 1, "k", 1); }},
      {"setData", [](ByteBuffer& b) { b.setData("x", 1); }},
      {"destroyed", [](ByteBuffer&) {}},
  };
  for (const auto& c : cases) {
    // Declared outside the inner scope so that it outlives the buffer and also sees the release
    // made by the destructor.
    TestAllocator alloc;
    {
      ByteBuffer b;
      // Set before the secret is written, so that no block holding it is ever handled as ordinary
      // memory.
      b.setSecure(true);
      ASSERT_TRUE(b.appendStr(secret.c_str()));
      c.op(b);
    }
    // Without a released block, the search below would pass having looked at nothing.
    EXPECT_GT(alloc.released().size(), 0u) << c.name;
    EXPECT_FALSE(alloc.releasedAnyContaining(secret)) << c.name;
    // A reallocation may move the bytes and free the old block before it can be wiped. Secure
    // buffers therefore have to allocate, copy, wipe and free as separate steps.
    EXPECT_EQ(alloc.reallocations(), 0) << c.name;
  }
  TestAllocator alloc;
  {
    ByteBuffer plain;
    ASSERT_TRUE(plain.appendStr(secret.c_str()));
  }
  // The control case: an ordinary buffer does leave the text behind, which shows that the search
  // would find it.
  EXPECT_TRUE(alloc.releasedAnyContaining(secret));
}

TEST(ByteBufferSecure, ExplicitWipes) {
  ByteBuffer b;
  fill(b, {1, 2, 3});
  const std::uint8_t* block = b.getData();
  b.secureClear();
  EXPECT_EQ(b.getSize(), 0u);
  // The block is kept for reuse, which also makes the saved pointer valid for the next check.
  EXPECT_EQ(b.getData(), block);
  EXPECT_EQ(block[0], 0);
  fill(b, {4, 5});
  b.shorten(2);
  // The size is already 0, so the wipe has to go by capacity to reach the bytes 4 and 5 written
  // before.
  b.wipeCapacity();
  EXPECT_EQ(b.getBufferAt(1)[0], 0);
}

}  // namespace
