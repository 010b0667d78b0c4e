/*
 * Drives Win32-style process and token calls on a POSIX host and checks their results and
 * last-error codes. Most tests install a probe program under a C: path, start it by its Windows
 * name, and read back the records it wrote: its working directory first, then its argument list
 * starting with the program name. The fixture names the record file in KS_PROBE_OUT, and the child
 * gets that setting through the environment, so probe settings must be in place before the start
 * call. Command-line splitting and privilege lookup are tested directly, without a child process.
 */
#include "platform/kernel32/win_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "tests/platform/kernel32/child_probe.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;
using ks::test::ReadRecords;
using ks::test::WaitForFile;

// After the program name, backslashes are special only in front of a quote. Three of them and a
// quote give one backslash and a literal quote, so a\\\"b stays one argument, a\"b. Four and a
// quote give two backslashes and open a quoted part, so a\\\\"b c" becomes a\\b c. Two quotes in a
// row inside a quoted part give one literal quote. An empty quoted part still counts as an
// argument, while an empty or blank line gives an empty list.
TEST(CommandLineTest, SplitsAsCommandLineToArgvW) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"  p   ", {u"p"}},
      {u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}},
      {u"p a\\\\b d\"e f\"g h", {u"p", u"a\\\\b", u"de fg", u"h"}},
      {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
      {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
      {u"p \"a b\" \"\"", {u"p", u"a b", u""}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
      {u"p\ta\t\tb", {u"p", u"a", u"b"}},
      // The program name takes no escapes: backslashes stay, a quote ends it.
      {u"\"C:\\Program Files\\x.exe\" /install", {u"C:\\Program Files\\x.exe", u"/install"}},
      {u"C:\\dir\\\"x y", {u"C:\\dir\\\"x", u"y"}},
      {u"\"unterminated program", {u"unterminated program"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::SplitCommandLine(c.line), c.args) << win::Utf16ToUtf8(c.line);
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // The tests take the existence of out_ as the sign that a probe has run, so each test gets its
  // own temporary folder for it.
  void SetUp() override {
    win::ReloadNamespace();
    out_ = ks::test::MakeTempDir("process") / "argv";
    setenv("KS_PROBE_OUT", out_.c_str(), 1);
  }
  // The environment belongs to the whole test program, so a setting left behind would reach probes
  // started by later tests. The exit code and sleep settings are cleared here too, because a
  // failed ASSERT leaves a test body early.
  void TearDown() override {
    for (const char* v : {"KS_PROBE_OUT", "KS_PROBE_EXIT", "KS_PROBE_SLEEP_MS"}) unsetenv(v);
  }

  // Runs a command line and waits for the program's end; false when it could
  // not be started (error in `error`).
  bool Run(std::u16string commandLine, DWORD& exitCode, DWORD& error, LPCWSTR appName = nullptr,
           LPCWSTR currentDir = nullptr) {
    // CreateProcessW takes the structure's size from cb, so it is filled in before the call.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Cleared first, so that an error read after a failure was set by this start and not by
    // earlier work.
    SetLastError(0);
    // The command line is a by-value string because CreateProcessW takes a writable buffer; the
    // caller's text is never touched.
    if (!CreateProcessW(appName, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        currentDir, &si, &pi)) {
      error = GetLastError();
      return false;
    }
    EXPECT_NE(pi.dwProcessId, 0u);
    // The limit of 20 seconds turns a hanging probe into a test failure instead of a stuck test
    // run.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // The main thread cannot outlive its process, so with a timeout of zero its handle must
    // already be signalled.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
    // Read after the wait, since a running process reports STILL_ACTIVE instead of its own code.
    // On the failure path above, exitCode keeps the value the caller gave it.
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    error = 0;
    return true;
  }

  fs::path out_;
};

// The folder and program are installed in one spelling and started in another, with the program
// name in quotes because the path has a blank.
TEST_F(ProcessTest, StartsACompanionWithArgumentsContainingBlanks) {
  ks::test::InstallProbe(u"C:\\Program Files\\Corvane Tools", "QVBKPSRV");
  // The probe ends with this code, which shows that the child's exit status travels back through
  // GetExitCodeProcess.
  setenv("KS_PROBE_EXIT", "7", 1);
  DWORD code = 0, error = 0;
  ASSERT_TRUE(Run(u"\"C:\\PROGRAM FILES\\corvane tools\\qvbkpsrv.exe\" \"a b\" c \"d \\\"e\\\" f\" \"\"", code, error))
      << error;
  EXPECT_EQ(code, 7u);
  ASSERT_TRUE(WaitForFile(out_));
  const auto records = ReadRecords(out_);
  // The first argument keeps the spelling of the command line, not that of the installed file.
  const std::vector<std::string> expected = {"C:\\PROGRAM FILES\\corvane tools\\qvbkpsrv.exe", "a b", "c",
                                             "d \"e\" f", ""};
  // The working directory comes before the arguments, so five arguments make six records. The
  // comparison below skips that first record.
  ASSERT_EQ(records.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(records.begin() + 1, records.end()), expected);
}

// File names on the host can differ by case alone, so a Windows name has to be matched against
// what is really in the folder. The rows vary the case, and leave out .exe on the host side, or on
// both sides.
TEST_F(ProcessTest, ProgramNameResolvesWithOrWithoutExtensionAndCase) {
  struct Case {
    const char* hostName;
    const char16_t* commandLine;
  } cases[] = {
      {"SKYPUT.EXE", u"C:\\tools\\skyput.exe x"},
      {"skyput", u"C:\\Tools\\SKYPUT.EXE x"},
      {"skyput", u"C:\\Tools\\SkyPut x"},  // no extension: ".exe" is implied
  };
  for (const auto& c : cases) {
    const fs::path installed = ks::test::InstallProbe(u"C:\\Tools", c.hostName);
    // Removes the record of the previous row; otherwise the existence check below could pass
    // without a new start.
    fs::remove(out_);
    DWORD code = 1, error = 0;
    EXPECT_TRUE(Run(c.commandLine, code, error)) << c.hostName << " error " << error;
    EXPECT_TRUE(fs::exists(out_)) << c.hostName;
    // The next row installs the program under another spelling. Left in place, SKYPUT.EXE could
    // answer for the row that is meant to find skyput.
    fs::remove(installed);
  }
}

// The blank in Program Files allows two readings of the line, and both programs exist, so the test
// settles which reading wins.
TEST_F(ProcessTest, UnquotedPathWithBlanksPrefersTheLongestProgram) {
  ks::test::InstallProbe(u"C:\\Program Files\\Keystone", "QVBKPSRV.EXE");
  // A program planted at the first blank must not be the one started.
  ks::test::InstallProbe(u"C:\\", "Program.exe");
  DWORD code = 1, error = 0;
  ASSERT_TRUE(Run(u"C:\\Program Files\\Keystone\\QVBKPSRV.EXE /install", code, error)) << error;
  const auto records = ReadRecords(out_);
  // The records are the working directory, the full program path and /install. Cutting at the
  // first blank would have given four: the directory, C:\Program, Files\Keystone\QVBKPSRV.EXE and
  // /install.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], "C:\\Program Files\\Keystone\\QVBKPSRV.EXE");
  EXPECT_EQ(records[2], "/install");
}

// With an application name given, the command line no longer selects the program. Its first word
// is still passed on as the first argument, which is why the probe reports "anything" there.
TEST_F(ProcessTest, ApplicationNameAndCurrentDirectoryAreHonoured) {
  ks::test::InstallProbe(u"C:\\Tools", "viewer");
  auto work = win::MapToHost(u"C:\\Work Dir");
  ASSERT_TRUE(work);
  // Created as "Work Dir" and asked for as "work dir", so the working directory is looked up
  // without regard to case as well.
  fs::create_directories(*work);
  DWORD code = 1, error = 0;
  ASSERT_TRUE(Run(u"anything \"x y\"", code, error, u"C:\\Tools\\VIEWER.EXE", u"C:\\work dir")) << error;
  const auto records = ReadRecords(out_);
  ASSERT_EQ(records.size(), 3u);
  // Compared in canonical form, because the host reports a working directory with symbolic links
  // resolved.
  EXPECT_EQ(fs::path(records[0]), fs::canonical(*work));
  EXPECT_EQ(records[1], "anything");
  EXPECT_EQ(records[2], "x y");
}

TEST_F(ProcessTest, FailuresToStartAreReported) {
  const fs::path text = *win::MapToHost(u"C:\\Tools\\notes.exe");
  ks::test::WriteFile(text, "not a program");
  // Without an execute bit for anyone the host refuses to run the file even for root, so the
  // expected error does not depend on who runs the test.
  fs::permissions(text, fs::perms::owner_read | fs::perms::owner_write);
  // A missing file in an existing folder is told apart from a missing folder or drive. A quoted
  // empty name counts as a file that is not found, while an empty line is an invalid parameter.
  struct Case {
    const char16_t* commandLine;
    const char16_t* currentDir;
    DWORD error;
  } cases[] = {
      {u"C:\\Tools\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {u"C:\\No Such Folder\\x.exe", nullptr, ERROR_PATH_NOT_FOUND},
      {u"Q:\\x.exe", nullptr, ERROR_PATH_NOT_FOUND},
      {u"C:\\Tools\\notes.exe", nullptr, ERROR_ACCESS_DENIED},
      {u"\"\"", nullptr, ERROR_FILE_NOT_FOUND},
      {u"", nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    DWORD code = 0, error = 0;
    EXPECT_FALSE(Run(c.commandLine, code, error, nullptr, c.currentDir)) << win::Utf16ToUtf8(c.commandLine);
    EXPECT_EQ(error, c.error) << win::Utf16ToUtf8(c.commandLine);
  }
  // This program can be started, so the missing working directory is the one reason left to fail,
  // and it has its own error code.
  ks::test::InstallProbe(u"C:\\Tools", "ok.exe");
  DWORD code = 0, error = 0;
  EXPECT_FALSE(Run(u"C:\\Tools\\ok.exe", code, error, nullptr, u"C:\\No Such Folder"));
  EXPECT_EQ(error, ERROR_DIRECTORY);
}

// Follows one child from start to forced end through handles with different rights: limited may
// query but not terminate, while full may do both.
TEST_F(ProcessTest, RunningProcessCanBeOpenedQueriedAndTerminated) {
  ks::test::InstallProbe(u"C:\\Tools", "sleeper.exe");
  // Keeps the probe alive for 30 seconds, long enough for the checks below. The test ends it much
  // earlier by terminating it.
  setenv("KS_PROBE_SLEEP_MS", "30000", 1);
  std::u16string cmd = u"C:\\Tools\\sleeper.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Closing the thread handle does not affect the running process; pi.hProcess stays open until
  // the end of the test.
  CloseHandle(pi.hThread);

  HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(limited, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(limited, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(limited, 3));  // no right to terminate
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused call must have had no effect: the process is still running, so a short wait times
  // out.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);

  // The snapshot shows it under its file name, as a child of this process.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // The size has to be set before the first call, which rejects an entry with a wrong one.
  entry.dwSize = sizeof entry;
  bool found = false;
  // The continue still runs Process32NextW, so the walk goes on to the end of the list even after
  // the child was found. That is what leaves ERROR_NO_MORE_FILES for the check after the loop.
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID != pi.dwProcessId) continue;
    found = true;
    EXPECT_EQ(std::u16string(entry.szExeFile), u"sleeper.exe");
    EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(found);
  CloseHandle(snap);

  // Its image name, in the Windows namespace.
  WCHAR name[MAX_PATH];
  // On input this is the capacity of the buffer, on output the length of the name without its
  // terminator, as the string built below relies on.
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(limited, 0, name, &size));
  EXPECT_EQ(std::u16string(name, size), u"C:\\Tools\\sleeper.exe");
  // The name has 20 characters, so room for 5 is too little.
  size = 5;
  EXPECT_FALSE(QueryFullProcessImageNameW(limited, 0, name, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  HANDLE full = OpenProcess(PROCESS_ALL_ACCESS, TRUE, pi.dwProcessId);
  // 259 is also the value of STILL_ACTIVE, so the wait, not the code, shows that the process
  // ended. A host exit status holds only 8 bits, where 259 would shrink to 3; the check below
  // expects the full value.
  ASSERT_TRUE(TerminateProcess(full, 259));
  EXPECT_EQ(WaitForSingleObject(limited, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 259u);
  // An ended process cannot be terminated again.
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(full, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  for (HANDLE h : {limited, full, pi.hProcess}) CloseHandle(h);
}

TEST_F(ProcessTest, OpenProcessOfNoProcessFails) {
  // Process id 0 cannot be opened, and the other value lies far above the highest process id Linux
  // gives out.
  for (DWORD pid : {0u, 0x7FFFFFF0u}) {
    SetLastError(0);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid), nullptr) << pid;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << pid;
  }
}

// The host lets a process wait only for its own children, so the state of the parent has to be
// found in another way than that of a started probe.
TEST_F(ProcessTest, OtherProcessesAndThisOne) {
  // The parent of this test is not our child: it is alive and queryable.
  HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(getppid()));
  ASSERT_NE(parent, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(parent, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(parent, 0), WAIT_TIMEOUT);
  CloseHandle(parent);

  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // GetCurrentProcess returns a pseudo handle, which needs no CloseHandle.
  ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(win::ProcessImageHostPath(GetCurrentProcessId()), ks::test::OwnExecutable());
  // This program lies in the program folder, so it has a Windows name.
  WCHAR name[MAX_PATH], module[MAX_PATH];
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, name, &size));
  // A null module stands for the program itself. The length returned is 0 on failure, hence the
  // check before the two names are compared.
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  EXPECT_TRUE(win::EqualsNoCase(std::u16string(name, size), module));
}

TEST_F(ProcessTest, SnapshotChecksItsArguments) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Too small for an entry, so the first call must refuse it. The same snapshot is then walked
  // with the right size, which shows that the refusal did not spoil it.
  entry.dwSize = 8;
  SetLastError(0);
  EXPECT_FALSE(Process32FirstW(snap, &entry));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  entry.dwSize = sizeof entry;
  bool self = false;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID != GetCurrentProcessId()) continue;
    self = true;
    const std::string host = ks::test::OwnExecutable().filename().string();
    // The test program has no extension on the host; the snapshot adds .exe to give it a
    // Windows-style name.
    EXPECT_EQ(win::Utf16ToUtf8(entry.szExeFile), host + ".exe");
    EXPECT_GE(entry.cntThreads, 1u);
  }
  EXPECT_TRUE(self);
  CloseHandle(snap);
  SetLastError(0);
  // Once closed, the handle no longer names a snapshot, although the entry itself is still valid.
  EXPECT_FALSE(Process32FirstW(snap, &entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Processes of other stand-in machines (another KEYSTONE_ROOT, or none) run on
// the same host but are not this machine's.
TEST_F(ProcessTest, SnapshotShowsOnlyThisMachinesProcesses) {
  const fs::path folder = ks::test::MakeTempDir("machines");
  const std::string own = std::getenv("KEYSTONE_ROOT");
  // The root-prefix row adds one letter to this machine's root, so /r would become /rx; comparing
  // only the beginning of the value would wrongly list it. A root of nullopt leaves the variable
  // out of the environment altogether.
  struct Case {
    const char* name;
    std::optional<std::string> root;
    bool listed;
  } cases[] = {
      {"same-root", own, true},
      {"other-root", (folder / "other").string(), false},
      {"root-prefix", own + "x", false},
      {"no-root", std::nullopt, false},
  };
  std::vector<pid_t> pids;
  for (const Case& c : cases) {
    const fs::path exe = folder / c.name;
    // Each copy carries the name of its row, so the link in /proc can show when that very program
    // is running.
    fs::copy_file("/bin/sleep", exe);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (c.root) env.push_back("KEYSTONE_ROOT=" + *c.root);
    // The pointers refer into the strings of env, so env must not change after this point. The
    // list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = exe.string(), seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    // Started with the host's own call, because the environment has to be exactly the one built
    // above and not one inherited from this test.
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    pids.push_back(pid);
  }
  // Wait until each runs its new image, so that its name and environment are read.
  for (size_t i = 0; i < pids.size(); ++i) {
    // At most 500 tries of 10 ms, so about five seconds for each process.
    for (int tries = 0; tries < 500; ++tries) {
      std::error_code ec;
      // With an error code passed in, an unreadable link gives an empty path instead of an
      // exception, and the loop simply tries again.
      if (fs::read_symlink("/proc/" + std::to_string(pids[i]) + "/exe", ec).filename() == cases[i].name) break;
      usleep(10000);
    }
  }
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<DWORD> listed;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    listed.push_back(entry.th32ProcessID);
  }
  CloseHandle(snap);
  for (size_t i = 0; i < pids.size(); ++i) {
    const bool found = std::find(listed.begin(), listed.end(), static_cast<DWORD>(pids[i])) != listed.end();
    EXPECT_EQ(found, cases[i].listed) << cases[i].name;
    // The copies would sleep for a minute, so each is killed and then reaped; without waitpid it
    // would stay behind as a zombie.
    kill(pids[i], SIGKILL);
    waitpid(pids[i], nullptr, 0);
  }
}

TEST_F(ProcessTest, ShellExecuteStartsExecutablesOnly) {
  ks::test::InstallProbe(u"C:\\Tools", "QVXBVIEWER.EXE");
  auto dir = win::MapToHost(u"C:\\Docs");
  fs::create_directories(*dir);
  ks::test::WriteFile(*dir / "readme.txt", "text");

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Asks for the process handle to be handed back in hProcess. The caller then owns it and has to
  // close it.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = u"C:\\Tools\\qvxbviewer.exe";
  info.lpParameters = u"\"one two\" three";
  info.lpDirectory = u"C:\\Docs";
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  // By the old Windows convention, values above 32 mean success and lower ones are error codes.
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  const auto records = ReadRecords(out_);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(fs::path(records[0]), fs::canonical(*dir));
  EXPECT_EQ(records[2], "one two");
  EXPECT_EQ(records[3], "three");

  // Each failure shows up twice, as an SE_ERR code in hInstApp and as the last error. An
  // unsupported verb, a folder and a text file share one answer: no association.
  struct Case {
    const char16_t* verb;
    const char16_t* file;
    INT_PTR result;
    DWORD error;
  } cases[] = {
      {u"print", u"C:\\Tools\\qvxbviewer.exe", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {u"open", u"C:\\Docs", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {u"open", u"C:\\Docs\\readme.txt", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {u"open", u"C:\\Tools\\missing.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {nullptr, u"C:\\Missing Folder\\x.exe", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SHELLEXECUTEINFOW bad{};
    bad.cbSize = sizeof bad;
    bad.fMask = SEE_MASK_NOCLOSEPROCESS;
    bad.lpVerb = c.verb;
    bad.lpFile = c.file;
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&bad)) << win::Utf16ToUtf8(c.file);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(bad.hInstApp), c.result) << win::Utf16ToUtf8(c.file);
    EXPECT_EQ(GetLastError(), c.error) << win::Utf16ToUtf8(c.file);
    EXPECT_EQ(bad.hProcess, nullptr);
    // The simpler call has no structure to fill in, so the same code comes back as its return
    // value.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, 1)), c.result);
  }

  // Drops the record of the first start, so that the file can only come from the start below.
  fs::remove(out_);
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, u"C:\\Tools\\QVXBVIEWER.EXE", nullptr, nullptr, 1)),
            32);
  // ShellExecuteW gives back no process handle, so the test waits for the probe's file instead of
  // for its end.
  EXPECT_TRUE(WaitForFile(out_));
}

}  // namespace

namespace {

// The numbers are the fixed values Windows assigns to these privileges, and the lower-case row
// shows that names are matched without regard to case.
TEST(TokenTest, PrivilegesAreLookedUpAndAdjustedAsOnWindows) {
  struct Case {
    const char16_t* name;
    DWORD value;
  } cases[] = {{u"SeTcbPrivilege", 7}, {u"SeTakeOwnershipPrivilege", 9}, {u"sebackupprivilege", 17}};
  for (const auto& c : cases) {
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, c.name, &luid)) << win::Utf16ToUtf8(c.name);
    EXPECT_EQ(luid.LowPart, c.value);
    EXPECT_EQ(luid.HighPart, 0);
  }
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "SeTcbPrivilege", &luid));
  EXPECT_EQ(luid.LowPart, 7u);
  SetLastError(0);
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // A value that neither outcome produces, so the check below proves that the call sets the last
  // error even when it returns TRUE.
  SetLastError(12345);
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
  // A return of TRUE does not mean the privilege was granted; the last error tells. Only root gets
  // it in full here.
  EXPECT_EQ(GetLastError(), geteuid() == 0 ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  HANDLE copy = nullptr;
  SetLastError(0);
  EXPECT_FALSE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &copy));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // opened without TOKEN_DUPLICATE
  CloseHandle(token);

  // The rights are now the other way round: this token may be duplicated but not adjusted.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
  SetLastError(0);
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &copy));
  // The copy was made with MAXIMUM_ALLOWED, so it can be adjusted although the token it came from
  // cannot.
  EXPECT_TRUE(AdjustTokenPrivileges(copy, FALSE, &tp, sizeof tp, nullptr, nullptr));
  CloseHandle(copy);
  CloseHandle(token);
  SetLastError(0);
  EXPECT_FALSE(OpenProcessToken(nullptr, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, CreateProcessAsUserStartsTheProgramForTheTokensUser) {
  ks::test::InstallProbe(u"C:\\Tools", "SKYPUT.EXE");
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
  // The quoted argument must arrive as one record, as it does with CreateProcessW.
  std::u16string cmd = u"C:\\Tools\\SKYPUT.EXE \"upload list\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                   nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const auto records = ReadRecords(out_);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], "upload list");

  // An event is a valid handle of the wrong kind, and it must be refused like an invalid one.
  HANDLE notAToken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_FALSE(CreateProcessAsUserW(notAToken, nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &si, &pi));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(notAToken);
  CloseHandle(token);
}

}  // namespace
