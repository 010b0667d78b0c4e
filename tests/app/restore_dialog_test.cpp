/*
 * Drives the restore dialog through its real window, and the functions that rebuild a backup tree,
 * on a simulated machine whose drives map to host folders. The fixture sets up that machine,
 * answers message boxes from a script and records their texts along with the folders the dialog
 * asks to open. A typical test lays out the backup folders and lists first, then opens the dialog,
 * works its controls by id, pumps messages until the worker has ended, and compares boxes,
 * controls and restored files. Two tests of tree restoring also call app::RestoreTree directly,
 * with a job built from the lists they have just written. Recorded boxes are drained when read, so
 * each check covers what was shown since the one before.
 */
#include "app/restore_dialog.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "app/local_zip_writer.h"
#include "app/startup.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

using apptest::kBackupFolder;
using apptest::kMainIni;
using apptest::kVersionFolder;
// Handed to the dialog as m_localStatIni. One test writes a Stat value here and later finds its
// leading number as the range of the progress bar.
constexpr const WCHAR* kLocalStat = u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini";
constexpr const WCHAR* kRestoreFolder = u"D:\\entbkp_restore";
// Ends in a backslash, so that a drive folder's name can be appended directly: kVersion + u"C".
const std::u16string kVersion = std::u16string(kVersionFolder) + u"\\";

// The owner list and the failure messages are narrow strings, while the paths are UTF-16.
std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

// Zip numbers are stored low byte first: 0x800 becomes the bytes 00 08. Bits above the sixteenth
// are dropped.
void Put16(std::string& out, unsigned v) { out.append({char(v & 0xFF), char(v >> 8)}); }
// Low half first, so 0x21 becomes 21 00 00 00. uLong may be wider than 32 bits; what lies above
// them is not written.
void Put32(std::string& out, uLong v) {
  Put16(out, unsigned(v & 0xFFFF));
  Put16(out, unsigned(v >> 16));
}

// A zip of stored entries, names taken as they are (so a test can name an
// entry "../x"); bit 11 marks them UTF-8.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries, bool utf8 = false) {
  // The local entries go to `out` while their directory records collect in `directory`, which is
  // appended once the entries are complete.
  std::string out, directory;
  for (const auto& [name, bytes] : entries) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
    // Taken before the entry is appended, as the directory must point at the start of its local
    // header. That header has 30 bytes, so after "first.txt" holding "1" (30 + 9 + 1) the second
    // entry starts at offset 40.
    const uLong offset = uLong(out.size());
    // The run from the flags to the extra field's length is the same in a local header and in a
    // directory record, so one string serves both.
    std::string fields;
    Put16(fields, utf8 ? 0x800 : 0);  // flags
    Put16(fields, 0);                 // stored
    Put32(fields, 0x21);              // time and date: 1980-01-01
    Put32(fields, crc);
    // Compressed size, then plain size: equal, because a stored entry's bytes are not compressed.
    Put32(fields, uLong(bytes.size()));
    Put32(fields, uLong(bytes.size()));
    Put16(fields, unsigned(name.size()));
    Put16(fields, 0);
    // The explicit length keeps the zero byte inside the literal; built from the bare pointer, the
    // string would end before it.
    out += std::string("PK\3\4\x14\0", 6) + fields + name + bytes;
    directory += std::string("PK\1\2\x14\0\x14\0", 8) + fields;
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory += name;
  }
  // Where the directory will start, so it has to be read before the directory is appended.
  const uLong at = uLong(out.size());
  // The end record: its signature, then two zero disk numbers.
  out += directory + std::string("PK\5\6\0\0\0\0", 8);
  // The entry count on this disk, then in total. They agree, since the archive is a single piece.
  Put16(out, unsigned(entries.size()));
  Put16(out, unsigned(entries.size()));
  Put32(out, uLong(directory.size()));
  Put32(out, at);
  // Length of the archive comment, which is empty.
  Put16(out, 0);
  return out;
}

// An archive of the backup's own writer at `archive`: one entry, `entry`.
void OwnWriterArchive(const std::u16string& archive, const std::u16string& entry, const std::string& bytes) {
  // One fixed path, overwritten by each call. That works because the archive is closed before the
  // helper ends.
  const std::u16string source = u"C:\\source.bin";
  apptest::WriteWin(source, bytes);
  LocalZipHandle* zip = createArchive(archive.c_str());
  // A failed ASSERT leaves just this helper; the calling test carries on, with the failure
  // recorded.
  ASSERT_NE(zip, nullptr) << U8(archive);
  ASSERT_EQ(addFile(2, entry.c_str(), source.c_str(), zip), 0u);
  ASSERT_EQ(closeArchive(zip), 0u);
}

using apptest::ListText;

// Holds one dialog at a time and what it did: boxes_ for the messages shown, opened_ for the
// folders it asked the shell to open. Tests reopen the dialog by Close and Open when the machine
// or the lists have changed.
class RestoreDialogTest : public ::testing::Test {
 protected:
  // Ten GiB free on D:, well above the 1 GiB a restore needs, so tests that do not set the space
  // themselves are not stopped by it. IDOK is the answer to every box.
  void SetUp() override {
    Machine(10ull << 30);
    boxScript_ = std::make_unique<ks::test::ScriptedMessageBoxes>([this](const ks::test::ShownBox& r) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(r);
      return IDOK;
    });
  }
  // The dialog goes first, while boxes are still answered by the script; then the script, whose
  // callback uses this fixture.
  void TearDown() override {
    Close();
    boxScript_.reset();
  }
  // Takes the free space in bytes. It makes the backup folder but no version folder, so a dialog
  // opened right after it has no backup to list. Static, as it touches no fixture state; a test
  // may call it again to change the space.
  static void Machine(ULONGLONG freeOnD) {
    apptest::MachineOptions options;
    options.extraDrives = "[D]\r\ntype=fixed\r\nfree=" + std::to_string(freeOnD) + "\r\n";
    apptest::SetUpMachine(options);
    apptest::MakeFolders({u"D:\\QV DATA BACKUP", kBackupFolder});
  }
  // The paths and the openInShell hook are set before Create, so they are in place when the window
  // initialises. The hook records the folder and opens nothing.
  void Open() {
    dialog_ = std::make_unique<CRestoreBkp>();
    dialog_->m_backupFolder = kBackupFolder;
    dialog_->m_mainIni = kMainIni;
    dialog_->m_localStatIni = kLocalStat;
    dialog_->openInShell = [this](const std::u16string& folder) { opened_.push_back(folder); };
    ASSERT_TRUE(dialog_->Create(app::kRestoreDialogTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  // Does nothing when no dialog is open, so TearDown can repeat a test's own Close. The window is
  // destroyed before the object that handles its messages.
  void Close() {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
  }
  // Needs an open dialog: it goes through dialog_, which is null before Open and after Close.
  HWND hwnd() const { return dialog_->m_hWnd; }
  HWND list() const { return GetDlgItem(hwnd(), 1019); }
  // Pumps messages while it waits, so that what the worker posts to the window is handled;
  // blocking this thread would leave those messages unread.
  bool WaitForRestore() {
    return apptest::PumpUntil([&] { return !dialog_->RestoreRunning(); });
  }
  // Returns the texts in the order shown and empties the record, so a second call sees only newer
  // boxes.
  std::vector<std::u16string> BoxTexts() {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> texts;
    for (const auto& b : boxes_) texts.push_back(b.text);
    boxes_.clear();
    return texts;
  }
  // Clicks row `row` and Restore, and waits for the worker.
  void Restore(int row) {
    // The row has to come first: the Restore button, 1044, stays disabled until a backup is
    // chosen.
    ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, row));
    ASSERT_TRUE(ui::ClickButton(hwnd(), 1044));
    ASSERT_TRUE(WaitForRestore());
  }

  std::unique_ptr<CRestoreBkp> dialog_;
  // Not emptied by reading, unlike boxes_; a test that restores more than once clears it itself.
  std::vector<std::u16string> opened_;
  // Guards boxes_, which the script's callback fills and BoxTexts drains.
  std::mutex mutex_;
  std::vector<ks::test::ShownBox> boxes_;
  // Declared last, so it is destroyed ahead of the mutex and the vector its callback uses.
  std::unique_ptr<ks::test::ScriptedMessageBoxes> boxScript_;
};

TEST_F(RestoreDialogTest, ListsTheDriveFoldersOfTheVersionFolder) {
  apptest::MakeFolders({kVersionFolder, kVersion + u"C", kVersion + u"D"});
  // A plain file next to the drive folders must not become a row; the count below stays at 2.
  apptest::WriteWin(std::u16string(kVersionFolder) + u"\\stray.txt", "not a drive");
  // One time recorded for version 01 serves both of its drive rows.
  apptest::SetIni(kMainIni, u"LastXBInfo", u"01", u"18/12/2026 21:15:00");
  Open();
  EXPECT_EQ(ui::TextOf(hwnd()), u"Restore Backup");
  EXPECT_EQ(ui::TextOf(hwnd(), 1002), u"<a>Backup : D:\\QV DATA BACKUP\\KCLOUD</a>");
  // Among these, 1052 is the progress bar; it and 1045 appear while a restore runs.
  for (int hidden : {1094, 1015, 1045, 1052}) EXPECT_FALSE(ui::IsShown(hwnd(), hidden)) << hidden;
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1044));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1000));
  // Asserted, since the cell checks below make sense only with both rows there.
  ASSERT_EQ(SendMessageW(list(), LVM_GETITEMCOUNT, 0, 0), 2);
  const std::vector<std::vector<std::u16string>> rows = {
      {u"1", u"C", u"-", u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C", u"18/12/2026 21:15:00"},
      {u"2", u"D", u"-", u"D:\\QV DATA BACKUP\\KCLOUD\\01\\D", u"18/12/2026 21:15:00"},
  };
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 5; ++column) EXPECT_EQ(ListText(list(), row, column), rows[row][column]);
  }
  Close();

  // Without a recorded time: the folder's own, in local time.
  apptest::SetIni(kMainIni, u"LastXBInfo", u"01", u"-");
  apptest::SetLocalNow(2026, 12, 19);
  // Built as UTC, and the expected text has the same 14:07:09, so local time has to equal UTC
  // here. The list shows the day first: 5 March gives 05/03/2024.
  const auto time = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{14} +
                    std::chrono::minutes{7} + std::chrono::seconds{9};
  // Set after the folder was made, as creating it gives it the current time. The expected text is
  // looked for in row 1, which is D.
  std::filesystem::last_write_time(apptest::Host(std::u16string(kVersionFolder) + u"\\D"),
                                   std::chrono::file_clock::from_sys(time));
  Open();
  EXPECT_EQ(ListText(list(), 1, 4), u"05/03/2024 14:07:09");
}

TEST_F(RestoreDialogTest, SelectingARowSetsTheRestoreFolderOfTheBackupDrive) {
  apptest::MakeFolders({kVersionFolder, kVersion + u"C", kVersion + u"D"});
  Open();
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 1));
  // The drive comes from where the backup lies, not from the letter in the row: the key test below
  // gets the same folder for rows C, D and E.
  EXPECT_EQ(ui::TextOf(hwnd(), 1000), u"D:\\entbkp_restore");
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1044));

  // A click on no row clears the folder again.
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, -1));
  EXPECT_EQ(ui::TextOf(hwnd(), 1000), u"");
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1044));

  // A double click opens the row's backup and clears the selection mark,
  // so Restore then has no backup to take.
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 0, ui::Click::kDouble));
  EXPECT_EQ(opened_, std::vector<std::u16string>{u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C"});
  // Restore goes by the selection mark, so -1 here is what leads to the "Invalid Backup selected"
  // box.
  EXPECT_EQ(SendMessageW(list(), LVM_GETSELECTIONMARK, 0, 0), -1);
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1044));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Invalid Backup selected"});
  // A refused restore starts no worker, leaves the controls usable and does not create the restore
  // folder.
  EXPECT_FALSE(dialog_->RestoreRunning());
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1044));
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1019));
  EXPECT_FALSE(apptest::ExistsWin(kRestoreFolder));
}

// A user who never touches the mouse: Tab reaches the list, Space chooses
// the focused row, the arrows, End and Home move the choice, and each
// choice sets the restore folder and enables Restore.
TEST_F(RestoreDialogTest, TheKeysChooseTheBackupToo) {
  apptest::MakeFolders({kVersionFolder, kVersion + u"C", kVersion + u"D", kVersion + u"E"});
  Open();
  // Bounded to ten presses, so a list that Tab cannot reach fails the test and does not hang it.
  // With no focus yet, the key goes to the dialog.
  for (int tab = 0; tab < 10 && GetFocus() != list(); ++tab) ASSERT_TRUE(ui::PressKey(GetFocus() ? GetFocus() : hwnd(), VK_TAB));
  ASSERT_EQ(GetFocus(), list()) << "Tab never reached the list";
  // Focus alone chooses nothing; Restore waits for a real choice.
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1044));
  struct Step {
    UINT key;
    int row;  // the row chosen after it
  };
  // Rows run from 0 to 2. The third Down is pressed on the last row and must stay at 2, not wrap
  // or clear the choice.
  const Step steps[] = {{VK_SPACE, 0}, {VK_DOWN, 1}, {VK_DOWN, 2}, {VK_DOWN, 2}, {VK_HOME, 0}, {VK_END, 2}, {VK_UP, 1}};
  for (const auto& step : steps) {
    ASSERT_TRUE(ui::PressKey(list(), step.key));
    // Searching from -1 starts before the first row. The selected row and the selection mark are
    // separate list states, so both are checked: a highlighted row without the mark would not be
    // restored.
    EXPECT_EQ(SendMessageW(list(), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), step.row) << step.key;
    EXPECT_EQ(SendMessageW(list(), LVM_GETSELECTIONMARK, 0, 0), step.row) << step.key;
    EXPECT_EQ(ui::TextOf(hwnd(), 1000), u"D:\\entbkp_restore") << step.key;
    EXPECT_TRUE(ui::IsEnabled(hwnd(), 1044)) << step.key;
  }
}

// The dialog as drawn with a backup listed and its row chosen by a click.
TEST_F(RestoreDialogTest, LooksAsItsReferencePicture) {
  apptest::MakeFolders({kVersionFolder, kVersion + u"C", kVersion + u"D"});
  // A recorded time keeps the picture the same from run to run; otherwise the row would show the
  // folder's own time.
  apptest::SetIni(kMainIni, u"LastXBInfo", u"01", u"18/12/2026 21:15:00");
  Open();
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 1));
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(hwnd(), &image));
  // An empty result means the pictures match; otherwise the text tells what went wrong.
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/app/reference", "restore"), "");
}

TEST_F(RestoreDialogTest, TheLinkOpensTheBackupFolderOnlyWithABackupListed) {
  // No version folder exists yet, so the list is empty and the link gives a message in place of a
  // folder.
  Open();
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1002));
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Local Backup is not available."});
  EXPECT_TRUE(opened_.empty());
  Close();

  apptest::MakeFolders({u"D:\\QV DATA BACKUP\\KCLOUD\\01", u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C"});
  Open();
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1002));
  EXPECT_TRUE(BoxTexts().empty());
  // The link opens the whole backup folder, whereas a double click on a row opens that drive's
  // folder.
  EXPECT_EQ(opened_, std::vector<std::u16string>{kBackupFolder});
}

TEST_F(RestoreDialogTest, RestoreNeedsARestoreFolder) {
  apptest::MakeFolders({kVersionFolder, std::u16string(kVersionFolder) + u"\\C"});
  Open();
  // A lone space counts as no folder.
  for (const char16_t* text : {u"", u" "}) {
    SetDlgItemTextW(hwnd(), 1000, text);
    // Sent straight to the dialog, because the button is disabled while no row is chosen. No row
    // is chosen here either, so the box also shows that the folder is checked before the backup.
    SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(1044, BN_CLICKED), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Please Select Backup path."});
    EXPECT_FALSE(dialog_->RestoreRunning());
  }
}

// The limit is inclusive: 1073741824 bytes (2 to the 30th) are enough, one byte less is refused.
TEST_F(RestoreDialogTest, FreeSpaceOfOneGibibyteIsNeeded) {
  struct Case {
    ULONGLONG free;
    const char16_t* box;
  } cases[] = {
      {1073741823ull, u"Data Restore is not possible because of drive space is less than 1 GB"},
      {1073741824ull, u"Keystone Local Backup restored successfully."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    // The open dialog belongs to the earlier machine, so it is closed before the machine is set up
    // anew with this case's space.
    Close();
    Machine(c.free);
    apptest::MakeFolders({kVersionFolder, std::u16string(kVersionFolder) + u"\\C"});
    apptest::WriteWin(std::u16string(kVersionFolder) + u"\\C\\old.rar", "rar bytes");
    opened_.clear();
    Open();
    Restore(0);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{c.box});
    // The same limit in hex: 0x40000000 is 1073741824.
    const bool restored = c.free >= 0x40000000;
    // A file with no owner record comes back under its upper-cased name, here OLD.RAR for old.rar.
    EXPECT_EQ(apptest::ExistsWin(u"D:\\entbkp_restore\\C\\OLD.RAR"), restored);
    EXPECT_EQ(opened_, restored ? std::vector<std::u16string>{kRestoreFolder} : std::vector<std::u16string>{});
  }

  // The test itself, also for a drive that cannot be asked.
  EXPECT_TRUE(app::HasRestoreSpace(u"D:\\entbkp_restore"));
  EXPECT_TRUE(app::HasRestoreSpace(u"Q:\\entbkp_restore"));
  Machine(1073741823ull);
  EXPECT_FALSE(app::HasRestoreSpace(u"D:\\entbkp_restore"));
}

TEST_F(RestoreDialogTest, ATreeWithoutFilesHasNothingToRestore) {
  // Folders alone are not a backup: the restore ends with the "not available" box, opens nothing,
  // and leaves the button ready for another try.
  apptest::MakeFolders({kVersionFolder, kVersion + u"C", kVersion + u"C\\EMPTY"});
  Open();
  Restore(0);
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Keystone Local Backup is not available."});
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1044));
  EXPECT_FALSE(ui::IsShown(hwnd(), 1052));
}

// The worker is held at its first file: the dialog answers meanwhile, shows
// the restore going on and refuses to close until the worker has ended.
TEST_F(RestoreDialogTest, CloseIsRefusedWhileTheWorkerThreadRuns) {
  const std::u16string tree = std::u16string(kVersionFolder) + u"\\C";
  apptest::MakeFolders({kVersionFolder, tree});
  for (const char* name : {"a.rar", "b.rar", "c.rar"}) apptest::WriteWin(tree + u"\\" + win::Utf8ToUtf16(name), name);
  // The number before the # becomes the range of the progress bar, 7 here, although the tree has
  // just three files.
  apptest::WriteWin(kLocalStat, "[LocalStat]\r\nStat=7#1234\r\n");
  std::mutex gate;
  std::condition_variable changed;
  bool reached = false, released = false;
  Open();
  // Runs on the worker thread. The first call reports that it got there and sleeps until released;
  // later calls pass straight through, as `released` stays true. It uses this test's locals by
  // reference, so the worker must have ended before they go.
  dialog_->workerFileHook = [&] {
    std::unique_lock lock(gate);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 0));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1044));
  {
    // This thread blocks without pumping messages, so the worker has to reach its first file
    // without needing an answer from the window.
    std::unique_lock lock(gate);
    changed.wait(lock, [&] { return reached; });
  }
  ASSERT_TRUE(dialog_->RestoreRunning());
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1044));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1019));
  EXPECT_TRUE(ui::IsShown(hwnd(), 1052));
  EXPECT_TRUE(ui::IsShown(hwnd(), 1045));
  // The busy animation plays while the restore runs.
  EXPECT_EQ(dialog_->picture().frameCount(), 8u);
  EXPECT_TRUE(dialog_->picture().hasThread());
  // Cancel, OK and the close message are three ways out, and each must be refused with its own
  // box: three in all.
  for (UINT command : {IDCANCEL, IDOK}) SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
  SendMessageW(hwnd(), WM_CLOSE, 0, 0);
  ui::PumpMessages();
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>(3, u"Backup Restore is in Progress."));
  INT_PTR result = 0;
  EXPECT_FALSE(ui::IsDialogEnded(hwnd(), &result));

  {
    // Changed under the lock, so the worker cannot miss it between testing the condition and going
    // to sleep.
    std::lock_guard lock(gate);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(WaitForRestore());
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Keystone Local Backup restored successfully."});
  HWND progress = GetDlgItem(hwnd(), 1052);
  // With FALSE, PBM_GETRANGE returns the upper limit. The bar ends full at 7, not at the 3 files
  // restored.
  EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, FALSE, 0), 7);
  EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 7);
  EXPECT_FALSE(ui::IsShown(hwnd(), 1052));
  EXPECT_FALSE(dialog_->picture().hasThread());
  EXPECT_EQ(apptest::TreeListing(kRestoreFolder), (std::vector<std::string>{"C/A.RAR", "C/B.RAR", "C/C.RAR"}));
  // The same Cancel that was refused during the restore now ends the dialog without a box.
  SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_TRUE(ui::IsDialogEnded(hwnd(), &result));
}

// A dialog destroyed while its worker thread runs stops and waits for it;
// what the worker posted finds no window.
TEST_F(RestoreDialogTest, DestroyingTheDialogEndsItsWorkerThread) {
  const std::u16string tree = std::u16string(kVersionFolder) + u"\\C";
  apptest::MakeFolders({kVersionFolder, tree});
  // Twenty files, and no hook that holds the worker, so Close may find it at any of them.
  for (int i = 0; i < 20; ++i) apptest::WriteWin(tree + win::Format(u"\\f%d.rar", i), "x");
  Open();
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1019, 0));
  SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(1044, BN_CLICKED), 0);  // not pumped: the worker's messages wait
  ASSERT_TRUE(dialog_->RestoreRunning());
  Close();
  // Pumped after the window is gone, so that a late message from the worker would show itself as a
  // box.
  ui::PumpMessages();
  EXPECT_TRUE(BoxTexts().empty());
}

// Restoring a backed-up tree: the owner list and the Unicode records say
// which files are the backup's archives and whose; those come back as the
// files they hold under their sources' names, every other file as it is.
TEST_F(RestoreDialogTest, RestoresArchivesTheBackupWroteAndKeepsEveryOtherFile) {
  const std::u16string v = std::u16string(kVersionFolder) + u"\\";
  apptest::MakeFolders({kVersionFolder, v + u"C", v + u"C\\DOCS", v + u"C\\DOCS\\.svn", v + u"C\\1QVDPRO5",
                        v + u"C\\BAD", v + u"C\\LPFN"});
  // The stored names have lost their brackets: "(1)" and "[1]" both became "_1_", and the second
  // archive got ".2". Only the owner list can tell which source each one holds.
  OwnWriterArchive(v + u"C\\DOCS\\Report _1_.txt.zip", u"REPORT (1).TXT", "report");
  OwnWriterArchive(v + u"C\\DOCS\\Report _1_.txt.2.zip", u"REPORT [1].TXT", "second report");
  OwnWriterArchive(v + u"C\\DOCS\\empty.txt.zip", u"EMPTY.TXT", "");
  SetFileAttributesW((v + u"C\\DOCS\\empty.txt.zip").c_str(), FILE_ATTRIBUTE_READONLY);  // as the backup leaves them
  // The stored name says nothing of the source; its long path is known from the owner list alone.
  OwnWriterArchive(v + u"C\\LPFN\\0123456789ABCDEF0123456789ABCDEF.zip", u"LONG NAME.TXT", "long");
  // This archive is counted by the walk but must not appear in the restore folder.
  OwnWriterArchive(v + u"C\\1QVDPRO5\\secret.txt.zip", u"SECRET.TXT", "secret");
  OwnWriterArchive(v + u"C\\DOCS\\legacy.txt.zip", u"LEGACY.TXT", "from an older list");
  // A user's own Notes.txt.zip beside Notes.txt: the copy got the numbered
  // name, and holds an older Notes.txt of its own.
  OwnWriterArchive(v + u"C\\DOCS\\Notes.txt.zip", u"NOTES.TXT", "current notes");
  const std::string usersZip = StoredZip({{"Notes.txt", "old notes"}});
  // Its entry is called Notes.txt, so unpacking it would put the old notes in place of the current
  // ones. The owner list marks it C, which brings it back whole.
  apptest::WriteWin(v + u"C\\DOCS\\Notes.txt.2.zip", usersZip);
  const std::string photos = StoredZip({{"x.jpg", "jpeg"}});
  const std::string notes = StoredZip({{"OTHER.TXT", "other"}});
  apptest::WriteWin(v + u"C\\DOCS\\photos.zip", photos);
  apptest::WriteWin(v + u"C\\DOCS\\notes.zip", notes);
  apptest::WriteWin(v + u"C\\DOCS\\old.rar", "rar bytes");
  // A line break in a file name must survive the restore; this file has no owner record, so it
  // comes back upper-cased.
  apptest::WriteWin(v + u"C\\DOCS\\line\r\nbreak.rar", "two lines");
  apptest::WriteWin(v + u"C\\DOCS\\.svn\\entries", "svn");
  apptest::WriteWin(v + u"C\\LPFN\\lpfn.ini", "[LPFN_md5_Path]\r\n");
  apptest::WriteWin(v + u"C\\DOCS\\QVENT01.zip", StoredZip({{"\xC3\x84rger.txt", "trouble"}}, true));
  // Looks like QVENT01.zip but has no record in folderlist.ini. The name alone does not make it
  // the backup's archive, so it is copied whole.
  const std::string unrecorded = StoredZip({{"stray.txt", "stray"}}, true);
  apptest::WriteWin(v + u"C\\DOCS\\QVENT02.zip", unrecorded);
  // The middle entry points out of its folder. The archive is then kept whole as QVENT03.ZIP, and
  // neither first.txt nor third.txt remains in the restore folder.
  const std::string bad = StoredZip({{"first.txt", "1"}, {"../evil.txt", "2"}, {"third.txt", "3"}}, true);
  apptest::WriteWin(v + u"C\\BAD\\QVENT03.zip", bad);
  apptest::WriteWin(v + u"C\\BAD\\QVENT04.zip", "no zip at all");
  // Each record has the source path as key and the archive's path, followed by a question mark and
  // figures, as value.
  const app::IniFile list(std::u16string(kBackupFolder) + u"\\folderlist.ini");
  list.Write(u"File Name", u"C:\\DOCS\\\u00C4RGER.TXT", v + u"C\\DOCS\\QVENT01.zip?7_1_2");
  list.Write(u"File Name", u"C:\\BAD\\ALL.TXT", v + u"C\\BAD\\QVENT03.zip?3_1_2");
  list.Write(u"File Name", u"C:\\BAD\\\u00C9.TXT", v + u"C\\BAD\\QVENT04.zip?13_1_2");
  // The list holds archive paths in upper case while the files on disk keep their own spelling, so
  // the two must be matched without regard to case.
  const std::string V = U8(win::ToUpper(v));
  // One line per archive: its path, a tab, the source, a tab, the kind. Z means the archive is
  // unpacked to the source's name, C that the file is copied to it. Without a kind, legacy.txt.zip
  // is still unpacked and old.rar still copied.
  const std::string owners = V + "C\\DOCS\\REPORT _1_.TXT.ZIP\tC:\\DOCS\\Report (1).txt\tZ\n" +
                             V + "C\\DOCS\\REPORT _1_.TXT.2.ZIP\tC:\\DOCS\\Report [1].txt\tZ\n" +
                             V + "C\\DOCS\\EMPTY.TXT.ZIP\tC:\\DOCS\\empty.txt\tZ\n" +
                             V + "C\\LPFN\\0123456789ABCDEF0123456789ABCDEF.ZIP\tC:\\A LONG\\WAY DOWN\\Long name.txt\tZ\n" +
                             V + "C\\DOCS\\NOTES.TXT.ZIP\tC:\\DOCS\\Notes.txt\tZ\n" +
                             V + "C\\DOCS\\NOTES.TXT.2.ZIP\tC:\\DOCS\\Notes.txt.zip\tC\n" +
                             V + "C\\DOCS\\PHOTOS.ZIP\tC:\\DOCS\\Photos.zip\tC\n" +
                             // Sources no walk lists: never followed out of the restore folder.
                             V + "C\\DOCS\\NOTES.ZIP\tC:\\DOCS\\..\\..\\..\\escaped.zip\tC\n" +
                             V + "C\\DOCS\\QVENT02.ZIP\tC:\\DOCS\\D:\\escaped.zip\tC\n" +
                             // Lines of an older list, without a kind.
                             V + "C\\DOCS\\LEGACY.TXT.ZIP\tC:\\DOCS\\Legacy.txt\n" +
                             V + "C\\DOCS\\OLD.RAR\tC:\\DOCS\\Old.rar\n";
  apptest::WriteWin(u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst", owners);
  // A link in the tree is not followed; one planted in the restore folder
  // is replaced, not written through.
  apptest::WriteWin(u"C:\\outside.txt", "outside");
  std::filesystem::create_symlink(apptest::Host(u"C:\\outside.txt"), apptest::Host(v + u"C\\DOCS\\link.rar"));
  apptest::MakeFolders({kRestoreFolder, u"D:\\entbkp_restore\\C", u"D:\\entbkp_restore\\C\\DOCS"});
  // Planted under Old.rar, the very name the owner list gives to old.rar, so the restore is bound
  // to meet it.
  std::filesystem::create_symlink(apptest::Host(u"C:\\outside.txt"),
                                  apptest::Host(u"D:\\entbkp_restore\\C\\DOCS\\Old.rar"));

  // The tree to restore lies inside the version folder, which is named first. Both lists are read
  // here, so they have to be complete by now.
  app::RestoreJob job{kVersionFolder, v + u"C", kRestoreFolder,
                      app::RecordedUnicodeArchives({std::u16string(kBackupFolder) + u"\\folderlist.ini"}),
                      app::StoredSources({u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst"})};
  std::atomic<bool> stop{false};
  int lastSeen = 0;
  const int count = app::RestoreTree(job, stop, [&](int n) { lastSeen = n; }).files;
  // DOCS gives 13 with the link, LPFN 2, BAD 2 and 1QVDPRO5 1, together 18. The link and
  // secret.txt.zip are counted but not restored, which leaves the 16 names listed below.
  EXPECT_EQ(count, 18);  // every file met but those of .svn
  EXPECT_EQ(lastSeen, count);

  const std::vector<std::string> listing = {
      "C/A LONG/WAY DOWN/Long name.txt",
      "C/BAD/QVENT03.ZIP",
      "C/BAD/QVENT04.ZIP",
      "C/DOCS/LINE\r\nBREAK.RAR",
      "C/DOCS/Legacy.txt",
      "C/DOCS/NOTES.ZIP",
      "C/DOCS/Notes.txt",
      "C/DOCS/Notes.txt.zip",
      "C/DOCS/Old.rar",
      "C/DOCS/Photos.zip",
      "C/DOCS/QVENT02.ZIP",
      "C/DOCS/Report (1).txt",
      "C/DOCS/Report [1].txt",
      "C/DOCS/empty.txt",
      "C/DOCS/\xC3\x84rger.txt",
      "C/LPFN/LPFN.INI",
  };
  EXPECT_EQ(apptest::TreeListing(kRestoreFolder), listing);
  const std::u16string r = u"D:\\entbkp_restore\\C\\";
  const std::map<std::u16string, std::string> bytes = {
      {u"DOCS\\Report (1).txt", "report"},   {u"DOCS\\Report [1].txt", "second report"},
      {u"DOCS\\empty.txt", ""},              {u"DOCS\\\u00C4rger.txt", "trouble"},
      {u"DOCS\\Photos.zip", photos},         {u"DOCS\\NOTES.ZIP", notes},
      {u"DOCS\\QVENT02.ZIP", unrecorded},    {u"DOCS\\Old.rar", "rar bytes"},
      {u"DOCS\\LINE\r\nBREAK.RAR", "two lines"}, {u"A LONG\\WAY DOWN\\Long name.txt", "long"},
      {u"DOCS\\Notes.txt", "current notes"}, {u"DOCS\\Notes.txt.zip", usersZip},
      {u"DOCS\\Legacy.txt", "from an older list"},
      {u"BAD\\QVENT03.ZIP", bad},            {u"BAD\\QVENT04.ZIP", "no zip at all"},
  };
  for (const auto& [rel, content] : bytes) EXPECT_EQ(apptest::ReadWin(r + rel), content) << U8(rel);
  EXPECT_FALSE(std::filesystem::is_symlink(apptest::Host(r + u"DOCS\\Old.rar")));
  // Restored files have the mode any new file of the user gets, whatever
  // the backup tree's files have.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once.
  umask(mask);
  for (const char16_t* rel : {u"DOCS\\Old.rar", u"DOCS\\Notes.txt", u"DOCS\\empty.txt", u"DOCS\\Notes.txt.zip"}) {
    struct stat st {};
    ASSERT_EQ(stat(apptest::Host(r + rel).c_str(), &st), 0);
    // With a mask of 022 this is 0644. It holds for empty.txt too, whose archive was read-only.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << U8(rel);
  }
  apptest::WriteWin(v + u"C\\DOCS\\old.rar", "read-only");
  SetFileAttributesW((v + u"C\\DOCS\\old.rar").c_str(), FILE_ATTRIBUTE_READONLY);
  // A second run over the first one's result: Old.rar takes the new bytes under the same name, and
  // the source's read-only mark is not carried over.
  app::RestoreTree(job, stop, [](int) {});
  EXPECT_EQ(GetFileAttributesW((r + u"DOCS\\Old.rar").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(apptest::ReadWin(r + u"DOCS\\Old.rar"), "read-only");
  // Unchanged after both runs, so nothing was written through the planted link.
  EXPECT_EQ(apptest::ReadWin(u"C:\\outside.txt"), "outside");
  EXPECT_FALSE(apptest::ExistsWin(u"D:\\escaped.zip"));
  EXPECT_FALSE(apptest::ExistsWin(u"D:\\entbkp_restore\\escaped.zip"));
  EXPECT_FALSE(apptest::ExistsWin(u"D:\\entbkp_restore\\evil.txt"));
  EXPECT_FALSE(apptest::ExistsWin(u"D:\\entbkp_restore\\C\\evil.txt"));
  const std::string log = apptest::LogText();
  // An archive that cannot be unpacked is copied whole, and the log tells at which step it failed:
  // QVENT03 while extracting, QVENT04 on opening.
  EXPECT_NE(log.find("Error for Extract : " + V + "C\\BAD\\QVENT03.zip\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Restore Error for OpenZip : " + V + "C\\BAD\\QVENT04.zip\n"), std::string::npos) << log;
}

// Names that differ only in case each come back with their own bytes:
// under their own names where the restore folder keeps both apart; where
// it cannot, the first met keeps the name and the second gets a numbered
// one. Never one file's bytes under the other's name, also over what an
// earlier restore left.
TEST_F(RestoreDialogTest, CaseTwinsComeBackEachWithItsOwnBytes) {
  const std::u16string v = kVersion;
  apptest::MakeFolders({kVersionFolder, v + u"C", v + u"C\\DATA"});
  // Different in text and length, so bytes that end up under the wrong name show at once.
  const std::string upper = "fifteen bytes!!", lower = "twenty-three bytes long";
  // Both archives name their entry REPORT.TXT, so the twins can be told apart only by the sources
  // in the owner list.
  OwnWriterArchive(v + u"C\\DATA\\Report.txt.zip", u"REPORT.TXT", upper);
  OwnWriterArchive(v + u"C\\DATA\\report.txt.2.zip", u"REPORT.TXT", lower);
  const std::string V = U8(win::ToUpper(v));
  apptest::WriteWin(u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst",
                    V + "C\\DATA\\REPORT.TXT.ZIP\tC:\\DATA\\Report.txt\tZ\n" + V +
                        "C\\DATA\\REPORT.TXT.2.ZIP\tC:\\DATA\\report.txt\tZ\n");
  const app::RestoreJob job{kVersionFolder, v + u"C", kRestoreFolder, {},
                            app::StoredSources({u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst"})};
  // A host path, so the checks see the names exactly as they are on disk.
  const std::filesystem::path restored = apptest::Host(kRestoreFolder) / "C" / "DATA";
  using Files = std::map<std::string, std::string>;
  // The lower-case twin is restored first. In "the same again" it takes back report.txt, and the
  // other reuses Report.2.txt and does not move on to a new number. In the last case Report.txt
  // already holds the shared name, so report.txt becomes report.2.txt, and Report.txt then
  // replaces its own stale bytes.
  struct Case {
    const char* name;
    bool folderIgnoresCase;
    Files before;  // what an earlier restore left
    Files after;
    int renamed;
  } cases[] = {
      {"a folder that holds both", false, {}, {{"Report.txt", upper}, {"report.txt", lower}}, 0},
      {"over a restore that lost one", false, {{"report.txt", upper}}, {{"Report.txt", upper}, {"report.txt", lower}},
       0},
      // report.txt.2.zip is listed first, so report.txt keeps its name.
      {"a folder that cannot hold both", true, {}, {{"Report.2.txt", upper}, {"report.txt", lower}}, 1},
      {"the same again", true, {{"Report.2.txt", upper}, {"report.txt", lower}},
       {{"Report.2.txt", upper}, {"report.txt", lower}}, 1},
      {"cannot hold both, over a file of the twin's", true, {{"Report.txt", "stale"}},
       {{"Report.txt", upper}, {"report.2.txt", lower}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apptest::Host(kRestoreFolder));
    for (const auto& [name, bytes] : c.before) ks::test::WriteFile(restored / name, bytes);
    // Makes the restore folder act as one that ignores case. It is set after the earlier files
    // were written and cleared right after the run, so the next case starts without it.
    if (c.folderIgnoresCase) win::InjectFault(kRestoreFolder, ERROR_FILE_EXISTS, "casefold");
    // Starts the log afresh, so lines from an earlier case cannot satisfy or spoil the search
    // below.
    DeleteFileW(apptest::kProgramLog);
    std::atomic<bool> stop{false};
    const app::RestoreResult result = app::RestoreTree(job, stop, [](int) {});
    win::ClearFaults();
    // A file restored under a numbered name still counts as restored.
    EXPECT_EQ(result.files, 2);
    EXPECT_EQ(result.renamed, c.renamed);
    Files after;
    for (const auto& entry : std::filesystem::directory_iterator(restored)) {
      after[entry.path().filename().string()] = ks::test::ReadFile(entry.path());
    }
    EXPECT_EQ(after, c.after);
    const std::string log = apptest::LogText();
    for (const auto& [name, bytes] : c.after) {
      const bool numbered = name.find(".2.") != std::string::npos;
      // Cut at the first dot: "Report.2.txt" gives "Report", hence "Report.txt", the name it
      // should have had.
      const std::string own = name.substr(0, name.find('.')) + ".txt";
      const std::string line = "Restored D:\\entbkp_restore\\C\\DATA\\" + own + " as D:\\entbkp_restore\\C\\DATA\\" +
                               name + ": another file holds its name\n";
      // Checked both ways: a numbered file must have its line in the log, and a file that kept its
      // name must not.
      EXPECT_EQ(log.find(line) != std::string::npos, numbered) << log;
    }
  }
  // Through the window: the final message says a file got a numbered name.
  std::filesystem::remove_all(apptest::Host(kRestoreFolder));
  apptest::MakeFolders({kRestoreFolder});
  win::InjectFault(kRestoreFolder, ERROR_FILE_EXISTS, "casefold");
  Open();
  Restore(0);
  // The setting is that of "a folder that cannot hold both", so one rename is expected. The
  // wording itself is pinned only for 0 and 2, below.
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{app::RestoredText(1)});
  EXPECT_EQ(ks::test::ReadFile(restored / "Report.2.txt"), upper);
  EXPECT_EQ(app::RestoredText(0), u"Keystone Local Backup restored successfully.");
  EXPECT_EQ(app::RestoredText(2),
            u"Keystone Local Backup restored successfully.\n\n2 files were restored under numbered names, as other "
            u"files held their own names; the program log names each.");
}

// The version folder is cut off the file's path, and the rest is upper-cased and put under the
// restore folder. The match ignores case, as e:\b\01 against E:\B\01 shows; a colon in a name is
// dropped, so x:y.txt becomes XY.TXT; and upper-casing covers letters beyond ASCII.
TEST(RestoreDestination, StripsTheVersionFolderItself) {
  struct Case {
    const char16_t* version;
    const char16_t* file;
    const char16_t* restore;
    const char16_t* expected;
  } cases[] = {
      {u"D:\\QV DATA BACKUP\\KCLOUD\\01", u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\Users\\a\\b.doc.zip",
       u"D:\\entbkp_restore", u"D:\\entbkp_restore\\C\\USERS\\A\\B.DOC.ZIP"},
      {u"E:\\B\\01", u"e:\\b\\01\\C\\x:y.txt", u"E:\\entbkp_restore", u"E:\\entbkp_restore\\C\\XY.TXT"},
      {u"D:\\Backup Folder Named Longer\\KCLOUD\\01", u"D:\\BACKUP FOLDER NAMED LONGER\\KCLOUD\\01\\D\\\u0434.txt",
       u"D:\\entbkp_restore", u"D:\\entbkp_restore\\D\\\u0414.TXT"},
      {u"E:\\B\\01", u"E:\\B\\010\\C\\x.txt", u"E:\\entbkp_restore", u""},
      {u"E:\\B\\01", u"E:\\other\\C\\x.txt", u"E:\\entbkp_restore", u""},
  };
  // The last two cases give an empty result, as the file lies outside the version folder. E:\B\010
  // begins with the text E:\B\01, so the match must end at a separator.
  for (const Case& c : cases) {
    EXPECT_EQ(app::RestoreDestination(c.version, c.file, c.restore), c.expected) << U8(c.file);
  }
}

}  // namespace
