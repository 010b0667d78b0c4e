// The built program's start as a scheduler sees it: one copy at a time, a
// configuration it cannot read, and places where a FIFO stands for a file.
// A start that does not run ends 2 and says why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/support/test_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Started {
  pid_t pid = -1;
  fs::path errFile;
};

struct Ended {
  int exitCode = -1;
  bool inTime = false;
  std::string errors;
};

Started StartProgram(const std::vector<std::string>& args) {
  Started s;
  const std::string program = (ks::test::BinaryDir() / "bin" / "qvarcbkp").string();
  s.errFile = ks::test::MakeTempDir("start") / "stderr.txt";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, s.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

// Waits at most `seconds`; a program still running then is killed.
Ended WaitFor(const Started& s, int seconds) {
  Ended e;
  if (s.pid < 0) return e;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
      e.inTime = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.errors = ks::test::ReadFile(s.errFile);
  return e;
}

Ended RunAutomatic(int seconds = 120) { return WaitFor(StartProgram({"/A"}), seconds); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The machine of these tests: C:\Docs with `files` small files as the
// include folder, backed up daily into D:\Backup\KCLOUD.
void ConfigureDocs(int files) {
  apptest::SetUpMachine();
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backup", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Docs", nullptr));
  const fs::path docs = apptest::Host(u"C:\\Docs");
  for (int i = 0; i < files; ++i) ks::test::WriteFile(docs / ("note" + std::to_string(i) + ".txt"), "note " + std::to_string(i));
  apptest::SetIni(apptest::kMainIni, u"xbinfo", u"XBkpPath", u"D:\\Backup\\KCLOUD");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"count", u"1");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"1", u"C:\\Docs");
  apptest::SetIni(apptest::kMainIni, u"XBSchedule", u"XBS", u"DB");
}

// Starts taken at once, on a run long enough to overlap them all: one
// runs, every other ends 2 at once, saying so, and writes no start line.
TEST(ProgramStart, OfSimultaneousStartsOneRunsAndTheOthersEnd2) {
  for (const int copies : {2, 8}) {
    SCOPED_TRACE(copies);
    apptest::UseFreshMachine();
    ConfigureDocs(3000);
    std::vector<Started> started;
    for (int i = 0; i < copies; ++i) started.push_back(StartProgram({"/A"}));
    int ran = 0;
    int refused = 0;
    for (const Started& s : started) {
      const Ended e = WaitFor(s, 300);
      ASSERT_TRUE(e.inTime);
      if (e.exitCode == 0) ++ran;
      if (e.exitCode == 2) {
        ++refused;
        EXPECT_NE(e.errors.find("no backup run: another copy of qvarcbkp is running"), std::string::npos) << e.errors;
      }
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(refused, copies - 1);
    const std::string log = apptest::LogText();
    EXPECT_EQ(Count(log, "Keystone Local Backup Start::"), 1u) << log;
    EXPECT_EQ(Count(log, "No backup run: another copy of qvarcbkp is running"), static_cast<size_t>(copies - 1));
  }
}

// What the profile recorded of a copy that is gone never keeps a start out.
TEST(ProgramStart, ARecordOfADeadCopyNeverBlocks) {
  pid_t dead = 0;
  {
    const char* argv[] = {"/bin/true", nullptr};
    ASSERT_EQ(posix_spawn(&dead, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    waitpid(dead, nullptr, 0);
  }
  for (const WCHAR* cmd : {u"N", u"Y"}) {
    SCOPED_TRACE(win::Utf16ToUtf8(cmd));
    apptest::UseFreshMachine();
    ConfigureDocs(2);
    apptest::SetIni(apptest::kMainIni, u"Process", u"CMD", cmd);
    apptest::SetIni(apptest::kMainIni, u"Process", u"PID", win::Format(u"%d", static_cast<int>(dead)).c_str());
    const Ended e = RunAutomatic();
    EXPECT_EQ(e.exitCode, 0) << e.errors << apptest::LogText();
  }
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Utf16(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Configurations the run cannot read end 2 with their reason on standard
// error and in the log, before anything is written; those it can read run.
TEST(ProgramStart, AConfigurationThatCannotBeReadEnds2) {
  const std::string good =
      "[IncludePaths]\r\ncount=1\r\n1=C:\\Docs\r\n[xbinfo]\r\nXBkpPath=D:\\Backup\\KCLOUD\r\n[XBSchedule]\r\nXBS=DB";
  struct Case {
    const char* name;
    std::function<void(const fs::path& ini)> make;
    int exitCode;
    const char* why;  // in the line on standard error (and in the log)
    bool logged;
  };
  const Case cases[] = {
      {"a value ends at a NUL", [&](const fs::path& ini) { ks::test::WriteFile(ini, good + std::string("\0\r\n", 3)); }, 0,
       nullptr, false},
      {"UTF-16 text", [&](const fs::path& ini) { ks::test::WriteFile(ini, Utf16(win::Utf8ToUtf16(good) + u"\r\n")); }, 0,
       nullptr, false},
      {"a comment before the first section",
       [&](const fs::path& ini) { ks::test::WriteFile(ini, "; set up by hand\r\n" + good + "\r\n"); }, 0, nullptr, false},
      {"binary garbage", [](const fs::path& ini) { ks::test::WriteFile(ini, RandomBytes(4096, 7)); }, 2, "qvarc.ini holds",
       true},
      {"UTF-16 garbage", [](const fs::path& ini) { ks::test::WriteFile(ini, "\xFF\xFE" + RandomBytes(4096, 8)); }, 2,
       "qvarc.ini holds", true},
      {"text without a section", [](const fs::path& ini) { ks::test::WriteFile(ini, "just some words\r\n"); }, 2,
       "qvarc.ini holds no section", true},
      {"a folder", [](const fs::path& ini) { fs::create_directory(ini); }, 2, "qvarc.ini is a folder", true},
      {"a link to /dev/zero", [](const fs::path& ini) { fs::create_symlink("/dev/zero", ini); }, 2,
       "qvarc.ini cannot be opened", true},
      {"a FIFO", [](const fs::path& ini) { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); }, 2, "qvarc.ini cannot be opened",
       true},
      {"missing", [](const fs::path&) {}, 2, "qvarc.ini is missing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::UseFreshMachine();
    ConfigureDocs(2);
    const fs::path ini = apptest::Host(apptest::kMainIni);
    fs::remove(ini);
    c.make(ini);
    const Ended e = RunAutomatic(60);
    ASSERT_TRUE(e.inTime);
    EXPECT_EQ(e.exitCode, c.exitCode) << e.errors << apptest::LogText();
    const std::string log = apptest::LogText();
    if (c.why) {
      EXPECT_NE(e.errors.find(std::string("qvarcbkp: no backup run: C:\\ProgramData\\Corvane\\") + c.why),
                std::string::npos)
          << e.errors;
      EXPECT_EQ(Count(e.errors, "\n"), 1u) << e.errors;
      EXPECT_NE(log.find(std::string("No backup run: C:\\ProgramData\\Corvane\\") + c.why), std::string::npos) << log;
      EXPECT_EQ(log.find("IncludePaths backup started"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("IncludePaths backup started"), std::string::npos) << log;
      EXPECT_TRUE(apptest::ExistsWin(u"D:\\Backup\\KCLOUD\\01\\C\\DOCS\\NOTE0.TXT.zip")) << log;
    }
  }
}

// With C: not ready there is no configuration and no log to write to: the
// reason goes to standard error only.
TEST(ProgramStart, ADataDriveThatIsNotReadyEnds2) {
  apptest::MachineOptions options;
  apptest::SetUpMachine(options);
  ks::test::WriteFile(win::RootFolder() / "drives.ini",
                      "[C]\r\ntype=notready\r\n[D]\r\ntype=fixed\r\n[Program]\r\npath=" +
                          (ks::test::BinaryDir() / "bin").string() + "\r\n");
  win::ReloadNamespace();
  const Ended e = RunAutomatic(60);
  ASSERT_TRUE(e.inTime);
  EXPECT_EQ(e.exitCode, 2);
  EXPECT_NE(e.errors.find("qvarcbkp: no backup run: the data folder cannot be found: drive C: is missing or not "
                          "ready"),
            std::string::npos)
      << e.errors;
}

// A FIFO where the program expects one of its files never holds the run:
// it ends in bounded time, and the run goes on without the file (drives.ini:
// the default table, which is this machine's too).
TEST(ProgramStart, AFifoInAConfigurationPlaceEndsInBoundedTime) {
  struct Case {
    const char* name;
    std::function<fs::path()> place;  // host path made a FIFO
    int exitCode;
  };
  const Case cases[] = {
      {"BkpDestOwner.lst", [] { return apptest::Host(u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst"); }, 0},
      {"LocalBkpStat.ini", [] { return apptest::Host(u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini"); }, 0},
      {"drives.ini", [] { return win::RootFolder() / "drives.ini"; }, 0},
      {"a registry hive", [] { return win::RootFolder() / "registry" / "HKEY_CURRENT_USER.reg"; }, 0},
      {"the vault key", [] { return win::RootFolder() / "vault" / "inivault.key"; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::UseFreshMachine();
    ConfigureDocs(2);
    const fs::path place = c.place();
    fs::create_directories(place.parent_path());
    fs::remove(place);
    ASSERT_EQ(mkfifo(place.c_str(), 0600), 0);
    const Ended e = RunAutomatic(60);
    EXPECT_TRUE(e.inTime);
    EXPECT_EQ(e.exitCode, c.exitCode) << e.errors << apptest::LogText();
  }
}

}  // namespace

namespace {

// A host name that Windows could not hold is stored under its own name: its
// private-use form needs Unicode, so it goes to a numbered archive whose
// entry, extracted back through the layer, is the host name again.
TEST(ProgramStart, AHostNameWithAColonIsStored) {
  ConfigureDocs(1);
  ks::test::WriteFile(apptest::Host(u"C:\\Docs") / "colon:name.txt", "colon");
  const Ended e = RunAutomatic();
  EXPECT_EQ(e.exitCode, 0) << e.errors << apptest::LogText();
  const std::u16string folderList = u"C:\\ProgramData\\Corvane\\folderlist.ini";
  const std::u16string record = apptest::Ini(folderList, u"File Name", u"C:\\DOCS\\COLON\uF03ANAME.TXT");
  EXPECT_FALSE(record.empty()) << apptest::ReadWin(folderList).size();
  EXPECT_EQ(apptest::LogText().find("Issue in adding file to zip"), std::string::npos) << apptest::LogText();
}

}  // namespace
