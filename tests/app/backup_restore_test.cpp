// A backup and its restore end to end, headless: a tree of the kinds of
// names and files users have is backed up by a run, restored through the
// restore dialog, and compared with the source file by file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/backup_deletion.h"
#include "app/backup_run.h"
#include "app/folder_protection.h"
#include "app/restore_dialog.h"
#include "app/startup.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;
std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

// The one place a test chooses a row of the restore dialog's list: a click
// at the row.
bool SelectVersionRow(HWND dialog, int row) { return ui::ClickListRow(dialog, 1019, row); }

// Puts a file below C:\Data, making its folders.
void Put(const std::u16string& relative, const std::string& bytes) {
  const std::u16string path = u"C:\\Data\\" + relative;
  for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  apptest::WriteWin(path, bytes);
}

// A zip of one stored entry, as a user's own zip file.
std::string UsersZip(const std::string& name, const std::string& bytes) {
  const std::u16string source = u"C:\\zip-source.tmp";
  apptest::WriteWin(source, bytes);
  const fs::path zip = apptest::Host(u"C:\\") / "users.zip";
  const std::string command = "cd '" + apptest::Host(u"C:\\").string() + "' && cp zip-source.tmp '" + name +
                              "' && zip -q -0 users.zip '" + name + "' && rm -f '" + name + "' zip-source.tmp";
  EXPECT_EQ(apptest::RunCommand(command), 0);
  std::string out = apptest::ReadWin(u"C:\\users.zip");
  fs::remove(zip);
  return out;
}

// Row 0 of the restore dialog and Restore, by clicks, into an empty
// restore folder; the message boxes' texts, each answered OK, and the
// folders the dialog opened.
std::vector<std::u16string> RestoreThroughTheWindow(std::vector<std::u16string>* opened = nullptr) {
  std::vector<std::u16string> boxes;
  ks::test::ScriptedMessageBoxes script([&](const ks::test::ShownBox& r) {
    boxes.push_back(r.text);
    return IDOK;
  });
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(apptest::Host(u"D:\\entbkp_restore"), ec)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(apptest::Host(u"D:\\entbkp_restore"), ec);
  EXPECT_FALSE(ec) << ec.message();
  CRestoreBkp dialog;
  dialog.m_backupFolder = apptest::kBackupFolder;
  dialog.m_mainIni = apptest::kMainIni;
  dialog.m_localStatIni = u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini";
  dialog.openInShell = [&](const std::u16string& folder) {
    if (opened) opened->push_back(folder);
  };
  EXPECT_TRUE(dialog.Create(app::kRestoreDialogTemplate));
  dialog.ShowWindow(SW_SHOW);
  ui::PumpMessages();
  EXPECT_TRUE(SelectVersionRow(dialog.m_hWnd, 0));
  EXPECT_TRUE(ui::ClickButton(dialog.m_hWnd, 1044));
  EXPECT_TRUE(apptest::PumpUntil([&] { return !dialog.RestoreRunning(); }));
  dialog.DestroyWindow();
  return boxes;
}

TEST(BackupAndRestore, EveryFileComesBackByNameAndContent) {
  apptest::SetUpDashboardMachine();

  // What comes back, by its path below C:\Data, with its bytes.
  std::map<std::u16string, std::string> expected = {
      {u"\u00C4rger.txt", "trouble with umlauts"},
      {u"\u65E5\u672C\u8A9E.txt", "nihongo"},
      {u"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B\\\u043E\u0442\u0447\u0451\u0442.txt", "otchyot"},
      // Pairs whose backup names fall together.
      {u"Q(1).doc", "the first Q"},
      {u"Q_1_.doc", "the second Q"},
      {u"a%b.txt", "percent"},
      {u"a_b.txt", "underscore"},
      {u"Notes.txt", "current notes"},
      // Look-alikes of the skip list.
      {u"Windowsill plants\\fern.txt", "fern"},
      {u"KVM notes\\vm.txt", "vm"},
      {u"Kvartal 2026\\q1.txt", "q1"},
      {u"Corvane invoices\\inv.txt", "invoice"},
      {u"Program Files backup\\list.txt", "list"},
      {u"include\\llvm-14\\llvm\\WindowsResource\\ResourceScriptToken.h", "#pragma once\n"},
      {u"template.tmpl", "template"},
      {u"report.system", "report"},
      {u"readonly.txt", "do not touch"},
      {u"Sub Folder\\deeper\\data.bin", std::string("\0\1\2\3binary\xFF", 11)},
  };
  // A user's own zip beside its file, holding an older version of it.
  expected[u"Notes.txt.zip"] = UsersZip("Notes.txt", "old notes");
  for (const auto& [relative, bytes] : expected) Put(relative, bytes);
  // Names that differ only in case: two files of the host folder, each
  // backed up and restored with its own bytes under its own name.
  for (const auto& [name, bytes] : {std::pair<std::u16string, std::string>{u"Report.txt", "fifteen bytes!!"},
                                    {u"report.txt", "twenty-three bytes long"}}) {
    ks::test::WriteFile(apptest::Host(u"C:\\Data") / U8(name), bytes);
    expected[name] = bytes;
  }
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\readonly.txt", FILE_ATTRIBUTE_READONLY));
  // A link inside the drive comes back as the file it leads to; one out of
  // the drive is passed over.
  apptest::MakeFolders({u"C:\\Elsewhere", u"D:\\Other"});
  apptest::WriteWin(u"C:\\Elsewhere\\target.txt", "reached through a link");
  apptest::WriteWin(u"D:\\Other\\secret.txt", "another drive");
  fs::create_symlink(apptest::Host(u"C:\\Elsewhere\\target.txt"), apptest::Host(u"C:\\Data") / "link.txt");
  fs::create_symlink(apptest::Host(u"D:\\Other\\secret.txt"), apptest::Host(u"C:\\Data") / "outside.txt");
  expected[u"link.txt"] = "reached through a link";
  // A host name Windows cannot hold is seen as U+F000 plus the character.
  apptest::WriteWin(u"C:\\Data\\colon\uF03Aname.txt", "a colon in its name");
  expected[u"colon\uF03Aname.txt"] = "a colon in its name";

  // A fresh machine has no list of Unicode archives; the run makes it in
  // UTF-16 (the fixture's ANSI one could not hold these names).
  DeleteFileW(u"C:\\ProgramData\\Corvane\\folderlist.ini");
  app::MainState state;
  app::NullDialogView view;
  app::RunSeams seams;
  seams.sendLocalBkpStat = [](int) {};
  seams.pause = [](DWORD) {};
  seams.showFolderSizePopup = [](const std::u16string&) {};
  state.run.automaticMode = 1;
  state.run.unicodeSwitch = 1;
  app::RunBackup(state, view, seams);
  EXPECT_EQ(state.run.errorCount, 0) << apptest::LogText();
  EXPECT_EQ(state.run.storedFiles, int(expected.size())) << apptest::LogText();

  // Restored twice: with the data folder's lists, and once they are gone
  // (a machine whose system drive died), from their copies in the backup
  // folder.
  for (const bool dataFolderLost : {false, true}) {
    SCOPED_TRACE(dataFolderLost ? "from the backup folder's lists" : "from the data folder's lists");
    if (dataFolderLost) {
      for (const WCHAR* list : {u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst",
                                u"C:\\ProgramData\\Corvane\\folderlist.ini"}) {
        ASSERT_TRUE(DeleteFileW(list));
      }
    }
    std::vector<std::u16string> opened;
    EXPECT_EQ(RestoreThroughTheWindow(&opened),
              std::vector<std::u16string>{u"Keystone Local Backup restored successfully."});
    EXPECT_EQ(opened, std::vector<std::u16string>{u"D:\\entbkp_restore"});

    // The backup upper-cases folder names; file names keep their own case.
    std::vector<std::string> wanted;
    for (const auto& [relative, bytes] : expected) {
      const size_t slash = relative.rfind(u'\\');
      const std::u16string folder = slash == std::u16string::npos ? u"" : relative.substr(0, slash + 1);
      const std::u16string restored = u"C\\DATA\\" + win::ToUpper(folder) + relative.substr(folder.size());
      // The listing shows host names: a reserved character mapped to
      // U+F000 plus it is the character itself there.
      std::u16string host = restored;
      for (char16_t& c : host) {
        if (c > 0xF000 && c < 0xF080 && std::strchr(":*?\"<>|", char(c - 0xF000))) c = char16_t(c - 0xF000);
      }
      std::string listed = U8(host);
      for (char& c : listed) {
        if (c == '\\') c = '/';
      }
      wanted.push_back(listed);
      EXPECT_EQ(apptest::ReadWin(u"D:\\entbkp_restore\\" + restored), bytes) << listed;
    }
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(apptest::TreeListing(u"D:\\entbkp_restore"), wanted);

    // The read-only file comes back read-only, as its archive records; every
    // other file has the mode a new file of the user gets.
    const mode_t mask = umask(0);
    umask(mask);
    for (const auto& [relative, bytes] : expected) {
      const size_t slash = relative.rfind(u'\\');
      const std::u16string folder = slash == std::u16string::npos ? u"" : relative.substr(0, slash + 1);
      const std::u16string restored =
          u"D:\\entbkp_restore\\C\\DATA\\" + win::ToUpper(folder) + relative.substr(folder.size());
      struct stat st {};
      ASSERT_EQ(stat(apptest::Host(restored).c_str(), &st), 0) << U8(restored);
      const mode_t ordinary = 0666 & ~mask;
      EXPECT_EQ(st.st_mode & 0777, relative == u"readonly.txt" ? (ordinary & ~0222) : ordinary) << U8(relative);
    }
  }
  apptest::TearDownDashboardMachine();
}

// A backup run as the scheduling service starts it.
struct Runner {
  Runner() {
    seams.sendLocalBkpStat = [](int) {};
    seams.pause = [](DWORD) {};
    seams.showFolderSizePopup = [](const std::u16string&) {};
    state.run.automaticMode = 1;
    state.run.unicodeSwitch = 1;
  }
  int Run() {
    app::RunBackup(state, view, seams);
    EXPECT_EQ(state.run.errorCount, 0) << apptest::LogText();
    return state.run.storedFiles;
  }
  app::MainState state;
  app::NullDialogView view;
  app::RunSeams seams;
};

// What the restore folder holds below C\DATA, by name, with the bytes.
std::map<std::string, std::string> RestoredFiles() {
  std::map<std::string, std::string> files;
  const fs::path top = apptest::Host(u"D:\\entbkp_restore\\C\\DATA");
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), top).string()] = ks::test::ReadFile(entry.path());
  }
  return files;
}

// The user's road after a Delete Backup: the next run stores every file
// again (the index of backed-up files forgot what was deleted), a restore
// brings each back, case twins too; an archive deleted by hand is stored
// again alone.
TEST(BackupAndRestore, ADeletedBackupIsMadeAgain) {
  apptest::SetUpDashboardMachine();
  DeleteFileW(u"C:\\ProgramData\\Corvane\\folderlist.ini");
  const std::map<std::string, std::string> files = {
      {"Letter.txt", "dear customer"},
      {"Report.txt", "fifteen bytes!!"},
      {"report.txt", "twenty-three bytes long"},
      {"SUB/data.bin", std::string("\0\1\2binary", 9)},
      {"\xC3\x84rger.txt", "a name that needs Unicode"},
  };
  for (const auto& [name, bytes] : files) ks::test::WriteFile(apptest::Host(u"C:\\Data") / name, bytes);
  Runner runner;
  ASSERT_EQ(runner.Run(), int(files.size()));
  EXPECT_EQ(RestoreThroughTheWindow(), std::vector<std::u16string>{u"Keystone Local Backup restored successfully."});
  EXPECT_EQ(RestoredFiles(), files);
  EXPECT_EQ(runner.Run(), 0);

  {
    std::vector<std::u16string> boxes;
    ks::test::ScriptedMessageBoxes script([&](const ks::test::ShownBox& r) {
      boxes.push_back(r.text);
      return r.text == u"Do you really want to delete backup?" ? IDYES : IDOK;
    });
    CDelBkp dialog;
    dialog.m_currentBackup = apptest::kBackupFolder;
    dialog.m_localStatIni = u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini";
    ASSERT_TRUE(dialog.Create(app::kDeleteBackupTemplate));
    dialog.ShowWindow(SW_SHOW);
    ui::PumpMessages();
    ASSERT_TRUE(ui::ClickListRow(dialog.m_hWnd, 1019, 0));
    ASSERT_TRUE(ui::ClickButton(dialog.m_hWnd, 1012));
    ASSERT_TRUE(apptest::PumpUntil([&] { return !dialog.DeletionRunning(); }));
    dialog.DestroyWindow();
    EXPECT_EQ(boxes, (std::vector<std::u16string>{u"Do you really want to delete backup?",
                                                  u"Backup deleted successfully"}));
  }
  ASSERT_FALSE(apptest::ExistsWin(apptest::kBackupFolder));

  EXPECT_EQ(runner.Run(), int(files.size()));
  EXPECT_EQ(RestoreThroughTheWindow(), std::vector<std::u16string>{u"Keystone Local Backup restored successfully."});
  EXPECT_EQ(RestoredFiles(), files);

  // One archive deleted by hand: that file alone is stored again.
  const std::u16string version = std::u16string(apptest::kBackupFolder) + u"\\01";
  const std::u16string letter = version + u"\\C\\DATA\\Letter.txt.zip";
  std::u16string message;
  ASSERT_EQ(app::RemoveReadOnly(message, version), 1);
  ASSERT_TRUE(DeleteFileW(letter.c_str()));
  EXPECT_EQ(runner.Run(), 1);
  EXPECT_TRUE(apptest::ExistsWin(letter));
  EXPECT_EQ(runner.Run(), 0);
  apptest::TearDownDashboardMachine();
}

}  // namespace
