/*
 * Tests the deletion of backup folders, through the dialog with its worker thread and through the
 * folder walk called directly. MakeBackup lays out a protected tree with restore folders that must
 * stay and links to data outside; a test then picks a row, confirms, pumps messages until the
 * worker has ended, and compares the disk as the find program sees it with the messages shown.
 * Message boxes are answered from a queue that shares a mutex with the record of their texts, and
 * reading that record empties it, so each check sees only the boxes since the one before. The last
 * test repeats the deletion in a separate probe program under an X server.
 */
#include "app/backup_deletion.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "app/companion_libraries.h"
#include "app/folder_protection.h"
#include "app/folder_size_popup.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;

constexpr const WCHAR* kLocalStat = u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini";
constexpr const WCHAR* kOnC = u"C:\\QV DATA BACKUP\\KCLOUD";
constexpr const WCHAR* kOnE = u"E:\\QV DATA BACKUP\\KCLOUD";

std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

using apptest::ListText;

// A failing command is recorded as a test failure, but its output is still returned and the caller
// goes on with it.
std::string Shell(const std::string& command) {
  std::string out;
  EXPECT_EQ(apptest::RunCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// The quotes keep paths with spaces, such as "QV DATA BACKUP", in one word of the shell. The path
// itself must not contain a single quote.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// find's own test for a kept restore folder (the names are matched
// without case, as the deletion matches them).
const std::string kKeptByFind =
    "\\( -type d \\( -iname 'QVBKP_RESTORE_*' -o -ipath '*/QVAVBKP_RESTORE/*' -o -ipath '*/QVAV_RESTORE/*' "
    "-o -ipath '*/QVXB_RESTORE/*' \\) \\)";

// What find lists of a backup folder: every entry below it, and of those
// (the backup folder itself included) what the deletion should have taken,
// every entry but the kept restore folders (pruned) and the folders that
// hold them.
app::LeftBehind LeftByFind(const fs::path& top) {
  app::LeftBehind left;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present.
  if (!fs::exists(fs::symlink_status(top))) return left;
  left.folder = true;
  // Only the type letter is printed, not the name, because a name with a line break in it would
  // otherwise count as two entries. Whatever is not a folder counts as a file, links included.
  std::istringstream all(Shell("find " + Quoted(top) + " -mindepth 1 -printf '%y\\n'"));
  for (std::string kind; std::getline(all, kind);) ++(kind == "d" ? left.folders : left.files);
  std::set<std::string> holding;
  std::istringstream kept(Shell("find " + Quoted(top) + " -mindepth 1 " + kKeptByFind + " -prune -print"));
  for (std::string line; std::getline(kept, line);) {
    // Climbs from the parent of each kept folder up to the backup folder and marks that one too.
    // For 01/C/QVAV_RESTORE/x this marks QVAV_RESTORE, C, 01 and the top. The length test ends the
    // climb even if the top is never matched as text.
    for (fs::path p = fs::path(line).parent_path();; p = p.parent_path()) {
      holding.insert(p.string());
      if (p == top || p.string().size() <= top.string().size()) break;
    }
  }
  // Kept folders are pruned with all they hold. Of the other entries a folder is excused only if
  // it holds a kept one, while a file always counts as not removed. The backup folder itself is
  // listed as well, so without kept folders it counts too.
  std::istringstream rest(Shell("find " + Quoted(top) + " " + kKeptByFind + " -prune -o -printf '%y %p\\n'"));
  for (std::string line; std::getline(rest, line);) {
    if (line.compare(0, 2, "d ") != 0 || !holding.count(line.substr(2))) ++left.notRemoved;
  }
  return left;
}

// Every path find lists below `top`, relative, sorted.
std::vector<std::string> FindListing(const fs::path& top) {
  std::vector<std::string> paths;
  // LC_ALL=C sorts by bytes, whatever the locale of the host: upper case comes before lower case,
  // so QVAV_RESTORE stands before qvxb_restore, as in kKeptListing.
  std::istringstream in(Shell("find " + Quoted(top) + " -mindepth 1 -printf '%P\\n' | LC_ALL=C sort"));
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  return paths;
}

// Maps each relative path to its bytes and its mode, so a change of permissions shows up as much
// as a change of content. lstat takes the mode of a link itself, not that of its target. Entries
// that are no regular files get an empty content.
std::map<std::string, std::pair<std::string, unsigned>> ContentAndModes(const fs::path& top) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    out[fs::relative(entry.path(), top).string()] = {
        entry.is_regular_file() ? ks::test::ReadFile(entry.path()) : std::string(), unsigned(st.st_mode)};
  }
  return out;
}

class DeleteBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::MachineOptions options;
    // E: has to be added here, since the machine by itself has only C: and D:.
    options.extraDrives = "[E]\r\ntype=fixed\r\n";
    apptest::SetUpMachine(options);
    boxScript_ = std::make_unique<ks::test::ScriptedMessageBoxes>([this](const ks::test::ShownBox& box) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(box.text);
      // Answers are used up from the front, and a box without one gets OK. A test therefore has to
      // queue only as far as the last answer that is not OK.
      const int answer = answers_.empty() ? IDOK : answers_.front();
      if (!answers_.empty()) answers_.erase(answers_.begin());
      return answer;
    });
  }
  void TearDown() override {
    // The dialog goes first, so that a box it shows while closing would still be answered by the
    // script.
    Close();
    boxScript_.reset();
  }
  void Open(const std::u16string& current) {
    dialog_ = std::make_unique<CDelBkp>();
    dialog_->m_currentBackup = current;
    dialog_->m_localStatIni = kLocalStat;
    ASSERT_TRUE(dialog_->Create(app::kDeleteBackupTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  void Close() {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
  }
  HWND hwnd() const { return dialog_->m_hWnd; }
  HWND list() const { return GetDlgItem(hwnd(), 1019); }
  int Rows() const { return int(SendMessageW(list(), LVM_GETITEMCOUNT, 0, 0)); }
  void Answer(std::initializer_list<int> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers);
  }
  std::vector<std::u16string> Boxes() {
    std::lock_guard lock(mutex_);
    return std::exchange(boxes_, {});
  }
  // Clicks the row and Delete Backup, says Yes and waits for the worker.
  void Delete(int row) {
    // The first answer is for the question, the second for the final message. The wait keeps
    // pumping messages because the dialog belongs to this thread and has to go on working while
    // the worker runs.
    Answer({IDYES, IDOK});
    ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, row));
    ASSERT_TRUE(ui::ClickButton(hwnd(), 1012));
    ASSERT_TRUE(apptest::PumpUntil([&] { return !dialog_->DeletionRunning(); }));
  }

  std::unique_ptr<CDelBkp> dialog_;
  std::mutex mutex_;
  std::vector<std::u16string> boxes_;
  std::vector<int> answers_;
  std::unique_ptr<ks::test::ScriptedMessageBoxes> boxScript_;
};

// A backup tree as a run leaves it, the version folder protected, with
// restore folders that the deletion keeps and links to a folder and a file
// outside it.
struct Fixture {
  std::u16string top;
  fs::path host;
  fs::path outside;
};

Fixture MakeBackup(const std::u16string& top) {
  const std::u16string v = top + u"\\01";
  // Each name tests one side of the rule. QVBKP_RESTORE_1 is kept itself, QVAV_RESTORE and the
  // lower-case qvxb_restore keep only the folders inside them, and QVAVBKP_RESTOREX goes with
  // everything in it because of its last letter.
  apptest::MakeFolders({top.substr(0, top.rfind(u'\\')), top, v, v + u"\\C", v + u"\\C\\DOCS", v + u"\\C\\EMPTY",
                        v + u"\\C\\QVAV_RESTORE", v + u"\\C\\QVAV_RESTORE\\x", v + u"\\QVBKP_RESTORE_1",
                        v + u"\\QVBKP_RESTORE_1\\a", v + u"\\C\\qvxb_restore", v + u"\\C\\qvxb_restore\\kept",
                        v + u"\\C\\QVAVBKP_RESTOREX", v + u"\\C\\QVAVBKP_RESTOREX\\gone"});
  apptest::WriteWin(top + u"\\readme.txt", "readme");
  apptest::WriteWin(v + u"\\C\\DOCS\\a.doc.zip", "a");
  apptest::WriteWin(v + u"\\C\\DOCS\\b.doc.zip", "b");
  apptest::WriteWin(v + u"\\C\\DOCS\\line\nbreak.zip", "c");
  // A file directly in QVAV_RESTORE is not in a kept folder, so it goes, while QVAV_RESTORE stays
  // because it holds x.
  apptest::WriteWin(v + u"\\C\\QVAV_RESTORE\\direct.txt", "goes");
  apptest::WriteWin(v + u"\\C\\QVAV_RESTORE\\x\\y.txt", "kept");
  apptest::WriteWin(v + u"\\QVBKP_RESTORE_1\\top.txt", "kept");
  apptest::WriteWin(v + u"\\QVBKP_RESTORE_1\\a\\b.txt", "kept");
  apptest::WriteWin(v + u"\\C\\qvxb_restore\\kept\\k.txt", "kept");
  apptest::WriteWin(v + u"\\C\\QVAVBKP_RESTOREX\\gone\\g.txt", "goes");
  Fixture f{top, apptest::Host(top), ks::test::MakeTempDir("outside")};
  ks::test::WriteFile(f.outside / "dir" / "precious.txt", "precious");
  ks::test::WriteFile(f.outside / "file.txt", "also precious");
  // Modes that differ from the usual 0644 and 0755, so that permissions reset through one of the
  // links would be noticed.
  chmod((f.outside / "dir" / "precious.txt").c_str(), 0640);
  chmod((f.outside / "dir").c_str(), 0750);
  fs::create_symlink(f.outside / "dir", apptest::Host(v + u"\\C\\linked folder"));
  fs::create_symlink(f.outside / "file.txt", apptest::Host(v + u"\\C\\DOCS\\linked.zip"));
  std::u16string message;
  // Protection comes last, when the files and links are all in place.
  EXPECT_EQ(app::SetReadOnly(message, v), 1) << U8(message);
  return f;
}

// The final message of a deletion of the fixture: what the kept restore
// folders hold remains (4 files, 8 folders: 01, C and the six below).
const std::u16string kKeptText =
    u"Backup deleted except the restore folders kept inside it: 4 files and 8 folders remain in "
    u"E:\\QV DATA BACKUP\\KCLOUD.";

// Twelve entries, the 4 files and 8 folders of kKeptText. The backup folder is not among them
// because the listing starts below it. They stand in byte order, as FindListing returns them.
const std::vector<std::string> kKeptListing = {
    "01",
    "01/C",
    "01/C/QVAV_RESTORE",
    "01/C/QVAV_RESTORE/x",
    "01/C/QVAV_RESTORE/x/y.txt",
    "01/C/qvxb_restore",
    "01/C/qvxb_restore/kept",
    "01/C/qvxb_restore/kept/k.txt",
    "01/QVBKP_RESTORE_1",
    "01/QVBKP_RESTORE_1/a",
    "01/QVBKP_RESTORE_1/a/b.txt",
    "01/QVBKP_RESTORE_1/top.txt",
};

TEST(KeptRestoreFolders, FollowTheirNamesWithoutCase) {
  // The pairs mark the edges of the rule. QVBKP_RESTORE needs the underscore and may have anything
  // after it. The other three must match a whole folder name, so MYQVXB_RESTORE does not count,
  // and the path must go on below them: QVAV_RESTORE alone is not kept, QVAV_RESTORE\x is.
  struct Case {
    const char16_t* path;
    bool kept;
  } cases[] = {
      {u"D:\\B\\01\\QVBKP_RESTORE_1", true},       {u"D:\\B\\01\\qvbkp_restore_old", true},
      {u"D:\\B\\01\\QVBKP_RESTORE", false},        {u"D:\\B\\01\\QVAV_RESTORE", false},
      {u"D:\\B\\01\\QVAV_RESTORE\\x", true},       {u"D:\\B\\01\\c\\qvav_restore\\x\\y", true},
      {u"D:\\B\\01\\QVAVBKP_RESTORE\\x", true},    {u"D:\\B\\01\\QVAVBKP_RESTOREX\\x", false},
      {u"D:\\B\\01\\QVXB_RESTORE\\x", true},       {u"D:\\B\\01\\MYQVXB_RESTORE\\x", false},
      {u"D:\\B\\01\\C\\DOCS", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::IsKeptRestoreFolder(c.path), c.kept) << U8(c.path);
}

TEST_F(DeleteBackupTest, ListsTheCurrentBackupFirstThenThoseOfTheDrives) {
  apptest::MakeFolders({u"C:\\QV DATA BACKUP", kOnC, u"E:\\QV DATA BACKUP", kOnE, u"D:\\QV DATA BACKUP"});
  apptest::WriteWin(std::u16string(kOnC) + u"\\a.zip", std::string(1536, 'c'));
  apptest::WriteWin(std::u16string(kOnE) + u"\\b.zip", std::string(2500000, 'e'));
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD", "a file, not a backup");
  // The opener's text may differ in case from the drive's folder.
  Open(u"e:\\qv data backup\\kcloud");
  EXPECT_EQ(ui::TextOf(hwnd()), u"Delete Backup");
  // Two rows, not three: the opener's path and the folder found on E: are the same one despite
  // their case. It stands first and keeps the opener's spelling. The file named KCLOUD on D: is
  // left out.
  ASSERT_EQ(Rows(), 2);
  const std::vector<std::vector<std::u16string>> rows = {
      {u"1", u"e:\\qv data backup\\kcloud", app::FormatByteSize(u"2500000")},
      {u"2", kOnC, app::FormatByteSize(u"1536")},
  };
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) EXPECT_EQ(ListText(list(), row, column), rows[row][column]);
  }
  // The size texts above come from the application's own formatter, so one is also checked as a
  // fixed text: 1536 / 1024 is 1.5.
  EXPECT_EQ(rows[1][2], u"1.50 KB");
  EXPECT_FALSE(ui::IsShown(hwnd(), 1052));
  EXPECT_FALSE(ui::IsShown(hwnd(), 1025));
  EXPECT_EQ(ui::TextOf(hwnd(), 1028), u"");
  Close();

  // A current backup folder that is gone adds no row of its own.
  Open(u"E:\\Elsewhere\\KCLOUD");
  // Without a valid current backup the rows follow the drives, C: before E:.
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(ListText(list(), 0, 1), kOnC);
  EXPECT_EQ(ListText(list(), 1, 1), kOnE);
}

TEST_F(DeleteBackupTest, DeleteNeedsARowAndNoKeepsEverything) {
  const Fixture f = MakeBackup(kOnE);
  const auto before = FindListing(f.host);
  Open(kOnE);
  // No row is selected yet, so the button only asks for one.
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1012));
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Please Select Backup Path to delete"});

  Answer({IDNO});
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 0));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1012));
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Do you really want to delete backup?"});
  EXPECT_FALSE(dialog_->DeletionRunning());
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(FindListing(f.host), before);
  // A running deletion disables the button and the list, so after No both must still be usable.
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1012));
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1019));
  EXPECT_FALSE(ui::IsShown(hwnd(), 1052));
}

// A whole deletion: only the kept restore folders (and the folders that
// hold them) stay, and the final message says what they hold; the links'
// targets keep their files and modes.
TEST_F(DeleteBackupTest, AFullDeletionLeavesOnlyTheKeptRestoreFolders) {
  const Fixture f = MakeBackup(kOnE);
  // A backup without restore folders, protected as a run leaves it.
  apptest::MakeFolders({u"C:\\QV DATA BACKUP", kOnC, std::u16string(kOnC) + u"\\01"});
  apptest::WriteWin(std::u16string(kOnC) + u"\\01\\c.zip", "c");
  std::u16string message;
  ASSERT_EQ(app::SetReadOnly(message, std::u16string(kOnC) + u"\\01"), 1);
  // The progress range checked below matches the 9 that stands before the # here.
  apptest::WriteWin(kLocalStat, "[LocalStat]\r\nStat=9#12345\r\n");
  const auto outsideBefore = ContentAndModes(f.outside);
  Open(kOnE);
  ASSERT_EQ(Rows(), 2);
  Delete(0);
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Do you really want to delete backup?", kKeptText}));
  EXPECT_EQ(FindListing(f.host), kKeptListing);
  const app::LeftBehind left = LeftByFind(f.host);
  EXPECT_EQ(left.notRemoved, 0);
  // The text is also built from what find counts, which ties the message of the dialog to the real
  // state of the disk.
  EXPECT_EQ(app::DeletionResultText(left, kOnE), kKeptText);
  EXPECT_EQ(ContentAndModes(f.outside), outsideBefore);
  EXPECT_EQ(ui::TextOf(hwnd(), 1028), kKeptText);
  HWND progress = GetDlgItem(hwnd(), 1052);
  // With FALSE as its first argument PBM_GETRANGE returns the upper limit. The bar must end at
  // that limit, and it is hidden again after the run.
  EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, FALSE, 0), 9);
  EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 9);
  EXPECT_FALSE(ui::IsShown(hwnd(), 1052));
  // The row disappears although the kept folders are still on the disk.
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(ListText(list(), 0, 1), kOnC);
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1012));

  // The last row: its folder goes whole, and the link stays hidden.
  Delete(0);
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Do you really want to delete backup?",
                                                  u"Backup deleted successfully"}));
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(apptest::ExistsWin(kOnC));
  EXPECT_FALSE(ui::IsShown(hwnd(), 1025));
}

// A file that cannot be deleted: the final message says what is left, and
// its counts are those find sees.
TEST_F(DeleteBackupTest, APartialDeletionSaysWhatRemains) {
  const Fixture f = MakeBackup(kOnE);
  const std::u16string v = std::u16string(kOnE) + u"\\01";
  // Makes only the deletion of this one file fail, so that its neighbours show whether the walk
  // goes on.
  win::InjectFault(v + u"\\C\\DOCS\\b.doc.zip", ERROR_SHARING_VIOLATION, "delete");
  const auto outsideBefore = ContentAndModes(f.outside);
  Open(kOnE);
  Delete(0);
  const app::LeftBehind left = LeftByFind(f.host);
  EXPECT_EQ(left.notRemoved, 2);  // b.doc.zip and DOCS: C, 01 and the backup folder hold kept folders
  // The 4 kept files and b.doc.zip. The 9 folders are the 8 that always stay and DOCS, which
  // cannot go while it holds a file.
  EXPECT_EQ(left.files, 5);
  EXPECT_EQ(left.folders, 9);
  const std::u16string text = win::Format(
      u"Backup could not be deleted completely: %d files and %d folders remain in %s.", left.files, left.folders, kOnE);
  EXPECT_EQ(app::DeletionResultText(left, kOnE), text);
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Do you really want to delete backup?", text}));
  EXPECT_EQ(ui::TextOf(hwnd(), 1028), text);
  EXPECT_TRUE(apptest::ExistsWin(v + u"\\C\\DOCS\\b.doc.zip"));
  // A file beside the failing one is gone: one failure does not stop the others from being
  // deleted.
  EXPECT_FALSE(apptest::ExistsWin(v + u"\\C\\DOCS\\a.doc.zip"));
  EXPECT_EQ(ContentAndModes(f.outside), outsideBefore);
}

// Restore folders right inside the backup folder stay with what they hold;
// the final message counts it instead of calling the deletion a success.
TEST_F(DeleteBackupTest, WhatTheKeptRestoreFoldersHoldIsCounted) {
  const std::u16string top = kOnE;
  apptest::MakeFolders({u"E:\\QV DATA BACKUP", top, top + u"\\01", top + u"\\QVBKP_RESTORE_7", top + u"\\QVAV_RESTORE",
                        top + u"\\QVAV_RESTORE\\sub"});
  apptest::WriteWin(top + u"\\01\\a.doc.zip", "a");
  apptest::WriteWin(top + u"\\QVBKP_RESTORE_7\\keep.txt", "kept");
  apptest::WriteWin(top + u"\\QVAV_RESTORE\\direct.txt", "goes");
  apptest::WriteWin(top + u"\\QVAV_RESTORE\\sub\\keep2.txt", "kept");
  Open(kOnE);
  Delete(0);
  // The files are keep.txt and keep2.txt, the folders QVBKP_RESTORE_7, QVAV_RESTORE and sub.
  // Folder 01 and direct.txt are gone and do not count.
  const std::u16string text = u"Backup deleted except the restore folders kept inside it: 2 files and 3 folders "
                              u"remain in E:\\QV DATA BACKUP\\KCLOUD.";
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Do you really want to delete backup?", text}));
  EXPECT_EQ(ui::TextOf(hwnd(), 1028), text);
  EXPECT_EQ(FindListing(apptest::Host(top)),
            (std::vector<std::string>{"QVAV_RESTORE", "QVAV_RESTORE/sub", "QVAV_RESTORE/sub/keep2.txt",
                                      "QVBKP_RESTORE_7", "QVBKP_RESTORE_7/keep.txt"}));
  const app::LeftBehind left = LeftByFind(apptest::Host(top));
  EXPECT_EQ(app::DeletionResultText(left, top), text);
}

// The index of backed-up files forgets every archive the deletion took,
// and only those: put back by hand, a deleted archive does not make its
// file count as backed up.
TEST_F(DeleteBackupTest, TheIndexForgetsWhatWasDeleted) {
  const Fixture f = MakeBackup(kOnE);
  const std::u16string v = std::u16string(kOnE) + u"\\01";
  apptest::MakeFolders({u"C:\\DOCS"});
  app::CompanionLibraries libs;
  app::LoadWebLogLibrary(libs);
  ASSERT_NE(libs.checkForFile, nullptr);
  // One archive that the deletion takes and one that it keeps, so that forgetting too little and
  // forgetting too much would both show.
  const std::vector<std::pair<std::u16string, std::u16string>> stored = {
      {u"C:\\DOCS\\a.doc", v + u"\\C\\DOCS\\a.doc.zip"},
      {u"C:\\DOCS\\y.txt", v + u"\\C\\QVAV_RESTORE\\x\\y.txt"},  // kept by the deletion
  };
  for (const auto& [source, archive] : stored) {
    apptest::WriteWin(source, "source");
    ASSERT_EQ(libs.addFile(source.c_str(), app::kIndexTag), 1);
    ASSERT_EQ(libs.a2ldWww(source.c_str(), archive.c_str(), app::kIndexTag), 1);
    // Both files must count as backed up before the deletion. Otherwise the 0 expected afterwards
    // would prove nothing.
    ASSERT_EQ(libs.checkForFile(source.c_str(), app::kIndexTag), 1);
  }
  // Read now because the deletion removes the archive, and the same bytes are put back later.
  const std::string archiveBytes = apptest::ReadWin(stored[0].second);
  Open(kOnE);
  Delete(0);
  ASSERT_FALSE(apptest::ExistsWin(stored[0].second));
  std::u16string message;
  // The version folder is still there because it holds kept restore folders. Any protection on it
  // is lifted before the archive is written back.
  ASSERT_EQ(app::RemoveReadOnly(message, v), 1);
  apptest::WriteWin(stored[0].second, archiveBytes);
  // The archive is on the disk again, so 0 can only mean that the index no longer knows it, not
  // that the file was not found.
  EXPECT_EQ(libs.checkForFile(stored[0].first.c_str(), app::kIndexTag), 0);
  EXPECT_EQ(libs.checkForFile(stored[1].first.c_str(), app::kIndexTag), 1);
  // Comes after the last call, since the function pointers lead into the libraries freed here.
  app::FreeRunLibraries(libs);
}

// The walk's own steps, as the status label shows them.
TEST_F(DeleteBackupTest, TheWalkReportsEachStep) {
  const std::u16string top = kOnE;
  const std::u16string v = top + u"\\01";
  apptest::MakeFolders({u"E:\\QV DATA BACKUP", top, v, v + u"\\C", v + u"\\C\\STUCK"});
  apptest::WriteWin(v + u"\\C\\f.zip", "f");
  apptest::WriteWin(v + u"\\C\\STUCK\\s.zip", "s");
  // One file that cannot go holds back every folder above it, which gives the "Not Deleted" lines
  // expected below.
  win::InjectFault(v + u"\\C\\STUCK\\s.zip", ERROR_ACCESS_DENIED, "delete");
  std::vector<std::u16string> statuses;
  std::vector<int> counts;
  app::DeletionEvents events;
  events.onStatus = [&](const std::u16string& s) { statuses.push_back(s); };
  events.onFile = [&](int n) { counts.push_back(n); };
  const app::LeftBehind left = app::DeleteBackupFolder(top, events);
  EXPECT_TRUE(left.folder);
  EXPECT_EQ(left.files, 1);
  EXPECT_EQ(left.folders, 3);  // STUCK, C and 01
  // Those five are s.zip, STUCK, C, 01 and the backup folder. No kept restore folder is here to
  // excuse any of them, and left.folders does not count the backup folder.
  EXPECT_EQ(left.notRemoved, 5);  // and the backup folder
  // Folders are announced on the way down and reported as not deleted on the way back up: STUCK,
  // then C, then 01. The two last lines come from a further step after the walk, which begins
  // again at the backup folder.
  const std::vector<std::u16string> expected = {
      u"Deleting " + top,
      u"Deleting Directory " + v,
      u"Deleting Directory " + v + u"\\C",
      u"Deleting files " + v + u"\\C\\f.zip",
      u"Deleting Directory " + v + u"\\C\\STUCK",
      u"Deleting files " + v + u"\\C\\STUCK\\s.zip",
      u"Not Deleted Directory " + v + u"\\C\\STUCK",
      u"Not Deleted Directory " + v + u"\\C",
      u"Not Deleted Directory " + v,
      u"Removing Permissions " + top,
      u"Removing directory " + v,
  };
  EXPECT_EQ(statuses, expected);
  // The number is a running count of the files tried, so s.zip is counted as the second although
  // it stays.
  EXPECT_EQ(counts, (std::vector<int>{1, 2}));
  EXPECT_EQ(app::DeletionResultText(left, top),
            u"Backup could not be deleted completely: 1 files and 3 folders remain in E:\\QV DATA BACKUP\\KCLOUD.");
}

// A backup folder that is itself a link loses the link alone.
TEST_F(DeleteBackupTest, ABackupFolderThatIsALinkIsNotWalked) {
  const fs::path outside = ks::test::MakeTempDir("outside");
  ks::test::WriteFile(outside / "keep.txt", "keep");
  apptest::MakeFolders({u"E:\\QV DATA BACKUP"});
  fs::create_symlink(outside, apptest::Host(kOnE));
  // The walk is called with no callbacks set, which it has to accept. none() means that nothing is
  // left, the link itself included.
  EXPECT_TRUE(app::DeleteBackupFolder(kOnE, {}).none());
  // symlink_status does not follow the link, so one left pointing at a vanished target would still
  // be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(apptest::Host(kOnE))));
  EXPECT_EQ(ks::test::ReadFile(outside / "keep.txt"), "keep");
}

// The worker is held at its first file: the dialog answers meanwhile and
// refuses to close until the deletion has ended.
TEST_F(DeleteBackupTest, CloseIsRefusedWhileTheWorkerThreadRuns) {
  MakeBackup(kOnE);
  // The worker uses these locals through the hook, so the test has to wait for the end of the
  // deletion before it returns.
  std::mutex gate;
  std::condition_variable changed;
  bool reached = false, released = false;
  Open(kOnE);
  // Called on the worker thread. It reports that a file was reached and then blocks until released
  // is set. At later files released is already true and the call passes straight through.
  dialog_->workerFileHook = [&] {
    std::unique_lock lock(gate);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  // Only the Yes is queued. The two refusals and the final message get the default OK.
  Answer({IDYES});
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 0));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1012));
  {
    std::unique_lock lock(gate);
    // This wait pumps no messages, so the worker must reach its first file without any help from
    // the dialog's thread.
    changed.wait(lock, [&] { return reached; });
  }
  ASSERT_TRUE(dialog_->DeletionRunning());
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1012));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1019));
  EXPECT_TRUE(ui::IsShown(hwnd(), 1052));
  // Escape and WM_CLOSE are two ways to close, and each must be refused with a box of its own.
  ui::PressKey(hwnd(), VK_ESCAPE);
  SendMessageW(hwnd(), WM_CLOSE, 0, 0);
  ui::PumpMessages();
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Do you really want to delete backup?",
                                                  u"Backup Deletion is in Progress.",
                                                  u"Backup Deletion is in Progress."}));
  INT_PTR result = 0;
  EXPECT_FALSE(ui::IsDialogEnded(hwnd(), &result));
  {
    // Set under the same lock the worker waits with, so the change cannot slip in between its test
    // of released and its sleep.
    std::lock_guard lock(gate);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(apptest::PumpUntil([&] { return !dialog_->DeletionRunning(); }));
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{kKeptText});
  // The same message that was refused before now ends the dialog, and without a box.
  SendMessageW(hwnd(), WM_CLOSE, 0, 0);
  ui::PumpMessages();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(ui::IsDialogEnded(hwnd(), &result));
}

TEST_F(DeleteBackupTest, LooksAsItsReferencePicture) {
  apptest::MakeFolders({u"C:\\QV DATA BACKUP", kOnC, u"E:\\QV DATA BACKUP", kOnE});
  apptest::WriteWin(std::u16string(kOnC) + u"\\a.zip", std::string(1536, 'c'));
  apptest::WriteWin(std::u16string(kOnE) + u"\\b.zip", std::string(2500000, 'e'));
  Open(kOnE);
  // The second row is selected so that the picture also covers a highlighted row.
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 1));
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(hwnd(), &image));
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/app/reference", "delete_backup"), "");
}

bool Installed(const char* tool) {
  // The shell's "command -v" ends with 0 only when it finds the tool.
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Where the centre of `control` lies in `window` (its outer rectangle).
POINT CentreIn(HWND window, HWND control, RECT inControl) {
  // Takes the rectangle in the control's client coordinates instead of measuring it here, so a
  // part of a control, such as one row of the list, can be aimed at.
  POINT centre{(inControl.left + inControl.right) / 2, (inControl.top + inControl.bottom) / 2};
  ClientToScreen(control, &centre);
  RECT w;
  GetWindowRect(window, &w);
  return POINT{centre.x - w.left, centre.y - w.top};
}

// Shows the box once under a script of its own and measures the button while the box is up. Text
// and flags must be those the dialog uses, because the place of the button depends on them.
POINT ButtonOfBox(const char16_t* text, UINT flags, int button) {
  POINT at{};
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(text, button);
  boxes.OnShown([&](HWND box) {
    RECT r;
    GetClientRect(GetDlgItem(box, button), &r);
    at = CentreIn(box, GetDlgItem(box, button), r);
  });
  MessageBoxW(nullptr, text, u"Keystone Local Backup", flags);
  return at;
}

std::string Move(const char* window, POINT p) {
  // `window` is the name of a shell variable in the script, not a window id, and the line also
  // clicks. For "ask" and the point 10,20 it gives: xdotool mousemove --window "$ask" 10 20 click
  // 1.
  return std::string("xdotool mousemove --window \"$") + window + "\" " + std::to_string(p.x) + " " +
         std::to_string(p.y) + " click 1\n";
}

// The dialog on a real X server: xdotool clicks the row, Delete Backup and
// Yes, then OK on the final message, and Escape closes the dialog.
TEST_F(DeleteBackupTest, UnderXvfbAClickThroughDeletesTheBackup) {
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const Fixture f = MakeBackup(kOnE);
  const auto outsideBefore = ContentAndModes(f.outside);
  // Where the row and the button lie, from the dialog as the layer lays it out.
  Open(kOnE);
  RECT row{};  // LVIR_BOUNDS
  ASSERT_TRUE(SendMessageW(list(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
  // Cuts the row to its first 80 pixels, so the click lands 40 pixels from its left edge and not
  // in the middle of a row that may be wider than the list shows.
  row.right = row.left + 80;
  const POINT rowAt = CentreIn(hwnd(), list(), row);
  RECT button;
  GetClientRect(GetDlgItem(hwnd(), 1012), &button);
  const POINT deleteAt = CentreIn(hwnd(), GetDlgItem(hwnd(), 1012), button);
  Close();
  // ButtonOfBox installs its own box script, so the one of the fixture has to end first.
  boxScript_.reset();
  const POINT yesAt = ButtonOfBox(u"Do you really want to delete backup?", MB_YESNO, IDYES);
  const POINT okAt = ButtonOfBox(kKeptText.c_str(), MB_OK, IDOK);

  const fs::path dir = ks::test::MakeTempDir("xvfb-delete");
  // The question and the final message have the same caption, so the script tells them apart by
  // window id: box prints the first such window that is not its argument, trying for about 15
  // seconds. Between the two it waits until the question is gone, and OK is clicked in the new
  // window. Each step that fails ends the probe and exits with 3, and the only way to 0 is the
  // probe ending by itself after Escape.
  const std::string script =
      "#!/bin/sh\n"
      "'" KS_DELETE_BACKUP_PROBE "' '" + U8(kOnE) + "' '" + U8(kLocalStat) + "' >'" + (dir / "probe.out").string() +
      "' 2>&1 &\n"
      "pid=$!\n"
      "fail() { echo \"$1\"; kill $pid; exit 3; }\n"
      // A box of the dialog: a window of that caption that is not `$1`.
      "box() { for n in $(seq 1 60); do for w in $(xdotool search --onlyvisible --name 'Keystone Local Backup'); do\n"
      "  [ \"$w\" != \"$1\" ] && { echo $w; return; }; done; sleep 0.25; done; }\n"
      "dialog=$(timeout 60 xdotool search --sync --onlyvisible --name 'Delete Backup' | head -1)\n"
      "[ -n \"$dialog\" ] || fail 'no dialog'\n"
      "sleep 0.5\n" +
      Move("dialog", rowAt) + "sleep 0.3\n" + Move("dialog", deleteAt) +
      "ask=$(box none)\n"
      "[ -n \"$ask\" ] || fail 'no confirmation'\n"
      "sleep 0.5\n" +
      Move("ask", yesAt) +
      "for n in $(seq 1 40); do xdotool search --onlyvisible --name 'Keystone Local Backup' | grep -qx \"$ask\" || break; "
      "sleep 0.25; done\n"
      "done=$(box \"$ask\")\n"
      "[ -n \"$done\" ] || fail 'no final message'\n"
      "sleep 0.5\n" +
      Move("done", okAt) +
      "sleep 0.5\n"
      "xdotool mousemove --window \"$dialog\" 20 20 key Escape\n"
      "for n in $(seq 1 40); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.25; done\n"
      "fail 'the dialog stayed'\n";
  ks::test::WriteFile(dir / "run.sh", script);
  const std::string command = "timeout 240 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / "run.sh").string() +
                              "' >'" + (dir / "xvfb.log").string() + "' 2>&1";
  // When the script fails, both logs are printed, because the reason may stand in either the
  // script's output or the probe's.
  ASSERT_EQ(std::system(command.c_str()), 0) << ks::test::ReadFile(dir / "xvfb.log")
                                             << ks::test::ReadFile(dir / "probe.out");
  EXPECT_EQ(ks::test::ReadFile(dir / "probe.out"), "2\n");  // IDCANCEL
  // The deletion ran in another process on the same files, and it must leave the same listing as
  // the one run inside the test.
  EXPECT_EQ(FindListing(f.host), kKeptListing);
  EXPECT_EQ(ContentAndModes(f.outside), outsideBefore);
}

}  // namespace
