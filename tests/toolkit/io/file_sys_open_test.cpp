#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;

std::string text(MultiString& s) { return s.getUtf8(); }

DWORD attributesOf(const std::string& windowsPath) {
  return GetFileAttributesW(win::Utf8ToUtf16(windowsPath).c_str());
}

// Counts the sleeps of the open retries through the test tick source.
class TickWatch {
 public:
  TickWatch() { win::SetTestTickCount(0); }
  ~TickWatch() { win::SetTestTickCount(std::nullopt); }
  ULONGLONG slept() const { return GetTickCount64(); }
};

using FileSysOpen = io_test::FaultTest;

TEST_F(FileSysOpen, KindsOfFailure) {
  DriveFolder dir("kinds");
  ks::test::WriteFile(dir.hostOf("there.txt"), "abc");
  struct Case {
    std::string path;
    bool opens;
    int kind;
  } cases[] = {
      {dir.win("there.txt"), true, 0},
      {dir.win("missing.txt"), false, 3},
      {dir.win("nofolder\\x.txt"), false, 2},
      {"Q:\\x.txt", false, 2},
  };
  for (const auto& c : cases) {
    MultiString path(c.path.c_str());
    RecordingLog log;
    int kind = -1;
    std::unique_ptr<FileHandle> f(FileSys::openForRead(path, false, true, kind, &log));
    EXPECT_EQ(f != nullptr, c.opens) << c.path;
    EXPECT_EQ(kind, c.kind) << c.path;
    if (!c.opens) {
      EXPECT_TRUE(log.has("error:Failed to open file (3)")) << log.joined();
      EXPECT_TRUE(log.has("localWindowsFilePath=" + c.path)) << log.joined();
    }
  }
  MultiString empty;
  RecordingLog log;
  int kind = -1;
  EXPECT_EQ(FileSys::openForWrite(empty, false, true, kind, &log), nullptr);
  EXPECT_TRUE(log.has("error:openFileWin32: file path is empty.")) << log.joined();
}

TEST_F(FileSysOpen, SharingViolationIsTriedFourTimes) {
  DriveFolder dir("sharing");
  ks::test::WriteFile(dir.hostOf("busy.txt"), "abc");
  win::InjectFault(win::Utf8ToUtf16(dir.win("busy.txt")), ERROR_SHARING_VIOLATION, "open");
  MultiString path(dir.win("busy.txt").c_str());
  {
    TickWatch ticks;
    int kind = -1;
    EXPECT_EQ(FileSys::openForRead(path, false, true, kind, nullptr), nullptr);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(ticks.slept(), 150u);  // three waits of 50 ms between four attempts
  }
  {
    // Read-write: the whole open once more after 25 ms.
    TickWatch ticks;
    RecordingLog log;
    int kind = -1;
    EXPECT_EQ(openForReadWriteWin32(path, false, true, kind, &log), nullptr);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(ticks.slept(), 325u);
    EXPECT_TRUE(log.has("info:Retry after access was denied...")) << log.joined();
    EXPECT_EQ(log.lines.front(), "enter:openForReadWriteWin32");
    EXPECT_EQ(log.lines.back(), "leave");
  }
  {
    // Other errors are not retried.
    win::ClearFaults();
    win::InjectFault(win::Utf8ToUtf16(dir.win("busy.txt")), ERROR_ACCESS_DENIED, "open");
    TickWatch ticks;
    int kind = -1;
    EXPECT_EQ(FileSys::openForRead(path, false, true, kind, nullptr), nullptr);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(ticks.slept(), 0u);
  }
}

TEST_F(FileSysOpen, HeldWithoutSharingGivesKindOne) {
  DriveFolder dir("held");
  ks::test::WriteFile(dir.hostOf("held.txt"), "abc");
  const std::u16string wide = win::Utf8ToUtf16(dir.win("held.txt"));
  HANDLE other = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  MultiString path(dir.win("held.txt").c_str());
  int kind = -1;
  EXPECT_EQ(FileSys::openForRead(path, false, true, kind, nullptr), nullptr);
  EXPECT_EQ(kind, 1);
  CloseHandle(other);
  std::unique_ptr<FileHandle> f(FileSys::openForRead(path, false, true, kind, nullptr));
  EXPECT_NE(f, nullptr);
}

// Only an open for writing that was refused clears the read-only attribute,
// and when the open still fails the attribute is put back.
TEST_F(FileSysOpen, ReadOnlyAttributeRule) {
  struct Case {
    const char* name;
    bool write;
    DWORD fault;
    bool opens;
    bool readOnlyAfter;
  } cases[] = {
      {"ro_write.txt", true, 0, true, false},
      {"ro_read.txt", false, 0, true, true},
      {"ro_write_denied.txt", true, ERROR_ACCESS_DENIED, false, true},
      {"ro_read_denied.txt", false, ERROR_ACCESS_DENIED, false, true},
      {"ro_write_busy.txt", true, ERROR_SHARING_VIOLATION, false, true},
  };
  DriveFolder dir("readonly");
  for (const auto& c : cases) {
    ks::test::WriteFile(dir.hostOf(c.name), "keep");
    const std::string p = dir.win(c.name);
    ASSERT_TRUE(SetFileAttributesW(win::Utf8ToUtf16(p).c_str(), FILE_ATTRIBUTE_READONLY));
    win::ClearFaults();
    if (c.fault) win::InjectFault(win::Utf8ToUtf16(p), c.fault, "open");
    MultiString path(p.c_str());
    int kind = -1;
    std::unique_ptr<FileHandle> f(c.write ? FileSys::openForWrite(path, false, true, kind, nullptr)
                                          : FileSys::openForRead(path, false, true, kind, nullptr));
    EXPECT_EQ(f != nullptr, c.opens) << c.name;
    f.reset();
    win::ClearFaults();
    EXPECT_EQ((attributesOf(p) & FILE_ATTRIBUTE_READONLY) != 0, c.readOnlyAfter) << c.name;
    if (!c.opens) {
      EXPECT_EQ(ks::test::ReadFile(dir.hostOf(c.name)), "keep") << c.name;
    }
  }
}

TEST_F(FileSysOpen, NamesAreRepairedOnlyWhenWriting) {
  DriveFolder dir("repair");
  ks::test::WriteFile(dir.hostOf("con.txt"), "device-like");
  const struct {
    std::string path;
    bool write;
    const char* hostName;
  } cases[] = {
      {dir.win("con.txt"), true, "_con.txt"},
      {dir.win("COM1.dat"), true, "_COM1.dat"},
      {dir.win("a:b|c?.txt"), true, "a_b_c_.txt"},
      {dir.win("con"), true, "con"},
  };
  for (const auto& c : cases) {
    MultiString path(c.path.c_str());
    int kind = -1;
    std::unique_ptr<FileHandle> f(FileSys::openForWrite(path, false, true, kind, nullptr));
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_TRUE(std::filesystem::exists(dir.hostOf(c.hostName))) << c.path;
  }
  MultiString readPath(dir.win("con.txt").c_str());
  int kind = -1;
  std::unique_ptr<FileHandle> f(FileSys::openForRead(readPath, false, true, kind, nullptr));
  ASSERT_NE(f, nullptr);
  char buf[16];
  std::uint32_t got = 0;
  bool eof = false;
  ASSERT_TRUE(f->readBytes(buf, sizeof buf, got, eof, nullptr));
  EXPECT_EQ(std::string(buf, got), "device-like");
}

TEST_F(FileSysOpen, OpenModes) {
  DriveFolder dir("modes");
  ks::test::WriteFile(dir.hostOf("f.txt"), "0123456789");
  MultiString path(dir.win("f.txt").c_str());
  int kind = -1;
  {
    std::unique_ptr<FileHandle> f(FileSys::openForAppend(path, false, true, kind, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getPosition64(nullptr), 10);
    ASSERT_TRUE(f->writeBytes("ab", 2, nullptr, nullptr));
  }
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("f.txt")), "0123456789ab");
  {
    std::unique_ptr<FileHandle> f(openForReadWriteWin32(path, false, true, kind, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getPosition64(nullptr), 0);
    ASSERT_TRUE(f->writeBytes("XY", 2, nullptr, nullptr));
  }
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("f.txt")), "XY23456789ab");
  {
    std::unique_ptr<FileHandle> f(FileSys::openForWrite(path, false, true, kind, nullptr));
    ASSERT_NE(f, nullptr);
  }
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("f.txt")), "");
  MultiString hiddenPath(dir.win("h.txt").c_str());
  {
    FileHandle f;
    ASSERT_TRUE(FileSys::openFileForWriteHidden(f, hiddenPath, kind, nullptr));
  }
  EXPECT_TRUE(attributesOf(dir.win("h.txt")) & FILE_ATTRIBUTE_HIDDEN);
  {
    // Exclusive: a second opener is refused.
    std::unique_ptr<FileHandle> f(FileSys::openForRead(path, true, true, kind, nullptr));
    ASSERT_NE(f, nullptr);
    std::unique_ptr<FileHandle> g(FileSys::openForRead(path, false, true, kind, nullptr));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(kind, 1);
  }
  EXPECT_TRUE(FileSys::canOpenForRead(path, nullptr));
  MultiString missing(dir.win("none.txt").c_str());
  EXPECT_FALSE(FileSys::canOpenForRead(missing, nullptr));
}

TEST_F(FileSysOpen, DirectoryOpens) {
  DriveFolder dir("diropen");
  std::filesystem::create_directories(dir.hostOf("sub"));
  MultiString sub(dir.win("sub").c_str());
  int kind = -1;
  FileHandle h;
  EXPECT_TRUE(FileSys::openFileDirForRead(h, sub, kind, nullptr));
  EXPECT_TRUE(h.isOpen());
  FileHandle rw;
  EXPECT_TRUE(FileSys::openFileDirForReadWrite(rw, sub, kind, nullptr));
  MultiString missing(dir.win("nosub").c_str());
  RecordingLog log;
  EXPECT_EQ(FileSys::openDirForRead(missing, kind, &log), nullptr);
  EXPECT_EQ(kind, 3);
  EXPECT_TRUE(log.has("WindowsError=0x2")) << log.joined();
  MultiString empty;
  EXPECT_EQ(FileSys::openDirForRead(empty, kind, nullptr), nullptr);
  // A plain file opened for reading is not a directory open.
  std::unique_ptr<FileHandle> link(FileSys::openLinkForRead(sub, kind, nullptr));
  EXPECT_NE(link, nullptr);
}

TEST_F(FileSysOpen, HostPathBelowADriveIsThatDrivesPath) {
  DriveFolder dir("hostpath");
  ks::test::WriteFile(dir.hostOf("h.txt"), "via host");
  MultiString path(dir.hostOf("h.txt").c_str());
  bool ok = false;
  EXPECT_EQ(FileSys::fileSize64(path, nullptr, ok), 8);
  EXPECT_TRUE(ok);
  MultiString full;
  EXPECT_TRUE(FileSys::getFullPath(path, full, nullptr));
  EXPECT_EQ(text(full), dir.win("h.txt"));
  // Outside the table a host path stays out of reach.
  MultiString outside((ks::test::TestRoot() / "outside.txt").c_str());
  ks::test::WriteFile(ks::test::TestRoot() / "outside.txt", "x");
  EXPECT_FALSE(FileSys::canOpenForRead(outside, nullptr));
}

TEST_F(FileSysOpen, LongPathForm) {
  MultiString cwd;
  FileSys::getCurrentDir(cwd);
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"C:\\data\\a.txt", "\\\\?\\C:\\data\\a.txt"},
      {"C:/data/./b/../a.txt", "\\\\?\\C:\\data\\a.txt"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"NUL", "NUL"},
      {"rel.txt", "\\\\?\\" + std::string(cwd.getUtf8()) + (cwd.endsWithUtf8("\\", false) ? "" : "\\") + "rel.txt"},
  };
  for (const auto& c : cases) {
    MultiString in(c.in.c_str()), out;
    buildLongPath_xFilePath(in, out, nullptr);
    EXPECT_EQ(text(out), c.want) << c.in;
  }
  RecordingLog log;
  MultiString in("C:\\x"), out;
  buildLongPath_xFilePath(in, out, &log);
  EXPECT_TRUE(log.has("buildLongPath_xFilePath=C:\\x")) << log.joined();
}

TEST_F(FileSysOpen, ExistenceAttributesAndSizes) {
  DriveFolder dir("exists");
  ks::test::WriteFile(dir.hostOf("f.bin"), std::string(1000, 'x'));
  std::filesystem::create_directories(dir.hostOf("d"));
  win::InjectFault(win::Utf8ToUtf16(dir.win("denied")), ERROR_ACCESS_DENIED, "attributes");
  win::InjectFault(win::Utf8ToUtf16(dir.win("notready")), ERROR_NOT_READY, "attributes");
  const struct {
    std::string path;
    bool exists;
    bool undetermined;
  } cases[] = {
      {dir.win("f.bin"), true, false},         {dir.win("d"), true, false},
      {dir.win("missing"), false, false},      {dir.win("nofolder\\x"), false, false},
      {dir.win("denied"), true, true},         {dir.win("notready"), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    MultiString path(c.path.c_str());
    bool undetermined = true;
    EXPECT_EQ(FileSys::fileExists(path, undetermined, nullptr), c.exists) << c.path;
    EXPECT_EQ(undetermined, c.undetermined) << c.path;
    EXPECT_EQ(FileSys::fileExistsUtf8(c.path.c_str(), nullptr), c.exists) << c.path;
  }
  MultiString file(dir.win("f.bin").c_str()), folder(dir.win("d").c_str()), missing(dir.win("missing").c_str());
  bool failed = true;
  EXPECT_FALSE(FileSys::isDirectory(file, failed, nullptr));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(FileSys::isDirectory(folder, failed, nullptr));
  EXPECT_FALSE(FileSys::isDirectory(missing, failed, nullptr));
  EXPECT_TRUE(failed);

  bool ok = false;
  EXPECT_EQ(FileSys::fileSize32(file, nullptr, ok), 1000u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FileSys::fileSize64Utf8(dir.win("f.bin").c_str(), nullptr, ok), 1000);
  EXPECT_EQ(FileSys::fileSize32Utf8(dir.win("missing").c_str(), nullptr, ok), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(FileSys::fileSize64(missing, nullptr, ok), 0);
  EXPECT_FALSE(ok);

  EXPECT_EQ(FileSys::getModeBits(file, ok), 0644);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FileSys::getModeBits(folder, ok), 0755);
  EXPECT_EQ(FileSys::getModeBits(missing, ok), 0644);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(FileSys::setModeBits(dir.win("f.bin").c_str(), 0444));
  EXPECT_EQ(FileSys::getModeBits(file, ok), 0444);
  EXPECT_TRUE(FileSys::setModeBits(dir.win("f.bin").c_str(), 0444));
  EXPECT_TRUE(FileSys::setModeBits(dir.win("f.bin").c_str(), 0644));
  EXPECT_EQ(FileSys::getModeBits(file, ok), 0644);
  EXPECT_FALSE(FileSys::setModeBits(dir.win("missing").c_str(), 0644));

  EXPECT_TRUE(FileSys::setFileAttributes(file, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(FileSys::getAttributesUtf8(dir.win("f.bin").c_str()) & 0x23, 0x22);
  EXPECT_EQ(FileSys::getAttributesUtf8(dir.win("missing").c_str()), -1);
  RecordingLog log;
  MultiString empty;
  DWORD attrs = 0, error = 0;
  EXPECT_FALSE(GetAttributes(empty, attrs, error, &log));
  EXPECT_TRUE(log.has("error:GetAttributes: filename is empty"));
}

TEST_F(FileSysOpen, NamesThroughMultiString) {
  const struct {
    const char* path;
    const char* name;
    const char* stripped;
  } cases[] = {
      {"C:\\a\\b.txt", "b.txt", "C:\\a\\"},
      {"C:/a/b.txt", "b.txt", "C:/a/"},
      {"C:\\a\\", "", "C:\\a\\"},
      {"plain.txt", "plain.txt", ""},
  };
  for (const auto& c : cases) {
    MultiString path(c.path), name;
    FileSys::getFilenamePart(path, name);
    EXPECT_EQ(text(name), c.name) << c.path;
    FileSys::stripFilename(path);
    EXPECT_EQ(text(path), c.stripped) << c.path;
  }
  MultiString dir("C:/out"), file("D:\\x\\y.txt"), out;
  FileSys::pathInDir(dir, file, out);
  EXPECT_EQ(text(out), "C:\\out\\y.txt");
  FileSys::combinePath(dir, file, out);
  EXPECT_EQ(text(out), "C:\\out\\x\\y.txt");
  MultiString rel("sub\\f.txt");
  FileSys::resolvePath(dir, rel, out);
  EXPECT_EQ(text(out), "C:\\out\\sub\\f.txt");
  FileSys::resolvePath(dir, file, out);
  EXPECT_EQ(text(out), "D:\\x\\y.txt");
  MultiString p("a\\b\\..\\c");
  EXPECT_TRUE(FileSys::normalizePath(p));
  EXPECT_EQ(text(p), "a\\c");
  EXPECT_TRUE(FileSys::parentDir(p));
  EXPECT_EQ(text(p), "a\\");
  MultiString bad("C:\\x\\a?b");
  FileSys::repairWindowsFilename(bad, false, nullptr);
  EXPECT_EQ(text(bad), "C:\\x\\a_b");
}

TEST_F(FileSysOpen, CurrentTempAndModule) {
  MultiString cwd, temp, module;
  FileSys::getCurrentDir(cwd);
  EXPECT_TRUE(FileSys::isAbsolutePath(cwd.getUtf8())) << cwd.getUtf8();
  FileSys::getTempDir(temp);
  EXPECT_TRUE(temp.endsWithUtf8("\\", false)) << temp.getUtf8();
  FileSys::getModulePath(module);
  EXPECT_TRUE(module.endsWithUtf8("toolkit_io_tests", true)) << module.getUtf8();

  DriveFolder dir("cwd");
  MultiString there(dir.windows.c_str()), back;
  back.copyFrom(cwd);
  ASSERT_TRUE(FileSys::setCurrentDir(there));
  MultiString now;
  FileSys::getCurrentDir(now);
  EXPECT_EQ(text(now), dir.windows);
  EXPECT_TRUE(FileSys::setCurrentDir(back));
  MultiString empty;
  EXPECT_FALSE(FileSys::setCurrentDir(empty));
}

TEST_F(FileSysOpen, SameFileByIdentity) {
  DriveFolder dir("identity");
  ks::test::WriteFile(dir.hostOf("a.zip"), "one");
  ks::test::WriteFile(dir.hostOf("b.zip"), "one");
  std::filesystem::create_hard_link(dir.hostOf("a.zip"), dir.hostOf("hard.zip"));
  std::filesystem::create_directories(dir.hostOf("sub"));
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir.win("a.zip"), dir.win("a.zip"), true},
      {dir.win("a.zip"), dir.win("A.ZIP"), true},
      {dir.win("a.zip"), dir.win("sub\\..\\a.zip"), true},
      {dir.win("a.zip"), dir.windows + "/a.zip", true},
      {dir.win("a.zip"), dir.win("hard.zip"), true},
      {dir.win("a.zip"), dir.win("b.zip"), false},
      {dir.win("a.zip"), dir.win("missing.zip"), false},
      {dir.win("sub"), dir.win("SUB"), true},
  };
  for (const auto& c : cases) {
    MultiString a(c.a.c_str()), b(c.b.c_str());
    EXPECT_EQ(FileSys::isSameFile(a, b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
