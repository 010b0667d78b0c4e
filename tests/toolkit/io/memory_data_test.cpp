/*
 * Checks reads by offset from a block in memory or from a file at three levels: the reader that
 * tracks a file position, the data object that keeps its last file read as a window, and the
 * source that streams a range of that object. File cases write a host file first and open it by
 * its Windows path. Expected bytes are cut from the same generated text.
 */
#include "toolkit/io/memory_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/heap_block.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;

// A null pointer becomes readable text, so a refused request fails the comparison instead of
// crashing it.
std::string bytesAt(const std::uint8_t* p, std::uint32_t n) {
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string("(null)");
}

// The letters repeat every 23 bytes, a period that shares no factor with round sizes such as 100,
// so a read from a slightly wrong offset shows: offset 100 holds 'i' (100 % 23 = 8), offset 101
// holds 'j'.
std::string numbered(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(MemoryData, MemoryBackedRequests) {
  const std::string data = numbered(100);
  MemoryData m;
  m.setOwned(false);
  m.setData(data.data(), 100);
  EXPECT_EQ(m.size(), 100u);
  EXPECT_EQ(bytesAt(m.getBytesAt(10, 5, nullptr), 5), data.substr(10, 5));
  RecordingLog beyond, short_;
  // Offset 100 equals the length and is already beyond the data; 98 + 4 = 102 starts inside but
  // runs out, which has its own message.
  EXPECT_EQ(m.getBytesAt(100, 1, &beyond), nullptr);
  EXPECT_EQ(beyond.joined(), "error:Address is beyond data length|addr64=100|dataLen=100|");
  EXPECT_EQ(m.getBytesAt(98, 4, &short_), nullptr);
  EXPECT_EQ(short_.joined(), "error:Not enough bytes remaining to fulfill memory-data request.|");
  std::uint32_t got = 0;
  // The AtMax form shortens a request instead of refusing it: from 95 only 5 of the 10 bytes are
  // left. At the end it returns null and sets the count to 0.
  EXPECT_NE(m.getBytesAtMax(95, 10, &got, nullptr), nullptr);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(m.getBytesAtMax(100, 10, &got, nullptr), nullptr);
  EXPECT_EQ(got, 0u);
  std::uint8_t four[4];
  EXPECT_TRUE(m.getUInt32At(0, four, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "abcd");

  MemoryData tiny;
  tiny.setOwned(false);
  // Three bytes cannot hold a four-byte value. The literal's own terminator follows them in memory
  // and would complete 50 4B 05 00, so a scan that ran past the size would report a match.
  tiny.setData("PK\x05", 3);
  std::uint64_t at = 0;
  EXPECT_EQ(tiny.scanForUint32(&at, 0x00054B50u), nullptr);
}

TEST(MemoryData, MemoryBackedScan) {
  std::string data = numbered(50);
  data.replace(20, 4, "PK\x05\x06");
  data.replace(40, 4, "PK\x06\x06");
  MemoryData m;
  m.setOwned(false);
  m.setData(data.data(), 50);
  std::uint64_t at = 0;
  // Values are matched as little-endian, so 'P' 'K' 05 06 is 0x06054B50. The earliest match wins
  // whatever the argument order: the second value, at 20, is found before the first, at 40.
  EXPECT_NE(m.scanFor2Uint32(&at, 0x06064B50u, 0x06054B50u), nullptr);
  EXPECT_EQ(at, 20u);
  at = 21;
  EXPECT_NE(m.scanForUint32(&at, 0x06064B50u), nullptr);
  EXPECT_EQ(at, 40u);
}

TEST(MemoryData, FileWindowIsReused) {
  DriveFolder dir("memdata_window");
  ks::test::WriteFile(dir.hostOf("w.bin"), numbered(1000));
  MemoryData m;
  ASSERT_TRUE(m.setFromFile(dir.win("w.bin").c_str(), nullptr));
  EXPECT_EQ(m.size(), 1000u);
  EXPECT_EQ(bytesAt(m.getBytesAt(100, 30, nullptr), 30), numbered(1000).substr(100, 30));
  // The file changes behind the window: a request the window answers does
  // not read it, one that it does not answer does.
  ks::test::WriteFile(dir.hostOf("w.bin"), std::string(1000, 'Z'));
  EXPECT_EQ(bytesAt(m.getBytesAt(100, 10, nullptr), 10), numbered(1000).substr(100, 10));
  // The start offset decides: 100 is where the window begins, while 101 causes a new read even
  // though bytes 101 to 110 lie within the 30 held.
  EXPECT_EQ(bytesAt(m.getBytesAt(101, 10, nullptr), 10), std::string(10, 'Z'));
}

TEST(MemoryData, FailedFileReadEmptiesTheWindow) {
  DriveFolder dir("memdata_fail");
  const std::string data = numbered(100);
  ks::test::WriteFile(dir.hostOf("f.bin"), data);
  MemoryData m;
  ASSERT_TRUE(m.setFromFile(dir.win("f.bin").c_str(), nullptr));
  ASSERT_NE(m.getBytesAt(10, 20, nullptr), nullptr);
  RecordingLog log;
  // 90 + 20 passes the end at 100, so the read comes up short. The next request repeats the one
  // that filled the window and must get the file's bytes, not leftovers of the short read.
  EXPECT_EQ(m.getBytesAt(90, 20, &log), nullptr);
  EXPECT_TRUE(log.has("error:File access error: did not read full requested amount of data.")) << log.joined();
  EXPECT_EQ(bytesAt(m.getBytesAt(10, 20, nullptr), 20), data.substr(10, 20));
  std::uint32_t got = 0;
  const std::uint8_t* tail = m.getBytesAtMax(90, 20, &got, nullptr);
  EXPECT_EQ(bytesAt(tail, got), data.substr(90));
  RecordingLog missing;
  MemoryData none;
  EXPECT_FALSE(none.setFromFile(dir.win("none.bin").c_str(), &missing));
  EXPECT_TRUE(missing.has("error:Failed to set MemoryData from file."));
  EXPECT_TRUE(missing.has("filePath=" + dir.win("none.bin")));
}

// The offsets sit at edges: 19998 and 19999 lay the signature across offset 20000, 44996 makes it
// the last four bytes, 500 puts it exactly at the start offset, and -1 plants none.
TEST(MemoryData, FileScanFindsSignaturesWhereTheyAre) {
  DriveFolder dir("memdata_scan");
  struct Case {
    std::size_t size;
    std::int64_t at;
    std::uint64_t from;
  } cases[] = {{45000, 19998, 0}, {45000, 44996, 0}, {45000, 19999, 1000}, {45000, -1, 0}, {45000, 500, 500}};
  for (const auto& c : cases) {
    std::string data(c.size, 'x');
    if (c.at >= 0) data.replace(static_cast<std::size_t>(c.at), 4, "PK\x05\x06");
    ks::test::WriteFile(dir.hostOf("s.bin"), data);
    MemoryData m;
    ASSERT_TRUE(m.setFromFile(dir.win("s.bin").c_str(), nullptr));
    std::uint64_t at = c.from;
    const std::uint8_t* p = m.scanForUint32(&at, 0x06054B50u);
    EXPECT_EQ(p != nullptr, c.at >= 0) << c.at;
    if (c.at < 0) continue;
    EXPECT_EQ(at, static_cast<std::uint64_t>(c.at));
    EXPECT_EQ(bytesAt(p, 4), "PK\x05\x06");
    // The reader's position followed the scan; a read where the match is
    // returns the match, not what the scan read last.
    ByteBuffer b;
    ASSERT_TRUE(m.reader.readExact(at, 4, &b, nullptr));
    EXPECT_EQ(bytesAt(b.getData(), 4), "PK\x05\x06");
  }
}

TEST(RandomAccessReader, ReadsAndPositions) {
  DriveFolder dir("reader");
  const std::string data = numbered(300);
  ks::test::WriteFile(dir.hostOf("r.bin"), data);
  RandomAccessReader r;
  EXPECT_FALSE(r.open("", nullptr));
  ASSERT_TRUE(r.open(dir.win("r.bin").c_str(), nullptr));
  ByteBuffer out;
  ASSERT_TRUE(r.readExact(10, 20, &out, nullptr));
  EXPECT_EQ(r.filePosition, 30u);
  ASSERT_TRUE(r.readExact(30, 5, &out, nullptr));
  EXPECT_EQ(bytesAt(out.getData(), out.getSize()), data.substr(30, 5));
  bool eof = false;
  // Only 290 to 299 exist, so readUpTo delivers 10 bytes and sets eof. readAt below likewise
  // succeeds with 300 bytes when 400 are asked for.
  ASSERT_TRUE(r.readUpTo(290, 50, &out, &eof, nullptr));
  EXPECT_EQ(out.getSize(), 10u);
  EXPECT_TRUE(eof);
  EXPECT_EQ(r.filePosition, 300u);
  ASSERT_TRUE(r.readAt(0, 400, &out, nullptr));
  EXPECT_EQ(out.getSize(), 300u);
  r.close();
  EXPECT_EQ(r.filePosition, 0u);
  RecordingLog log;
  EXPECT_FALSE(r.readAt(0, 4, &out, &log));
  EXPECT_EQ(log.joined(), "error:File handle is already closed.|");
}

TEST(MemoryDataRangeSource, ReadsItsRangeOnly) {
  DriveFolder dir("range");
  std::string data = numbered(60000);
  data.replace(50000, 4, "PK\x01\x02");
  ks::test::WriteFile(dir.hostOf("r.bin"), data);
  MemoryData m;
  ASSERT_TRUE(m.setFromFile(dir.win("r.bin").c_str(), nullptr));
  MemoryDataRangeSource src;
  src.setRange(&m, 1000, 45000);
  ByteBuffer copied;
  std::vector<std::uint8_t> buf(20000);
  std::uint32_t got = 0;
  bool eod = false;
  while (!src.endOfStream()) {
    ASSERT_TRUE(src.readSource(buf.data(), 20000, &got, &eod, nullptr, 0, nullptr));
    copied.append(buf.data(), got);
  }
  EXPECT_TRUE(eod);
  EXPECT_EQ(bytesAt(copied.getData(), copied.getSize()), data.substr(1000, 45000));
  // The signature lies past the range: not found, and the source is at its end.
  src.rewind();
  EXPECT_FALSE(src.scanForUint32(0x02014B50u, nullptr));
  EXPECT_EQ(src.getPosition(), 45000);
  // The signature at 50000 is now 10000 into the range, and the position ends behind its four
  // bytes.
  src.setRange(&m, 40000, 20000);
  EXPECT_TRUE(src.scanForUint32(0x02014B50u, nullptr));
  EXPECT_EQ(src.getPosition(), 10004);
  EXPECT_EQ(src.remaining, 20000 - 10004);

  // Absolute seeks are clamped to 0 and the range length and still report success. skipBytes
  // refuses instead: after stepping back 10 bytes, 11 are too many.
  EXPECT_TRUE(src.seekAbsolute(-5, nullptr));
  EXPECT_EQ(src.getPosition(), 0);
  EXPECT_TRUE(src.seekAbsolute(999999, nullptr));
  EXPECT_EQ(src.getPosition(), 20000);
  EXPECT_TRUE(src.endOfStream());
  EXPECT_TRUE(src.seekRelative(-10, nullptr));
  EXPECT_FALSE(src.skipBytes(11, nullptr, nullptr));

  MemoryDataRangeSource empty;
  empty.setRange(&m, 0, 0);
  ASSERT_TRUE(empty.readSource(buf.data(), 10, &got, &eod, nullptr, 0, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(eod);
  RecordingLog log;
  MemoryDataRangeSource unset;
  // Set by hand so that the read does not end early, as it does for an empty range, but reaches
  // the check for a data object.
  unset.remaining = 5;
  EXPECT_FALSE(unset.readSource(buf.data(), 10, &got, &eod, nullptr, 0, &log));
  EXPECT_EQ(log.joined(), "error:Internal error: No memData.|");
}

TEST(MemoryData, ClearAndRelease) {
  MemoryData m;
  void* block = heapBlockAlloc(8);
  std::memcpy(block, "12345678", 8);
  m.setData(block, 8);
  // From here the block belongs to m and releaseAll disposes of it, so the test neither frees nor
  // touches it afterwards.
  m.setOwned(true);
  m.releaseAll();
  EXPECT_FALSE(m.owned);
  EXPECT_EQ(m.size(), 0u);
  std::unique_ptr<MemoryData> made(MemoryData::create());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->owned);
}

}  // namespace
