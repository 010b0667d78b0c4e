// The built program, started as the scheduling service starts it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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

TEST(Program, InteractiveStartWithoutADisplaySaysSoAndEnds) {
  apptest::SetUpMachine();
  const Result run = RunProgram({});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.errors.find("needs a display"), std::string::npos) << run.errors;
}

}  // namespace
