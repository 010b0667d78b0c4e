/*
 * Checks that file times survive a round trip through each route that sets or reads them: an open
 * handle, a path, an output file and a data source. It also checks what FileInfo gathers from disk
 * and how it turns times into DOS stamps. Tests share the FileTimes fixture, which puts local time
 * one hour ahead of UTC, and they measure from kMoment. Small offsets such as +5 and +7 mark which
 * call set a time, so the value read back shows which one took effect.
 */
#include "toolkit/io/file_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/output_file.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;

// Sets whole seconds and leaves the rest of the value as constructed.
FileTime64 at(std::int64_t unixSeconds) {
  FileTime64 t;
  t.seconds = unixSeconds;
  return t;
}

// 2024-03-05 12:45:31 UTC
constexpr std::int64_t kMoment = 1709642731;

// The test clock is global state, so it has to be cleared after each test or the offset of 60
// minutes would carry over into later ones. The DOS stamp test depends on that offset.
class FileTimes : public ::testing::Test {
 protected:
  void SetUp() override { win::SetTestClock(std::nullopt, 60); }
  void TearDown() override { win::ClearTestClock(); }
};

TEST_F(FileTimes, SetAndReadThroughAHandle) {
  DriveFolder dir("times_handle");
  ks::test::WriteFile(dir.hostOf("t.bin"), "x");
  MultiString path(dir.win("t.bin").c_str());
  int kind = 0;
  std::unique_ptr<FileHandle> rw(openForReadWriteWin32(path, false, true, kind, nullptr));
  ASSERT_NE(rw, nullptr);
  // The arguments run creation, access, modification, the same order in which getFileTimes hands
  // them back.
  ASSERT_TRUE(rw->setFileTimes(at(kMoment - 100), at(kMoment - 50), at(kMoment), nullptr));
  FileTime64 c, a, w;
  ASSERT_TRUE(rw->getFileTimes(&c, &a, &w));
  EXPECT_EQ(a.seconds, kMoment - 50);
  EXPECT_EQ(w.seconds, kMoment);
  ASSERT_TRUE(rw->getLastModTime(w, nullptr));
  EXPECT_EQ(w.seconds, kMoment);
  CalendarTime gmt;
  ASSERT_TRUE(rw->getLastModCalendarTime(gmt, nullptr));
  // kMoment is 12:45:31 UTC and 13:45:31 local, so an hour of 12 shows that the calendar time was
  // not shifted to local time.
  EXPECT_EQ(gmt.hour, 12);
  // The form with a single time sets the access time as well, which the next read confirms.
  ASSERT_TRUE(rw->setFileTime(at(kMoment + 10), nullptr));
  ASSERT_TRUE(rw->getLastAccessTime(a, nullptr));
  EXPECT_EQ(a.seconds, kMoment + 10);
  rw.reset();

  // A handle opened for reading cannot set times, and says nothing.
  std::unique_ptr<FileHandle> ro(FileSys::openForRead(path, false, true, kind, nullptr));
  RecordingLog log;
  EXPECT_FALSE(ro->setFileTime(at(kMoment), &log));
  EXPECT_TRUE(log.lines.empty()) << log.joined();
  FileHandle none;
  EXPECT_FALSE(none.setFileTime(at(kMoment), &log));
  EXPECT_FALSE(none.setFileTimes(at(1), at(1), at(1), &log));
  // Fails without logging, unlike the two setters, so three calls on the closed handle leave two
  // messages.
  EXPECT_FALSE(none.getCreateTime(c, &log));
  EXPECT_EQ(log.joined(),
            "error:Cannot set file time because file is not open.|"
            "error:Cannot set file time because file is not open. (2)|");
}

TEST_F(FileTimes, ByPathAndThroughOutputsAndSources) {
  DriveFolder dir("times_path");
  ks::test::WriteFile(dir.hostOf("p.bin"), "x");
  std::filesystem::create_directories(dir.hostOf("sub"));
  MultiString file(dir.win("p.bin").c_str()), sub(dir.win("sub").c_str()), missing(dir.win("none").c_str());
  EXPECT_TRUE(FileSys::setFileTimeByPath(file, at(kMoment), nullptr));
  // Setting times by path has to work for a folder as well as for a file.
  EXPECT_TRUE(FileSys::setFileTimesByPath(sub, at(kMoment - 1), at(kMoment - 1), at(kMoment - 2), nullptr));
  EXPECT_FALSE(FileSys::setFileTimeByPath(missing, at(kMoment), nullptr));
  FileTime64 t;
  ASSERT_TRUE(FileSys::getLastModTime(file, t, nullptr));
  EXPECT_EQ(t.seconds, kMoment);
  ASSERT_TRUE(FileSys::getLastModTime(sub, t, nullptr));
  EXPECT_EQ(t.seconds, kMoment - 2);
  ASSERT_TRUE(FileSys::getCreateTime(file, t, nullptr));
  ASSERT_TRUE(FileSys::getLastAccessTime(file, t, nullptr));
  EXPECT_EQ(t.seconds, kMoment);
  EXPECT_EQ(FileSys::getLastModUnixTime(file, nullptr), static_cast<std::uint32_t>(kMoment));
  // Zero doubles as the failure result here, so callers cannot tell it from a file stamped at
  // second 0.
  EXPECT_EQ(FileSys::getLastModUnixTime(missing, nullptr), 0u);

  {
    OutputFile out(dir.win("o.bin").c_str(), OutputFile::kModeCreate, nullptr, nullptr, nullptr);
    out.writeBytes("abc", 3, nullptr, nullptr);
    EXPECT_TRUE(out.setFileTime(at(kMoment + 5), nullptr));
    out.closeFile();
    // After closeFile the output has no open handle, so this relies on the path it was given. The
    // +7 read back below shows that it replaced the earlier +5.
    EXPECT_TRUE(out.setFileTimes(at(kMoment), at(kMoment), at(kMoment + 7), nullptr));
  }
  FileDataSource src;
  ASSERT_TRUE(src.openFileUtf8(dir.win("o.bin").c_str(), nullptr));
  FileTime64 w;
  ASSERT_TRUE(src.getFileTimes(nullptr, nullptr, &w));
  EXPECT_EQ(w.seconds, kMoment + 7);
  CalendarTime gmt;
  ASSERT_TRUE(src.getLastModTime(&gmt, nullptr));
  // Second 31 of kMoment plus 7 is 38.
  EXPECT_EQ(gmt.second, 38);
  // An output that was never given a path has nothing to apply the time to, and it reports that.
  OutputFile pathless;
  RecordingLog log;
  EXPECT_FALSE(pathless.setFileTime(at(1), &log));
  EXPECT_EQ(log.joined(), "error:Cannot set file time because output file path is empty. (1a)|");
}

TEST_F(FileTimes, FileInfoLoads) {
  DriveFolder dir("info");
  ks::test::WriteFile(dir.hostOf("f.bin"), std::string(1234, 'f'));
  std::filesystem::create_directories(dir.hostOf("d"));
  ks::test::WriteFile(dir.hostOf("held.bin"), "held");
  // One object is reused for the loads, so each load must replace what the previous one left: the
  // size drops from 1234 to 0, and notFound and accessDenied swap between the two failures.
  FileInfo info;
  ASSERT_TRUE(info.loadUtf8(dir.win("f.bin").c_str(), nullptr));
  EXPECT_EQ(info.size, 1234);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_TRUE(info.isArchive());
  EXPECT_STREQ(info.path.getString(), dir.win("f.bin").c_str());

  ASSERT_TRUE(info.loadUtf8(dir.win("d").c_str(), nullptr));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.size, 0);

  RecordingLog log;
  EXPECT_FALSE(info.loadUtf8(dir.win("none.bin").c_str(), &log));
  EXPECT_TRUE(info.notFound);
  EXPECT_FALSE(info.accessDenied);
  EXPECT_TRUE(log.has("error:File does not exist.")) << log.joined();

  const std::u16string held = win::Utf8ToUtf16(dir.win("held.bin"));
  // A share mode of 0 refuses every other open while this handle lives. The load below then fails,
  // and must report accessDenied and not a missing file.
  HANDLE other = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(info.loadUtf8(dir.win("held.bin").c_str(), nullptr));
  EXPECT_TRUE(info.accessDenied);
  EXPECT_FALSE(info.notFound);
  CloseHandle(other);
  EXPECT_FALSE(info.loadUtf8(nullptr, nullptr));
  EXPECT_TRUE(info.loadAnsi(dir.win("f.bin").c_str(), nullptr));
}

TEST_F(FileTimes, DosDateTimeOfFilesAndDirectories) {
  DriveFolder dir("info_dos");
  ks::test::WriteFile(dir.hostOf("f.bin"), "x");
  std::filesystem::create_directories(dir.hostOf("d"));
  MultiString file(dir.win("f.bin").c_str());
  // Creation lies an hour before modification, so using the wrong one for a file would give hour
  // 12 in the stamp.
  ASSERT_TRUE(FileSys::setFileTimesByPath(file, at(kMoment - 3600), at(kMoment), at(kMoment), nullptr));
  FileInfo info;
  ASSERT_TRUE(info.loadUtf8(dir.win("f.bin").c_str(), nullptr));
  std::uint16_t date = 0, time = 0;
  // DOS time keeps the hour in the top five bits, the minute in the next six and the seconds
  // halved in the low five. Second 31 has no exact form, so it is rounded up to 32 and stored as
  // 16.
  info.getDosDateTime(date, time, nullptr);
  // 13:45:31 local (UTC+1) is stored as 13:45:32.
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 16);
  // The date holds the years since 1980 from bit 9, the month from bit 5 and the day below: 44, 3
  // and 5.
  EXPECT_EQ(date, ((2024 - 1980) << 9) | (3 << 5) | 5);

  // A directory carries its creation time: the modification time is not used.
  ASSERT_TRUE(info.loadUtf8(dir.win("d").c_str(), nullptr));
  // The loaded times are overwritten so that the two differ by a day. The stamp is computed from
  // these members and must show the 4th, not the 5th.
  info.lastModified = at(kMoment);
  info.created = at(kMoment - 86400);
  info.getDosDateTime(date, time, nullptr);
  EXPECT_EQ(date, ((2024 - 1980) << 9) | (3 << 5) | 4);
  FileInfo marked;
  // Needs no file: it sets both the flag and the directory attribute bit.
  marked.markAsDirectory();
  EXPECT_TRUE(marked.isDirectory);
  EXPECT_EQ(marked.attributes, 0x10u);
}

}  // namespace
