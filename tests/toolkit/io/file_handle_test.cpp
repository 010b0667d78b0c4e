/*
 * Tests FileHandle on real files and, separately, the read and write loops in file_pieces, where
 * lambdas stand in for the file so that piece sizes and failures can be scripted. DriveFolder
 * names a file in two ways: hostOf gives the host path used to plant and check contents, win gives
 * the Windows path that the toolkit opens. A handle carries its position from one call to the
 * next, so the statements inside a test depend on their order. RecordingLog keeps the log lines in
 * sequence, which lets tests compare the exact text and nesting.
 */
#include "toolkit/io/file_handle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_pieces.h"
#include "toolkit/io/file_sys.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;

// The caller owns the handle, and a failed open comes back as null, so tests check the pointer
// before using it. The reported kind is dropped.
std::unique_ptr<FileHandle> openRead(const std::string& windowsPath) {
  MultiString path(windowsPath.c_str());
  int kind = 0;
  return std::unique_ptr<FileHandle>(FileSys::openForRead(path, false, true, kind, nullptr));
}

// Also creates the file if it is missing: WritesAndPositions opens w.bin in its folder without
// planting it first.
std::unique_ptr<FileHandle> openReadWrite(const std::string& windowsPath) {
  MultiString path(windowsPath.c_str());
  int kind = 0;
  return std::unique_ptr<FileHandle>(openForReadWriteWin32(path, false, true, kind, nullptr));
}

// 200000 bytes asked of a 150000-byte file: three pieces deliver the file,
// a fourth asks for the remaining 50000 and meets the end.
TEST(FileHandlePieces, ReadPieceSizes) {
  std::vector<std::uint32_t> asked, delivered;
  std::uint32_t left = 150000;
  auto piece = [&](std::uint8_t*, std::uint32_t n, std::uint32_t& got, bool& eof) {
    asked.push_back(n);
    got = n < left ? n : left;
    left -= got;
    // Only a piece that delivers nothing reports the end. The third piece is short, 150000 - 2 *
    // 65536 = 18928 bytes, yet it leaves eof false, so the loop has to ask once more.
    eof = got == 0;
    delivered.push_back(got);
    return true;
  };
  std::vector<std::uint8_t> buf(200000);
  std::uint32_t total = 0;
  bool eof = false;
  EXPECT_TRUE(file_pieces::readInPieces(buf.data(), 200000, FileHandle::kReadPiece, total, eof, piece));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{65536, 65536, 65536, 50000}));
  EXPECT_EQ(delivered, (std::vector<std::uint32_t>{65536, 65536, 18928, 0}));
  EXPECT_EQ(total, 150000u);
  EXPECT_TRUE(eof);
}

// Pieces are capped at 64 of 100 bytes. The first two calls each ask for 64 and get 32, which must
// not end the loop; the third asks for the remaining 36, gets 7 and fails. Those 7 bytes still
// count, giving 71.
TEST(FileHandlePieces, ShortReadPieceDoesNotEndAndFailureKeepsTotal) {
  int calls = 0;
  auto piece = [&](std::uint8_t*, std::uint32_t n, std::uint32_t& got, bool& eof) {
    eof = false;
    got = ++calls == 3 ? 7 : n / 2;
    return calls < 3;
  };
  std::uint8_t buf[100];
  std::uint32_t total = 0;
  // Starts as true so that the final check proves the loop cleared it.
  bool eof = true;
  EXPECT_FALSE(file_pieces::readInPieces(buf, 100, 64, total, eof, piece));
  EXPECT_EQ(total, 32u + 32u + 7u);
  EXPECT_FALSE(eof);
}

TEST(FileHandlePieces, WritePieceSizes) {
  std::vector<std::uint64_t> sizes;
  std::uint64_t written = 0;
  auto ok = [&](const std::uint8_t*, std::uint64_t n, std::uint64_t& done) {
    sizes.push_back(n);
    done = n;
    return true;
  };
  // The null buffer works because these lambdas look at the sizes and never at the bytes.
  EXPECT_TRUE(file_pieces::writeInPieces(nullptr, 25000000, FileHandle::kWritePiece, written, ok));
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{10000000, 10000000, 5000000}));
  EXPECT_EQ(written, 25000000u);
  // A short piece ends the loop; the count covers the complete pieces.
  int calls = 0;
  // The second piece reports success but writes 9999999 of 10000000 bytes. That alone must make
  // the loop return false, and the partial piece is left out of the count.
  auto shortSecond = [&](const std::uint8_t*, std::uint64_t n, std::uint64_t& done) {
    done = ++calls == 2 ? n - 1 : n;
    return true;
  };
  EXPECT_FALSE(file_pieces::writeInPieces(nullptr, 25000000, FileHandle::kWritePiece, written, shortSecond));
  EXPECT_EQ(written, 10000000u);
  // Emptied so that the next check shows a zero-length write succeeds without calling the piece
  // function at all.
  sizes.clear();
  EXPECT_TRUE(file_pieces::writeInPieces(nullptr, 0, FileHandle::kWritePiece, written, ok));
  EXPECT_TRUE(sizes.empty());
}

TEST(FileHandle, ReadsAFileToItsEnd) {
  DriveFolder dir("handle_read");
  std::string data(150000, '\0');
  // Steps of 7 make neighbouring bytes differ, so data that slipped by one byte would not compare
  // equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ks::test::WriteFile(dir.hostOf("f.bin"), data);
  auto f = openRead(dir.win("f.bin"));
  ASSERT_NE(f, nullptr);
  std::vector<char> buf(200000);
  std::uint32_t got = 0;
  bool eof = false;
  EXPECT_TRUE(f->readBytes(buf.data(), 200000, got, eof, nullptr));
  EXPECT_EQ(got, 150000u);
  EXPECT_TRUE(eof);
  EXPECT_EQ(std::string(buf.data(), got), data);
  // Reading again at the end is a success with zero bytes and eof set, not an error. A loop around
  // readChunk therefore has to look at got or eof, not just at the return value.
  EXPECT_TRUE(f->readChunk(buf.data(), 10, got, eof, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(eof);

  RecordingLog log;
  // Bad arguments are refused even though the file is open, and each method has its own message.
  // readChunk also refuses a size of zero.
  EXPECT_FALSE(f->readBytes(nullptr, 10, got, eof, &log));
  EXPECT_FALSE(f->readChunk(buf.data(), 0, got, eof, &log));
  EXPECT_EQ(log.joined(), "error:NULL buf pointer.|error:NULL buf or bufSize|");
}

TEST(FileHandle, WritesAndPositions) {
  DriveFolder dir("handle_write");
  auto f = openReadWrite(dir.win("w.bin"));
  ASSERT_NE(f, nullptr);
  // A nonzero start value shows that an empty write still stores its count.
  std::uint64_t written = 99;
  EXPECT_TRUE(f->writeBytes("", 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(f->writeBytes("0123456789", 10, &written, nullptr));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(f->fileSize32(nullptr), 10u);
  EXPECT_EQ(f->fileSize64(nullptr), 10);
  EXPECT_EQ(f->getPosition64(nullptr), 10);
  // Reads, writes and seeks share one position: after ten bytes it is 10, and moving back 4 gives
  // 6.
  EXPECT_TRUE(f->seekRelative(-4, nullptr));
  EXPECT_EQ(f->getPosition32(nullptr), 6);
  EXPECT_TRUE(f->setPosition(2, nullptr));
  char buf[4];
  std::uint32_t got = 0;
  bool eof = false;
  EXPECT_TRUE(f->readBytes(buf, 3, got, eof, nullptr));
  EXPECT_EQ(std::string(buf, got), "234");
  EXPECT_TRUE(f->seekToEnd(nullptr));
  EXPECT_EQ(f->getPosition64(nullptr), 10);
  // Truncating also moves the position to the cut, so both the position and the size become 4.
  EXPECT_TRUE(f->truncateAt(4, nullptr));
  EXPECT_EQ(f->getPosition64(nullptr), 4);
  EXPECT_EQ(f->fileSize64(nullptr), 4);
  // Past the end extends with zeros once written; before the start fails.
  EXPECT_TRUE(f->setPosition(6, nullptr));
  // With the size at 4 and the position at 6, this write fills bytes 4 and 5 with zeros and puts
  // the x at offset 6, for a size of 7.
  EXPECT_TRUE(f->writeBytes("x", 1, nullptr, nullptr));
  RecordingLog log;
  EXPECT_FALSE(f->setPosition(-1, &log));
  EXPECT_TRUE(log.has("error:Failed to SetFilePointer to absolute file position")) << log.joined();
  EXPECT_TRUE(log.has("position=-1")) << log.joined();
  f.reset();
  // The length 7 must be passed, because a string built from the bare literal would stop at its
  // first zero byte.
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("w.bin")), std::string("0123\0\0x", 7));
}

TEST(FileHandle, WriteToAReadOnlyHandleFailsInItsContext) {
  DriveFolder dir("handle_ro");
  ks::test::WriteFile(dir.hostOf("r.bin"), "abc");
  auto f = openRead(dir.win("r.bin"));
  ASSERT_NE(f, nullptr);
  RecordingLog log;
  std::uint64_t written = 5;
  EXPECT_FALSE(f->writeBytes("xyz", 3, &written, &log));
  // The count is reset on failure too, so a caller never sees the old 5.
  EXPECT_EQ(written, 0u);
  // At least one detail line has to stand between the opening and closing lines of the context.
  ASSERT_GE(log.lines.size(), 3u);
  EXPECT_EQ(log.lines.front(), "enter:WriteFileError");
  EXPECT_EQ(log.lines.back(), "leave");
}

TEST(FileHandle, EmptyHandleRefusesEverything) {
  FileHandle f;
  EXPECT_FALSE(f.isOpen());
  char buf[4];
  std::uint32_t got = 1;
  bool eof = true;
  RecordingLog log;
  EXPECT_FALSE(f.readBytes(buf, 4, got, eof, &log));
  EXPECT_FALSE(f.writeBytes("a", 1, nullptr, &log));
  EXPECT_FALSE(f.setPosition(0, nullptr));
  EXPECT_FALSE(f.seekRelative(1, nullptr));
  EXPECT_FALSE(f.seekToEnd(nullptr));
  EXPECT_FALSE(f.truncateAt(0, nullptr));
  EXPECT_EQ(f.getPosition64(nullptr), -1);
  EXPECT_EQ(f.getPosition32(nullptr), -1);
  EXPECT_EQ(f.fileSize64(nullptr), -1);
  // This return type is unsigned, so failure shows as 0xFFFFFFFF where the other getters give -1.
  // Callers must test for it before using the result as a size.
  EXPECT_EQ(f.fileSize32(nullptr), 0xFFFFFFFFu);
  // Two lines are expected because just the read and the write were given this log.
  EXPECT_EQ(log.joined(), "error:No file is open.|error:Failed to write because file is not open.|");
  RecordingLog closing;
  f.closeHandle(&closing);
  EXPECT_EQ(closing.joined(), "enter:closeHandle|info:windowsHandle: INVALID_HANDLE_VALUE|leave|");
}

TEST(FileHandle, TakeFromMovesAndCloses) {
  DriveFolder dir("handle_take");
  ks::test::WriteFile(dir.hostOf("a"), "A");
  ks::test::WriteFile(dir.hostOf("b"), "B");
  auto a = openRead(dir.win("a"));
  auto b = openRead(dir.win("b"));
  ASSERT_TRUE(a && b);
  // Kept aside because a gives up this handle value in the second take.
  const HANDLE held = a->handle;
  // Taking from itself must leave the handle open and unchanged, not close it before the move.
  a->takeFrom(*a);
  EXPECT_EQ(a->handle, held);
  a->takeFrom(*b);
  EXPECT_FALSE(b->isOpen());
  // No handle may be opened between the take and this check, since Windows can reuse the value and
  // the call would then close the wrong one.
  EXPECT_FALSE(CloseHandle(held));  // closed by the take
  char c = 0;
  std::uint32_t got = 0;
  bool eof = false;
  EXPECT_TRUE(a->readBytes(&c, 1, got, eof, nullptr));
  EXPECT_EQ(c, 'B');
  RecordingLog log;
  a->closeHandle(&log);
  EXPECT_FALSE(a->isOpen());
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[1].rfind("windowsHandle=", 0), 0u);
}

TEST(FileHandle, StreamBranch) {
  DriveFolder dir("handle_stream");
  ks::test::WriteFile(dir.hostOf("s.txt"), "stream data");
  FileHandle f;
  f.attachStream(FileSys::openStream(dir.win("s.txt").c_str(), "r+b", nullptr));
  ASSERT_TRUE(f.isOpen());
  EXPECT_EQ(f.fileSize32(nullptr), 11u);
  EXPECT_EQ(f.fileSize64(nullptr), 11);
  char buf[32];
  std::uint32_t got = 0;
  bool eof = false;
  // The buffer is larger than the 11-byte file, so a single call both delivers the data and
  // reports the end.
  EXPECT_TRUE(f.readBytes(buf, sizeof buf, got, eof, nullptr));
  EXPECT_EQ(std::string(buf, got), "stream data");
  EXPECT_TRUE(eof);
  EXPECT_TRUE(f.setPosition(7, nullptr));
  EXPECT_EQ(f.getPosition64(nullptr), 7);
  EXPECT_TRUE(f.seekRelative(-1, nullptr));
  EXPECT_EQ(f.getPosition32(nullptr), 6);
  // C requires a positioning call between reading and writing on an update stream, and the seeks
  // above provide it. The D replaces the space at offset 6, giving "streamDdata", and the cut at 8
  // leaves "streamDd".
  EXPECT_TRUE(f.writeBytes("D", 1, nullptr, nullptr));
  EXPECT_TRUE(f.truncateAt(8, nullptr));
  EXPECT_EQ(f.getPosition64(nullptr), 8);
  EXPECT_TRUE(f.seekToEnd(nullptr));
  // Stream output may sit in a buffer until the close, so the contents are compared only
  // afterwards.
  f.close();
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("s.txt")), "streamDd");

  RecordingLog log;
  EXPECT_EQ(FileSys::openStream(dir.win("nofolder\\x").c_str(), "rb", &log), nullptr);
  EXPECT_EQ(log.joined(), "error:Failed to open file. (1)|filename=" + dir.win("nofolder\\x") + "|");
  EXPECT_EQ(FileSys::openStream("", "rb", nullptr), nullptr);
  EXPECT_EQ(FileSys::openStream(dir.win("s.txt").c_str(), "", nullptr), nullptr);
}

}  // namespace
