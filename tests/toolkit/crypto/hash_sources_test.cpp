// The data-source digests: equal to the byte digests, the copy buffer, the
// refused ids, failed reads and aborts, the tree hash's leaves, and file
// digests through the file layer's hook.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"

using crypto_test::hex;

namespace {

// Checks digests computed by reading a DataSource against digests of the same bytes held in
// memory, so the in-memory functions serve as the reference. Patterned data from this generator
// goes into a MemDataSource, or into a source that breaks off midway, and the digest and the
// optional copy buffer are then inspected. The shift by i >> 9 makes neighbouring 512-byte
// stretches differ, so a piece read twice or out of place is likely to change the digest.
std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 7 + (i >> 9));
  return s;
}

// Delivers its bytes, then fails on the read after `failAfter` bytes.
class FailingSource : public DataSource {
 public:
  // failAfter must not exceed data.size(), since readSource copies up to that offset without
  // checking the string's length.
  FailingSource(const std::string& data, std::size_t failAfter) : m_data(data), m_failAfter(failAfter) {}
  bool readSource(void* out, std::uint32_t max, std::uint32_t* got, bool* eod, IoParams*, std::uint32_t,
                  LogSink* log) override {
    if (m_pos >= m_failAfter) {
      if (log) log->logError("read failed");
      return false;
    }
    // The last good read is cut short so that exactly m_failAfter bytes go out. End of data is not
    // reported with it, so a reader has to ask again and then meets the failure.
    const std::size_t n = std::min<std::size_t>(max, m_failAfter - m_pos);
    std::memcpy(out, m_data.data() + m_pos, n);
    m_pos += n;
    *got = std::uint32_t(n);
    *eod = false;
    return true;
  }
  bool endOfStream() override { return false; }

 private:
  std::string m_data;
  std::size_t m_failAfter;
  std::size_t m_pos = 0;
};

TEST(HashSources, EqualTheByteDigestsAndCopyEveryPiece) {
  const std::string data = bytes(45000);
  for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 17, 19}) {
    // A new source for each id, so every digest starts at the first byte.
    MemDataSource source;
    source.setData(data.data(), std::uint32_t(data.size()));
    NullLog log;
    ByteBuffer copy, out;
    // One byte already in the buffer shows that the digest is appended: with id 7 the size must
    // become 1 + 32 = 33 and the digest starts at offset 1.
    out.appendByte(0xAA);
    ASSERT_TRUE(Hasher::hashDataSource(source, id, &copy, out, nullptr, log)) << id;
    std::uint8_t want[64];
    Hasher::hashToBuffer(data.data(), data.size(), id, want);
    ASSERT_EQ(out.getSize(), 1 + Hasher::outputLength(id)) << id;
    EXPECT_EQ(hex(out.getData() + 1, out.getSize() - 1), hex(want, Hasher::outputLength(id))) << id;
    EXPECT_TRUE(copy.equalsBytes(data.data(), std::uint32_t(data.size()))) << id;
  }
}

TEST(HashSources, RefusedIds) {
  // Hasher::hashToBuffer answers these ids with the front of SHA-1 or, for 18, with the tree
  // combine. The source form takes none of them and leaves the output empty.
  for (int id : {0, 6, 13, 14, 16, 18, 20}) {
    VexmoorLog log;
    MemDataSource source;
    source.setData("abc", 3);
    ByteBuffer out;
    EXPECT_FALSE(Hasher::hashDataSource(source, id, nullptr, out, nullptr, log)) << id;
    EXPECT_EQ(out.getSize(), 0u);
    CharBuilder text;
    log.getText(text);
    EXPECT_TRUE(text.contains("Invalid hash algorithm ID for hashing data source")) << id;
    EXPECT_TRUE(text.contains("hashAlg")) << id;
  }
}

// A read that fails is no digest, for every algorithm.
TEST(HashSources, FailedReadIsFailure) {
  const std::string data = bytes(50000);
  for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 17}) {
    // The failure comes after 30000 of 50000 bytes, when hashing is well under way, so a digest of
    // the part already read would show up as a non-empty buffer.
    FailingSource source(data, 30000);
    NullLog log;
    ByteBuffer out, copy;
    EXPECT_FALSE(Hasher::hashDataSource(source, id, &copy, out, nullptr, log)) << id;
    EXPECT_EQ(out.getSize(), 0u) << id;
  }
}

TEST(HashSources, AbortAndEmptySources) {
  VexmoorLog log;
  const std::string data = bytes(45000);
  MemDataSource source;
  source.setData(data.data(), std::uint32_t(data.size()));
  ProgressMonitor monitor;
  // The abort is requested before the first read, so the digest call must notice it by itself and
  // return false.
  monitor.requestAbort();
  std::uint8_t d[32];
  EXPECT_FALSE(Md5::digestSource(source, &monitor, log, d, nullptr));
  // An empty source: the digest of nothing, but no tree hash.
  MemDataSource empty;
  empty.setData("", 0);
  ASSERT_TRUE(Sha2::sha256Source(empty, d, nullptr, log, nullptr));
  EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  MemDataSource empty2;
  empty2.setData("", 0);
  EXPECT_FALSE(Sha2::sha256TreeHashSource(empty2, d, nullptr, log, nullptr));
  // Here the missing digest buffer, the fourth argument, makes the call fail.
  EXPECT_FALSE(Md5::digestSource(empty2, nullptr, log, nullptr, nullptr));
}

TEST(HashSources, TreeHashReadsOneMebibyteLeaves) {
  // Two full leaves and a short one of 12345 bytes. The odd count leaves the last leaf without a
  // partner on the first level, which covers the carry to the next level as well as the pairing.
  const std::string data = bytes(2 * Sha2::kTreeLeafSize + 12345);
  MemDataSource source;
  source.setData(data.data(), std::uint32_t(data.size()));
  NullLog log;
  std::uint8_t fromSource[32], fromMemory[32];
  ASSERT_TRUE(Sha2::sha256TreeHashSource(source, fromSource, nullptr, log, nullptr));
  ASSERT_TRUE(Sha2::sha256TreeHash(data.data(), data.size(), fromMemory));
  EXPECT_EQ(hex(fromSource, 32), hex(fromMemory, 32));
}

// The file layer's digest of files comes from here once this library is in.
TEST(HashSources, FileDigestThroughTheFileLayer) {
  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  const auto dir = drive->hostPath / "crypto-hash";
  std::filesystem::create_directories(dir);
  const std::string data = bytes(70000);
  // Written through the host path, then read below through the matching C: path.
  ks::test::WriteFile(dir / "f.bin", data);
  // Has to come before hashFile, which takes its digest from the installed hook.
  Hasher::installSourceDigest();
  for (int id : {5, 7}) {
    ByteBuffer out;
    NullLog log;
    ASSERT_TRUE(FileSys::hashFile(id, "C:\\crypto-hash\\f.bin", out, nullptr, &log)) << id;
    std::uint8_t want[32];
    Hasher::hashToBuffer(data.data(), data.size(), id, want);
    EXPECT_EQ(hex(out.getData(), out.getSize()), hex(want, Hasher::outputLength(id)));
  }
}

}  // namespace
