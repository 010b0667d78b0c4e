/*
 * Checks the byte outputs, which share one set of write calls: the bytes may pass an encoder,
 * reach a sink, and count towards totals, a checksum and rate figures. A test class replaces the
 * sink to show what arrives and to fail on demand; later tests use the buffer, file and counter
 * outputs. An error from the sink or an abort by the callback marks an output as failed.
 */
#include "toolkit/io/output.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_time.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/io/byte_transform.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;

std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// Keeps what reaches the sink, piece by piece; can be told to fail.
class Pieces : public Output {
 public:
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams*, LogSink*) override {
    // Fails before recording anything, so sizes and data hold only what was accepted.
    if (fail) return false;
    sizes.push_back(n);
    data.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  }
  std::vector<std::uint32_t> sizes;
  std::string data;
  bool fail = false;
};

// Raises each byte by one, so encoded data is easy to tell from plain. With refuse set it still
// changes the bytes before it returns false.
class AddOne : public ByteTransform {
 public:
  bool encodeInPlace(std::uint8_t* bytes, std::uint32_t n, LogSink*) override {
    for (std::uint32_t i = 0; i < n; ++i) ++bytes[i];
    return !refuse;
  }
  bool refuse = false;
};

class AbortAll : public ProgressEventSink {
 public:
  void abortCheck(bool* abort) override { *abort = true; }
};

TEST(Output, EncoderWorksOnPiecesOfACopy) {
  Pieces out;
  out.setEncoder(new AddOne());
  const std::string data(5000, 'a');
  ASSERT_TRUE(out.writeBytes(data.data(), 5000, nullptr, nullptr));
  // The encoder gets a copy in pieces of at most 2048 bytes: 5000 = 2048 + 2048 + 904. The
  // caller's data must still be all 'a' afterwards.
  EXPECT_EQ(out.sizes, (std::vector<std::uint32_t>{2048, 2048, 904}));
  EXPECT_EQ(out.data, std::string(5000, 'b'));
  EXPECT_EQ(data, std::string(5000, 'a'));
  EXPECT_EQ(out.numBytesWritten, 5000u);
  // Integers pass the encoder too.
  ASSERT_TRUE(out.writeUInt16(0x0102, nullptr, nullptr));
  // 0x0102 goes out as 02 01, lowest byte first, and each byte is raised by one.
  EXPECT_EQ(out.data.substr(5000), "\x03\x02");

  // A refusal by the encoder leaves failed unset, while an error from the sink further down sets
  // it.
  static_cast<AddOne*>(out.encoder)->refuse = true;
  RecordingLog log;
  EXPECT_FALSE(out.writeBytes("x", 1, nullptr, &log));
  EXPECT_EQ(log.joined(), "error:transform/encode failed.|");
  EXPECT_FALSE(out.failed);
  static_cast<AddOne*>(out.encoder)->refuse = false;
  out.fail = true;
  EXPECT_FALSE(out.writeBytes("x", 1, nullptr, &log));
  EXPECT_TRUE(out.failed);
  EXPECT_TRUE(log.has("error:Failed to write encoded bytes."));
  // Detached, the encoder is the caller's again.
  std::unique_ptr<ByteTransform> kept(out.encoder);
  out.detachEncoder();
  EXPECT_EQ(out.encoder, nullptr);
}

// The fixed seed gives the same pieces of 0 to 8999 bytes on each run. How the data is split must
// not affect the sum, so zlib's result over all bytes joined, started from 1, is the reference.
TEST(Output, AdlerOverAnyWriteSizes) {
  std::mt19937 rng(9);
  std::string all;
  Output out;
  out.adlerEnabled = true;
  for (int i = 0; i < 200; ++i) {
    std::string piece(rng() % 9000, '\0');
    for (char& c : piece) c = static_cast<char>(rng());
    all += piece;
    ASSERT_TRUE(out.writeBytes(piece.data(), static_cast<std::uint32_t>(piece.size()), nullptr, nullptr));
  }
  out.writeUInt32(0xA1B2C3D4u, nullptr, nullptr);
  all += "\xD4\xC3\xB2\xA1";
  EXPECT_EQ(out.adler32, ::adler32(1, reinterpret_cast<const Bytef*>(all.data()), static_cast<uInt>(all.size())));
  EXPECT_EQ(out.numBytesWritten, all.size());
}

TEST(Output, WritesAndTheirFailures) {
  Pieces out;
  ByteBuffer bytes;
  bytes.appendStr("db");
  CharBuilder text("sb");
  ASSERT_TRUE(out.writeString("str", nullptr, nullptr));
  // Null text, and null bytes with a length of 5 below, count as successful writes of nothing.
  ASSERT_TRUE(out.writeString(nullptr, nullptr, nullptr));
  ASSERT_TRUE(out.writeSbPM(text, nullptr, nullptr));
  ASSERT_TRUE(out.writeDbPM(bytes, nullptr, nullptr));
  ASSERT_TRUE(out.writeBytes(nullptr, 5, nullptr, nullptr));
  ASSERT_TRUE(out.writeUInt32PM(0x01020304u, nullptr, nullptr));
  ASSERT_TRUE(out.writeUInt64(0x0102030405060708ull, nullptr, nullptr));
  ASSERT_TRUE(out.writeByte(0xEE, nullptr, nullptr));
  // 3 + 2 + 2 characters, then 4 + 8 + 1 bytes of integers: 20 in all.
  EXPECT_EQ(out.data, std::string("strsbdb\x04\x03\x02\x01\x08\x07\x06\x05\x04\x03\x02\x01\xEE", 20));
  EXPECT_EQ(out.numBytesWritten, 20u);

  RecordingLog log;
  out.fail = true;
  EXPECT_FALSE(out.writeBytes("x", 1, nullptr, &log));
  EXPECT_EQ(log.joined(), "error:Failed to write bytes.|");
  EXPECT_TRUE(out.failed);

  Pieces watched;
  AbortAll sink;
  ProgressMonitor monitor(&sink, 10, 100, 0);
  RecordingLog abortLog;
  // The abort takes effect after the sink has taken the bytes, and it marks the output as failed
  // just as a write error does.
  EXPECT_FALSE(watched.writeBytesPM("abc", 3, &monitor, &abortLog));
  EXPECT_EQ(abortLog.joined(), "error:Output aborted by application callback.|");
  EXPECT_TRUE(watched.failed);
  EXPECT_EQ(watched.data, "abc");  // what the sink accepted stays written
}

TEST(Output, RateOutputs) {
  // Fixes the tick count, so time passes only through AdvanceTestClock. 1500000 bytes in 10 ms
  // make 150000000 a second.
  win::SetTestTickCount(5000);
  Output out;
  std::uint64_t count = 0;
  std::uint32_t rate = 0, percent = 7;
  out.countOut = &count;
  out.rateOut = &rate;
  out.percentOut = &percent;
  // Has to clear the percentage, which starts at 7 so that the change is visible.
  out.beginRateChunk(nullptr, nullptr);
  EXPECT_EQ(percent, 0u);
  win::AdvanceTestClock(10);
  std::vector<std::uint8_t> block(1500000);
  out.writeBytes(block.data(), 1500000, nullptr, nullptr);
  EXPECT_EQ(count, 1500000u);
  EXPECT_EQ(rate, 150000000u);
  EXPECT_EQ(percent, 0u);  // no expected total
  // Progress is measured from beginRateChunk: the second block is 1500000 of 3000000, so 50,
  // although 3000000 bytes have been written in all.
  out.expectedTotal = 3000000;
  out.beginRateChunk(nullptr, nullptr);
  win::AdvanceTestClock(10);
  out.writeBytes(block.data(), 1500000, nullptr, nullptr);
  EXPECT_EQ(percent, 50u);
  // Ends the pinning, which would otherwise outlive this test.
  win::SetTestTickCount(std::nullopt);
}

TEST(OutputBuffer, AppendsAndFillsGapsWithZeros) {
  ByteBuffer b;
  b.appendStr("abcd");
  OutputBuffer out(&b);
  EXPECT_EQ(out.getPosition(), 4);
  ASSERT_TRUE(out.seekAbsolute(10, nullptr));
  // The buffer holds only 4 bytes, so offsets 4 to 9 become zeros before the text at 10. The later
  // write at 1 replaces bytes in place and keeps the length at 12.
  ASSERT_TRUE(out.writeBytes("xy", 2, nullptr, nullptr));
  EXPECT_EQ(str(b), std::string("abcd\0\0\0\0\0\0xy", 12));
  ASSERT_TRUE(out.seekAbsolute(1, nullptr));
  ASSERT_TRUE(out.writeBytes("ZZ", 2, nullptr, nullptr));
  EXPECT_EQ(str(b), std::string("aZZd\0\0\0\0\0\0xy", 12));
  EXPECT_TRUE(out.seekToEnd(nullptr));
  EXPECT_EQ(out.getPosition(), 12);
  EXPECT_FALSE(out.seekAbsolute(-1, nullptr));
  // An offset that does not fit in 32 bits is refused, as a negative one is.
  EXPECT_FALSE(out.seekAbsolute(0x100000000LL, nullptr));
  ASSERT_TRUE(out.resetOutput(nullptr));
  EXPECT_EQ(b.getSize(), 0u);
  OutputBuffer none;
  EXPECT_FALSE(none.writeBytes("x", 1, nullptr, nullptr));
  EXPECT_EQ(none.outputKind, Output::kBuffer);
}

TEST(OutputBuffer, ReroutesToAFilePastItsSize) {
  DriveFolder dir("reroute");
  ByteBuffer b;
  OutputBuffer out(&b);
  out.setRerouteSize(100, dir.win("big.bin").c_str());
  const std::string first(60, '1'), second(60, '2');
  RecordingLog log;
  ASSERT_TRUE(out.writeBytes(first.data(), 60, nullptr, &log));
  EXPECT_FALSE(out.isRerouted());
  EXPECT_EQ(b.getSize(), 60u);
  // 60 + 60 = 120 exceeds 100, so what the buffer holds moves to the file together with this
  // write, and the buffer is emptied. The position still counts from the start of the whole
  // output.
  ASSERT_TRUE(out.writeBytes(second.data(), 60, nullptr, &log));
  EXPECT_TRUE(out.isRerouted());
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_TRUE(log.has("info:Rerouting in-memory output to file because of size.")) << log.joined();
  EXPECT_TRUE(log.has("rerouteSize=100"));
  EXPECT_EQ(out.getPosition(), 120);
  out.clearReroute();
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("big.bin")), first + second);

  // A reroute file that cannot be made leaves the output in memory.
  ByteBuffer c;
  OutputBuffer stays(&c);
  // The folder does not exist, and the first write already passes the limit (60 > 10). Neither
  // write reports an error; only rerouteFailed tells.
  stays.setRerouteSize(10, (dir.win("nofolder") + "\\x.bin").c_str());
  ASSERT_TRUE(stays.writeBytes(first.data(), 60, nullptr, nullptr));
  ASSERT_TRUE(stays.writeBytes(second.data(), 60, nullptr, nullptr));
  EXPECT_FALSE(stays.isRerouted());
  EXPECT_TRUE(stays.rerouteFailed);
  EXPECT_EQ(str(c), first + second);
}

// The two create modes drop the old text; the other modes, the bare number 7 included, write after
// it.
TEST(OutputFile, OpenModes) {
  DriveFolder dir("outfile_modes");
  struct Case {
    int mode;
    const char* want;
  } cases[] = {{OutputFile::kModeCreate, "new"},
               {OutputFile::kModeCreateShared, "new"},
               {OutputFile::kModeAtEnd, "oldnew"},
               {OutputFile::kModeAppend, "oldnew"},
               {7, "oldnew"}};
  for (const auto& c : cases) {
    const std::string name = "m" + std::to_string(c.mode) + ".txt";
    ks::test::WriteFile(dir.hostOf(name), "old");
    bool ok = false;
    int kind = -1;
    {
      // Lives in an inner block so that the file is closed before it is read back.
      OutputFile f(dir.win(name).c_str(), c.mode, &ok, &kind, nullptr);
      ASSERT_TRUE(ok) << c.mode;
      EXPECT_EQ(kind, 0);
      EXPECT_TRUE(f.writeBytes("new", 3, nullptr, nullptr));
      EXPECT_EQ(f.outputKind, Output::kFile);
    }
    EXPECT_EQ(ks::test::ReadFile(dir.hostOf(name)), c.want) << c.mode;
  }
  // Both start with values other than those expected, so the constructor has to set them on
  // failure.
  bool ok = true;
  int kind = 0;
  OutputFile missing((dir.win("nofolder") + "\\x").c_str(), OutputFile::kModeCreate, &ok, &kind, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(kind, 2);
}

TEST(OutputFile, FactoriesAndReset) {
  DriveFolder dir("outfile_factories");
  ks::test::WriteFile(dir.hostOf("old.txt"), "previous content");
  {
    std::unique_ptr<OutputFile> f(OutputFile::createFileUtf8(dir.win("old.txt").c_str(), nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->resetOutput(nullptr));  // nothing written: untouched
    f->writeBytes("abc", 3, nullptr, nullptr);
    // 3 and not 16: creating the file dropped its 16 old bytes.
    EXPECT_EQ(f->fileSize64(nullptr), 3);
    EXPECT_TRUE(f->resetOutput(nullptr));
    EXPECT_EQ(f->fileSize64(nullptr), 0);
    f->writeBytes("0123456789", 10, nullptr, nullptr);
    EXPECT_TRUE(f->truncate(4, nullptr));
    EXPECT_TRUE(f->isOpen());
    f->closeFile();
    EXPECT_FALSE(f->isOpen());
  }
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("old.txt")), "0123");
  {
    std::unique_ptr<OutputFile> f(OutputFile::openAtEndUtf8(dir.win("old.txt").c_str(), nullptr));
    ASSERT_NE(f, nullptr);
    // Opening at the end puts the position behind the four bytes that truncate kept. The append
    // factory below also makes a file that does not exist yet.
    EXPECT_EQ(f->getPosition(), 4);
    std::unique_ptr<OutputFile> g(OutputFile::openForAppendUtf8(dir.win("new.txt").c_str(), nullptr));
    ASSERT_NE(g, nullptr);
  }
  int kind = -1;
  {
    std::unique_ptr<OutputFile> h(OutputFile::createFileUtf8Hidden(dir.win("h.txt").c_str(), true, &kind, nullptr));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kind, 0);
  }
  EXPECT_TRUE(FileSys::getAttributesUtf8(dir.win("h.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(OutputFile::createFileUtf8Hidden((dir.win("no") + "\\h.txt").c_str(), false, &kind, nullptr), nullptr);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(OutputFile::createFileUtf8(nullptr, nullptr), nullptr);
}

TEST(OutputCounter, CountsAndSeeks) {
  OutputCounter c;
  c.writeBytes("abc", 3, nullptr, nullptr);
  c.writeUInt64(1, nullptr, nullptr);
  // 3 + 8 bytes. The seek below sets this figure back to 2, so it is a position and not a lasting
  // total.
  EXPECT_EQ(c.getPosition(), 11);
  c.seekAbsolute(2, nullptr);
  EXPECT_EQ(c.getPosition(), 2);
  c.resetOutput(nullptr);
  EXPECT_EQ(c.getPosition(), 0);
  OutputHolder holder(new OutputCounter());
  EXPECT_NE(holder.get(), nullptr);
}

}  // namespace
