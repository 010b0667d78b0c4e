#include "toolkit/io/data_source.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/io/byte_transform.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;

std::string randomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::uint32_t zcrc(const std::string& s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

class Xor : public ByteTransform {
 public:
  bool decodeInPlace(std::uint8_t* bytes, std::uint32_t n, LogSink*) override {
    for (std::uint32_t i = 0; i < n; ++i) bytes[i] ^= 0xFF;
    return true;
  }
};

// Aborts after a set number of abort checks.
class AbortAfter : public ProgressEventSink {
 public:
  explicit AbortAfter(int n) : m_left(n) {}
  void percentDone(std::uint32_t, bool* abort) override { *abort = --m_left < 0; }
  void abortCheck(bool* abort) override { *abort = --m_left < 0; }

 private:
  int m_left;
};

// A source of one kind for each table case: memory or file.
struct SourceCase {
  const char* kind;
};

std::unique_ptr<DataSource> makeSource(const std::string& kind, const std::string& data, DriveFolder& dir,
                                       const std::string& name) {
  if (kind == "memory") {
    auto m = std::make_unique<MemDataSource>();
    void* block = heapBlockAlloc(data.size() ? data.size() : 1);
    std::memcpy(block, data.data(), data.size());
    m->takeData(block, static_cast<std::uint32_t>(data.size()));
    return m;
  }
  ks::test::WriteFile(dir.hostOf(name), data);
  auto f = std::make_unique<FileDataSource>();
  EXPECT_TRUE(f->openFileUtf8(dir.win(name).c_str(), nullptr));
  return f;
}

TEST(DataSource, ReadsAndCopiesAtTheChunkEdges) {
  DriveFolder dir("source_edges");
  for (const char* kind : {"memory", "file"}) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(19999), std::size_t(20000),
                             std::size_t(20001), std::size_t(100000)}) {
      const std::string data = randomText(size, static_cast<unsigned>(size));
      const std::string name = std::to_string(size) + ".bin";
      SCOPED_TRACE(std::string(kind) + " of " + std::to_string(size) + " bytes");
      auto src = makeSource(kind, data, dir, name);
      std::vector<std::uint8_t> buf(20000);
      std::uint32_t got = 7;
      bool eod = false;
      ASSERT_TRUE(src->readCounted(buf.data(), 20000, &got, &eod, nullptr, 0, nullptr));
      EXPECT_EQ(got, std::min<std::size_t>(size, 20000));
      // A first read that filled the buffer has not seen the end yet.
      EXPECT_EQ(eod, size < 20000 || (size == 20000 && std::string(kind) == "memory"));
      src->rewind();
      src->numBytesRead = 0;
      src->crcEnabled = true;
      ByteBuffer copied;
      OutputBuffer out(&copied);
      std::uint64_t n = 99;
      ASSERT_TRUE(src->copyToOutput(&out, &n, nullptr, 0, nullptr));
      EXPECT_EQ(n, size);
      EXPECT_EQ(str(copied), data);
      EXPECT_EQ(src->getNumBytesRead(), size);
      EXPECT_TRUE(src->endOfStream());
    }
  }
}

TEST(DataSource, FileOfExactlyOneChunk) {
  DriveFolder dir("source_chunk");
  ks::test::WriteFile(dir.hostOf("c.bin"), std::string(20000, 'c'));
  FileDataSource src;
  ASSERT_TRUE(src.openFileUtf8(dir.win("c.bin").c_str(), nullptr));
  std::vector<std::uint8_t> buf(20000);
  std::uint32_t got = 0;
  bool eod = true;
  ASSERT_TRUE(src.readSource(buf.data(), 20000, &got, &eod, nullptr, 0, nullptr));
  EXPECT_EQ(got, 20000u);
  EXPECT_FALSE(eod);
  ASSERT_TRUE(src.readSource(buf.data(), 20000, &got, &eod, nullptr, 0, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(eod);
}

TEST(DataSource, CopyOfNBytes) {
  DriveFolder dir("source_copyn");
  const std::string data = randomText(50000, 3);
  struct Case {
    const char* kind;
    std::int64_t n;
    bool ok;
    std::size_t copied;
  } cases[] = {
      {"memory", 0, true, 0},          {"memory", 30000, true, 30000}, {"memory", 50000, true, 50000},
      {"memory", 50001, false, 50000}, {"file", 45000, true, 45000},   {"file", 80000, false, 50000},
      {"memory", -1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " n=" + std::to_string(c.n));
    auto src = makeSource(c.kind, data, dir, "n.bin");
    ByteBuffer copied;
    OutputBuffer out(&copied);
    RecordingLog log;
    EXPECT_EQ(src->copyNToOutputPM(&out, c.n, nullptr, &log), c.ok);
    EXPECT_EQ(str(copied), data.substr(0, c.copied));
    if (!c.ok && c.n > 0) {
      EXPECT_TRUE(log.has("error:Data source did not contain the full amount expected.")) << log.joined();
    }
  }
  // A buffer of nothing copies nothing and says so.
  MemDataSource m;
  m.setData(data.data(), 10);
  Output discard;
  EXPECT_FALSE(m.copyNToOutput(&discard, 5, nullptr, 0, nullptr, 0, nullptr));
}

TEST(DataSource, CrcCoversTheBytesAsReadBeforeDecoding) {
  const std::string data = randomText(70000, 4);
  MemDataSource m;
  m.setData(data.data(), static_cast<std::uint32_t>(data.size()));
  m.crcEnabled = true;
  m.setDecoder(new Xor());
  ByteBuffer copied;
  OutputBuffer out(&copied);
  ASSERT_TRUE(m.copyToOutputPM(&out, nullptr, nullptr, nullptr));
  EXPECT_EQ(m.getCrc(), zcrc(data));
  std::string decoded = data;
  for (char& ch : decoded) ch = static_cast<char>(ch ^ 0xFF);
  EXPECT_EQ(str(copied), decoded);

  // The scan leaves the source's own count and CRC alone and does not decode.
  m.rewind();
  std::uint32_t crc = 0;
  std::uint64_t count = 0;
  ASSERT_TRUE(m.scanCrc32(&crc, &count, nullptr, nullptr));
  EXPECT_EQ(crc, zcrc(data));
  EXPECT_EQ(count, data.size());
  EXPECT_EQ(m.getNumBytesRead(), data.size());
}

TEST(DataSource, AbortsAfterAChunk) {
  const std::string data = randomText(100000, 5);
  struct Case {
    const char* op;
    const char* message;
  } cases[] = {
      {"copy", "error:Copy-to-output aborted in application event callback."},
      {"copyN", "error:Input aborted by application callback."},
      {"read", "error:Source read aborted by application callback."},
      {"chunk", "error:Read source bytes aborted by application callback."},
  };
  for (const auto& c : cases) {
    MemDataSource m;
    m.setData(data.data(), static_cast<std::uint32_t>(data.size()));
    m.progressByBytes = true;
    AbortAfter sink(1);
    ProgressMonitor monitor(&sink, 0, 100, static_cast<std::int64_t>(data.size()));
    RecordingLog log;
    Output discard;
    std::uint8_t buf[20000];
    std::uint32_t got = 0;
    bool ok = true;
    const std::string op = c.op;
    if (op == "copy") ok = m.copyToOutputPM(&discard, nullptr, &monitor, &log);
    if (op == "copyN") ok = m.copyNToOutputPM(&discard, 100000, &monitor, &log);
    if (op == "read") {
      m.readSourcePM(buf, 20000, &got, &monitor, &log);
      ok = m.readSourcePM(buf, 20000, &got, &monitor, &log);
    }
    if (op == "chunk") {
      m.readChunkPM(buf, 20000, &monitor, &log);
      ok = m.readChunkPM(buf, 20000, &monitor, &log) != 0;
    }
    EXPECT_FALSE(ok) << c.op;
    EXPECT_TRUE(log.has(c.message)) << c.op << ": " << log.joined();
    EXPECT_EQ(m.getNumBytesRead(), 40000u) << c.op;  // two chunks read, the second one aborted
  }
}

TEST(DataSource, SkipBytes) {
  DriveFolder dir("source_skip");
  const std::string data = randomText(45000, 6);
  for (const char* kind : {"memory", "file"}) {
    auto src = makeSource(kind, data, dir, "s.bin");
    EXPECT_TRUE(src->skipBytes(0, nullptr, nullptr)) << kind;
    EXPECT_TRUE(src->skipBytes(30000, nullptr, nullptr)) << kind;
    EXPECT_EQ(src->getPosition(), 30000) << kind;
    EXPECT_FALSE(src->skipBytes(20000, nullptr, nullptr)) << kind;  // only 15000 left
  }
  // The base skip reads and discards, and fails when the source ends first.
  class Counted : public DataSource {
   public:
    bool readSource(void*, std::uint32_t max, std::uint32_t* n, bool* eod, IoParams*, std::uint32_t,
                    LogSink*) override {
      *n = max < left ? max : left;
      left -= *n;
      *eod = left == 0;
      return true;
    }
    bool endOfStream() override { return left == 0; }
    std::uint32_t left = 50000;
  } counted;
  EXPECT_TRUE(counted.skipBytes(45000, nullptr, nullptr));
  EXPECT_EQ(counted.left, 5000u);
  EXPECT_EQ(counted.getNumBytesRead(), 0u);
  EXPECT_FALSE(counted.skipBytes(6000, nullptr, nullptr));
}

TEST(FileDataSource, ScanFindsAMatchAcrossTwoReads) {
  DriveFolder dir("source_scan");
  struct Case {
    std::size_t size;
    std::int64_t at;  // -1: no match
  } cases[] = {{50000, 19998}, {50000, 0}, {50000, 49996}, {50000, -1}, {3, -1}, {40000, 19999}};
  for (const auto& c : cases) {
    std::string data(c.size, 'a');
    if (c.at >= 0) data.replace(static_cast<std::size_t>(c.at), 4, "PK\x03\x04");
    ks::test::WriteFile(dir.hostOf("scan.bin"), data);
    FileDataSource src;
    ASSERT_TRUE(src.openFileUtf8(dir.win("scan.bin").c_str(), nullptr));
    EXPECT_EQ(src.scanForUint32(0x04034B50u, nullptr), c.at >= 0) << c.size << " at " << c.at;
    if (c.at >= 0) {
      EXPECT_EQ(src.getPosition(), c.at + 4) << c.at;
    }
  }
}

TEST(FileDataSource, BackwardSeekReopensAtThePosition) {
  DriveFolder dir("source_seek");
  const std::string data = randomText(30000, 7);
  ks::test::WriteFile(dir.hostOf("seek.bin"), data);
  FileDataSource src;
  ASSERT_TRUE(src.openFileUtf8(dir.win("seek.bin").c_str(), nullptr));
  std::vector<std::uint8_t> buf(40000);
  std::uint32_t got = 0;
  bool eod = false;
  ASSERT_TRUE(src.readSource(buf.data(), 40000, &got, &eod, nullptr, 0, nullptr));
  EXPECT_TRUE(src.endOfStream());
  ASSERT_TRUE(src.seekRelative(-100, nullptr));
  EXPECT_FALSE(src.endOfStream());
  EXPECT_EQ(src.getPosition(), 29900);
  ASSERT_TRUE(src.readSource(buf.data(), 40000, &got, &eod, nullptr, 0, nullptr));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), data.substr(29900));
  RecordingLog log;
  src.close();
  EXPECT_FALSE(src.seekRelative(-1, &log));
  EXPECT_TRUE(log.has("error:Cannot fseek relative, file already closed."));
  EXPECT_EQ(src.getPosition(), -1);
  EXPECT_EQ(src.fileSize64(nullptr), -1);
  EXPECT_TRUE(src.endOfStream());
}

TEST(FileDataSource, OpenFailuresSayWhy) {
  DriveFolder dir("source_open");
  ks::test::WriteFile(dir.hostOf("held.bin"), "x");
  struct Case {
    std::string path;
    bool notFound, denied;
  } cases[] = {{dir.win("none.bin"), false, false}, {dir.win("nodir\\x.bin"), true, false}};
  for (const auto& c : cases) {
    FileDataSource src;
    RecordingLog log;
    EXPECT_FALSE(src.openFileUtf8(c.path.c_str(), &log));
    EXPECT_EQ(src.pathNotFound, c.notFound) << c.path;
    EXPECT_EQ(src.accessDenied, c.denied) << c.path;
    EXPECT_TRUE(log.has("error:Failed to open file data source.")) << c.path;
  }
  MultiString held(dir.win("held.bin").c_str());
  int kind = 0;
  std::unique_ptr<FileHandle> other(FileSys::openForRead(held, true, false, kind, nullptr));
  FileDataSource src;
  EXPECT_FALSE(src.openFile(held, nullptr));
  EXPECT_TRUE(src.accessDenied);
}

TEST(FileDataSource, ReadSourceDbAndPermissions) {
  DriveFolder dir("source_db");
  const std::string data = randomText(70000, 8);
  ks::test::WriteFile(dir.hostOf("db.bin"), data);
  FileDataSource src;
  ASSERT_TRUE(src.openFileUtf8(dir.win("db.bin").c_str(), nullptr));
  ByteBuffer out;
  bool eod = false;
  ASSERT_TRUE(src.readSourceDb(&out, &eod, nullptr, 0, 0, nullptr));
  EXPECT_EQ(out.getSize(), 1u);
  ASSERT_TRUE(src.readSourceDb(&out, &eod, nullptr, 100000, 0, nullptr));
  EXPECT_EQ(out.getSize(), 1u + 65536u);
  ASSERT_TRUE(src.readSourceDb(&out, &eod, nullptr, 100000, 0, nullptr));
  EXPECT_TRUE(eod);
  EXPECT_EQ(str(out), data);
  std::uint32_t mode = 0;
  EXPECT_TRUE(src.getUnixPermissions(&mode));
  EXPECT_EQ(mode, 0644u);
  EXPECT_EQ(src.fileSize64(nullptr), 70000);
}

TEST(MemDataSource, BlocksAndPositions) {
  MemDataSource m;
  std::uint8_t buf[8];
  std::uint32_t got = 9;
  bool eod = false;
  ASSERT_TRUE(m.readSource(buf, 8, &got, &eod, nullptr, 0, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(eod);
  EXPECT_FALSE(m.readSource(nullptr, 8, &got, &eod, nullptr, 0, nullptr));

  ByteBuffer b;
  b.appendStr("0123456789");
  m.takeByteBuffer(b);
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_TRUE(m.owned);
  EXPECT_TRUE(m.seekAbsolute(-5, nullptr));
  EXPECT_EQ(m.getPosition(), 0);
  EXPECT_TRUE(m.seekAbsolute(50, nullptr));
  EXPECT_EQ(m.getPosition(), 10);
  EXPECT_TRUE(m.seekRelative(-3, nullptr));
  ASSERT_TRUE(m.readSource(buf, 8, &got, &eod, nullptr, 0, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "789");
  EXPECT_TRUE(eod);

  CharBuilder text("abcPK\x01\x02tail");
  m.takeCharBuilder(text);
  EXPECT_EQ(m.length, 11u);
  EXPECT_TRUE(m.scanForUint32(0x02014B50u, nullptr));
  EXPECT_EQ(m.getPosition(), 7);
  EXPECT_FALSE(m.scanForUint32(0x02014B50u, nullptr));
  EXPECT_EQ(m.getPosition(), 11);

  // The whole block asked for into itself: no copy, and only from the start.
  std::vector<std::uint8_t> own(16, 'z');
  MemDataSource self;
  self.setData(own.data(), 16);
  ASSERT_TRUE(self.readSource(own.data(), 16, &got, &eod, nullptr, 0, nullptr));
  EXPECT_EQ(got, 16u);
  self.seekAbsolute(4, nullptr);
  EXPECT_FALSE(self.readSource(own.data(), 16, &got, &eod, nullptr, 0, nullptr));

  ByteBuffer db;
  self.rewind();
  ASSERT_TRUE(self.readSourceDb(&db, &eod, nullptr, 0, 0, nullptr));
  EXPECT_EQ(db.getSize(), 16u);
  EXPECT_TRUE(eod);
}

}  // namespace
