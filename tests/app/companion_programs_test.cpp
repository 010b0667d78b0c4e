#include "app/companion_programs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "app/configuration.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_process.h"
#include "platform/advapi32/win_service.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/support/test_root.h"

extern char** environ;

namespace {

using apptest::kMainIni;
using apptest::SetIni;

constexpr const WCHAR* kCompanionLog = u"C:\\kv\\companions.log";
constexpr const WCHAR* kVault = u"C:\\ProgramData\\Corvane\\QVDATAPROT.INI";
constexpr const char* kToday = "16-12-2026";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Waits (at most 20 seconds) until the companion log holds `part`.
bool CompanionLogGets(const std::string& part) {
  for (int i = 0; i < 400; ++i) {
    if (apptest::ExistsWin(kCompanionLog) && Has(apptest::ReadWin(kCompanionLog), part)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool ServiceInstalled() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceW(manager, app::kServiceName, SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

void InstallService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateServiceW(manager, app::kServiceName, nullptr, SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"C:\\QVBKPSRV.EXE /service", nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

class CompanionProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    state.config.productFolder = win::ProgramFolder();  // the built companion programs
    state.config.dataFolder = u"C:\\ProgramData\\Corvane";
    state.config.mainIni = app::IniFile(kMainIni);
    state.run.startTime = SYSTEMTIME{2026, 12, 3, 16, 10, 0, 0, 0};
  }
  void TearDown() override {
    win::RegisterSystemLibraries();
    win::ClearFaults();
    if (state.libs.iniVault) FreeLibrary(state.libs.iniVault);
    if (state.libs.scanner) FreeLibrary(state.libs.scanner);
  }
  std::u16string Task() const { return apptest::Ini(kMainIni, u"BKP_SERVICE", u"Task", u"(none)"); }
  std::u16string TodayKey() const { return apptest::Ini(kMainIni, u"BKP_SERVICE", u"16-12-2026", u"(none)"); }

  app::MainState state;
};

TEST_F(CompanionProgramsTest, InstallServiceByModeAndPresence) {
  struct Case {
    const char* name;
    int mode;
    bool present;
    int result;
    const char16_t* task;
    const char16_t* today;
    bool shellRuns;
    bool uninstallLine;
  };
  const Case cases[] = {
      {"install, absent", 1, false, 1, u"1", u"ON", true, false},
      {"install, present", 1, true, 2, u"(none)", u"(none)", false, false},
      {"uninstall, present", 2, true, 2, u"0", u"OFF", true, true},
      {"uninstall, absent", 2, false, 1, u"(none)", u"(none)", false, false},
      {"other mode, absent", 3, false, 1, u"(none)", u"(none)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::UseFreshMachine();
    SetUp();
    if (c.present) InstallService();
    EXPECT_EQ(app::installBKPService(state, c.mode), c.result);
    EXPECT_EQ(Task(), c.task);
    EXPECT_EQ(TodayKey(), c.today);
    const std::string log = apptest::LogText();
    EXPECT_TRUE(Has(log, "IN installBKPService\n")) << log;
    EXPECT_EQ(Has(log, "in ShellToEXE\n"), c.shellRuns) << log;
    EXPECT_EQ(Has(log, "IN UNINSTALL\n"), c.uninstallLine) << log;
    if (c.shellRuns) {
      const std::string line = c.mode == 1 ? "/install" : "/uninstall";
      EXPECT_TRUE(Has(log, "Shell success.\n")) << log;
      EXPECT_TRUE(CompanionLogGets("QVBKPSRV.EXE started: " + line)) << line;
    }
  }
}

TEST_F(CompanionProgramsTest, InstallingRegistersTheServiceThroughItsProgram) {
  EXPECT_EQ(app::installBKPService(state, 1), 1);
  ASSERT_TRUE(CompanionLogGets("QVBKPSRV.EXE started: /install"));
  bool installed = false;
  for (int i = 0; i < 400 && !(installed = ServiceInstalled()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(installed);
  EXPECT_EQ(app::installBKPService(state, 2), 2);
  ASSERT_TRUE(CompanionLogGets("QVBKPSRV.EXE started: /uninstall"));
  for (int i = 0; i < 400 && ServiceInstalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ServiceInstalled());
}

TEST_F(CompanionProgramsTest, FailuresOfTheServiceManagerAndAMissingProgram) {
  win::InjectFault(u"SCM", ERROR_ACCESS_DENIED, "open");
  EXPECT_EQ(app::installBKPService(state, 1), 0);
  EXPECT_TRUE(Has(apptest::LogText(), "OpenSCManager failed : 5\n"));
  EXPECT_EQ(Task(), u"(none)");
  win::ClearFaults();

  // Without the service program only the schedule keys are written.
  DeleteFileW(apptest::kProgramLog);
  state.config.productFolder = u"C:\\Nowhere";
  EXPECT_EQ(app::installBKPService(state, 1), 1);
  EXPECT_EQ(Task(), u"1");
  EXPECT_EQ(TodayKey(), u"ON");
  const std::string log = apptest::LogText();
  EXPECT_TRUE(Has(log, "in ShellToEXE\n")) << log;
  EXPECT_FALSE(Has(log, "Shell success.")) << log;
  EXPECT_FALSE(Has(log, "Shell faild.")) << log;
}

TEST_F(CompanionProgramsTest, DataProtectionFlagFromTheVault) {
  struct Case {
    const char* name;
    const char16_t* stored;  // null: missing
    BYTE before;
    const char* line;        // null: no flag line
    BYTE after;
    const char16_t* storedAfter;
    bool registered;
  };
  const Case cases[] = {
      {"0", u"0", 1, "Data Protection Flag is OFF", 0, u"0", false},
      {"1", u"1", 0, "Data Protection Flag is ON", 1, u"1", false},
      {"2", u"2", 0, "Data Protection Flag is added", 1, u"1", true},
      {"missing", nullptr, 0, "Data Protection Flag is added", 1, u"1", true},
      {"empty", u"", 0, "Data Protection Flag is added", 1, u"1", true},
      {"two characters", u"10", 0, "Data Protection Flag is added", 1, u"1", true},
      {"another single character keeps it off", u"x", 0, nullptr, 0, u"x", false},
      {"another single character keeps it on", u"x", 1, nullptr, 1, u"x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    state.libs = {};
    apptest::UseFreshMachine();
    SetUp();
    app::LoadIniVaultLibrary(state.libs);
    ASSERT_NE(state.libs.writeProfileStringEnc, nullptr);
    if (c.stored) state.libs.writeProfileStringEnc(u"DATABKP", u"PROTECTION", c.stored, kVault);
    state.config.dataProtection = c.before;
    DeleteFileW(apptest::kProgramLog);
    app::installBKPService(state, 3);
    EXPECT_EQ(state.config.dataProtection, c.after);
    const std::string log = apptest::LogText();
    for (const char* line : {"Data Protection Flag is OFF", "Data Protection Flag is ON", "Data Protection Flag is added"}) {
      EXPECT_EQ(Has(log, std::string(line) + "\n"), c.line && std::string(line) == c.line) << line << "\n" << log;
    }
    WCHAR value[260] = {};
    state.libs.getProfileStringEnc(u"DATABKP", u"PROTECTION", u"(none)", value, 260, kVault);
    EXPECT_EQ(std::u16string(win::View(value)), c.storedAfter);
    const bool registered = apptest::ExistsWin(u"C:\\ProgramData\\Corvane\\hsc_trusted.log");
    EXPECT_EQ(registered, c.registered);
    if (registered) {
      EXPECT_TRUE(Has(apptest::ReadWin(u"C:\\ProgramData\\Corvane\\hsc_trusted.log"), "1|QVBKPSRV.EXE|QVARCBKP.exe|"));
    }
  }
  // Without the vault the flag is left alone and nothing is registered.
  TearDown();
  state.libs = {};
  apptest::UseFreshMachine();
  SetUp();
  state.config.dataProtection = 0;
  app::installBKPService(state, 3);
  EXPECT_EQ(state.config.dataProtection, 0);
  EXPECT_FALSE(Has(apptest::LogText(), "Data Protection Flag"));
}

TEST_F(CompanionProgramsTest, AddAndRemoveScheduleByTaskAndService) {
  enum Service { Absent, Present, Unreachable };
  struct Case {
    const char* name;
    bool add;
    const char16_t* task;  // null: missing
    Service service;
    const char16_t* message;
    const char16_t* taskAfter;
    const char16_t* todayAfter;
    bool serviceCall;
  };
  const Case cases[] = {
      {"add, empty, absent", true, nullptr, Absent, u"Schedule is added for Daily Backup.", u"1", u"ON", true},
      {"add, empty, present", true, u"", Present, u"Schedule is added for Daily Backup.", u"1", u"ON", true},
      {"add, 0, absent", true, u"0", Absent, u"Schedule is added for Daily Backup.", u"1", u"ON", false},
      {"add, 0, present", true, u"0", Present, u"Schedule is added for Daily Backup.", u"1", u"ON", false},
      {"add, 1, absent", true, u"1", Absent, u"Schedule already present for Daily Backup.", u"1", u"(none)", false},
      {"add, 1, present", true, u"1", Present, u"Schedule already present for Daily Backup.", u"1", u"(none)", false},
      {"add, other, absent", true, u"7", Absent, u"Schedule is added for Daily Backup.", u"1", u"ON", true},
      {"add, empty, no service manager", true, u"", Unreachable, u"Schedule not added.", u"", u"(none)", true},
      {"remove, empty", false, u"", Present, u"Schedule not present.", u"", u"(none)", false},
      {"remove, missing", false, nullptr, Absent, u"Schedule not present.", u"(none)", u"(none)", false},
      {"remove, 0", false, u"0", Present, u"Schedule not present.", u"0", u"(none)", false},
      {"remove, 1, present", false, u"1", Present, u"Schedule Removed.", u"0", u"OFF", false},
      {"remove, 1, absent", false, u"1", Absent, u"Schedule Removed.", u"0", u"OFF", false},
      {"remove, other", false, u"7", Absent, u"Schedule Removed.", u"0", u"OFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    apptest::UseFreshMachine();
    SetUp();
    // No service program: the table shows what the commands decide alone.
    state.config.productFolder = u"C:\\Nowhere";
    if (c.task) SetIni(kMainIni, u"BKP_SERVICE", u"Task", c.task);
    if (c.service == Present) InstallService();
    if (c.service == Unreachable) win::InjectFault(u"SCM", ERROR_ACCESS_DENIED, "open");
    std::vector<std::u16string> shown;
    const auto show = [&](const WCHAR* text) { shown.emplace_back(text); };
    if (c.add) {
      app::AddSchedule(state, show);
    } else {
      app::RemoveSchedule(state, show);
    }
    EXPECT_EQ(shown, std::vector<std::u16string>{c.message});
    EXPECT_EQ(Task(), c.taskAfter);
    EXPECT_EQ(TodayKey(), c.todayAfter);
    EXPECT_EQ(Has(apptest::LogText(), "IN installBKPService\n"), c.serviceCall);
    win::ClearFaults();
    // The schedule is the key alone: the service stays as it was.
    EXPECT_EQ(ServiceInstalled(), c.service == Present);
  }
}

TEST_F(CompanionProgramsTest, RemoveThenAddNeedsNoServiceCall) {
  InstallService();
  SetIni(kMainIni, u"BKP_SERVICE", u"Task", u"1");
  std::vector<std::u16string> shown;
  const auto show = [&](const WCHAR* text) { shown.emplace_back(text); };
  app::RemoveSchedule(state, show);
  EXPECT_EQ(Task(), u"0");
  app::AddSchedule(state, show);
  EXPECT_EQ(Task(), u"1");
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Schedule Removed.", u"Schedule is added for Daily Backup."}));
  EXPECT_FALSE(Has(apptest::LogText(), "IN installBKPService"));
  EXPECT_TRUE(ServiceInstalled());
}

// The program path and its argument reach the program whole, blanks and
// all: the command line is built from an argument vector.
TEST_F(CompanionProgramsTest, ShellToExeQuotesTheProgram) {
  const std::filesystem::path folder = apptest::Host(u"C:\\") / "Program Files" / "Keystone Product";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ks::test::BinaryDir() / "bin" / "SKYPUT", folder / "QVBKPSRV");
  app::ShellToEXE("/install", "C:\\Program Files\\Keystone Product\\QVBKPSRV.EXE");
  ASSERT_TRUE(CompanionLogGets("SKYPUT.EXE started: /install\r\n"));
  const std::string log = apptest::LogText();
  EXPECT_TRUE(Has(log, "in ShellToEXE\n\"C:\\Program Files\\Keystone Product\\QVBKPSRV.EXE\" /install\nShell success.\n"))
      << log;
}

TEST_F(CompanionProgramsTest, CloudViewerAndRegistrationStartTheirPrograms) {
  app::OpenCloudViewer(state.config);
  EXPECT_TRUE(CompanionLogGets("QVXBVIEWER.EXE started:\r\n"));
  app::StartCloudRegistration(state.config);
  EXPECT_TRUE(CompanionLogGets("qvxbreg.EXE started:\r\n"));
  // Missing programs fail silently.
  state.config.productFolder = u"C:\\Nowhere";
  app::OpenCloudViewer(state.config);
  app::StartCloudRegistration(state.config);
}

// A copy of sleep(1) under `name`, running in a folder of the test root, so
// the process snapshot shows it by that name.
class NamedProcess {
 public:
  explicit NamedProcess(const std::string& name) {
    const std::filesystem::path folder = ks::test::MakeTempDir("named-process");
    const std::filesystem::path exe = folder / name;
    std::filesystem::copy_file("/bin/sleep", exe);
    std::string path = exe.string(), seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    // Seen once the new image runs under its name.
    for (int i = 0; i < 200 && pid_; ++i) {
      if (HANDLE h = app::FindProcessByName(name)) {
        CloseHandle(h);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~NamedProcess() {
    if (pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

TEST_F(CompanionProgramsTest, FindProcessByNameWithoutRegardToCase) {
  NamedProcess shell("Explorer.exe");
  ASSERT_NE(shell.pid(), 0);
  for (const char* name : {"EXPLORER.EXE", "explorer.exe", "Explorer.exe"}) {
    HANDLE h = app::FindProcessByName(name);
    ASSERT_NE(h, nullptr) << name;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    CloseHandle(h);
  }
  EXPECT_EQ(app::FindProcessByName("EXPLORER"), nullptr);
  EXPECT_EQ(app::FindProcessByName("NO-SUCH-PROGRAM.EXE"), nullptr);
}

TEST_F(CompanionProgramsTest, StartInUserSessionBranches) {
  enum Shell { NoShell, Explorer, MailScanner };
  struct Case {
    const char* name;
    const char* sessions;  // sessions.ini
    Shell shell;
    std::function<void()> arrange;
    bool missingProgram;
    int result;
    const char* line;  // null: no line of its own
    bool started;
  };
  const auto noWtsLibrary = [] { win::UnregisterInProcessLibrary(u"wtsapi32.dll"); };
  const auto noTokenQuery = [] {
    win::RegisterInProcessLibrary(u"wtsapi32.dll", {{"WTSSendMessageA", &WTSSendMessageA},
                                                    {"WTSQuerySessionInformationA", &WTSQuerySessionInformationA}});
  };
  const auto noConsoleQuery = [] {
    win::RegisterInProcessLibrary(u"kernel32.dll", {{"IsWow64Process", &IsWow64Process}});
  };
  const auto noShellToken = [] { win::InjectFault(u"TOKEN", ERROR_ACCESS_DENIED, "token"); };
  const auto noDuplicate = [] { win::InjectFault(u"TOKEN", ERROR_ACCESS_DENIED, "duplicate"); };
  const char* nobody = "[console]\nuser=\n";
  const Case cases[] = {
      {"before NT 6", "[system]\nversion=5.1\n", NoShell, {}, false, 1, nullptr, true},
      {"before NT 6, under WOW64", "[system]\nversion=5.1\nwow64=1\n", NoShell, {}, false, 1, nullptr, true},
      {"no terminal-services library", "", NoShell, noWtsLibrary, false, 1, nullptr, false},
      {"no token query", "", NoShell, noTokenQuery, false, 1, "wts6_1\n", false},
      {"console user logged on", "", NoShell, {}, false, 1, nullptr, true},
      {"console user, program missing", "", NoShell, {}, true, 0, "CallPopup CreateProcessAsUser failed with 2%0A\n",
       false},
      {"nobody, no error code", "[console]\nuser=\ntokenerror=0\n", NoShell, {}, false, 1, "wts6\n", false},
      {"nobody, no shell", nobody, NoShell, {}, false, 0, "hExplorer GetProcessHandle failed with", false},
      {"no console session", "[console]\nsession=none\n", NoShell, {}, false, 0, "hExplorer GetProcessHandle failed with",
       false},
      {"no console-session function", "", NoShell, noConsoleQuery, false, 0, "hExplorer GetProcessHandle failed with",
       false},
      {"nobody, the shell's token", nobody, Explorer, {}, false, 1, nullptr, true},
      {"nobody, the mail scanner's token", nobody, MailScanner, {}, false, 1, nullptr, true},
      {"nobody, shell token refused", nobody, Explorer, noShellToken, false, 0,
       "hExplorer OpenProcessToken failed with 5%0A\n", false},
      {"nobody, token not duplicated", nobody, Explorer, noDuplicate, false, 0,
       "hExplorer DuplicateTokenEx failed with 5%0A\n", false},
      {"nobody, shell token, program missing", nobody, Explorer, {}, true, 0,
       "hExplorer CreateProcessAsUser failed with 2%0A\n", false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    apptest::UseFreshMachine();
    SetUp();
    ks::test::WriteFile(win::RootFolder() / "sessions.ini", c.sessions);
    if (c.arrange) c.arrange();
    std::optional<NamedProcess> shell;
    if (c.shell != NoShell) shell.emplace(c.shell == Explorer ? "EXPLORER.EXE" : "MAILGRD.EXE");
    const std::string tag = "run-" + std::to_string(++run);
    const std::u16string program = state.config.productFolder + (c.missingProgram ? u"\\NOSUCH.EXE" : u"\\SKYPUT.EXE");
    const std::u16string command = win::QuoteCommandLineArgument(program) + u" " + win::Utf8ToUtf16(tag);
    EXPECT_EQ(app::StartInUserSession(nullptr, command.c_str()), c.result);
    const std::string log = apptest::LogText();
    EXPECT_TRUE(Has(log, win::Utf16ToUtf8(command) + "\n")) << log;
    if (c.line) {
      EXPECT_TRUE(Has(log, c.line)) << log;
    }
    for (const char* other : {"wts6", "CallPopup", "hExplorer"}) {
      if (!c.line || !Has(c.line, other)) {
        EXPECT_FALSE(Has(log, other)) << other << "\n" << log;
      }
    }
    if (c.started) {
      EXPECT_TRUE(CompanionLogGets("SKYPUT.EXE started: " + tag + "\r\n"));
    } else {
      EXPECT_FALSE(apptest::ExistsWin(kCompanionLog));
    }
  }
}

TEST_F(CompanionProgramsTest, StartInUserSessionRefusesWhatItCannotStartWhole) {
  EXPECT_EQ(app::StartInUserSession(nullptr, nullptr), 0);
  const std::u16string tooLong = u"\"" + state.config.productFolder + u"\\SKYPUT.EXE\" " + std::u16string(600, u'a');
  EXPECT_EQ(app::StartInUserSession(nullptr, tooLong.c_str()), 0);
  EXPECT_TRUE(Has(apptest::LogText(), "Command line is longer than 511 bytes, not started\n"));
  EXPECT_FALSE(apptest::ExistsWin(kCompanionLog));
}

TEST_F(CompanionProgramsTest, TheHelperFindsTheTerminalServicesEntries) {
  {
    app::CHelper helper;
    EXPECT_TRUE(helper.m_isNT6);
    EXPECT_FALSE(helper.m_isWow64);
    EXPECT_STREQ(helper.m_wtsLibraryPath, "C:\\Windows\\System32\\wtsapi32.dll");
    EXPECT_STREQ(helper.m_kernelPath, "C:\\Windows\\System32\\kernel32.dll");
    EXPECT_NE(helper.m_wtsLibrary, nullptr);
    EXPECT_NE(helper.m_WTSQueryUserToken, nullptr);
    EXPECT_NE(helper.m_WTSSendMessageA, nullptr);
    EXPECT_NE(helper.m_WTSQuerySessionInformationA, nullptr);
    EXPECT_NE(helper.m_WTSGetActiveConsoleSessionId, nullptr);
    // The host product's own libraries are not there.
    EXPECT_EQ(helper.m_digestLibrary, nullptr);
    EXPECT_EQ(helper.m_behaviourLibrary, nullptr);
    EXPECT_EQ(helper.m_dsrLibrary, nullptr);
    EXPECT_EQ(helper.m_indexerLibrary, nullptr);
  }
  ks::test::WriteFile(win::RootFolder() / "sessions.ini", "[system]\nversion=10.0\nwow64=1\n");
  app::CHelper helper;
  EXPECT_FALSE(helper.m_isNT6);
  EXPECT_TRUE(helper.m_isWow64);
  EXPECT_STREQ(helper.m_wtsLibraryPath, "C:\\Windows\\SysWOW64\\wtsapi32.dll");
}

}  // namespace
