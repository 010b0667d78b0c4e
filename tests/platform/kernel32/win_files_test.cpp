/*
 * Exercises the Win32 file calls against real host folders: a test prepares and inspects files
 * with std::filesystem under c_ and d_, and makes its calls through Windows paths on C: and D:, so
 * the two sides check each other. Many tests walk a table whose rows either start from a fresh
 * file or build on the rows before, which makes their order matter. The last error and the
 * injected faults are shared state, so a code is read before further calls can replace it. Sharing
 * between processes is tested with a probe program that RunProbe starts and EndProbe ends.
 */
#include "platform/kernel32/win_files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel32/win_library.h"
#include "tests/platform/kernel32/file_fixture.h"

// posix_spawn takes the child's environment as an argument, and RunProbe passes this one on.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using ks::test::FileTest;

std::string HostRead(const fs::path& p) { return ks::test::ReadFile(p); }
void HostWrite(const fs::path& p, const std::string& data) { ks::test::WriteFile(p, data); }

// R, W and RW are access rights, while SR, SW and SD are sharing rights. All are plain DWORDs, so
// the compiler does not notice when the two arguments of an open are swapped.
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SD = FILE_SHARE_DELETE;

// Reads from the handle's current position to the end. A failed read ends the loop just as the end
// of the file does, so a caller sees an error only as missing text.
std::string ReadAll(HANDLE h) {
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// A write that succeeds but takes fewer bytes than given counts as failed too. The last error is
// left for the caller to read.
bool WriteAll(HANDLE h, const std::string& s) {
  DWORD n = 0;
  return WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr) && n == s.size();
}

TEST_F(FileTest, Dispositions) {
  struct Case {
    const char* name;
    DWORD disposition;
    bool exists;
    DWORD error;      // of a failed open, 0 when it succeeds
    DWORD lastError;  // after a successful open
    // What the file holds afterwards: read through the handle after a success, and from the host
    // when an open of a present file was refused. For an absent file that stays absent it is not
    // looked at.
    std::string content;
  };
  const Case cases[] = {
      {"create new, absent", CREATE_NEW, false, 0, 0, ""},
      {"create new, present", CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "old"},
      {"create always, absent", CREATE_ALWAYS, false, 0, 0, ""},
      {"create always, present", CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
      {"open existing, absent", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, ""},
      {"open existing, present", OPEN_EXISTING, true, 0, 0, "old"},
      {"open always, absent", OPEN_ALWAYS, false, 0, 0, ""},
      {"open always, present", OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "old"},
      {"truncate, absent", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, ""},
      {"truncate, present", TRUNCATE_EXISTING, true, 0, 0, ""},
      {"bad disposition", 9, true, ERROR_INVALID_PARAMETER, 0, "old"},
  };
  for (const auto& c : cases) {
    // The row before may have created, emptied or kept the file, so each row sets up its own
    // state.
    fs::remove(c_ / "f.txt");
    if (c.exists) HostWrite(c_ / "f.txt", "old");
    DWORD error = 0;
    HANDLE h = Open(u"C:\\f.txt", RW, 0, &error, c.disposition);
    EXPECT_EQ(error, c.error) << c.name;
    if (h != INVALID_HANDLE_VALUE) {
      // A successful open reports through the last error whether the file was there before, as
      // with OPEN_ALWAYS. It is checked before ReadAll, whose calls may set it anew.
      EXPECT_EQ(GetLastError(), c.lastError) << c.name;
      EXPECT_EQ(ReadAll(h), c.content) << c.name;
      EXPECT_TRUE(CloseHandle(h));
    } else if (c.exists) {
      EXPECT_EQ(HostRead(c_ / "f.txt"), c.content) << c.name;
    }
  }
  DWORD error = 0;
  EXPECT_EQ(Open(u"C:\\no such folder\\f.txt", RW, 0, &error, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  // Truncating needs no write access of the handle, only a writable file.
  HostWrite(c_ / "f.txt", "old");
  HANDLE h = Open(u"C:\\f.txt", R, 0, &error, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(HostRead(c_ / "f.txt"), "");
  // A name that ends in a separator never reaches a file.
  HostWrite(c_ / "f.txt", "old");
  // The error depends on whether the file is there. The present f.txt gives ERROR_INVALID_NAME for
  // all five dispositions; the absent g.txt gives ERROR_FILE_NOT_FOUND for the two that need a
  // file and ERROR_INVALID_NAME for the three that could create one.
  for (const DWORD disposition : {OPEN_EXISTING, CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(u"C:\\f.txt\\", RW, 0, &error, disposition), INVALID_HANDLE_VALUE) << disposition;
    EXPECT_EQ(error, ERROR_INVALID_NAME) << disposition;
    EXPECT_EQ(Open(u"C:\\g.txt/", RW, 0, &error, disposition), INVALID_HANDLE_VALUE) << disposition;
    EXPECT_EQ(error, disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING ? ERROR_FILE_NOT_FOUND
                                                                                       : ERROR_INVALID_NAME)
        << disposition;
  }
  EXPECT_FALSE(fs::exists(c_ / "g.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\f.txt\\"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // An attribute query answers the same name with ERROR_PATH_NOT_FOUND, unlike the open and the
  // delete above.
  EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(HostRead(c_ / "f.txt"), "old");
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  HANDLE h = Open(u"C:\\data.bin", RW, 0, nullptr, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteAll(h, "0123456789"));
  // Starts at 7 so that the 0 below proves the call has written the high word.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);

  struct Seek {
    LONG distance;
    DWORD method;
    DWORD position;  // INVALID_SET_FILE_POINTER with `error` on failure
    DWORD error;
  };
  // Every seek starts from position 9 in a file of 10 bytes: 2 from the current position gives 11,
  // -1 from the end gives 9, and -20 would give -11 and is refused. Positions past the end are
  // allowed. The last row leaves the pointer at 20, which the read after the loop relies on.
  const Seek seeks[] = {
      {3, FILE_BEGIN, 3, 0},        {2, FILE_CURRENT, 11, 0},    {-1, FILE_END, 9, 0},
      {-20, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {0, 7, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER}, {20, FILE_BEGIN, 20, 0},
  };
  for (const auto& s : seeks) {
    SetFilePointer(h, 9, nullptr, FILE_BEGIN);
    // A success has to set the last error to 0, because INVALID_SET_FILE_POINTER may also be the
    // low half of a valid position and the last error is what tells the two apart.
    SetLastError(12345);
    EXPECT_EQ(SetFilePointer(h, s.distance, nullptr, s.method), s.position) << s.distance << " " << s.method;
    EXPECT_EQ(GetLastError(), s.error) << s.distance << " " << s.method;
  }
  // Beyond the end reads nothing; SetEndOfFile cuts or extends at the pointer.
  char buf[4];
  // Any value but 0 will do here, so that the 0 read back is the call's own.
  DWORD n = 99;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  SetFilePointer(h, 4, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);

  // 64-bit positions go through the high word.
  LONG hi = 1;
  // High word 1 and low word 16 make position 4294967312; the low half comes back as the result
  // and the high half through hi. Moving the pointer does not extend the file, which still holds 4
  // bytes after the close.
  EXPECT_EQ(SetFilePointer(h, 16, &hi, FILE_BEGIN), 16u);
  EXPECT_EQ(hi, 1);
  LARGE_INTEGER to{}, now{};
  to.QuadPart = 5;
  EXPECT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 5);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(HostRead(c_ / "data.bin"), "0123");

  // The handle's access is checked.
  h = Open(u"C:\\data.bin", R, SR | SW);
  EXPECT_FALSE(WriteAll(h, "x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = Open(u"C:\\data.bin", W, SR | SW);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  // The handle was closed just above, and nothing is opened in between that could be given the
  // same value.
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, AppendAccessWritesAtTheEnd) {
  HostWrite(c_ / "log.txt", "one\n");
  for (const char* line : {"two\n", "three\n"}) {
    // The upper-case name has to find the existing log.txt; a second file would leave the first at
    // "one".
    HANDLE h = Open(u"C:\\LOG.TXT", FILE_APPEND_DATA, SR | SW, nullptr, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Tempts the write to the start of the file: if the pointer counted, "two" would overwrite
    // "one".
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    EXPECT_TRUE(WriteAll(h, line));
    CloseHandle(h);
  }
  EXPECT_EQ(HostRead(c_ / "log.txt"), "one\ntwo\nthree\n");
}

TEST_F(FileTest, ShortWriteIsAFailure) {
  // The host takes only part of the data: the call fails and says how much
  // went in.
  HANDLE h = Open(u"C:\\short.bin", W, 0, nullptr, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process when a write meets the size limit; when it is ignored, the
  // write fails with an error that WriteFile can report.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // one again.
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  DWORD written = 0;
  const BOOL ok = WriteFile(h, "0123456789abcdefghij", 20, &written, nullptr);
  // The limit holds for the whole process, so the results are kept aside and the limit is restored
  // before the expectations, whose output might go to a file as well.
  const DWORD error = GetLastError();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(written, 10u);
  // Just that there is an error is checked, not which one.
  EXPECT_NE(error, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(HostRead(c_ / "short.bin"), "0123456789");
}

TEST_F(FileTest, UpperCasedPathOpensMixedCaseFile) {
  HostWrite(c_ / "Users Data/Mixed Case.Txt", "hello");
  HANDLE h = Open(u"C:\\USERS DATA\\MIXED CASE.TXT", R, SR);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(h), "hello");
  WCHAR final[MAX_PATH];
  ASSERT_GT(GetFinalPathNameByHandleW(h, final, MAX_PATH, 0), 0u);
  EXPECT_EQ(std::u16string(final), u"\\\\?\\C:\\Users Data\\Mixed Case.Txt");
  CloseHandle(h);
  // Writing through the upper-case path changes the same file, not a twin.
  h = Open(u"c:\\users data\\mixed case.txt", W, 0, nullptr, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  WriteAll(h, "new");
  CloseHandle(h);
  EXPECT_EQ(HostRead(c_ / "Users Data/Mixed Case.Txt"), "new");
  // Counts the entries of the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(c_ / "Users Data"), fs::directory_iterator()), 1);
}

// With POSIX semantics the name is taken as spelled: beside Report.txt a
// report.txt is made of its own, and each opens by its own name.
TEST_F(FileTest, PosixSemanticsTellCaseTwinsApart) {
  HostWrite(c_ / "Docs/Report.txt", "upper");
  // The rows share one folder and build on each other: the third needs report.txt to be absent,
  // the fourth creates it, and the sixth adds REPORT.TXT, which makes the three entries counted at
  // the end. The flag applies to the last part of the path only: DOCS still finds Docs.
  struct Case {
    const char* name;
    const char16_t* path;
    DWORD disposition;
    DWORD flags;
    DWORD error;
    const char* content;  // of the file opened
  } cases[] = {
      {"a twin's name opens the file without the flag", u"C:\\DOCS\\report.txt", OPEN_EXISTING, 0, 0, "upper"},
      {"and refuses a new one", u"C:\\DOCS\\report.txt", CREATE_NEW, 0, ERROR_FILE_EXISTS, ""},
      {"the flag finds no file of that spelling", u"C:\\DOCS\\report.txt", OPEN_EXISTING, FILE_FLAG_POSIX_SEMANTICS,
       ERROR_FILE_NOT_FOUND, ""},
      {"and makes one", u"C:\\DOCS\\report.txt", CREATE_NEW, FILE_FLAG_POSIX_SEMANTICS, 0, ""},
      {"the file's own spelling", u"C:\\docs\\Report.txt", OPEN_EXISTING, FILE_FLAG_POSIX_SEMANTICS, 0, "upper"},
      {"a third spelling", u"C:\\DOCS\\REPORT.TXT", CREATE_NEW, FILE_FLAG_POSIX_SEMANTICS, 0, ""},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HANDLE h = CreateFileW(c.path, R, SR | SW, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL | c.flags, nullptr);
    // The last error counts for a refused open only; after a success the row expects 0 whatever
    // the call left there.
    EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : 0, c.error) << c.name;
    if (h == INVALID_HANDLE_VALUE) continue;
    EXPECT_EQ(ReadAll(h), c.content) << c.name;
    CloseHandle(h);
  }
  HostWrite(c_ / "Docs/report.txt", "lower");
  HANDLE h = Open(u"C:\\DOCS\\report.txt", R, SR);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(h), "lower");  // the name as spelled comes first
  CloseHandle(h);
  EXPECT_EQ(HostRead(c_ / "Docs/Report.txt"), "upper");
  EXPECT_EQ(std::distance(fs::directory_iterator(c_ / "Docs"), fs::directory_iterator()), 3);
}

TEST_F(FileTest, ShareModesInsideTheProcess) {
  // Two opens go together only if each one's access is covered by what the other shares. In the
  // second row the first open shares reading alone and the second wants to write; in the fourth
  // the first shares everything needed, but the second does not share the writing already going
  // on.
  struct Case {
    DWORD access1, share1, access2, share2;
    DWORD error;
  };
  const Case cases[] = {
      {R, SR, R, SR, 0},
      {R, SR, W, SR | SW, ERROR_SHARING_VIOLATION},
      {R, 0, R, SR | SW, ERROR_SHARING_VIOLATION},
      {W, SR | SW, R, SR, ERROR_SHARING_VIOLATION},  // the second refuses the writer already there
      {R, SR | SW, W, SR | SW, 0},
      {RW, 0, R, SR | SW | SD, ERROR_SHARING_VIOLATION},
      {FILE_READ_ATTRIBUTES, 0, R, SR, 0},  // no data access: no part in sharing
      {R, SR, FILE_READ_ATTRIBUTES, 0, 0},
  };
  HostWrite(c_ / "shared.txt", "x");
  for (const auto& c : cases) {
    HANDLE first = Open(u"C:\\shared.txt", c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD error = 0;
    // Another spelling of the same name, so sharing has to be tracked by file and not by the path
    // given.
    HANDLE second = Open(u"C:\\SHARED.TXT", c.access2, c.share2, &error);
    EXPECT_EQ(error, c.error) << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(first);
    // Closing gives the file back.
    second = Open(u"C:\\shared.txt", c.access2, c.share2, &error);
    EXPECT_EQ(error, 0u);
    CloseHandle(second);
  }

  // Deleting and moving need the openers to share delete access.
  HANDLE h = Open(u"C:\\shared.txt", R, SR | SW);
  EXPECT_FALSE(DeleteFileW(u"C:\\shared.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"C:\\shared.txt", u"C:\\moved.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  h = Open(u"C:\\shared.txt", R, SR | SW | SD);
  // The open handle shares delete access this time, so the delete goes through while it is still
  // open.
  EXPECT_TRUE(DeleteFileW(u"C:\\shared.txt"));
  CloseHandle(h);
  // Looked up after the close, so the test leaves open whether the name goes at the delete or with
  // the last handle.
  EXPECT_FALSE(fs::exists(c_ / "shared.txt"));
}

// The sharing check has to come before the truncation. If the host file were emptied while being
// opened, the refused call would still have destroyed its contents.
TEST_F(FileTest, CreateAlwaysDoesNotTruncateAFileInUse) {
  HostWrite(c_ / "busy.txt", "keep me");
  HANDLE h = Open(u"C:\\busy.txt", R, SR);
  DWORD error = 0;
  EXPECT_EQ(Open(u"C:\\busy.txt", W, SR, &error, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  EXPECT_EQ(HostRead(c_ / "busy.txt"), "keep me");
}

// Runs the probe program; with `hold`, leaves it running with the handle
// open and returns its pid and the write end of its stdin.
struct Probe {
  // Set only while the probe runs; after mode "open" the child has been waited for and this is -1
  // again.
  pid_t pid = -1;
  int input = -1;
  // The error code the probe reports for its open. 999 means it gave no answer: it did not exit
  // normally, or nothing could be read from it.
  DWORD error = 0;
};

// Two pipes become the child's stdin and stdout. In mode "open" the function waits for the child
// and takes the code from its exit status; otherwise it reads the code as a decimal number from
// the child's stdout and returns while the child still runs. Such a probe must be passed to
// EndProbe.
Probe RunProbe(const char* mode, const std::string& path, DWORD access, DWORD share) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // If the child kept the write end of its own stdin, it would never see the end of input when
  // EndProbe closes the parent's copy.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string a = std::to_string(access), s = std::to_string(share);
  // argv needs pointers to writable characters, so the program name is copied into a string. It
  // and the two numbers have to live until posix_spawn has returned.
  std::string program = KS_SHARE_PROBE;
  char* argv[] = {program.data(), const_cast<char*>(mode), const_cast<char*>(path.c_str()), const_cast<char*>(a.c_str()),
                  const_cast<char*>(s.c_str()), nullptr};
  Probe p;
  EXPECT_EQ(posix_spawn(&p.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. With out[1] still open here, the read below would wait
  // forever if the child died without writing.
  close(in[0]);
  close(out[1]);
  if (std::strcmp(mode, "open") == 0) {
    close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(p.pid, &status, 0);
    // An exit status keeps 8 bits, so this way serves codes up to 255, such as
    // ERROR_SHARING_VIOLATION, which is 32.
    p.error = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 999;
    p.pid = -1;
    return p;
  }
  char line[32] = {};
  // Blocks until the probe has written its result, so the open has been tried by the time the
  // function returns and the caller needs no delay. One byte of the zeroed buffer stays free to
  // end the text for strtoul.
  const ssize_t n = read(out[0], line, sizeof line - 1);
  close(out[0]);
  p.error = n > 0 ? static_cast<DWORD>(std::strtoul(line, nullptr, 10)) : 999;
  // Kept open on purpose, as closing it is the signal to finish.
  p.input = in[1];
  return p;
}

// Closes the probe's stdin first and waits second; the other way round both processes would wait
// for each other. When it returns the child has exited, so its hold on the file is over and the
// next open can count on that.
void EndProbe(Probe& p) {
  close(p.input);
  int status = 0;
  waitpid(p.pid, &status, 0);
}

TEST_F(FileTest, ExclusiveOpenRefusesASecondProcess) {
  HostWrite(c_ / "Locked.dat", "x");
  HANDLE h = Open(u"C:\\Locked.dat", RW, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The probe shares everything, so a refusal can only come from the share mode 0 of the handle
  // held here.
  EXPECT_EQ(RunProbe("open", "C:\\LOCKED.DAT", R, SR | SW | SD).error, ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  EXPECT_EQ(RunProbe("open", "C:\\LOCKED.DAT", R, SR | SW | SD).error, 0u);

  // And the other way round: the other process holds it.
  Probe holder = RunProbe("hold", "C:\\Locked.dat", R, SR);
  ASSERT_EQ(holder.error, 0u);
  DWORD error = 0;
  // The holder reads and shares reading alone: a writer is refused, a second reader that shares
  // reading gets in, and a delete is refused because delete access is not shared.
  EXPECT_EQ(Open(u"C:\\Locked.dat", W, SR | SW, &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
  HANDLE reader = Open(u"C:\\Locked.dat", R, SR, &error);
  EXPECT_EQ(error, 0u);
  CloseHandle(reader);
  EXPECT_FALSE(DeleteFileW(u"C:\\Locked.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EndProbe(holder);
  // Share mode 0 succeeds only when nobody else has the file open for data, so this proves that
  // the probe's hold is gone.
  h = Open(u"C:\\Locked.dat", W, 0, &error);
  EXPECT_EQ(error, 0u);
  CloseHandle(h);
}

TEST_F(FileTest, MoveFile) {
  struct Case {
    const char* name;
    const char16_t* from;
    const char16_t* to;
    DWORD flags;  // 0xFFFFFFFF: MoveFileW
    DWORD error;
  };
  // 0 is a valid flags value for MoveFileExW and has a row of its own, so the mark for MoveFileW
  // has to be a value that no row uses as flags.
  const DWORD plain = 0xFFFFFFFFu;
  const Case cases[] = {
      {"onto existing", u"C:\\a.txt", u"C:\\b.txt", plain, ERROR_ALREADY_EXISTS},
      {"onto existing, ex", u"C:\\a.txt", u"C:\\B.TXT", 0, ERROR_ALREADY_EXISTS},
      {"replace", u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING, 0},
      {"replace read-only", u"C:\\a.txt", u"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"replace folder", u"C:\\a.txt", u"C:\\sub", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"missing source", u"C:\\none.txt", u"C:\\x.txt", plain, ERROR_FILE_NOT_FOUND},
      {"missing target folder", u"C:\\a.txt", u"C:\\nope\\x.txt", plain, ERROR_PATH_NOT_FOUND},
      {"into folder", u"C:\\a.txt", u"C:\\sub\\a.txt", plain, 0},
      {"to another drive", u"C:\\a.txt", u"D:\\a.txt", plain, 0},
      {"folder", u"C:\\sub", u"C:\\sub2", plain, 0},
      {"outside the table", u"C:\\a.txt", u"Q:\\a.txt", plain, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Rows that succeed carry files away, one of them to D:, so both drives are put back before
    // each row.
    fs::remove_all(c_);
    fs::create_directories(c_ / "sub");
    fs::remove_all(d_ / "a.txt");
    HostWrite(c_ / "a.txt", "A");
    HostWrite(c_ / "b.txt", "B");
    HostWrite(c_ / "ro.txt", "RO");
    fs::permissions(c_ / "ro.txt", fs::perms::owner_read);
    SetLastError(0);
    const BOOL ok = c.flags == plain ? MoveFileW(c.from, c.to) : MoveFileExW(c.from, c.to, c.flags);
    // Compares a BOOL with a bool, so a success has to return exactly 1 and not just any value
    // other than 0.
    EXPECT_EQ(ok, c.error == 0) << c.name;
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
      // A refused move must leave the target as it was, also when replacing was asked for.
      EXPECT_EQ(HostRead(c_ / "b.txt"), "B") << c.name;
    }
  }

  // A move may change the case of a name only.
  fs::remove_all(c_);
  HostWrite(c_ / "name.txt", "n");
  // The lookup ignores case and finds the source itself under the new name; taken for another
  // file, it would make the move fail with ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(MoveFileW(u"C:\\name.txt", u"C:\\NAME.TXT"));
  EXPECT_TRUE(fs::exists(c_ / "NAME.TXT"));
  EXPECT_FALSE(fs::exists(c_ / "name.txt"));
}

TEST_F(FileTest, ReadOnlyFileRefusesWriteAndDelete) {
  HostWrite(c_ / "ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_READONLY);
  // The flag is kept as the host's write permission, so host programs see the file as read-only
  // too.
  EXPECT_EQ(fs::status(c_ / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);

  struct Case {
    const char* name;
    DWORD access;
    DWORD disposition;
  };
  const Case refused[] = {
      {"write", W, OPEN_EXISTING},
      {"read-write", RW, OPEN_ALWAYS},
      {"truncate", W, TRUNCATE_EXISTING},
      {"create always", W, CREATE_ALWAYS},
  };
  // Two of these rows would empty the file if they got through; the read further down confirms
  // that it still says "keep".
  for (const auto& c : refused) {
    DWORD error = 0;
    EXPECT_EQ(Open(u"C:\\RO.TXT", c.access, SR, &error, c.disposition), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(error, ERROR_ACCESS_DENIED) << c.name;
  }
  EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HostWrite(c_ / "other.txt", "other");
  // FALSE allows overwriting, so the refusal comes from the read-only flag and not from the file
  // being there.
  EXPECT_FALSE(CopyFileW(u"C:\\other.txt", u"C:\\ro.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(HostRead(c_ / "ro.txt"), "keep");

  HANDLE h = Open(u"C:\\ro.txt", R, SR);
  EXPECT_EQ(ReadAll(h), "keep");
  CloseHandle(h);

  // The delete works only after the flag has been taken off again.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));
}

TEST_F(FileTest, Attributes) {
  HostWrite(c_ / "plain.txt", "p");
  fs::create_directories(c_ / "dir");
  fs::create_symlink(c_ / "dir", c_ / "dirlink");
  fs::create_symlink(c_ / "plain.txt", c_ / "filelink");
  struct Case {
    const char16_t* path;
    DWORD attributes;
  };
  // A link reports the attributes of its target with the reparse point flag added, and DIRLINK
  // finds dirlink whatever the case.
  const Case cases[] = {
      {u"C:\\plain.txt", FILE_ATTRIBUTE_ARCHIVE},
      {u"C:\\dir", FILE_ATTRIBUTE_DIRECTORY},
      {u"C:\\DIRLINK", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"C:\\filelink", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"\\\\.\\NUL", INVALID_FILE_ATTRIBUTES},
      {u"C:\\missing", INVALID_FILE_ATTRIBUTES},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileAttributesW(c.path), c.attributes) << U8(c.path);
  SetLastError(0);
  // Here the folder is missing and not just the last name, which makes it ERROR_PATH_NOT_FOUND.
  GetFileAttributesW(u"C:\\missing\\x");
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  struct SetCase {
    DWORD set;
    DWORD expect;
  };
  const SetCase sets[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
  };
  // Setting replaces the old flags and does not add to them: after hidden and system, NORMAL alone
  // comes back. The last row leaves the file hidden, which the checks below depend on.
  for (const auto& s : sets) {
    ASSERT_TRUE(SetFileAttributesW(u"C:\\PLAIN.TXT", s.set));
    EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt"), s.expect) << s.set;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\plain.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(data.nFileSizeLow, 1u);

  // A hidden file is not overwritten by a caller that does not ask for hidden.
  DWORD error = 0;
  EXPECT_EQ(Open(u"C:\\plain.txt", W, 0, &error, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  HANDLE h = CreateFileW(u"C:\\hidden.txt", W, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The file was created with the hidden flag only; the archive flag is added because it is new.
  EXPECT_EQ(GetFileAttributesW(u"C:\\hidden.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

  // Writing sets the archive flag again once a backup has cleared it.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
  // Opening for reading must not bring the archive flag back, while the write that follows must.
  h = Open(u"C:\\hidden.txt", R, SR);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\hidden.txt"), FILE_ATTRIBUTE_HIDDEN);
  h = Open(u"C:\\hidden.txt", W, SR);
  EXPECT_TRUE(WriteAll(h, "changed"));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\hidden.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

// Attributes read a moment ago are not answered again once another process
// (whose changes this one does not hear of) has set other flags.
TEST_F(FileTest, AttributesSetByAnotherProcessAreSeenAtOnce) {
  HostWrite(c_ / "shared.txt", "s");
  const DWORD sets[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL};
  for (const DWORD set : sets) {
    WIN32_FIND_DATAW found{};
    // The listing and the query after it give this process a chance to remember the old flags, so
    // an answer from memory would show as a stale value below.
    HANDLE find = FindFirstFileW(u"C:\\*.txt", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    const DWORD before = GetFileAttributesW(u"C:\\shared.txt");
    ASSERT_NE(before, INVALID_FILE_ATTRIBUTES);
    // The child works on a copy of this process's memory, so nothing it changes there can correct
    // what the parent remembers.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit leaves without running the parent's exit handlers or writing out its buffered output a
    // second time. The exit status carries the result back.
    if (child == 0) ::_exit(SetFileAttributesW(u"C:\\shared.txt", set) ? 0 : 1);
    int status = 1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\shared.txt"), set) << set;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\SHARED.TXT", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, set) << set;
  }
}

TEST_F(FileTest, CopyFileKeepsTimesAndAttributes) {
  HostWrite(c_ / "src.txt", "source data");
  // 400 days back, so that a copy stamped with the present time cannot pass.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(c_ / "src.txt", when);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\src.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CopyFileW(u"C:\\SRC.TXT", u"D:\\copy.txt", TRUE));
  EXPECT_EQ(HostRead(d_ / "copy.txt"), "source data");
  EXPECT_EQ(fs::last_write_time(d_ / "copy.txt"), when);
  // A copy is a new file: it has the archive attribute too.
  EXPECT_EQ(GetFileAttributesW(u"D:\\copy.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

  struct Case {
    const char* name;
    const char16_t* from;
    const char16_t* to;
    BOOL failIfExists;
    DWORD error;
  };
  HostWrite(c_ / "other.txt", "o");
  fs::create_directories(c_ / "dir");
  // src.txt is still read-only from above, so the same target gives ERROR_FILE_EXISTS or
  // ERROR_ACCESS_DENIED depending on failIfExists alone. In the last row both names mean one file,
  // and the copy has to notice that before it empties the target, which is also the source.
  const Case cases[] = {
      {"exists, fail", u"C:\\other.txt", u"C:\\src.txt", TRUE, ERROR_FILE_EXISTS},
      {"exists, read-only", u"C:\\other.txt", u"C:\\src.txt", FALSE, ERROR_ACCESS_DENIED},
      {"missing source", u"C:\\none.txt", u"C:\\x.txt", FALSE, ERROR_FILE_NOT_FOUND},
      {"folder source", u"C:\\dir", u"C:\\x.txt", FALSE, ERROR_ACCESS_DENIED},
      {"onto a folder", u"C:\\other.txt", u"C:\\dir", FALSE, ERROR_ACCESS_DENIED},
      {"onto itself", u"C:\\other.txt", u"C:\\OTHER.TXT", FALSE, ERROR_SHARING_VIOLATION},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileW(c.from, c.to, c.failIfExists)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(HostRead(c_ / "other.txt"), "o");
  EXPECT_FALSE(fs::exists(c_ / "x.txt"));

  // A failed write leaves no half copy behind.
  win::InjectFault(u"C:\\full", ERROR_DISK_FULL, "write");
  fs::create_directories(c_ / "full");
  // The fault on C:\full covers the paths below it and hits writing only, so the failure comes
  // when the target may already have been created and has to be removed again.
  EXPECT_FALSE(CopyFileW(u"C:\\other.txt", u"C:\\full\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(fs::exists(c_ / "full/x.txt"));
}

TEST_F(FileTest, Folders) {
  HostWrite(c_ / "file.txt", "f");
  struct Case {
    const char* name;
    BOOL (*op)(LPCWSTR);
    const char16_t* path;
    DWORD error;
  };
  // Gives CreateDirectoryW the one-argument form of the other two calls. A lambda without captures
  // converts to a plain function pointer, so it fits the op field.
  auto create = [](LPCWSTR p) { return CreateDirectoryW(p, nullptr); };
  const Case cases[] = {
      {"create", create, u"C:\\new", 0},
      {"create again", create, u"C:\\NEW", ERROR_ALREADY_EXISTS},
      {"create, parent missing", create, u"C:\\a\\b", ERROR_PATH_NOT_FOUND},
      {"create on a drive root", create, u"C:\\", ERROR_ALREADY_EXISTS},
      {"create on a not-ready drive", create, u"E:\\x", ERROR_NOT_READY},
      {"remove file as folder", RemoveDirectoryW, u"C:\\file.txt", ERROR_DIRECTORY},
      {"delete folder as file", DeleteFileW, u"C:\\new", ERROR_ACCESS_DENIED},
      {"remove missing", RemoveDirectoryW, u"C:\\gone", ERROR_FILE_NOT_FOUND},
      {"delete missing", DeleteFileW, u"C:\\gone.txt", ERROR_FILE_NOT_FOUND},
      {"delete, folder missing", DeleteFileW, u"C:\\gone\\x.txt", ERROR_PATH_NOT_FOUND},
      {"remove", RemoveDirectoryW, u"C:\\new", 0},
  };
  // The rows act on one tree in order: C:\new is created first, found under another case, refused
  // as a file to delete, and removed last.
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.op(c.path), c.error == 0) << c.name;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
  }
  fs::create_directories(c_ / "full/inner");
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\full"));
  // The folder still holds "inner", which the next steps use.
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);

  // A read-only folder still takes new files, but is not removed.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\full\\inner", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\full\\inner"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  HANDLE h = Open(u"C:\\full\\inner\\new.txt", W, 0, nullptr, CREATE_NEW);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(u"C:\\full\\inner\\new.txt"));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\full\\inner"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The read-only flag is what blocked the removal, so it goes through once the flag is cleared.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\full\\inner", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\full\\inner"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
  // The root of a drive is never removed, whatever it contains.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // What follows the last separator counts as a file name and is not created: "file.txt" stays
  // absent. A path that ends in a separator, like the next one, has all its parts created.
  ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\kv\\unicode\\sub\\file.txt"));
  EXPECT_TRUE(fs::is_directory(c_ / "kv/unicode/sub"));
  EXPECT_FALSE(fs::exists(c_ / "kv/unicode/sub/file.txt"));
  // Forward slashes work as well, and KV has to find the existing kv instead of making a twin
  // beside it.
  ASSERT_TRUE(MakeSureDirectoryPathExists("c:/KV/unicode/more/"));
  EXPECT_TRUE(fs::is_directory(c_ / "kv/unicode/more"));
  // file.txt is a file, so no folder can be made below it.
  EXPECT_FALSE(MakeSureDirectoryPathExists("C:\\file.txt\\x\\"));
}

TEST_F(FileTest, NothingOutsideTheTableOpens) {
  const fs::path outside = ks::test::MakeTempDir("outside");
  HostWrite(outside / "secret.txt", "secret");
  HostWrite(c_ / "plain.txt", "plain");
  // The links are made on the host, lead out of the drive's folder, and stand where an ordinary
  // file and folder could be.
  fs::create_symlink(outside / "secret.txt", c_ / "filelink");
  fs::create_symlink(outside, c_ / "dirlink");
  // Ways out of the drive: a link to a file, a link to a folder in two spellings, climbing with
  // ".." above the root, and a drive that is not in the table.
  const char16_t* paths[] = {u"C:\\filelink", u"C:\\dirlink\\secret.txt", u"C:\\DIRLINK\\SECRET.TXT",
                             u"C:\\..\\..\\secret.txt", u"Q:\\secret.txt"};
  for (const auto* p : paths) {
    DWORD error = 0;
    EXPECT_EQ(Open(p, R, SR, &error), INVALID_HANDLE_VALUE) << U8(p);
    // Which error it is stays open; it only has to be one.
    EXPECT_NE(error, 0u) << U8(p);
  }
  WIN32_FIND_DATAW fd;
  EXPECT_EQ(FindFirstFileW(u"C:\\dirlink\\*", &fd), INVALID_HANDLE_VALUE);
  // Nothing out there is changed either.
  EXPECT_FALSE(DeleteFileW(u"C:\\dirlink\\secret.txt"));
  EXPECT_FALSE(SetFileAttributesW(u"C:\\dirlink\\secret.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(MoveFileW(u"C:\\dirlink\\secret.txt", u"C:\\stolen.txt"));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\dirlink\\made", nullptr));
  // The source is an ordinary file inside the drive, so the refusal can only concern the target.
  EXPECT_FALSE(CopyFileW(u"C:\\plain.txt", u"C:\\dirlink\\secret.txt", FALSE));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_EQ(HostRead(outside / "secret.txt"), "secret");
  // The read-only flag would have taken the write permission away, so this shows that the
  // attribute call did not reach the file either.
  EXPECT_EQ(fs::status(outside / "secret.txt").permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

// The kernel gives up on a ".." in a lookup below a folder whenever a rename
// happens anywhere in the system meanwhile (openat2's EAGAIN); a link that
// climbs out of its folder and back in must open all the same.
TEST_F(FileTest, LinkThroughDotDotOpensWhileRenamesGoOnElsewhere) {
  HostWrite(c_ / "ELSEWHERE/target.txt", "the target");
  fs::create_directories(c_ / "DATA");
  // The link text is relative, so following it passes through ".." and back into the same drive.
  fs::create_symlink("../ELSEWHERE/target.txt", c_ / "DATA/relative.txt");
  // The renames happen in a separate folder, because the disturbance does not depend on where they
  // take place.
  const fs::path spin = ks::test::MakeTempDir("renames");
  HostWrite(spin / "a", "");
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    // Each pass moves the file away and back, so the next one finds it under "a" again.
    while (!stop) {
      std::rename((spin / "a").c_str(), (spin / "b").c_str());
      std::rename((spin / "b").c_str(), (spin / "a").c_str());
    }
  });
  // Failures are counted and checked after the join. An ASSERT inside the loop would return while
  // the thread is still running, and destroying a joinable std::thread ends the program.
  int failed = 0;
  DWORD lastError = 0;
  // Whether a rename falls into a lookup is a matter of chance, so many attempts are made.
  for (int i = 0; i < 5000; ++i) {
    DWORD error = 0;
    HANDLE h = Open(u"C:\\DATA\\relative.txt", R, SR, &error);
    if (h == INVALID_HANDLE_VALUE) {
      ++failed;
      lastError = error;
    } else {
      CloseHandle(h);
    }
  }
  // Has to come before the join, which would otherwise wait forever.
  stop = true;
  renamer.join();
  EXPECT_EQ(failed, 0) << "last error " << lastError;
}

TEST_F(FileTest, FaultHookMakesCallsFail) {
  HostWrite(c_ / "hooked/f.txt", "f");
  struct Case {
    const char* operation;
    DWORD code;
    // Returns true on success. It is a plain function pointer, so the lambdas capture nothing and
    // spell out their paths.
    bool (*call)();
  };
  const Case cases[] = {
      {"open", ERROR_SHARING_VIOLATION,
       [] {
         HANDLE h = Open(u"C:\\hooked\\f.txt", R, SR);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return h != INVALID_HANDLE_VALUE;
       }},
      {"write", ERROR_DISK_FULL,
       [] {
         HANDLE h = Open(u"C:\\hooked\\f.txt", W, SR);
         const bool ok = WriteAll(h, "x");
         CloseHandle(h);
         return ok;
       }},
      {"read", ERROR_NOT_READY,
       [] {
         HANDLE h = Open(u"C:\\hooked\\f.txt", R, SR);
         char b;
         DWORD n;
         const bool ok = ReadFile(h, &b, 1, &n, nullptr);
         CloseHandle(h);
         return ok;
       }},
      {"delete", ERROR_ACCESS_DENIED, [] { return DeleteFileW(u"C:\\hooked\\f.txt") != FALSE; }},
      {"attributes", ERROR_ACCESS_DENIED,
       [] { return GetFileAttributesW(u"C:\\hooked\\f.txt") != INVALID_FILE_ATTRIBUTES; }},
      {"list", ERROR_NOT_READY,
       [] {
         WIN32_FIND_DATAW d;
         HANDLE h = FindFirstFileW(u"C:\\hooked\\*", &d);
         if (h != INVALID_HANDLE_VALUE) FindClose(h);
         return h != INVALID_HANDLE_VALUE;
       }},
      {"move", ERROR_ACCESS_DENIED, [] { return MoveFileW(u"C:\\hooked\\f.txt", u"C:\\f2.txt") != FALSE; }},
  };
  for (const auto& c : cases) {
    // The fault is set on the folder in another case and has to reach the file below it.
    win::InjectFault(u"C:\\HOOKED", c.code, c.operation);
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.operation;
    // The read and write rows close their handle after the failure, so this also needs CloseHandle
    // to leave the last error alone.
    EXPECT_EQ(GetLastError(), c.code) << c.operation;
    win::ClearFaults();
    // The same call has to succeed without the fault, which shows that the fault was the cause.
    EXPECT_TRUE(c.call()) << c.operation;
    // The successful delete and move have taken the file away, so it is put back for the next row.
    // After the delete there is no f2.txt, and fs::remove then just returns false.
    if (!fs::exists(c_ / "hooked/f.txt")) {
      fs::remove(c_ / "f2.txt");
      HostWrite(c_ / "hooked/f.txt", "f");
    }
  }
}

TEST_F(FileTest, TimesRoundTrip) {
  HANDLE h = Open(u"C:\\t.txt", RW, 0, nullptr, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-02-03 04:05:06.789 UTC, and a time before 1970.
  const ULONGLONG stamps[] = {126258303067890000ULL, 100000000000000000ULL};
  for (ULONGLONG t : stamps) {
    // A FILETIME holds a 64-bit count of 100 ns steps since 1601 in two halves. The second stamp
    // is 10000000000 seconds, about 317 years, and so falls in 1917, where the host's seconds
    // since 1970 are negative.
    const FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, &ft, &ft));
    FILETIME access{}, write{};
    ASSERT_TRUE(GetFileTime(h, nullptr, &access, &write));
    EXPECT_EQ(write.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(write.dwHighDateTime, ft.dwHighDateTime);
    EXPECT_EQ(access.dwLowDateTime, ft.dwLowDateTime);
  }
  // A zero time leaves that time alone.
  FILETIME before{}, zero{}, after{};
  GetFileTime(h, nullptr, nullptr, &before);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &zero));
  GetFileTime(h, nullptr, nullptr, &after);
  EXPECT_EQ(after.dwLowDateTime, before.dwLowDateTime);
  CloseHandle(h);
  h = Open(u"C:\\t.txt", R, SR);
  EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &before));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);

  // Folders open for their times with backup semantics only.
  fs::create_directories(c_ / "folder");
  DWORD error = 0;
  EXPECT_EQ(Open(u"C:\\folder", R, SR, &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  // The same folder that was just refused opens with the backup flag, even for writing, which
  // SetFileTime needs.
  h = CreateFileW(u"C:\\folder", RW, SR | SD, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const FILETIME ft{static_cast<DWORD>(stamps[0]), static_cast<DWORD>(stamps[0] >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(u"C:\\folder", GetFileExInfoStandard, &data);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, ft.dwLowDateTime);
}

TEST_F(FileTest, LinksAndDevices) {
  HostWrite(c_ / "target.txt", "t");
  ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\link.txt", u"C:\\target.txt", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  EXPECT_EQ(GetFileAttributesW(u"C:\\link.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of its target, so the reparse data
  // can be read.
  HANDLE h = CreateFileW(u"C:\\link.txt", R, SR, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE buf[400];
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &n, nullptr));
  DWORD tag;
  // The reply begins with the 32-bit tag. It is copied out because a byte buffer need not be
  // aligned for a DWORD.
  std::memcpy(&tag, buf, 4);
  EXPECT_EQ(tag, IO_REPARSE_TAG_SYMLINK);
  CloseHandle(h);
  h = Open(u"C:\\link.txt", R, SR);
  EXPECT_EQ(ReadAll(h), "t");
  // An ordinary open has followed the link, so the handle belongs to target.txt, which has no
  // reparse data.
  EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT);
  CloseHandle(h);
  // Deleting works on the link and leaves the target in place.
  EXPECT_TRUE(DeleteFileW(u"C:\\link.txt"));
  EXPECT_TRUE(fs::exists(c_ / "target.txt"));

  // Callers find the link functions in kernel32.dll at run time.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  using CreateLink = BOOLEAN (*)(LPCWSTR, LPCWSTR, DWORD);
  auto create = win::ProcAs<CreateLink>(GetProcAddress(kernel, "CreateSymbolicLinkW"));
  ASSERT_NE(create, nullptr);
  // A relative target is stored as given and not turned into a full path, as the next check shows.
  EXPECT_TRUE(create(u"C:\\again.txt", u"target.txt", 0));
  EXPECT_EQ(fs::read_symlink(c_ / "again.txt"), "target.txt");
  EXPECT_NE(GetProcAddress(kernel, "GetFinalPathNameByHandleW"), nullptr);
  EXPECT_NE(GetProcAddress(kernel, "DeviceIoControl"), nullptr);

  h = Open(u"\\\\.\\NUL", W, SR | SW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The null device takes all the bytes and reports the full count, which WriteAll insists on.
  EXPECT_TRUE(WriteAll(h, "discarded"));
  EXPECT_EQ(GetFileType(h), FILE_TYPE_CHAR);
  CloseHandle(h);
}

// FIFOs, sockets and devices in a drive open as nothing: every open of
// them fails with access denied at once, for reading or writing, also when
// the name is reached through a link inside the drive.
TEST_F(FileTest, SpecialFilesAreRefusedWithoutWaiting) {
  // On the host, opening one end of a FIFO normally waits for the other end. Nobody opens that
  // here, so a plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((c_ / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\pipe-link", u"pipe", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  struct Case {
    const char16_t* path;
    DWORD access;
    DWORD disposition;
  } cases[] = {
      {u"C:\\pipe", R, OPEN_EXISTING},       {u"C:\\PIPE", W, OPEN_EXISTING},
      {u"C:\\pipe", R | W, OPEN_ALWAYS},     {u"C:\\pipe", W, CREATE_ALWAYS},
      {u"C:\\pipe-link", R, OPEN_EXISTING},  {u"C:\\pipe-link", W, TRUNCATE_EXISTING},
  };
  // The rows include dispositions that create or truncate; these must refuse the FIFO too and not
  // replace it.
  for (const auto& c : cases) {
    SetLastError(0);
    HANDLE h = CreateFileW(c.path, c.access, SR | SW, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << win::Utf16ToUtf8(c.path);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << win::Utf16ToUtf8(c.path);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  struct stat st {};
  // lstat looks at the name itself, so this shows that the FIFO is still there after all the
  // attempts.
  ASSERT_EQ(::lstat((c_ / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FileTest, ConcurrentOpensAndLookups) {
  for (int i = 0; i < 20; ++i) HostWrite(c_ / "Shared Dir" / ("File " + std::to_string(i) + ".txt"), "x");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 100; ++n) {
        // Threads walk the same 20 files from different starting points: thread 3 opens "File 1"
        // at n = 18, since 21 % 20 is 1. All opens read and share reading, so none may refuse
        // another.
        const std::u16string path = u"C:\\SHARED DIR\\FILE " + win::Utf8ToUtf16(std::to_string((n + t) % 20)) + u".TXT";
        HANDLE h = Open(path.c_str(), R, SR);
        if (h == INVALID_HANDLE_VALUE || ReadAll(h) != "x") ++failures;
        CloseHandle(h);
        WIN32_FIND_DATAW data;
        HANDLE f = FindFirstFileW(u"C:\\shared dir\\*.TXT", &data);
        if (f == INVALID_HANDLE_VALUE) ++failures;
        FindClose(f);
        // Thread 0 reloads the namespace ten times, at n = 0, 10 and so on up to 90, while the
        // others look up names, so a reload must not disturb lookups that are under way.
        if (t == 0 && n % 10 == 0) win::ReloadNamespace();
      }
    });
  }
  // The threads use path tables and the failure counter at the same time; the count is read once
  // they have all ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
