/*
 * Exercises the mapping between Windows paths and host paths: drives, the program folder, the
 * current directory, lookup in any case, and the limits that keep a path inside its drive. Most
 * tests use a fixture that writes drives.ini, reloads the namespace and then compares mapped paths
 * with real files under temporary folders. The table takes effect on reload, so each change to
 * drives.ini is followed by ReloadNamespace. Tests that need another table, or none, stand outside
 * the fixture and put the default state back where they changed it.
 */
#include "platform/kernel32/paths.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

// A Windows path and the host path it must map to.
struct HostCase {
  const char16_t* windows;
  fs::path host;
};

// A path that maps to nothing is compared as "-", so it shows up as an ordinary mismatch and the
// remaining cases still run.
void ExpectMapsTo(std::initializer_list<HostCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(win::MapToHost(c.windows).value_or("-"), c.host) << win::Utf16ToUtf8(c.windows);
}

// A machine with C: in its default place, D: elsewhere, a not-ready E: and the
// program folder pointed at a folder of its own. C: starts empty and is left
// empty: a name left by another case would be found under another spelling.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = win::RootFolder();
    c_ = root_ / "drives" / "C";
    EmptyDriveC();
    d_ = ks::test::MakeTempDir("drive-d");
    program_ = ks::test::MakeTempDir("program");
    // The section names differ on purpose: "C", "D:" with a colon and "e" in lower case must all
    // be read as drive letters. C has no path and so falls back to drives/C under the root.
    ks::test::WriteFile(root_ / "drives.ini",
                        "[C]\ntype=fixed\n"
                        "[D:]\npath=" + d_.string() + "\ntype=removable\nfree=1234\n"
                        "[e]\ntype=notready\n"
                        "[Program]\nwindows=C:\\Program Files\\Corvane\npath=" + program_.string() + "\n");
    win::ReloadNamespace();
  }
  void TearDown() override {
    // The table goes first and the reload comes last, so that the next test starts from the
    // defaults instead of this test's temporary folders.
    fs::remove(root_ / "drives.ini");
    EmptyDriveC();
    win::ReloadNamespace();
  }

  void EmptyDriveC() {
    // The error_code overloads keep a file system failure from throwing out of SetUp or TearDown.
    std::error_code ec;
    fs::remove_all(c_, ec);
    fs::create_directories(c_, ec);
  }

  fs::path root_, c_, d_, program_;
};

TEST_F(PathsTest, TableIsRead) {
  const auto drives = win::Drives();
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].hostPath, c_);
  EXPECT_TRUE(fs::is_directory(c_));
  EXPECT_EQ(drives[1].hostPath, d_);
  EXPECT_EQ(drives[1].type, win::DriveType::Removable);
  EXPECT_EQ(drives[1].freeBytes, 1234u);
  // The section was written as [e], with no path; it is still listed, as a drive that is not
  // ready.
  EXPECT_EQ(drives[2].type, win::DriveType::NotReady);
  EXPECT_FALSE(win::FindDrive('Q'));
  // Lookup by letter ignores case, as the table itself does.
  EXPECT_TRUE(win::FindDrive('d'));
  EXPECT_EQ(win::ProgramFolder(), u"C:\\Program Files\\Corvane");
}

// Not a PathsTest, because that fixture's SetUp would write the very table whose absence is tested
// here.
TEST(PathsDefault, WithoutTableCAndDAreFixed) {
  fs::remove(win::RootFolder() / "drives.ini");
  win::ReloadNamespace();
  const auto drives = win::Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[1].letter, 'D');
  for (const auto& d : drives) {
    EXPECT_EQ(d.type, win::DriveType::Fixed);
    EXPECT_EQ(d.hostPath, win::RootFolder() / "drives" / std::string(1, d.letter));
  }
  EXPECT_EQ(win::ProgramFolder(), u"C:\\Program Files\\Corvane");
  // The program folder stands for the running executable's folder.
  EXPECT_EQ(*win::MapToHost(u"C:\\Program Files\\Corvane"), ks::test::OwnExecutable().parent_path());
}

TEST_F(PathsTest, WindowsToHost) {
  // Fixes the meaning of the two cases without a drive: rel\f starts at the current directory and
  // \top at the root of the current drive.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  fs::create_directories(c_ / "work");
  // The program folder overlays part of C: and is matched by whole components in any case:
  // QVVC.dll below it goes to program_, while the sibling whose name merely continues with an X
  // stays under c_. In C:\a\.\b\..\c the dot vanishes and ".." removes b, which leaves a/c.
  ExpectMapsTo({
      {u"C:\\a\\b", c_ / "a/b"},
      {u"c:/a/b", c_ / "a/b"},
      {u"C:\\a\\\\b\\", c_ / "a/b"},
      {u"\\\\?\\C:\\a\\b", c_ / "a/b"},
      {u"C:\\", c_},
      {u"C:", c_},
      {u"D:\\x.txt", d_ / "x.txt"},
      {u"C:\\a\\.\\b\\..\\c", c_ / "a/c"},
      {u"C:\\Program Files\\Corvane\\QVVC.dll", program_ / "QVVC.dll"},
      {u"c:\\PROGRAM FILES\\corvane", program_},
      {u"C:\\Program Files\\Other", c_ / "Program Files/Other"},
      {u"C:\\Program Files\\CorvaneX", c_ / "Program Files/CorvaneX"},
      {u"rel\\f", c_ / "rel/f"},
      {u"\\top", c_ / "top"},
      {u"\\\\.\\NUL", "/dev/null"},
      {u"\\\\.\\nul", "/dev/null"},
  });
}

TEST_F(PathsTest, RelativePathsFollowTheCurrentDirectory) {
  fs::create_directories(c_ / "work/sub");
  fs::create_directories(d_ / "other");
  // The folder on disk is "work", so this succeeds only through a lookup that ignores case. The
  // drive letter comes back in upper case, the rest as typed.
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\WORK"));
  WCHAR buf[64];
  // As on Windows, the directory keeps the spelling it was set with.
  ASSERT_EQ(GetCurrentDirectoryW(64, buf), 7u);
  EXPECT_EQ(std::u16string(buf), u"C:\\WORK");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work"));
  struct Case {
    const char16_t* in;
    const char16_t* full;
  };
  // C:sub continues from the current directory of C:, giving C:\work\sub. No directory was set on
  // D:, so D:other starts at its root.
  const Case cases[] = {
      {u"sub\\f.txt", u"C:\\work\\sub\\f.txt"},
      {u".\\sub", u"C:\\work\\sub"},
      {u"..\\x", u"C:\\x"},
      {u"C:sub", u"C:\\work\\sub"},
      {u"D:other", u"D:\\other"},
      {u"\\root.txt", u"C:\\root.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::FullWindowsPath(c.in).value_or(u"-"), c.full) << win::Utf16ToUtf8(c.in);
  }
}

TEST_F(PathsTest, NothingOutsideTheTableIsReachable) {
  fs::create_directories(c_ / "inside");
  const fs::path outside = ks::test::MakeTempDir("outside");
  fs::create_symlink(outside, c_ / "inside" / "escape");
  // The link is tried both in its exact spelling and in upper case, because the two may be found
  // in different ways and both must be refused.
  const char16_t* unreachable[] = {
      u"Q:\\x",
      u"\\\\server\\share\\x",
      u"\\\\?\\UNC\\server\\share\\x",
      u"C:\\inside\\escape\\secret.txt",
      u"C:\\INSIDE\\ESCAPE\\secret.txt",
  };
  for (const auto* p : unreachable) EXPECT_FALSE(win::MapToHost(p)) << win::Utf16ToUtf8(p);

  // ".." never climbs above a drive root.
  const char16_t* clamped[] = {u"C:\\..\\..\\etc", u"C:\\a\\..\\..\\..\\etc", u"\\\\?\\C:\\..\\etc", u"C:/../etc"};
  for (const auto* p : clamped) EXPECT_EQ(*win::MapToHost(p), c_ / "etc") << win::Utf16ToUtf8(p);
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\inside"));
  EXPECT_EQ(*win::MapToHost(u"..\\..\\..\\..\\etc"), c_ / "etc");

  // A link is followed only while it stays inside its own drive: not into
  // another drive's folder.
  fs::create_symlink(d_, c_ / "inside" / "tod");
  EXPECT_FALSE(win::MapToHost(u"C:\\inside\\TOD\\f"));
  fs::create_directories(c_ / "target");
  fs::create_symlink(c_ / "target", c_ / "inside" / "near");
  // The link is checked but not replaced by its target: the result keeps "near", in the spelling
  // found on disk.
  EXPECT_EQ(*win::MapToHost(u"C:\\inside\\NEAR\\f"), c_ / "inside/near/f");
}

TEST_F(PathsTest, ResolveErrors) {
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  // A colon is accepted after the drive letter but not inside a name. The two surrogate cases are
  // halves without a partner, D800 with no low half after it and DC00 with no high half before it.
  // The literal is split before "b" because b would otherwise be read as another hex digit.
  const Case cases[] = {
      {u"E:\\x", ERROR_NOT_READY},
      {u"Q:\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share", ERROR_PATH_NOT_FOUND},
      {u"C:\\a<b", ERROR_INVALID_NAME},
      {u"C:\\a\\b:c", ERROR_INVALID_NAME},
      {u"C:\\a|b", ERROR_INVALID_NAME},
      {u"C:\\a\xD800" u"b", ERROR_INVALID_NAME},
      {u"C:\\a\xDC00", ERROR_INVALID_NAME},
      {u"", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    win::ResolvedPath r;
    EXPECT_EQ(win::ResolvePath(c.path, r), c.error) << win::Utf16ToUtf8(c.path);
  }
  // Three characters for the root plus 40000 make 40003, beyond the 32767 that a Windows path can
  // have. The name is otherwise valid, so length is the only reason to refuse it.
  std::u16string tooLong = u"C:\\" + std::u16string(40000, u'a');
  win::ResolvedPath r;
  EXPECT_EQ(win::ResolvePath(tooLong, r), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(PathsTest, HostToWindows) {
  struct Case {
    fs::path host;
    const char16_t* windows;  // null: not reachable
  };
  // The program folder lies outside c_ on the host but must come back as its place on C:. The last
  // row joins strings, not paths, giving a sibling folder "Cx" that shares only leading text with
  // drive C.
  const Case cases[] = {
      {c_, u"C:\\"},
      {c_ / "a/b.txt", u"C:\\a\\b.txt"},
      {c_ / "a/b/", u"C:\\a\\b"},
      {d_ / "\xC3\xA9t\xC3\xA9", u"D:\\\u00E9t\u00E9"},
      {program_ / "x.exe", u"C:\\Program Files\\Corvane\\x.exe"},
      {program_, u"C:\\Program Files\\Corvane"},
      {root_ / "drives", nullptr},
      {"/etc/passwd", nullptr},
      {c_.string() + "x/a", nullptr},
  };
  for (const auto& c : cases) {
    const auto w = win::MapFromHost(c.host);
    if (!c.windows) {
      EXPECT_FALSE(w) << c.host;
    } else {
      EXPECT_EQ(w.value_or(u"-"), c.windows) << c.host;
    }
  }
}

TEST_F(PathsTest, UpperCasedPathFindsMixedCaseNames) {
  ks::test::WriteFile(c_ / "Data Files/Mixed Case/Report.Txt", "x");
  ks::test::WriteFile(d_ / "\xC3\xA9t\xC3\xA9/f", "y");
  // Case folding has to cover letters beyond ASCII: the capital É in the D: case must find the é
  // on disk. Where a path leaves existing names, as at New Folder, the part before it still takes
  // the spelling on disk.
  ExpectMapsTo({
      {u"C:\\DATA FILES\\MIXED CASE\\REPORT.TXT", c_ / "Data Files/Mixed Case/Report.Txt"},
      {u"c:\\data files\\mixed case\\report.txt", c_ / "Data Files/Mixed Case/Report.Txt"},
      // Components that do not exist keep the spelling given.
      {u"C:\\DATA FILES\\New Folder\\X.txt", c_ / "Data Files/New Folder/X.txt"},
      {u"D:\\\u00C9T\u00C9\\F", d_ / "\xC3\xA9t\xC3\xA9/f"},
  });
}

TEST_F(PathsTest, LookupFollowsChangesOfTheFolder) {
  ks::test::WriteFile(c_ / "Dir/File.txt", "1");
  EXPECT_EQ(*win::MapToHost(u"C:\\DIR\\FILE.TXT"), c_ / "Dir/File.txt");
  // Names that came or changed case after the folder was first looked at.
  ks::test::WriteFile(c_ / "Dir/New.txt", "2");
  // Only the case changes here, so a remembered "File.txt" would now name a file that no longer
  // exists.
  fs::rename(c_ / "Dir/File.txt", c_ / "Dir/FILE.txt");
  ExpectMapsTo({
      {u"C:\\DIR\\NEW.TXT", c_ / "Dir/New.txt"},
      {u"C:\\DIR\\file.txt", c_ / "Dir/FILE.txt"},
      {u"C:\\dir\\gone.txt", c_ / "Dir/gone.txt"},
  });
  // This time the parent folder changes case, and the file inside it must be found through the new
  // spelling.
  fs::rename(c_ / "Dir", c_ / "dIR");
  EXPECT_EQ(*win::MapToHost(u"C:\\DIR\\NEW.TXT"), c_ / "dIR/New.txt");
}

// A name looked for and not found makes the folder's names kept in memory;
// every later change must still be seen, whoever makes it.
TEST_F(PathsTest, KeptNamesFollowEveryChange) {
  ks::test::WriteFile(c_ / "Top/Kept/a.txt", "1");
  // Two names that differ only in case, which needs a host file system that tells them apart. Once
  // a.txt is removed, a.TXT has to resolve to A.txt.
  ks::test::WriteFile(c_ / "Top/Kept/A.txt", "2");
  ks::test::WriteFile(c_ / "Top/Kept/Moved.txt", "3");
  // This miss comes before the changes on purpose: it gets the names remembered, so the changes
  // below test whether they are kept up to date.
  EXPECT_EQ(*win::MapToHost(u"C:\\TOP\\KEPT\\NOT THERE.TXT"), c_ / "Top/Kept/NOT THERE.TXT");

  ks::test::WriteFile(c_ / "Top/Kept/Late.txt", "4");
  fs::remove(c_ / "Top/Kept/a.txt");
  fs::rename(c_ / "Top/Kept/Moved.txt", c_ / "Top/Kept/Renamed.txt");
  ks::test::WriteFile(c_ / "Elsewhere.txt", "5");
  // The file arrives by a rename from another folder, a different kind of change from creating a
  // file in place.
  fs::rename(c_ / "Elsewhere.txt", c_ / "Top/Kept/Arrived.txt");
  ExpectMapsTo({
      {u"C:\\TOP\\KEPT\\LATE.TXT", c_ / "Top/Kept/Late.txt"},
      {u"C:\\TOP\\KEPT\\a.TXT", c_ / "Top/Kept/A.txt"},  // the other spelling is left
      {u"C:\\TOP\\KEPT\\moved.txt", c_ / "Top/Kept/moved.txt"},
      {u"C:\\TOP\\KEPT\\RENAMED.TXT", c_ / "Top/Kept/Renamed.txt"},
      {u"C:\\TOP\\KEPT\\ARRIVED.TXT", c_ / "Top/Kept/Arrived.txt"},
  });

  // A folder on the way replaced by another of the same name.
  fs::rename(c_ / "Top", c_ / "Old Top");
  ks::test::WriteFile(c_ / "Top/Kept/Fresh.txt", "6");
  EXPECT_EQ(*win::MapToHost(u"C:\\TOP\\KEPT\\FRESH.TXT"), c_ / "Top/Kept/Fresh.txt");
  EXPECT_EQ(*win::MapToHost(u"C:\\TOP\\KEPT\\LATE.TXT"), c_ / "Top/Kept/LATE.TXT");
}

// A forked child looks names up too; the parent's kept names must still
// see what the child did and what comes after.
TEST_F(PathsTest, KeptNamesStayCurrentAcrossAForkedChild) {
  ks::test::WriteFile(c_ / "Forked/a.txt", "1");
  // Done before the fork so that the child inherits names already remembered by the parent.
  EXPECT_EQ(*win::MapToHost(u"C:\\FORKED\\NOT THERE.TXT"), c_ / "Forked/NOT THERE.TXT");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ks::test::WriteFile(c_ / "Forked/Child.txt", "2");
    // A failed EXPECT in the child would never reach the parent's test result, so the outcome
    // travels in the exit status. Leaving through _exit also skips the exit handlers and buffered
    // output copied from the parent.
    const bool ok = win::MapToHost(u"C:\\FORKED\\CHILD.TXT") == c_ / "Forked/Child.txt" &&
                    win::MapToHost(u"C:\\FORKED\\A.TXT") == c_ / "Forked/a.txt";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // Waiting here makes sure the child's file exists before the parent looks for it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ks::test::WriteFile(c_ / "Forked/Later.txt", "3");
  ExpectMapsTo({
      {u"C:\\FORKED\\CHILD.TXT", c_ / "Forked/Child.txt"},
      {u"C:\\FORKED\\LATER.TXT", c_ / "Forked/Later.txt"},
  });
}

TEST_F(PathsTest, NamesCreatedThroughTheLayerAreFoundInAnyCase) {
  CreateDirectoryW(u"C:\\Many", nullptr);
  for (int i = 0; i < 50; ++i) {
    const std::u16string name = win::Utf8ToUtf16("C:\\Many\\File " + std::to_string(i) + ".txt");
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
    CloseHandle(h);
    const std::u16string upper = win::ToUpper(name);
    SetLastError(0);
    // CREATE_NEW must collide with the file just made under the other spelling; a host that
    // distinguishes case would by itself allow a second file.
    EXPECT_EQ(CreateFileW(upper.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS)) << i;
  }
  // Counts what is really on disk: any upper-case twin that slipped through would push the total
  // above 50.
  EXPECT_EQ(std::distance(fs::directory_iterator(c_ / "Many"), fs::directory_iterator{}), 50);
}

TEST_F(PathsTest, ConcurrentCreatesAndLookupsInOneFolder) {
  CreateDirectoryW(u"C:\\Shared", nullptr);
  constexpr int kThreads = 4, kFiles = 40;
  auto name = [](int t, int i) { return win::Utf8ToUtf16("C:\\Shared\\T" + std::to_string(t) + " F" + std::to_string(i)); };
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        HANDLE h = CreateFileW(name(t, i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) ++failures;
        CloseHandle(h);
        // Another thread's newest file, looked for in another case.
        const std::u16string other = win::ToLower(name((t + 1) % kThreads, i));
        // The result is ignored since the other thread may not have created the file yet; the call
        // is there to run lookups while the folder is changing. Thread 3 wraps round to the files
        // of thread 0.
        GetFileAttributesW(other.c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // With every thread joined the outcome is settled, so all 160 files must be found by their
  // lower-case names.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_NE(GetFileAttributesW(win::ToLower(name(t, i)).c_str()), INVALID_FILE_ATTRIBUTES) << t << ' ' << i;
    }
  }
}

TEST_F(PathsTest, CurrentDirectoryErrors) {
  ks::test::WriteFile(c_ / "file.txt", "x");
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  // A missing folder on a working drive gives ERROR_FILE_NOT_FOUND, whereas an unknown drive gives
  // ERROR_PATH_NOT_FOUND. An existing file is refused as not being a directory.
  const Case cases[] = {
      {u"C:\\missing", ERROR_FILE_NOT_FOUND},
      {u"C:\\file.txt", ERROR_DIRECTORY},
      {u"Q:\\", ERROR_PATH_NOT_FOUND},
      {u"E:\\", ERROR_NOT_READY},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(c.path)) << win::Utf16ToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << win::Utf16ToUtf8(c.path);
  }
  WCHAR buf[8];
  EXPECT_EQ(GetCurrentDirectoryW(8, buf), 3u);
  EXPECT_EQ(std::u16string(buf), u"C:\\");
  EXPECT_EQ(GetCurrentDirectoryW(3, buf), 4u);  // too small: the size with the NUL
}

TEST_F(PathsTest, GetFullPathNameBuffersAndFilePart) {
  WCHAR buf[32];
  LPWSTR part = nullptr;
  ASSERT_EQ(GetFullPathNameW(u"c:/a/b.txt", 32, buf, &part), 10u);
  EXPECT_EQ(std::u16string(buf), u"c:\\a\\b.txt");  // the drive letter as written
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::u16string(part), u"b.txt");
  // The trailing backslash is kept and leaves no file part, so `part`, which still pointed into
  // the buffer from the call before, must be reset to null.
  ASSERT_EQ(GetFullPathNameW(u"C:\\a\\", 32, buf, &part), 5u);
  EXPECT_EQ(std::u16string(buf), u"C:\\a\\");
  EXPECT_EQ(part, nullptr);
  // The result has 10 characters and needs an eleventh unit for the NUL, so a buffer of 10 is one
  // short and the required size is returned. A null buffer of size 0 asks the same question.
  EXPECT_EQ(GetFullPathNameW(u"c:/a/b.txt", 10, buf, &part), 11u);
  EXPECT_EQ(GetFullPathNameW(u"c:/a/b.txt", 0, nullptr, nullptr), 11u);
}

TEST_F(PathsTest, ModuleFileNameIsInTheProgramFolder) {
  const std::u16string expected =
      u"C:\\Program Files\\Corvane\\" + win::Utf8ToUtf16(ks::test::OwnExecutable().filename().string());
  WCHAR buf[260];
  ASSERT_EQ(GetModuleFileNameW(nullptr, buf, 260), expected.size());
  EXPECT_EQ(std::u16string(buf), expected);
  SetLastError(0);
  // Unlike GetFullPathNameW, this call cuts the text to fit: 9 characters and a NUL fill the
  // buffer, and the return value is the buffer size, not the size needed.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 10), 10u);
  EXPECT_EQ(std::u16string(buf), expected.substr(0, 9));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The handle of the main module must give the same answer as null.
  ASSERT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, 260), expected.size());
  EXPECT_EQ(std::u16string(buf), expected);
  // A handle value that stands for no loaded module must fail instead of falling back to the
  // program itself.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x4321), buf, 260), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  char ansi[260];
  ASSERT_EQ(GetModuleFileNameA(nullptr, ansi, 260), expected.size());
  EXPECT_EQ(std::string(ansi), win::Utf16ToUtf8(expected));
}

TEST_F(PathsTest, AnsiFormsUseTheAnsiCodePage) {
  const std::string folder = "Caf\xC3\xA9 \xE2\x82\xAC";  // "Café €": both in code page 1252
  fs::create_directories(c_ / folder);
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Caf\u00E9 \u20AC"));
  char buf[32];
  // In code page 1252 é and € take one byte each, so the path is 9 bytes long; UTF-8 would need
  // 12. The short buffer below gets 10, the size with the NUL.
  ASSERT_EQ(GetCurrentDirectoryA(32, buf), 9u);
  EXPECT_EQ(std::string(buf), "C:\\Caf\xE9 \x80");
  EXPECT_EQ(GetCurrentDirectoryA(5, buf), 10u);
}

TEST(PathsRoot, HostRootIsNeverADrive) {
  // The host root is written in three ways, "/", "/tmp/../" and "//", so comparing the text alone
  // would not catch them all. E: has no path and keeps its default, which gives the program folder
  // a usable drive.
  ks::test::WriteFile(win::RootFolder() / "drives.ini",
                      "[C]\npath=/\n[D]\npath=/tmp/../\n[E]\n[Program]\nwindows=E:\\Corvane\npath=//\n");
  // Capturing starts before the reload because the messages checked below are written while the
  // table is read.
  testing::internal::CaptureStderr();
  win::ReloadNamespace();
  // Refused, not redirected: the drives are there but not ready.
  for (const char letter : {'C', 'D'}) {
    const auto d = win::FindDrive(letter);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, win::DriveType::NotReady);
    EXPECT_TRUE(d->hostPath.empty());
  }
  EXPECT_FALSE(win::MapToHost(u"C:\\etc\\passwd"));
  // The program folder given as "/" is the program's own folder.
  EXPECT_EQ(*win::MapToHost(u"E:\\Corvane"), fs::canonical(ks::test::OwnExecutable().parent_path()));
  // The reverse direction must hold too: no drive covers the host root, so a file there has no
  // Windows name.
  EXPECT_FALSE(win::MapFromHost("/etc/passwd"));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("drive C: path=/ resolves to /, the host's own root; the drive is not ready"), std::string::npos)
      << said;
  EXPECT_NE(said.find("[Program] path=// resolves to /"), std::string::npos) << said;
  // Without this the refused drives would remain for whichever test runs next in the same process.
  fs::remove(win::RootFolder() / "drives.ini");
  win::ReloadNamespace();
}

TEST(PathsRoot, RootIsNeverSlash) {
  // Copied into a string because setenv below may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("KEYSTONE_ROOT");
  setenv("KEYSTONE_ROOT", "/", 1);
  // The variable is read again on each call, with no reload in between: "/" is turned down in
  // favour of a folder under XDG_DATA_HOME, and the saved value works again as soon as it is
  // restored.
  EXPECT_NE(win::RootFolder(), fs::path("/"));
  EXPECT_EQ(win::RootFolder(), fs::path(std::getenv("XDG_DATA_HOME")) / "keystone-backup");
  setenv("KEYSTONE_ROOT", saved.c_str(), 1);
  EXPECT_EQ(win::RootFolder(), fs::path(saved));
}

}  // namespace
