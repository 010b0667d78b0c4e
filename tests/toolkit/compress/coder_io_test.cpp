// The buffered byte input and output of the coders: when bytes reach the
// target, in what order and pieces, what a failed target does, and how the
// read-ahead meets block reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/buffered_source.h"
#include "toolkit/compress/chunked_output.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"

namespace {

using compress_test::RecordingOutput;
using compress_test::buf;
using compress_test::str;
using io_test::RecordingLog;

TEST(ChunkedOutput, SingleBytesReachTheTargetInFullChunksPastTheThreshold) {
  RecordingOutput target;
  ChunkedOutput out;
  out.setTarget(&target);
  std::string sent;
  for (int i = 0; i < 1023; ++i) {
    ASSERT_TRUE(out.putByte(static_cast<std::uint8_t>(i), nullptr));
    sent.push_back(static_cast<char>(i));
  }
  EXPECT_EQ(out.chunkCount, 1023u);
  EXPECT_EQ(out.pending.getSize(), 0u);
  ASSERT_TRUE(out.putByte(0xAA, nullptr));
  sent.push_back(static_cast<char>(0xAA));
  EXPECT_EQ(out.chunkCount, 0u);
  EXPECT_EQ(out.pending.getSize(), 1024u);
  // Nothing is handed on until the fourth full chunk passes 4000 bytes.
  for (int i = 1024; i < 4096; ++i) {
    EXPECT_TRUE(target.writes.empty()) << i;
    ASSERT_TRUE(out.putByte(static_cast<std::uint8_t>(i * 7), nullptr));
    sent.push_back(static_cast<char>(i * 7));
  }
  EXPECT_EQ(target.writes, std::vector<std::uint32_t>{4096});
  // Bytes then a block arrive in the order written.
  for (char c : std::string("abc")) ASSERT_TRUE(out.putByte(static_cast<std::uint8_t>(c), nullptr));
  EXPECT_EQ(out.write("defgh", 1, 5, nullptr), 5u);
  EXPECT_EQ(out.write("ijkl", 2, 2, nullptr), 2u);
  EXPECT_EQ(out.write("x", 0, 5, nullptr), 0u);
  ASSERT_TRUE(out.flush(nullptr));
  EXPECT_EQ(target.data, sent + "abcdefghijkl");
  // A block that brings pending past the threshold goes on at once, with
  // what was pending.
  ASSERT_TRUE(out.putByte('y', nullptr));
  const std::string block(5000, 'z');
  EXPECT_EQ(out.write(block.data(), 1, 5000, nullptr), 5000u);
  EXPECT_EQ(target.writes.back(), 5001u);
}

TEST(ChunkedOutput, FlushWithoutTargetDropsThePendingBytes) {
  ChunkedOutput out;
  EXPECT_EQ(out.write("abc", 1, 3, nullptr), 3u);
  EXPECT_TRUE(out.putByte('d', nullptr));
  EXPECT_TRUE(out.flush(nullptr));
  EXPECT_EQ(out.pending.getSize(), 0u);
  RecordingOutput target;
  out.setTarget(&target);
  EXPECT_TRUE(out.flush(nullptr));
  EXPECT_EQ(target.data, "");
}

// A writer that goes back to patch a header: positions count what is
// pending, and a seek hands it over first.
TEST(ChunkedOutput, PositionsAndSeeksOverPendingBytes) {
  ByteBuffer bytes = buf("0123");
  OutputBuffer target(&bytes);
  ChunkedOutput out;
  out.setThreshold(1000);
  out.setTarget(&target);
  RecordingLog log;
  EXPECT_EQ(out.getPosition(), 4);
  ASSERT_TRUE(out.writeBytes("head", 4, nullptr, &log));
  ASSERT_TRUE(out.putByte('!', nullptr));
  EXPECT_EQ(out.getPosition(), 9);
  EXPECT_EQ(str(bytes), "0123");
  ASSERT_TRUE(out.writeBytes("body", 4, nullptr, &log));
  ASSERT_TRUE(out.seekAbsolute(4, &log));
  EXPECT_EQ(str(bytes), "0123head!body");
  EXPECT_EQ(out.getPosition(), 4);
  ASSERT_TRUE(out.writeBytes("HE", 2, nullptr, &log));
  EXPECT_EQ(out.getPosition(), 6);
  ASSERT_TRUE(out.seekToEnd(&log));
  EXPECT_EQ(out.getPosition(), 13);
  // Past the threshold the bytes go on by themselves, and the count follows.
  const std::string block(1500, 'z');
  ASSERT_TRUE(out.writeBytes(block.data(), 1500, nullptr, &log));
  EXPECT_EQ(out.getPosition(), 1513);
  ASSERT_TRUE(out.writeBytes("tail", 4, nullptr, &log));
  EXPECT_EQ(out.getPosition(), 1517);
  ASSERT_TRUE(out.flush(nullptr, &log));
  EXPECT_EQ(str(bytes), "0123HEad!body" + block + "tail");
  EXPECT_EQ(out.getPosition(), target.getPosition());

  ChunkedOutput unset;
  EXPECT_EQ(unset.getPosition(), -1);
  EXPECT_FALSE(unset.seekAbsolute(0, &log));
}

TEST(ChunkedOutput, AFailedHandOverSticksUntilAnotherTarget) {
  RecordingOutput broken;
  broken.failFromWrite = 0;
  ChunkedOutput out;
  out.setTarget(&broken);
  EXPECT_EQ(out.write("abc", 1, 3, nullptr), 3u);
  RecordingLog log;
  EXPECT_FALSE(out.flush(nullptr, &log));
  EXPECT_EQ(out.pending.getSize(), 0u);
  EXPECT_EQ(out.write("def", 1, 3, nullptr), 0u);
  EXPECT_FALSE(out.putByte('g', nullptr));
  // The same target again changes nothing.
  out.setTarget(&broken);
  EXPECT_FALSE(out.putByte('h', nullptr));
  RecordingOutput good;
  out.setTarget(&good);
  EXPECT_EQ(out.write("ijk", 1, 3, nullptr), 3u);
  EXPECT_TRUE(out.flush(nullptr));
  // Bytes taken while failed stay in order before the new ones.
  EXPECT_EQ(good.data, "defghijk");
  // As an Output, a write is whole or nothing.
  ChunkedOutput viaBase;
  viaBase.setTarget(&good);
  EXPECT_TRUE(viaBase.writeBytes("lmn", 3, nullptr, &log));
  EXPECT_TRUE(viaBase.flush(nullptr));
  EXPECT_EQ(good.data, "defghijklmn");
}

// Records the size of every read asked of it.
class CountingSource : public MemDataSource {
 public:
  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                  std::uint32_t timeoutMs, LogSink* log) override {
    asked.push_back(maxBytes);
    return MemDataSource::readSource(bytes, maxBytes, numRead, endOfData, io, timeoutMs, log);
  }
  std::vector<std::uint32_t> asked;
};

TEST(BufferedSource, BytesThenBlocksInOrder) {
  const std::string data = compress_test::sampleRandom(9000, 4);
  CountingSource src;
  src.setData(data.data(), static_cast<std::uint32_t>(data.size()));
  BufferedSource in;
  in.setSource(&src);
  RecordingLog log;
  std::string got;
  for (int i = 0; i < 10; ++i) got.push_back(static_cast<char>(in.getByte(&log, nullptr)));
  EXPECT_EQ(src.asked, std::vector<std::uint32_t>{4000});
  // More than is buffered: the 3990 buffered bytes, then from the source.
  std::string block(5000, '\0');
  std::uint32_t count = 0;
  bool end = true;
  ASSERT_TRUE(in.readBlock(block.data(), 5000, &count, &end, nullptr, &log));
  EXPECT_EQ(count, 5000u);
  EXPECT_FALSE(end);
  EXPECT_EQ(src.asked.back(), 1010u);
  got += block;
  // The rest byte by byte, then the end.
  int b;
  while ((b = in.getByte(&log, nullptr)) >= 0) got.push_back(static_cast<char>(b));
  EXPECT_TRUE(got == data);
  EXPECT_TRUE(in.atEnd);
  EXPECT_FALSE(in.failed);
  // A block read within the buffer does not touch the source.
  src.rewind();
  BufferedSource again;
  again.setSource(&src);
  ASSERT_EQ(again.getByte(&log, nullptr), static_cast<unsigned char>(data[0]));
  const std::size_t reads = src.asked.size();
  std::string small(100, '\0');
  ASSERT_TRUE(again.readBlock(small.data(), 100, &count, &end, nullptr, &log));
  EXPECT_EQ(small, data.substr(1, 100));
  EXPECT_EQ(src.asked.size(), reads);
}

TEST(BufferedSource, EndAndFailureAreToldApart) {
  RecordingLog log;
  MemDataSource empty;
  empty.setData("", 0);
  BufferedSource a;
  a.setSource(&empty);
  EXPECT_EQ(a.getByte(&log, nullptr), -1);
  EXPECT_TRUE(a.atEnd);
  EXPECT_FALSE(a.failed);

  BufferedSource none;
  EXPECT_EQ(none.getByte(&log, nullptr), -1);
  EXPECT_TRUE(none.failed);
  char c;
  std::uint32_t count = 1;
  bool end = true;
  EXPECT_FALSE(none.readBlock(&c, 1, &count, &end, nullptr, &log));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(none.readBlock(nullptr, 1, &count, &end, nullptr, &log));
  EXPECT_TRUE(none.readBlock(&c, 0, &count, &end, nullptr, &log));
  // A source set later clears the failure.
  none.setSource(&empty);
  EXPECT_FALSE(none.failed);
}

}  // namespace
