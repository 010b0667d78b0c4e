/*
 * Tests the schedule service at three levels: the rule that decides whether a run is due, the
 * service loop on a clock supplied by the test, and the built programs started as real processes.
 * The fixture gives each of its tests a new machine folder through KEYSTONE_ROOT, which child
 * processes inherit. Test and service communicate through two ini files, the service table and the
 * companion log: settings go in before the loop starts, results are read back afterwards. The loop
 * refuses to run without a service entry, so tests that reach it register one first. A final test
 * hands the unit printed in the README to systemd for checking.
 */
#include "companions/schedule_service.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/advapi32/win_service.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

// Passed to posix_spawn so that the child sees the KEYSTONE_ROOT set by the fixture.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Holds the Task switch and the figures a backup leaves behind.
constexpr const WCHAR* kMainIni = u"C:\\ProgramData\\Corvane\\qvarc.ini";
// Holds the time and the poll interval, and takes the service's notes on its last run.
constexpr const WCHAR* kSettings = u"C:\\ProgramData\\Corvane\\QVBKPSRV.INI";

fs::path Bin() { return ks::test::BinaryDir() / "bin"; }

std::u16string Ini(const WCHAR* file, const WCHAR* section, const WCHAR* key) {
  WCHAR value[512] = {};
  // "(none)" marks a missing entry, so it can be told from one that is present but empty.
  const DWORD n = GetPrivateProfileStringW(section, key, u"(none)", value, 512, file);
  return std::u16string(value, n);
}

std::string CompanionLog() {
  const auto host = win::MapToHost(companions::kCompanionLog);
  // A log path that maps to no host file reads as an empty log.
  return host ? ks::test::ReadFile(*host) : std::string();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search goes on one character past the start of a match, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A fresh demo machine (the one `./dev backup` uses) in a root of its own.
class ScheduleServiceTest : public ::testing::Test {
 protected:
  // KEYSTONE_ROOT has to be set before the first reload and before the setup program starts, since
  // both depend on it. The earlier value is saved first for TearDown.
  void SetUp() override {
    if (const char* root = std::getenv("KEYSTONE_ROOT")) previousRoot_ = root;
    const fs::path root = ks::test::MakeTempDir("service-machine");
    setenv("KEYSTONE_ROOT", root.c_str(), 1);
    win::ReloadNamespace();
    ASSERT_EQ(ks::test::runProgram({(Bin() / "qvdemo_setup").string(), Bin().string()}, root / "setup.txt"), 0);
    // Read again, because the setup program has just written the machine's files. The folder made
    // next is the one the companion log goes into.
    win::ReloadNamespace();
    CreateDirectoryW(u"C:\\kv", nullptr);
  }
  void TearDown() override {
    // Done while KEYSTONE_ROOT still names this test's machine, so the entry is deleted there and
    // not from the root restored below.
    ClearService();
    // The other tests of this program keep the root they had.
    if (previousRoot_.empty()) {
      unsetenv("KEYSTONE_ROOT");
    } else {
      setenv("KEYSTONE_ROOT", previousRoot_.c_str(), 1);
    }
    win::ReloadNamespace();
  }

  // A missing entry is not an error, as several tests never register the service or have already
  // uninstalled it.
  static void ClearService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return;
    if (SC_HANDLE service = OpenServiceW(manager, companions::kScheduleServiceName, DELETE)) {
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  // Creates the entry RunScheduleService asks for, without running the installer. The service is
  // entered in the table but not started.
  static void Register() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service =
        CreateServiceW(manager, companions::kScheduleServiceName, nullptr, SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"QVBKPSRV /service", nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  // SYSTEMTIME puts the day of the week between month and day. The 3 is Wednesday, which is right
  // for 16 December 2026: At(16, 9, 0) is 09:00 on that day.
  static SYSTEMTIME At(WORD day, WORD hour, WORD minute) { return SYSTEMTIME{2026, 12, 3, day, hour, minute, 0, 0}; }

 private:
  std::string previousRoot_;
};

TEST_F(ScheduleServiceTest, ARunIsDueOnceADayAfterItsTime) {
  struct Case {
    const char* name;
    const char16_t* task;     // null: missing
    const char16_t* time;     // null: missing (12:00)
    const char16_t* lastRun;  // null: none yet
    SYSTEMTIME now;
    bool due;
  };
  // The set time itself already counts as due, and LastRun, written day-month-year, blocks a
  // second run on the same date. The rows with a bad time are placed to show the 12:00 default:
  // "9:00" is not due at 10:00, though it would be if read as nine o'clock, and "24:00" is due at
  // 12:30.
  const Case cases[] = {
      {"on, past the time", u"1", u"09:00", nullptr, At(16, 9, 0), true},
      {"on, before the time", u"1", u"09:00", nullptr, At(16, 8, 59), false},
      {"on, run today already", u"1", u"09:00", u"16-12-2026", At(16, 23, 0), false},
      {"on, run yesterday", u"1", u"09:00", u"15-12-2026", At(16, 9, 1), true},
      {"removed", u"0", u"09:00", nullptr, At(16, 10, 0), false},
      {"never added", nullptr, u"09:00", nullptr, At(16, 10, 0), false},
      {"other task value", u"2", u"09:00", nullptr, At(16, 10, 0), false},
      {"default time, before", u"1", nullptr, nullptr, At(16, 11, 59), false},
      {"default time, after", u"1", nullptr, nullptr, At(16, 12, 0), true},
      {"malformed time is the default", u"1", u"9:00", nullptr, At(16, 10, 0), false},
      {"out-of-range time is the default", u"1", u"24:00", nullptr, At(16, 12, 30), true},
      {"midnight", u"1", u"00:00", nullptr, At(16, 0, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null value deletes the key, so a row that leaves a field out does not inherit it from the
    // row before.
    WritePrivateProfileStringW(u"BKP_SERVICE", u"Task", c.task, kMainIni);
    WritePrivateProfileStringW(u"Schedule", u"Time", c.time, kSettings);
    WritePrivateProfileStringW(u"Schedule", u"LastRun", c.lastRun, kSettings);
    EXPECT_EQ(companions::RunDue(c.now), c.due);
  }
}

// The service on a clock of its own: before its time nothing happens, at
// its time one unattended run of the real program, recorded with its exit
// status, and none again that day.
TEST_F(ScheduleServiceTest, OneUnattendedRunAtItsTime) {
  Register();
  WritePrivateProfileStringW(u"BKP_SERVICE", u"Task", u"1", kMainIni);
  WritePrivateProfileStringW(u"Schedule", u"Time", u"09:00", kSettings);
  // Two looks before nine, one exactly at nine and two later the same day. The third starts the
  // backup; the last two must find the day already used.
  const SYSTEMTIME clock[] = {At(16, 8, 30), At(16, 8, 59), At(16, 9, 0), At(16, 9, 30), At(16, 23, 59)};
  size_t tick = 0;
  int sleeps = 0;
  companions::ServiceContext context;
  context.programFolder = win::ProgramFolder();
  // The index is held at the last entry, so a look after the end of the list still gets a valid
  // time.
  context.now = [&] { return clock[std::min(tick, std::size(clock) - 1)]; };
  context.sleep = [&](DWORD) { ++sleeps; };
  // The loop is told to stop after the fifth look.
  context.stopRequested = [&] { return tick >= std::size(clock); };
  // One look at the clock per poll: the poll's sleeps end it.
  WritePrivateProfileStringW(u"Schedule", u"PollSeconds", u"1", kSettings);
  auto now = context.now;
  // The earlier function is copied into the capture. Taking it by reference would make the new
  // function call itself, since context.now is the very object being replaced. The step comes
  // after the reading, so the first look sees 08:30.
  context.now = [&, now] {
    const SYSTEMTIME t = now();
    ++tick;
    return t;
  };
  EXPECT_EQ(companions::RunScheduleService(context), 0);
  // Five looks have four sleeps between them; the stop is noticed before a fifth.
  EXPECT_EQ(sleeps, static_cast<int>(std::size(clock)) - 1);
  const std::string log = CompanionLog();
  EXPECT_EQ(Count(log, "scheduled backup ended with exit status 0"), 1u) << log;
  EXPECT_EQ(Ini(kSettings, u"Schedule", u"LastRun"), u"16-12-2026");
  EXPECT_EQ(Ini(kSettings, u"Schedule", u"LastExit"), u"0");
  // The run was the program's unattended one, and it backed files up.
  EXPECT_NE(Ini(kMainIni, u"webdata", u"m_LastFileCount"), u"(none)");
  // A number above zero shows that the real program ran and found files to back up.
  EXPECT_NE(Ini(kMainIni, u"webdata", u"m_LastFileCount"), u"0");
}

TEST_F(ScheduleServiceTest, AProgramThatCannotStartIsRecordedAndNotRetriedThatDay) {
  Register();
  WritePrivateProfileStringW(u"BKP_SERVICE", u"Task", u"1", kMainIni);
  WritePrivateProfileStringW(u"Schedule", u"Time", u"09:00", kSettings);
  WritePrivateProfileStringW(u"Schedule", u"PollSeconds", u"1", kSettings);
  int looks = 0;
  companions::ServiceContext context;
  // No program stands in this folder, so the start fails.
  context.programFolder = u"C:\\Nowhere";
  // The time stands still at 10:00, past the set hour. Three looks could mean three attempts, and
  // the count below allows one: a failed start uses up the day as well.
  context.now = [&] {
    ++looks;
    return At(16, 10, 0);
  };
  context.sleep = [](DWORD) {};
  context.stopRequested = [&] { return looks >= 3; };
  EXPECT_EQ(companions::RunScheduleService(context), 0);
  EXPECT_EQ(Count(CompanionLog(), "scheduled backup not started: C:\\Nowhere\\qvarcbkp.exe"), 1u) << CompanionLog();
  EXPECT_EQ(Ini(kSettings, u"Schedule", u"LastExit"), u"not started");
}

TEST_F(ScheduleServiceTest, TheServiceNeedsItsEntryInTheTable) {
  companions::ServiceContext context;
  // A stop is requested from the outset, yet the result must be 1 and not the 0 of an orderly end.
  // It is the missing service entry that decides.
  context.stopRequested = [] { return true; };
  EXPECT_EQ(companions::RunScheduleService(context), 1);
  // An unknown switch, no switch and two switches together are all refused with 2.
  EXPECT_EQ(companions::ScheduleServiceMain({u"/unknown"}), 2);
  EXPECT_EQ(companions::ScheduleServiceMain({}), 2);
  EXPECT_EQ(companions::ScheduleServiceMain({u"/install", u"/uninstall"}), 2);
}

// The limit is measured on the steady clock, which a change of the system time does not move. The
// condition is tried once more after the deadline, so a success during the last 50 ms pause is not
// lost.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Returns 0 when there is no entry or it cannot be queried. The real states begin at 1
// (SERVICE_STOPPED), so 0 cannot be taken for one of them.
DWORD ServiceState() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, companions::kScheduleServiceName, SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  const bool ok = service && QueryServiceStatus(service, &status);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return ok ? status.dwCurrentState : 0;
}

// The built program as a user runs it: installed, started as a service
// with its time already past, one run, stopped through the service manager
// and uninstalled. Every wait is bounded; the child is killed if it hangs.
TEST_F(ScheduleServiceTest, TheProgramInstallsRunsStopsAndUninstalls) {
  const fs::path root = win::RootFolder();
  const std::string program = (Bin() / "QVBKPSRV").string();
  ASSERT_EQ(ks::test::runProgram({program, "/install"}, root / "install.txt"), 0);
  EXPECT_EQ(ServiceState(), SERVICE_STOPPED);
  WritePrivateProfileStringW(u"BKP_SERVICE", u"Task", u"1", kMainIni);
  // Midnight has passed at whatever hour the test runs, so the first poll finds a run due.
  WritePrivateProfileStringW(u"Schedule", u"Time", u"00:00", kSettings);
  WritePrivateProfileStringW(u"Schedule", u"PollSeconds", u"1", kSettings);

  std::string mode = "/service";
  char* argv[] = {const_cast<char*>(program.c_str()), mode.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // LastExit is written when the run has ended, so this wait covers the whole backup and not just
  // its start.
  const bool ran = WaitFor([] { return Ini(kSettings, u"Schedule", u"LastExit") != u"(none)"; },
                           std::chrono::seconds(120));
  EXPECT_TRUE(ran);
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Ini(kSettings, u"Schedule", u"LastExit"), u"0");

  // Opened with the right to stop and nothing more. The child is asked to end through the service
  // table, not by a signal.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, companions::kScheduleServiceName, SERVICE_STOP);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  int wstatus = 0;
  // With WNOHANG, waitpid returns 0 while the child is running and its pid once it has been
  // collected. After that the pid must not be waited for again, so the kill and the second wait
  // are kept for the failed case.
  const bool ended = WaitFor([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; }, std::chrono::seconds(20));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(ServiceState(), SERVICE_STOPPED);
  const std::string log = CompanionLog();
  // The service polled every second after the backup, and still there is one run in the log.
  EXPECT_EQ(Count(log, "scheduled backup ended with exit status 0"), 1u) << log;
  EXPECT_NE(log.find("service stopped"), std::string::npos) << log;

  ASSERT_EQ(ks::test::runProgram({program, "/uninstall"}, root / "uninstall.txt"), 0);
  // 0 here means that the entry itself is gone, not merely stopped.
  EXPECT_EQ(ServiceState(), 0u);
  // Uninstalling what is not installed is no error.
  EXPECT_EQ(ks::test::runProgram({program, "/uninstall"}, root / "uninstall.txt"), 0);
}

TEST_F(ScheduleServiceTest, CompanionProgramsRecordTheirStartAndArguments) {
  const fs::path root = win::RootFolder();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* line;
  };
  // The lines show how arguments are logged. One with a space or a quote is put in quotes, with
  // inner quotes escaped; an empty one appears as a bare pair of quotes; a line break becomes
  // \x0A, so an argument cannot start a new log line. With no arguments nothing follows the colon.
  const Case cases[] = {
      {"SKYPUT", {}, "SKYPUT.EXE started:\r\n"},
      {"qvxbreg", {"a b"}, "qvxbreg.EXE started: \"a b\"\r\n"},
      {"QVXBVIEWER", {"x\ny", "\"q\""}, "QVXBVIEWER.EXE started: x\\x0Ay \"\\\"q\\\"\"\r\n"},
      {"NASRELAY", {""}, "NASRELAY.EXE started: \"\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> argv = {(Bin() / c.program).string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ks::test::runProgram(argv, root / "out.txt"), 0);
    // The log grows from row to row, so the line is searched for and the whole text is not
    // compared.
    EXPECT_NE(CompanionLog().find(c.line), std::string::npos) << CompanionLog();
  }
  // Without the log's folder the start cannot be recorded, and says so.
  RemoveDirectoryW(u"C:\\kv");
  // A folder that still holds a file cannot be removed, so the log is deleted first and the second
  // call takes the folder away.
  DeleteFileW(companions::kCompanionLog);
  RemoveDirectoryW(u"C:\\kv");
  EXPECT_EQ(ks::test::runProgram({(Bin() / "SKYPUT").string()}, root / "out.txt"), 1);
}

// The user unit the README shows, with the README's placeholder for the
// build folder filled in, checked by systemd itself.
TEST(ScheduleServiceUnit, TheReadmeUnitVerifies) {
  if (!ks::test::haveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  std::ifstream readme(ks::test::SourceDir() / "README.md");
  std::string line, unit;
  bool inUnit = false, seenName = false;
  // Takes the first ini block after the unit's name is mentioned, up to its closing fence. The
  // fence lines are left out, and ini blocks earlier in the README are passed over.
  while (std::getline(readme, line)) {
    if (!inUnit && line.find("keystone-backup-scheduler.service") != std::string::npos) seenName = true;
    if (seenName && !inUnit && line == "```ini") {
      inUnit = true;
      continue;
    }
    if (inUnit && line == "```") break;
    if (inUnit) unit += line + "\n";
  }
  ASSERT_FALSE(unit.empty()) << "README.md shows no unit";
  const std::string placeholder = "/path/to/build/bin";
  const size_t at = unit.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  unit.replace(at, placeholder.size(), Bin().string());
  const fs::path dir = ks::test::MakeTempDir("unit");
  const fs::path runtime = dir / "runtime";
  fs::create_directories(runtime);
  // Replaces whatever the umask gave with owner-only access, as the XDG rules require of a runtime
  // folder.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ks::test::WriteFile(dir / "keystone-backup-scheduler.service", unit);
  const fs::path out = dir / "verify.txt";
  // Its warnings count: standard error goes to the same file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions are carried out in the order they were added, so standard error is duplicated from
  // an output that already points to the file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The environment is built from nothing, so the user's own units and settings stay out of the
  // check. Colour is off because the output is compared as text.
  std::vector<std::string> env = {"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "PATH=/usr/bin:/bin", "SYSTEMD_LOG_COLOR=0"};
  std::vector<char*> envp;
  // The pointers lead into the strings of env, which must not be changed or moved until the child
  // has been spawned. The list ends with a null.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string tool = "systemd-analyze", user = "--user", verify = "verify", file = (dir / "keystone-backup-scheduler.service").string();
  char* argv[] = {tool.data(), user.data(), verify.data(), file.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string said = ks::test::ReadFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  // A zero status is not enough: a warning can leave the status at 0, so the output has to be
  // empty as well.
  EXPECT_EQ(said, "") << unit;
}

}  // namespace
