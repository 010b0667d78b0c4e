/*
 * Checks what the program decides at start-up, with Win32 calls served on a Linux host and results
 * read back from INI files, the log and return values. The first tests call single rules directly:
 * the command-line switch, the single-instance rule and the Unicode switch. The later ones go
 * through RunStartup, whose outward steps are replaced by the lambdas of MakeSeams, which count
 * their calls in a SeamCalls. Fixtures call SetUpMachine before each test, but the rows of a table
 * share one machine, so each row has to overwrite the keys that the row before it left.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/backup_run.h"
#include "app/configuration.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"

extern char** environ;

namespace {

using apptest::kMainIni;
using apptest::SetIni;

// The whole command line is compared, blind to letter case but without trimming: "/a" passes,
// while "/A " and " /A" fail on one blank. A mere beginning of the long form, "/AUTO", does not
// count either.
TEST(StartupSwitch, OnlyTheWholeSwitchStartsAnAutomaticRun) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"/A", true},      {u"/a", true},       {u"/AUTOARCBKP", true}, {u"/autoarcbkp", true},
      {u"/A ", false},    {u"/A x", false},    {u"", false},           {u"/AUTO", false},
      {u" /A", false},    {u"-A", false}};
  for (const auto& [line, automatic] : cases) EXPECT_EQ(app::IsAutomaticSwitch(line), automatic) << win::Utf16ToUtf8(line);
}

// Runs as a child process of the single-instance tests: a running copy of
// "this program" that the rule may end.
TEST(SingleInstanceHelper, SleepWhenAsked) {
  // Spawn sets this variable for a sleeper child. In an ordinary run of the test binary it is
  // absent, so the suite does not lose the thirty seconds below.
  if (!std::getenv("KS_STARTUP_SLEEPER")) GTEST_SKIP() << "only as a child of the single-instance tests";
  // Longer than the 300 ms head start and the ten seconds that EndsWithin waits together, so a
  // child seen to end in that window did not just finish its sleep.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// Starts a child and returns its id without waiting, so the caller has to reap it through
// EndsWithin. args[0] must be a full path, because posix_spawn does not search PATH. The pointer
// arrays borrow from args and env, which both live until the call returns.
pid_t Spawn(const std::vector<std::string>& args, bool sleeper = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  if (sleeper) env.emplace_back("KS_STARTUP_SLEEPER=1");
  std::vector<char*> envp;
  // Pointers are taken only once env is complete. A later emplace_back could move the strings and
  // leave the earlier pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  return pid;
}

// Polls every 50 ms, so one second means 20 tries. waitpid gives 0 while the child runs and its id
// once it has ended, which also reaps it; a second call for the same child would therefore return
// false.
bool EndsWithin(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::SetUpMachine(); }
  void Record(const WCHAR* cmd, DWORD pid) {
    // A null cmd deletes the key instead of writing an empty value, which is how the table below
    // gets its "(none)" case.
    WritePrivateProfileStringW(u"Process", u"CMD", cmd, kMainIni);
    SetIni(kMainIni, u"Process", u"PID", win::Format(u"%lu", pid).c_str());
  }
};

// N turns away every second copy, whatever its command line. Y turns away only an automatic one,
// and a missing or unknown mode lets both kinds go on. Letter case does not matter in the record
// either.
TEST_F(SingleInstanceTest, DecisionTable) {
  struct Case {
    const WCHAR* cmd;
    const char16_t* commandLine;
    int exits;
  };
  const Case cases[] = {
      {u"N", u"", 1},  {u"N", u"/A", 1},  {u"n", u"", 1},      {u"Y", u"/A", 1}, {u"y", u"/AUTOARCBKP", 1},
      {u"Y", u"", 0},  {u"", u"", 0},     {u"", u"/A", 0},     {nullptr, u"/A", 0}, {u"X", u"", 0},
  };
  for (const Case& c : cases) {
    // Process id 0 names no running copy, so the row with Y and an interactive start tests the
    // answer alone, with nothing to end.
    Record(c.cmd, 0);
    EXPECT_EQ(app::ApplySingleInstanceRule(c.commandLine), c.exits)
        << (c.cmd ? win::Utf16ToUtf8(c.cmd) : "(none)") << " / " << win::Utf16ToUtf8(c.commandLine);
  }
}

TEST_F(SingleInstanceTest, InteractiveStartEndsARunningAutomaticCopyOfThisProgram) {
  char self[4096] = {};
  // readlink writes no terminator. Reading one byte less than the zeroed buffer holds keeps the
  // path a valid C string.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The child is this same executable, which is what the rule has to recognise; the filter makes
  // it run nothing but the sleeping test.
  const pid_t copy = Spawn({self, "--gtest_filter=SingleInstanceHelper.SleepWhenAsked"}, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Record(u"Y", static_cast<DWORD>(copy));
  EXPECT_EQ(app::ApplySingleInstanceRule(u""), 0);
  EXPECT_TRUE(EndsWithin(copy, 10));
}

TEST_F(SingleInstanceTest, NeverEndsAnotherProgramOrAStaleId) {
  const pid_t other = Spawn({"/bin/sleep", "30"});
  Record(u"Y", static_cast<DWORD>(other));
  EXPECT_EQ(app::ApplySingleInstanceRule(u""), 0);
  // A full second of polling without an end shows that the rule left /bin/sleep alone, although
  // its id was the recorded one.
  EXPECT_FALSE(EndsWithin(other, 1));
  kill(other, SIGKILL);
  EXPECT_TRUE(EndsWithin(other, 10));

  // `other` has ended and been reaped: its id is stale now.
  Record(u"Y", static_cast<DWORD>(other));
  EXPECT_EQ(app::ApplySingleInstanceRule(u""), 0);
}

class UnicodeSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::SetUpMachine(); }
};

// Counted from 19/12/2026, 10/12 is nine days back and leaves the switch clear, while 09/12 is ten
// and arms it. A missing, zero or impossible date such as 31/02 counts as due, and a future one
// does not. When the date is what arms it, firstUnicode is set and today is stored; check=1 arms
// it without touching either.
TEST_F(UnicodeSwitchTest, ArmsEveryTenDaysOrAlwaysWithCheck) {
  struct Case {
    const char* name;
    const WCHAR* check;
    const WCHAR* checkDate;
    BYTE armed;
    BYTE first;
    std::u16string dateAfter;
  };
  const Case cases[] = {
      {"check=1", u"1", u"15/12/2026", 1, 0, u"15/12/2026"},
      {"never set", nullptr, nullptr, 1, 1, u"19/12/2026"},
      {"zero", nullptr, u"0", 1, 1, u"19/12/2026"},
      {"nine days", nullptr, u"10/12/2026", 0, 0, u"10/12/2026"},
      {"ten days", nullptr, u"09/12/2026", 1, 1, u"19/12/2026"},
      {"future", nullptr, u"25/12/2026", 0, 0, u"25/12/2026"},
      {"across a year", nullptr, u"31/12/2025", 1, 1, u"19/12/2026"},
      {"unreadable", nullptr, u"31/02/2026", 1, 1, u"19/12/2026"},
  };
  SYSTEMTIME today{};
  today.wYear = 2026;
  today.wMonth = 12;
  today.wDay = 19;
  const app::IniFile ini(kMainIni);
  for (const Case& c : cases) {
    // Null values delete the keys, so nothing of the previous row reaches this one.
    WritePrivateProfileStringW(u"unicode", u"check", c.check, kMainIni);
    WritePrivateProfileStringW(u"unicode", u"checkDate", c.checkDate, kMainIni);
    app::RunState run;
    app::DecideUnicodeSwitch(ini, today, run);
    EXPECT_EQ(run.unicodeSwitch, c.armed) << c.name;
    EXPECT_EQ(run.firstUnicode, c.first) << c.name;
    EXPECT_EQ(apptest::Ini(kMainIni, u"unicode", u"checkDate", u"0"), c.dateAfter.empty() ? u"0" : c.dateAfter)
        << c.name;
  }
}

// Holds what the replaced steps answer and how often they ran. An answer of 1 lets the backup go
// on, 0 refuses it.
struct SeamCalls {
  int freeSpaceAnswer = 1;
  int freeSpaceCalls = 0;
  int runs = 0;
};

// The lambdas keep a reference to calls, which therefore has to outlive the seams and their
// copies. The unused steps get empty bodies, since calling an unset std::function throws.
app::StartupSeams MakeSeams(SeamCalls& calls) {
  app::StartupSeams seams;
  seams.checkFreeSpaceRule = [&calls] {
    ++calls.freeSpaceCalls;
    return calls.freeSpaceAnswer;
  };
  seams.runBackup = [&calls] { ++calls.runs; };
  seams.createDesktopShortcut = [] {};
  seams.installBKPService = [](int) {};
  seams.createBackupFolderShortcut = [] {};
  seams.recountBackupTotals = [] {};
  return seams;
}

class AutomaticStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    // The date expectations below, such as 19/12/2026 in LSpopup, rest on this fixed clock.
    apptest::SetLocalNow(2026, 12, 19);
  }
  app::StartOutcome Start(const char16_t* commandLine) {
    app::MainState state;
    state.commandLine = commandLine;
    app::NullDialogView view;
    seams = MakeSeams(calls);
    return app::RunStartup(state, view, seams);
  }
  SeamCalls calls;
  app::StartupSeams seams;
};

TEST_F(AutomaticStartTest, BackupOffExitsWithoutARun) {
  SetIni(kMainIni, u"BKPSETTING", u"BkpONOFF", u"OFF");
  EXPECT_EQ(Start(u"/A"), app::StartOutcome::Exit);
  EXPECT_EQ(calls.runs, 0);
  // The start that is turned away by the setting still leaves its mode record, its log lines and
  // the data file.
  EXPECT_EQ(apptest::Ini(kMainIni, u"Process", u"CMD"), u"Y");
  const std::string log = apptest::LogText();
  EXPECT_NE(log.find("---------Keystone Local Backup off so exiting------------------"), std::string::npos);
  EXPECT_NE(log.find("Build : Online\n"), std::string::npos);
  EXPECT_EQ(apptest::ReadWin(u"C:\\ProgramData\\Corvane\\qvarc.bin").size(), 2048u);
}

TEST_F(AutomaticStartTest, FreeSpaceRuleRunsOnceADay) {
  struct Case {
    const char* name;
    const WCHAR* date;
    const WCHAR* twoGb;
    const WCHAR* fiveGb;
    int answer;
    int ruleCalls;
    int runs;
  };
  const Case cases[] = {
      {"first today, may run", nullptr, nullptr, nullptr, 1, 1, 1},
      {"first today, refused", u"18/12/2026", nullptr, nullptr, 0, 1, 0},
      {"again today after 2GB refusal", u"19/12/2026", u"1", nullptr, 1, 0, 0},
      {"again today after 5GB no", u"19/12/2026", nullptr, u"1n", 1, 0, 0},
      {"again today after 5GB yes", u"19/12/2026", nullptr, u"1y", 1, 0, 1},
  };
  for (const Case& c : cases) {
    WritePrivateProfileStringW(u"LSpopup", u"date", c.date, kMainIni);
    WritePrivateProfileStringW(u"LSpopup", u"2GB", c.twoGb, kMainIni);
    WritePrivateProfileStringW(u"LSpopup", u"5GB", c.fiveGb, kMainIni);
    calls = SeamCalls{};
    calls.freeSpaceAnswer = c.answer;
    EXPECT_EQ(Start(u"/a"), app::StartOutcome::Exit) << c.name;
    EXPECT_EQ(calls.freeSpaceCalls, c.ruleCalls) << c.name;
    EXPECT_EQ(calls.runs, c.runs) << c.name;
    EXPECT_EQ(apptest::Ini(kMainIni, u"LSpopup", u"date"), u"19/12/2026") << c.name;
  }
}

// With 2-5 GB free and nobody to answer, the question's default lets the
// run go on, but is no consent: no answer and no day are kept, so the next
// start asks again.
TEST_F(AutomaticStartTest, UnattendedLowSpaceAnswerIsNotKept) {
  apptest::MachineOptions options;
  // 3,000,000,000 bytes lie between the two limits. The backup path is put on this drive below, so
  // that its free space is what counts.
  options.extraDrives = "[D]\r\ntype=fixed\r\nfree=3000000000\r\n";
  apptest::SetUpMachine(options);
  SetIni(kMainIni, u"xbinfo", u"XBkpPath", u"D:\\QV DATA BACKUP\\KCLOUD");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    app::MainState state;
    state.commandLine = u"/A";
    app::NullDialogView view;
    seams = MakeSeams(calls);
    int rules = 0;
    seams.checkFreeSpaceRule = [&] {
      ++rules;
      return app::CheckFreeSpaceRule(state);
    };
    EXPECT_EQ(app::RunStartup(state, view, seams), app::StartOutcome::Exit);
    EXPECT_EQ(rules, 1);
    // calls is not reset between the rounds, so the total of runs equals the number of the start.
    EXPECT_EQ(calls.runs, start);
    EXPECT_EQ(apptest::Ini(kMainIni, u"LSpopup", u"5GB", u"none"), u"none");
    EXPECT_EQ(apptest::Ini(kMainIni, u"LSpopup", u"date", u"none"), u"none");
  }
  const std::string log = apptest::LogText();
  EXPECT_NE(log.find("Low space question answered automatically: backup goes on, answer not kept\n"),
            std::string::npos)
      << log;
}

TEST_F(AutomaticStartTest, InteractiveStartRecordsItselfAndShowsLastTimes) {
  SetIni(kMainIni, u"LastXBInfo", u"XBTime", u"18-12-2026 09:30:00");
  EXPECT_EQ(Start(u""), app::StartOutcome::Interactive);
  EXPECT_EQ(apptest::Ini(kMainIni, u"Process", u"CMD"), u"N");
  EXPECT_EQ(apptest::Ini(kMainIni, u"Process", u"PID"), win::Format(u"%lu", static_cast<DWORD>(getpid())));
  EXPECT_EQ(apptest::Ini(kMainIni, u"webdata", u"m_LastFileCount"), u"0");
  EXPECT_EQ(calls.runs, 0);
}

// Nobody waits for the start-up thread in an interactive start, so it must
// not depend on the caller's seams staying alive.
TEST_F(AutomaticStartTest, StartupThreadOutlivesTheSeams) {
  std::atomic<int> serviceMode{0};
  {
    app::MainState state;
    app::NullDialogView view;
    app::StartupSeams callerSeams = MakeSeams(calls);
    // The delay keeps the start-up thread busy until the caller's seams have been emptied. A
    // thread that still used them by reference would find no function to call for the service
    // step.
    callerSeams.createDesktopShortcut = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    callerSeams.installBKPService = [&serviceMode](int mode) { serviceMode = mode; };
    ASSERT_EQ(app::RunStartup(state, view, callerSeams), app::StartOutcome::Interactive);
    callerSeams = app::StartupSeams{};
  }
  // The service step must have run by the time the block's locals are gone, despite the 300 ms
  // delay before it.
  EXPECT_EQ(serviceMode.load(), 1);
}

// The rule is applied only when the mutex already existed, and a copy that
// must exit has written nothing but the one log line that says why.
TEST_F(AutomaticStartTest, SecondCopyExitsBeforeWritingAnything) {
  struct Case {
    const char* name;
    bool mutexHeld;
    const WCHAR* cmd;
    const char16_t* commandLine;
    app::StartOutcome outcome;
  };
  const Case cases[] = {
      {"interactive after interactive", true, u"N", u"", app::StartOutcome::Exit},
      {"automatic after interactive", true, u"N", u"/A", app::StartOutcome::Exit},
      {"automatic after automatic", true, u"Y", u"/AUTOARCBKP", app::StartOutcome::Exit},
      {"automatic beside an unknown mode", true, u"", u"/A", app::StartOutcome::Exit},
      {"interactive beside an unknown mode", true, u"", u"", app::StartOutcome::Interactive},
      {"first copy, stale N", false, u"N", u"", app::StartOutcome::Interactive},
  };
  for (const Case& c : cases) {
    // The log is deleted for each row because the checks below count its lines.
    DeleteFileW(apptest::kProgramLog);
    SetIni(kMainIni, u"Process", u"CMD", c.cmd);
    SetIni(kMainIni, u"Process", u"PID", u"0");
    // An open handle keeps the named mutex in existence, which makes Start the second copy. It is
    // closed afterwards so that a later row can be the first one.
    HANDLE other = c.mutexHeld ? CreateMutexW(nullptr, TRUE, app::kMutexName) : nullptr;
    const app::StartOutcome outcome = Start(c.commandLine);
    if (other) CloseHandle(other);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // The outcome alone cannot tell why a start ended: an automatic start beside an unknown mode
    // also returns Exit, but only after going through start-up. This works out separately whether
    // the single-instance rule was the reason.
    const bool ruleSaidExit = c.mutexHeld && (win::EqualsNoCase(c.cmd, u"N") ||
                                               (win::EqualsNoCase(c.cmd, u"Y") && app::IsAutomaticSwitch(c.commandLine)));
    const std::string log = apptest::LogText();
    EXPECT_EQ(log.find("Keystone Local Backup Start::") == std::string::npos, ruleSaidExit) << c.name << log;
    EXPECT_EQ(log.find("No backup run: another copy of qvarcbkp is running") != std::string::npos, ruleSaidExit)
        << c.name << log;
    if (ruleSaidExit) {
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << log;
    }
    // PID was preset to 0, so a value still at 0 proves that the copy left before recording
    // itself.
    EXPECT_EQ(apptest::Ini(kMainIni, u"Process", u"PID") == u"0", ruleSaidExit) << c.name;
  }
}

}  // namespace
