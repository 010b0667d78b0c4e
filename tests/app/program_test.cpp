// The built program, started as the scheduling service starts it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win_files.h"
#include "platform/win_profile.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/support/test_root.h"

extern char** environ;

namespace {

struct Result {
  int exitCode = -1;
  std::string errors;
};

Result RunProgram(const std::vector<std::string>& args) {
  const std::string program = (ks::test::BinaryDir() / "bin" / "qvarcbkp").string();
  const std::string errFile = (ks::test::MakeTempDir("program") / "stderr.txt").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Result result;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.errors = ks::test::ReadFile(errFile);
  return result;
}

TEST(Program, UnattendedRunLeavesItsStartRecords) {
  apptest::SetUpMachine();
  apptest::SetIni(apptest::kMainIni, u"xbinfo", u"XBkpPath", u"D:\\Backup\\KCLOUD");
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backup", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backup\\KCLOUD", nullptr));

  const Result run = RunProgram({"/A"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;

  const std::string log = apptest::LogText();
  EXPECT_NE(log.find("---------Keystone Local Backup Start::"), std::string::npos) << log;
  EXPECT_NE(log.find("\nBuild : Online\n"), std::string::npos) << log;
  EXPECT_NE(log.find("BEFORE WAIT THREAD\n"), std::string::npos) << log;
  EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"Process", u"CMD"), u"Y");
  EXPECT_FALSE(apptest::Ini(apptest::kMainIni, u"Process", u"PID").empty());
  EXPECT_EQ(apptest::ReadWin(u"C:\\ProgramData\\Corvane\\qvarc.bin").size(), 2048u);
  const std::string readme = apptest::ReadWin(u"D:\\Backup\\KCLOUD\\readme.txt");
  EXPECT_EQ(readme.rfind(" This is Corvane QVAV keystone Backup Folder. \r\n\r\n", 0), 0u) << readme;
  EXPECT_NE(readme.find(" For Settings Run: \r\n qvarcbkp.lnk\r\n"), std::string::npos) << readme;
}

// The exit status says whether the unattended run backed up everything.
TEST(Program, ExitStatusSaysWhetherTheRunBackedUp) {
  struct Case {
    const char* name;
    const WCHAR* schedule;
    bool backupOff;
    bool unstorableFile;
    int exitCode;
  } cases[] = {
      {"every file stored", u"DB", false, false, 0},
      {"nothing due today", u"none", false, false, 0},
      {"a file failed", u"DB", false, true, 1},
      {"backup switched off", u"DB", true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::UseFreshMachine();
    apptest::SetUpMachine();
    ASSERT_TRUE(CreateDirectoryW(u"D:\\Backup", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Docs", nullptr));
    apptest::WriteWin(u"C:\\Docs\\letter.txt", "dear reader");
    // Over 4 GiB, more than an archive of the own writer holds (sparse).
    if (c.unstorableFile) {
      apptest::WriteWin(u"C:\\Docs\\huge.bin", "");
      std::filesystem::resize_file(apptest::Host(u"C:\\Docs\\huge.bin"), 0x100000001ull);
    }
    apptest::SetIni(apptest::kMainIni, u"xbinfo", u"XBkpPath", u"D:\\Backup\\KCLOUD");
    apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"count", u"1");
    apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"1", u"C:\\Docs");
    apptest::SetIni(apptest::kMainIni, u"XBSchedule", u"XBS", c.schedule);
    if (c.backupOff) apptest::SetIni(apptest::kMainIni, u"BKPSETTING", u"BkpONOFF", u"OFF");
    const Result run = RunProgram({"/A"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors << apptest::LogText();
  }
}

TEST(Program, InteractiveStartWithoutADisplaySaysSoAndEnds) {
  apptest::SetUpMachine();
  unsetenv("DISPLAY");  // a developer's own screen must not open a window here
  const Result run = RunProgram({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("needs a display"), std::string::npos) << run.errors;
}

}  // namespace
