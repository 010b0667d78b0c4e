// The built program, started as the scheduling service starts it.
#include <memory>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/restore_dialog.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

// Starts the built program as a child process on a prepared test machine and judges it by what it
// leaves: exit code, stderr text, ini values, log records and backup files. A test first lays out
// files and ini keys, then calls RunProgram, which returns only when the child has ended, so what
// the child wrote can be read straight after. The child inherits the environment of the test
// process, so a variable changed here reaches it too. The last test also drives the restore
// dialog, inside the test process itself, on the backup that the child made.
extern char** environ;

namespace {

// An exitCode of -1 means that the program was never started, as an ended child gives 0 or more.
struct Result {
  int exitCode = -1;
  std::string errors;
};

// Sends the child's stderr to a file in a temp folder and reads it back after the wait; stdout
// stays that of the test. The arguments follow the program path, which takes the place of argv[0].
Result RunProgram(const std::vector<std::string>& args) {
  const std::string program = (ks::test::BinaryDir() / "bin" / "qvarcbkp").string();
  const std::string errFile = (ks::test::MakeTempDir("program") / "stderr.txt").string();
  // posix_spawn wants pointers to non-const char. They point into `program` and `args`, so both
  // must outlive the call and neither may change before it.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument list has to end with a null pointer, as no count is passed.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Result result;
  // posix_spawn returns an error number instead of setting errno, so 0 is the only success.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is reported as shells do it: signal 11 gives 139, which no test
    // here takes for an expected status.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.errors = ks::test::ReadFile(errFile);
  return result;
}

TEST(Program, UnattendedRunLeavesItsStartRecords) {
  apptest::SetUpMachine();
  apptest::SetIni(apptest::kMainIni, u"xbinfo", u"XBkpPath", u"D:\\Backup\\KCLOUD");
  // CreateDirectoryW makes one level at a time, so the parent has to come first.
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
  // rfind with position 0 can only match at the very start, so this checks a prefix without
  // searching the whole text.
  EXPECT_EQ(readme.rfind(" This is Corvane QVAV keystone Backup Folder. \r\n\r\n", 0), 0u) << readme;
  EXPECT_NE(readme.find(" For Settings Run: \r\n qvarcbkp.lnk\r\n"), std::string::npos) << readme;
}

// The exit status says whether the unattended run backed up everything.
TEST(Program, ExitStatusSaysWhetherTheRunBackedUp) {
  // Each row is one setup and the status it must give: 0 when nothing failed, even if nothing was
  // due, 1 when a file could not be stored, 2 when the backup is switched off.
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
    // Every case begins anew, or the blocking file of the third would still lie in the backup
    // folder during the fourth.
    apptest::UseFreshMachine();
    apptest::SetUpMachine();
    ASSERT_TRUE(CreateDirectoryW(u"D:\\Backup", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Docs", nullptr));
    apptest::WriteWin(u"C:\\Docs\\letter.txt", "dear reader");
    // A file where the archive's folder must go: that folder cannot be made.
    if (c.unstorableFile) {
      ASSERT_TRUE(CreateDirectoryW(u"C:\\Docs\\Blocked", nullptr));
      apptest::WriteWin(u"C:\\Docs\\Blocked\\note.txt", "unstorable");
      // The folders are listed from the outside in, down to the one that holds the blocking file.
      // Docs\Blocked is stored as DOCS\BLOCKED, so the file made next bears exactly the name that
      // this folder needs.
      apptest::MakeFolders({u"D:\\Backup\\KCLOUD", u"D:\\Backup\\KCLOUD\\01", u"D:\\Backup\\KCLOUD\\01\\C",
                            u"D:\\Backup\\KCLOUD\\01\\C\\DOCS"});
      apptest::WriteWin(u"D:\\Backup\\KCLOUD\\01\\C\\DOCS\\BLOCKED", "in the way");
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
  // RunProgram hands on the current environment, so the change has to come before the call.
  // Nothing here sets the variable again afterwards.
  unsetenv("DISPLAY");  // a developer's own screen must not open a window here
  const Result run = RunProgram({});
  // A backup that is switched off ends with 2 as well, so the text on stderr is what tells the two
  // apart.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("needs a display"), std::string::npos) << run.errors;
}

// Unicode names, also in folders named in Cyrillic and CJK, backed up by
// unattended runs: one numbered archive per file, stored once while the
// file stays as it is, replaced when it changes.
TEST(Program, UnattendedRunsStoreUnicodeNamesInNumberedArchives) {
  apptest::SetUpMachine();
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backup", nullptr));
  const std::u16string cyrillic = u"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B";
  const std::u16string cjk = u"\u5199\u771F";
  apptest::MakeFolders({u"C:\\Docs", u"C:\\Docs\\" + cyrillic, u"C:\\Docs\\" + cyrillic + u"\\" + cjk});
  // Relative to C:\Docs, with their bytes; all but the plain one need Unicode.
  const std::map<std::u16string, std::string> unicodeFiles = {
      {u"\u00C4rger.txt", "trouble"},
      {u"D\u00E9j\u00E0 vu.doc", std::string(300000, 'd') + "end"},
      {u"leer \u00FC.txt", ""},
      {cyrillic + u"\\\u041E\u0442\u0447\u0451\u0442.txt", "report"},
      {cyrillic + u"\\" + cjk + u"\\\u5199\u771F.txt", "photo"},
  };
  for (const auto& [rel, bytes] : unicodeFiles) apptest::WriteWin(u"C:\\Docs\\" + rel, bytes);
  apptest::WriteWin(u"C:\\Docs\\" + cyrillic + u"\\plain.txt", "plain");
  apptest::SetIni(apptest::kMainIni, u"xbinfo", u"XBkpPath", u"D:\\Backup\\KCLOUD");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"count", u"1");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"1", u"C:\\Docs");
  apptest::SetIni(apptest::kMainIni, u"XBSchedule", u"XBS", u"DB");
  const std::u16string version = u"D:\\Backup\\KCLOUD\\01\\C\\";

  // The archive of each Unicode file, found by its entry: the file's
  // destination folder, its name and bytes.
  const auto archives = [&] {
    // Maps the bare archive name to its full path. Two archives with the same number in different
    // folders would fall together here and make the size check in expectArchives fail.
    std::map<std::u16string, std::u16string> found;
    for (const std::string& rel : apptest::TreeListing(u"D:\\Backup\\KCLOUD\\01")) {
      const std::u16string path = u"D:\\Backup\\KCLOUD\\01\\" + win::Utf8ToUtf16(rel);
      const size_t slash = path.rfind(u'/');
      // The search begins at the last slash, so a folder name cannot match. The pattern includes
      // the leading zero: QVENT06.zip is found, QVENT10.zip would not be, which is enough for the
      // six numbers used here.
      if (path.find(u"QVENT0", slash == std::u16string::npos ? 0 : slash) == std::u16string::npos) continue;
      std::u16string windowsPath = path;
      std::replace(windowsPath.begin(), windowsPath.end(), u'/', u'\\');
      found[windowsPath.substr(windowsPath.rfind(u'\\') + 1)] = windowsPath;
    }
    return found;
  };
  const auto expectArchives = [&](const std::map<std::u16string, std::u16string>& byName) {
    // A fatal assertion inside a lambda leaves only the lambda; the test itself goes on after the
    // call.
    ASSERT_EQ(byName.size(), unicodeFiles.size());
    for (const auto& [rel, bytes] : unicodeFiles) {
      SCOPED_TRACE(win::Utf16ToUtf8(rel));
      const size_t slash = rel.rfind(u'\\');
      const std::u16string name = slash == std::u16string::npos ? rel : rel.substr(slash + 1);
      const std::u16string folder =
          version + win::ToUpper(u"DOCS" + (slash == std::u16string::npos ? u"" : u"\\" + rel.substr(0, slash)));
      bool seen = false;
      for (const auto& [archiveName, archive] : byName) {
        if (archive.substr(0, archive.rfind(u'\\')) != folder) continue;
        const std::string zip = apptest::ReadWin(archive);
        // Several archives can share a folder, as three of the files do in DOCS, and their numbers
        // don't tell which is which. A zip keeps entry names uncompressed, so the UTF-8 name can
        // be looked for in the raw bytes.
        if (zip.find(win::Utf16ToUtf8(name)) == std::string::npos) continue;
        apptest::ExpectUnicodeArchive(archive, name, bytes);
        seen = true;
      }
      EXPECT_TRUE(seen) << win::Utf16ToUtf8(folder);
    }
  };

  Result run = RunProgram({"/A"});
  ASSERT_EQ(run.exitCode, 0) << run.errors << apptest::LogText();
  const auto first = archives();
  expectArchives(first);
  EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"unicode", u"count"), u"5");
  // The sixth file has a plain name and gets no number: its archive is called after it, though its
  // folder is still the upper-cased Cyrillic one.
  apptest::ExpectArchive(version + win::ToUpper(u"DOCS\\" + cyrillic) + u"\\plain.txt.zip", {"PLAIN.TXT"});

  // Unchanged: every Unicode file is already done.
  run = RunProgram({"/A"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const std::string log = apptest::LogText();
  size_t done = 0;
  for (size_t at = log.find(" : Backup already done.\n"); at != std::string::npos;
       at = log.find(" : Backup already done.\n", at + 1)) {
    ++done;
  }
  // Five lines are expected for six files, so plain.txt must not add one of this wording.
  EXPECT_EQ(done, unicodeFiles.size()) << log;
  // Equal maps mean the same numbers in the same folders, so nothing was stored anew under another
  // number.
  EXPECT_EQ(archives(), first);

  // Changed: that file's archive is replaced by the next number.
  apptest::WriteWin(u"C:\\Docs\\\u00C4rger.txt", "more trouble");
  run = RunProgram({"/A"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const auto third = archives();
  // Still five archives: the new one came and the old one of this file went.
  ASSERT_EQ(third.size(), first.size());
  EXPECT_EQ(third.count(u"QVENT06.zip"), 1u);
  apptest::ExpectUnicodeArchive(third.at(u"QVENT06.zip"), u"\u00C4rger.txt", "more trouble");
  // The count is the last number given out, not the number of archives: five archives exist, yet
  // it stands at 6.
  EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"unicode", u"count"), u"6");
}

// Files below a folder, by their names upper-cased (the backup stores
// upper-case names), with their bytes.
std::map<std::u16string, std::string> FilesByFoldedName(const std::u16string& folder) {
  // Names that differ only in case would share one key and the later would overwrite the earlier,
  // so the trees compared must have none. The file a/b/c/deep.txt gets the key A\B\C\DEEP.TXT.
  std::map<std::u16string, std::string> files;
  for (const std::string& rel : apptest::TreeListing(folder)) {
    std::u16string path = win::Utf8ToUtf16(rel);
    std::replace(path.begin(), path.end(), u'/', u'\\');
    // Only the key is folded; the file is read by the name it really has.
    files[win::ToUpper(path)] = apptest::ReadWin(folder + u"\\" + path);
  }
  return files;
}

// The main road: a tree backed up by an unattended run with the Unicode
// switch armed, then restored through the restore dialog, comes back byte
// for byte.
TEST(Program, BackedUpTreeIsRestoredByteForByte) {
  apptest::SetUpMachine();
  ASSERT_TRUE(CreateDirectoryW(u"D:\\Backup", nullptr));
  const std::u16string cyrillic = u"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B";
  const std::u16string cjk = u"\u5199\u771F";
  apptest::MakeFolders({u"C:\\Src", u"C:\\Src\\a", u"C:\\Src\\a\\b", u"C:\\Src\\a\\b\\c", u"C:\\Src\\" + cyrillic,
                        u"C:\\Src\\" + cyrillic + u"\\" + cjk});
  // 20 << 20 is 20,971,520 bytes, filled with pseudo-random values that hardly compress.
  std::string big(20 << 20, '\0');
  // The fixed seed gives the same bytes in every run. Unsigned arithmetic wraps at 32 bits by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  uint32_t seed = 12345;
  for (char& c : big) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 24);
  }
  // A user's own archive, copied as it is.
  ASSERT_EQ(apptest::RunCommand("cd '" + apptest::Host(u"C:\\Src").string() +
                                "' && printf inside > inner.txt && zip -q own.zip inner.txt && rm inner.txt"),
            0);
  const std::map<std::u16string, std::string> source = {
      {u"plain.txt", "plain words"},
      {u"Q(1) & more.doc", "replaced characters"},
      {u"empty.txt", ""},
      {u"big.bin", big},
      {u"\u00C4rger.txt", "trouble"},
      {u"leer \u00FC.txt", ""},
      {u"a\\b\\c\\deep.txt", "deep down"},
      {u"a\\b\\empty too.txt", ""},
      {cyrillic + u"\\\u041E\u0442\u0447\u0451\u0442.txt", "report"},
      {cyrillic + u"\\plain.txt", "plain in cyrillic"},
      {cyrillic + u"\\" + cjk + u"\\\u5199\u771F.txt", "photo"},
  };
  for (const auto& [rel, bytes] : source) apptest::WriteWin(u"C:\\Src\\" + rel, bytes);
  apptest::SetIni(apptest::kMainIni, u"xbinfo", u"XBkpPath", u"D:\\Backup\\KCLOUD");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"count", u"1");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"1", u"C:\\Src");
  apptest::SetIni(apptest::kMainIni, u"XBSchedule", u"XBS", u"DB");
  const Result run = RunProgram({"/A"});
  ASSERT_EQ(run.exitCode, 0) << run.errors << apptest::LogText();

  // Each Unicode name has a numbered archive of its own in UTF-8.
  const std::u16string stored = u"D:\\Backup\\KCLOUD\\01\\C\\SRC";
  for (const auto& [rel, bytes] : source) {
    const size_t slash = rel.rfind(u'\\');
    const std::u16string name = slash == std::u16string::npos ? rel : rel.substr(slash + 1);
    if (std::none_of(name.begin(), name.end(), [](char16_t c) { return c > 0xC0; })) continue;
    SCOPED_TRACE(win::Utf16ToUtf8(rel));
    const std::u16string folder =
        stored + (slash == std::u16string::npos ? u"" : u"\\" + win::ToUpper(rel.substr(0, slash)));
    int archives = 0;
    for (const std::string& file : apptest::TreeListing(folder)) {
      // The listing goes down into subfolders, so entries with a slash are left out: they belong
      // to files deeper in the tree, which have their own turn in the loop.
      if (file.find('/') != std::string::npos || file.rfind("QVENT0", 0) != 0) continue;
      const std::u16string archive = folder + u"\\" + win::Utf8ToUtf16(file);
      if (apptest::ReadWin(archive).find(win::Utf16ToUtf8(name)) == std::string::npos) continue;
      apptest::ExpectUnicodeArchive(archive, name, bytes);
      ++archives;
    }
    // Exactly one: 0 would mean the file was not stored, 2 that it was stored twice.
    EXPECT_EQ(archives, 1);
  }

  // The dialog runs in this process, so its paths are set by hand to the folder and ini files of
  // the machine that the child has just used.
  CRestoreBkp dialog;
  dialog.m_backupFolder = u"D:\\Backup\\KCLOUD";
  dialog.m_mainIni = apptest::kMainIni;
  dialog.m_localStatIni = u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini";
  std::vector<std::u16string> opened;
  // Records the folder instead of opening it, so that the test can check which one was asked for.
  dialog.openInShell = [&](const std::u16string& folder) { opened.push_back(folder); };
  std::vector<std::u16string> boxes;
  // Answers every box with OK and keeps its text, so an unexpected message does not block the test
  // but shows up in the comparison below.
  auto script = std::make_unique<ks::test::ScriptedMessageBoxes>([&](const ks::test::ShownBox& r) {
    boxes.push_back(r.text);
    return IDOK;
  });
  ASSERT_TRUE(dialog.Create(app::kRestoreDialogTemplate));
  dialog.ShowWindow(SW_SHOW);
  ui::PumpMessages();
  // The row has to be chosen before the Restore button is clicked, and the window shown and its
  // messages handled before either.
  ASSERT_TRUE(ui::ClickListRow(dialog.m_hWnd, 1019, 0));
  ASSERT_TRUE(ui::ClickButton(dialog.m_hWnd, 1044));
  // The restore may still be running when the click returns, so messages are pumped until the
  // dialog reports its end. The outcome is kept and asserted only after the box script is gone.
  const bool ended = apptest::PumpUntil([&] { return !dialog.RestoreRunning(); });
  script.reset();
  ASSERT_TRUE(ended);
  EXPECT_EQ(boxes, std::vector<std::u16string>{u"Keystone Local Backup restored successfully."});
  EXPECT_EQ(opened, std::vector<std::u16string>{u"D:\\entbkp_restore"});
  dialog.DestroyWindow();

  // Read from the disk rather than taken from `source`, so that own.zip, which the shell command
  // made, is compared too: 11 listed files and that one make 12.
  std::map<std::u16string, std::string> expected = FilesByFoldedName(u"C:\\Src");
  const std::map<std::u16string, std::string> restored = FilesByFoldedName(u"D:\\entbkp_restore\\C\\SRC");
  ASSERT_EQ(expected.size(), source.size() + 1);
  // Together with the lookup of each name below, equal sizes also rule out extra files in the
  // restored tree.
  EXPECT_EQ(restored.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(win::Utf16ToUtf8(name));
    ASSERT_EQ(restored.count(name), 1u);
    EXPECT_TRUE(restored.at(name) == bytes);  // not printed: one file is 20 MB
  }
}

}  // namespace
