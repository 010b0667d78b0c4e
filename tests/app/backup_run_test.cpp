/*
 * Drives app::RunBackup and its helper rules on a simulated machine and checks what they leave
 * behind: INI keys, log lines, archives, file modes, message boxes and reports. The fixture writes
 * the configuration and replaces steps of a run by seams that record their calls. Its fake include
 * walk stores small files and adds to the counters in state.run, from which the run writes its
 * statistics. state, seams and the disk tree live through a whole test, so a second Run starts
 * from what the first one left; clock and file sizes must be set before the Run they are meant
 * for. The plain tests call single functions directly.
 */
#include "app/backup_run.h"

#include <memory>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/configuration.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"
#include "platform/user32/win_user.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/capture_server.h"
#include "tests/support/ui/scripted_message_boxes.h"

namespace {

namespace fs = std::filesystem;
using apptest::Ini;
using apptest::kMainIni;
using apptest::SetIni;

// The fixture enters this folder as [xbinfo] XBkpPath. kVersion repeats the path with the version
// folder 01 below it, and several tests spell it out again, so a change here has to be made in all
// of them.
constexpr const WCHAR* kBackup = u"D:\\QV DATA BACKUP\\KCLOUD";
constexpr const WCHAR* kVersion = u"D:\\QV DATA BACKUP\\KCLOUD\\01";
constexpr const WCHAR* kLocalStat = u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini";
constexpr const WCHAR* kCloudStat = u"C:\\ProgramData\\Corvane\\cloudstat.ini";
constexpr const WCHAR* kErrorLog = u"C:\\ProgramData\\Corvane\\BkpFileError.log";
constexpr const WCHAR* kSkipIni = u"C:\\ProgramData\\Corvane\\EntSkipPath.ini";
constexpr const WCHAR* kFolderList = u"C:\\ProgramData\\Corvane\\folderlist.ini";

std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

// lstat looks at the entry itself and not at what a link leads to. The mask 07777 keeps the
// special bits too, so a comparison with 0500 also shows that none of them is set.
mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Keeps the last text set for each control id. A later text replaces an earlier one, so after a
// run the map shows what the user would be left looking at.
class RecordingView : public app::NullDialogView {
 public:
  void SetControlText(int id, const std::u16string& text) override { texts[id] = text; }
  std::map<int, std::u16string> texts;
};

// Writes one backup file of `size` bytes through the layer, as a walk
// stores it; false when the layer refuses.
bool StoreFile(const std::u16string& path, size_t size) {
  // CREATE_ALWAYS replaces a file already there. On a refusal nothing is called between this and
  // the return, so callers can still read the reason from GetLastError, as the protection checks
  // do.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::string bytes(size, 'z');
  DWORD written = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(h);
  // A short write counts as a failure too: the layer must report success and the full number of
  // bytes.
  return ok && written == size;
}

// A machine with one include folder, one extension and one drive to search, set to back up to D:
// in schedule mode DB, which opens the gate on every weekday. Tests change single keys or seams
// before they call Run.
class BackupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    // Faults are cleared here and again in TearDown, so one injected by a test that stopped half
    // way cannot reach the next test.
    win::ClearFaults();
    // The callback reads answer when a box is shown and not when the script is made, so a test can
    // change the reply between calls.
    boxScript = std::make_unique<ks::test::ScriptedMessageBoxes>([this](const ks::test::ShownBox& r) {
      boxes.push_back(r);
      return answer;
    });
    // CreateDirectoryW makes one level only, so each parent has to come before its child.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"D:\\QV DATA BACKUP", nullptr));
    ASSERT_TRUE(CreateDirectoryW(kBackup, nullptr));
    SetIni(kMainIni, u"xbinfo", u"XBkpPath", kBackup);
    SetIni(kMainIni, u"IncludePaths", u"count", u"1");
    SetIni(kMainIni, u"IncludePaths", u"1", u"C:\\Data");
    SetIni(kMainIni, u"BackupExt", u"count", u"1");
    SetIni(kMainIni, u"BackupExt", u"Ext", u".DOC");
    SetIni(kMainIni, u"auto", u"count", u"1");
    SetIni(kMainIni, u"auto", u"1", u"C:\\");
    SetIni(kMainIni, u"XBSchedule", u"XBS", u"DB");
    // ClosedGateStillLogsReportsAndCopiesTheFolderList compares the copy in the backup folder with
    // exactly these bytes.
    apptest::WriteWin(kFolderList, "[list]\r\ncount=0\r\n");

    seams.sendLocalBkpStat = [this](int flag) { sent.push_back(flag); };
    // The run's waits are replaced by nothing, so that a test does not spend real time in them.
    seams.pause = [](DWORD) {};
    seams.showFolderSizePopup = [](const std::u16string&) {};  // the popup has tests of its own
    seams.showControl = [this](int id, bool show) { shown[id] = show; };
    seams.enableControl = [this](int id, bool enable) { enabled[id] = enable; };
    seams.startInUserSession = [this](const std::u16string& command) { started.push_back(command); };
    // The fake include walk: it makes the version folder, stores one file for each entry of
    // includeSizes and counts it as stored or failed. Sizes {10, 20} leave storedFiles at 2 and
    // storedBytes at 30 if both writes succeed.
    seams.backupIncludeFolder = [this](const std::u16string& folder) {
      walked.push_back(folder);
      // What a walk may rely on when it is called: the run log is already open and noDescend is
      // back at 0.
      EXPECT_NE(state.run.runLog, nullptr);
      EXPECT_EQ(state.run.noDescend, 0);
      // The result is ignored on purpose: in a second run the folder is already there and the call
      // fails with no harm done.
      CreateDirectoryW(kVersion, nullptr);
      CreateDirectoryW(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C", nullptr);
      for (size_t size : includeSizes) {
        // fileNumber goes on counting across the runs of a test. After a run with two files the
        // next one writes f3.zip, so earlier files stay and a recount of the folder finds them
        // all.
        const std::u16string path = win::Format(u"%s\\C\\f%d.zip", kVersion, ++fileNumber);
        if (StoreFile(path, size)) {
          state.run.storedFiles += 1;
          state.run.storedBytes += size;
        } else {
          state.run.errorCount += 1;
        }
      }
    };
    // The drive walk is only noted and stores nothing, so the counters of a run come from
    // includeSizes alone.
    seams.backupDriveFolder = [this](const std::u16string& drive) { walked.push_back(drive); };
  }
  void TearDown() override {
    boxScript.reset();
    win::ClearFaults();
    // A run leaves folders at 0500 and files at 0400, which would stop a later cleanup from
    // removing them. The iterator enters a folder only when it advances, after the chmod has
    // opened it. Links are passed over because chmod would change their target.
    for (auto& p : fs::recursive_directory_iterator(apptest::Host(u"D:\\"))) {
      if (!p.is_symlink()) chmod(p.path().c_str(), p.is_directory() ? 0700 : 0600);
    }
  }

  void Run() { app::RunBackup(state, view, seams); }

  app::MainState state;
  RecordingView view;
  app::RunSeams seams;
  // Sizes in bytes of the files the next Run stores. The list is not emptied by a run, so a test
  // that runs again with the same list stores as many new files.
  std::vector<size_t> includeSizes;
  int fileNumber = 0;
  std::vector<std::u16string> walked;
  std::vector<int> sent;
  std::vector<std::u16string> started;
  std::map<int, bool> shown, enabled;
  std::vector<ks::test::ShownBox> boxes;
  int answer = IDYES;
  // Declared after boxes and answer, which its callback uses, so that it is destroyed before them.
  std::unique_ptr<ks::test::ScriptedMessageBoxes> boxScript;
};

// The whole run with the real walks, storing and file index over the demo
// machine's tree: a second run stores again only the file that changed and
// the one that was added.
TEST_F(BackupRunTest, SecondRunStoresOnlyWhatChanged) {
  // With both seams empty the run does its own walking and storing; the fixture's fakes would
  // never look at the files written below.
  seams.backupIncludeFolder = nullptr;
  seams.backupDriveFolder = nullptr;
  const std::u16string source = u"C:\\Users\\Demo\\Documents";
  // Where the source folder lands: the drive letter loses its colon and folder names are
  // upper-cased. The checks below expect upper case for the file names as well, so Letter.txt is
  // looked for as LETTER.TXT.zip.
  const std::u16string stored = u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\USERS\\DEMO\\DOCUMENTS";
  SetIni(kMainIni, u"IncludePaths", u"1", source.c_str());
  SetIni(kMainIni, u"BackupExt", u"count", u"0");
  for (const char16_t* f : {u"C:\\Users", u"C:\\Users\\Demo", u"C:\\Users\\Demo\\Documents",
                            u"C:\\Users\\Demo\\Documents\\Invoices", u"C:\\Users\\Demo\\Documents\\Invoices\\2026"}) {
    ASSERT_TRUE(CreateDirectoryW(f, nullptr));
  }
  apptest::WriteWin(source + u"\\Letter.txt", std::string(2000, 'L'));
  apptest::WriteWin(source + u"\\Budget.xls", std::string(4096, 'B'));
  apptest::WriteWin(source + u"\\Invoices\\2026\\Invoice-0001.doc", "Invoice 0001\r\nTotal: 120.00\r\n");
  apptest::WriteWin(source + u"\\Invoices\\2026\\Invoice-0002.doc", "Invoice 0002\r\nTotal: 75.50\r\n");
  // The one source file that must be left out, which is why five files are written and four are
  // expected in the backup.
  apptest::WriteWin(source + u"\\Invoices\\scratch.tmp", "temporary");
  state.run.automaticMode = 1;
  apptest::SetLocalNow(2026, 12, 16, 9, 0);
  Run();
  EXPECT_EQ(state.run.storedFiles, 4);
  EXPECT_EQ(state.run.errorCount, 0);
  EXPECT_EQ(Ini(kMainIni, u"webdata", u"m_LastFileCount"), u"4");
  for (const char16_t* name : {u"\\LETTER.TXT.zip", u"\\BUDGET.XLS.zip", u"\\INVOICES\\2026\\INVOICE-0001.DOC.zip",
                               u"\\INVOICES\\2026\\INVOICE-0002.DOC.zip"}) {
    EXPECT_TRUE(apptest::ExistsWin(stored + name)) << U8(name);
  }
  EXPECT_FALSE(apptest::ExistsWin(stored + u"\\INVOICES\\SCRATCH.TMP.zip"));
  // The archive bytes are kept so that the second run can be judged by content: the letter's
  // archive must differ afterwards and the budget's must be the same.
  const std::string letterBefore = apptest::ReadWin(stored + u"\\LETTER.TXT.zip");
  const std::string budgetBefore = apptest::ReadWin(stored + u"\\BUDGET.XLS.zip");

  // Both the length and the bytes of the letter change, from 2000 to 2500 characters.
  apptest::WriteWin(source + u"\\Letter.txt", std::string(2500, 'M'));
  const std::string invoice3 = "Invoice 0003\r\nTotal: 10.00\r\n";
  apptest::WriteWin(source + u"\\Invoices\\2026\\Invoice-0003.doc", invoice3);
  // Two hours later on the same date, so both runs add to one BkpStat key and write to one run
  // log.
  apptest::SetLocalNow(2026, 12, 16, 11, 0);
  Run();
  EXPECT_EQ(state.run.storedFiles, 2);
  // storedBytes starts anew with each run and counts source bytes, not the size of the archives:
  // 2500 for the letter and 28 for the new invoice make 2528.
  EXPECT_EQ(state.run.storedBytes, 2500u + invoice3.size());
  EXPECT_EQ(state.run.errorCount, 0);
  EXPECT_EQ(Ini(kMainIni, u"webdata", u"m_LastFileCount"), u"2");
  EXPECT_NE(apptest::ReadWin(stored + u"\\LETTER.TXT.zip"), letterBefore);
  EXPECT_EQ(apptest::ReadWin(stored + u"\\BUDGET.XLS.zip"), budgetBefore);
  EXPECT_TRUE(apptest::ExistsWin(stored + u"\\INVOICES\\2026\\INVOICE-0003.DOC.zip"));
  // The day's key holds files#bytes summed over both runs. The first stored 4 files of 2000 + 4096
  // + 29 + 28 = 6153 bytes, the second 2 files of 2528, so the value is 6#8681.
  EXPECT_EQ(Ini(kLocalStat, u"BkpStat", u"16/12/2026"),
            win::Format(u"6#%llu", 2000ull + 4096 + 29 + 28 + 2500 + invoice3.size()));
  // The run log lists what each run stored, the second run's two last.
  std::string runLog = apptest::ReadWin(u"C:\\ProgramData\\Corvane\\qvbkp\\LB_16-12-2026.log");
  // The log is compared in upper case, so the spelling of the paths in it does not matter. The
  // cast to unsigned char is needed because toupper is undefined for negative values other than
  // EOF.
  for (char& c : runLog) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> lines;
  // Splits at each line feed; end is set inside the condition. Text after the last line feed would
  // not be counted as a line.
  for (size_t at = 0, end; (end = runLog.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(runLog.substr(at, end - at));
  }
  // This must stop the test on a wrong count, because the iterator lines.end() - 2 below needs at
  // least two lines.
  ASSERT_EQ(lines.size(), 6u) << runLog;
  std::vector<std::string> second(lines.end() - 2, lines.end());
  // Sorting makes the check independent of the order in which the walk met the two files: INVOICES
  // comes before LETTER.
  std::sort(second.begin(), second.end());
  EXPECT_NE(second[0].find("\\INVOICES\\2026\\INVOICE-0003.DOC"), std::string::npos) << runLog;
  EXPECT_NE(second[1].find("\\LETTER.TXT"), std::string::npos) << runLog;
  // And the tree is protected again.
  EXPECT_FALSE(StoreFile(stored + u"\\x.zip", 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The gate by itself, without a run. DB opens every day, ADB on Tuesday and Friday, WB on Friday,
// and CB on the days whose own key is 1. The mode is compared without regard to case but otherwise
// exactly, so "DB " with a blank stays shut; a run from the dialog opens the gate whatever the
// mode.
TEST(ScheduleGate, ModesAgainstWeekdays) {
  apptest::SetUpMachine();
  app::Configuration config;
  config.mainIni = app::IniFile(kMainIni);
  // The keys for CB are wDayOfWeek in two digits with Sunday as 0, so 03 is Wednesday, the fourth
  // character of "0001000".
  SetIni(kMainIni, u"XBSchedule", u"03", u"1");
  SetIni(kMainIni, u"XBSchedule", u"04", u"2");  // only 1 opens the gate
  struct Case {
    const char16_t* mode;
    int dialog;
    const char* days;  // Sunday .. Saturday
  } cases[] = {
      {u"DB", 0, "1111111"},  {u"db", 0, "1111111"},  {u"ADB", 0, "0010010"}, {u"adb", 0, "0010010"},
      {u"WB", 0, "0000010"},  {u"CB", 0, "0001000"},  {u"cb", 0, "0001000"},  {u"XYZ", 0, "0000000"},
      {u"", 0, "0000000"},    {u"DB ", 0, "0000000"}, {u"XYZ", 1, "1111111"}, {u"CB", 1, "1111111"},
  };
  for (const auto& c : cases) {
    config.scheduleMode = c.mode;
    // A new state for each row, so dialogInitialised cannot carry over from the row before.
    app::RunState run;
    run.dialogInitialised = c.dialog;
    for (int day = 0; day < 7; ++day) {
      run.startTime.wDayOfWeek = static_cast<WORD>(day);
      EXPECT_EQ(app::ScheduleGateOpen(config, run), c.days[day] == '1')
          << "mode '" << U8(c.mode) << "' dialog " << c.dialog << " day " << day;
    }
  }
  // A missing day key closes the gate.
  config.scheduleMode = u"CB";
  app::RunState run;
  // Monday would need the key 01, which this test never writes.
  run.startTime.wDayOfWeek = 1;
  EXPECT_FALSE(app::ScheduleGateOpen(config, run));
}

// ADB is shut on a Monday, so nothing is walked and neither LastXBInfo nor the local statistics
// are written. The start and end reports, the log's start and end lines and the copy of the folder
// list must come all the same, and the buttons must be usable again.
TEST_F(BackupRunTest, ClosedGateStillLogsReportsAndCopiesTheFolderList) {
  apptest::SetLocalNow(2026, 12, 14, 9, 30);  // a Monday
  SetIni(kMainIni, u"XBSchedule", u"XBS", u"ADB");
  state.run.automaticMode = 1;
  Run();
  EXPECT_TRUE(walked.empty());
  EXPECT_EQ(sent, (std::vector<int>{0, 1}));
  EXPECT_EQ(apptest::ReadWin(u"D:\\QV DATA BACKUP\\KCLOUD\\folderlist.ini"), "[list]\r\ncount=0\r\n");
  EXPECT_EQ(Ini(kMainIni, u"LastXBInfo", u"XBTime"), u"");
  EXPECT_FALSE(apptest::ExistsWin(kLocalStat));
  const std::string log = apptest::LogText();
  EXPECT_NE(log.find("\n--------- Keystone Local Backup start::14/12/2026 09:30 ------------------"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("successfully copied folderlist.ini in kcloud folder.\n--------- Keystone Local Backup "
                     "End::14/12/2026 09:30 ------------------\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("IncludePaths backup started"), std::string::npos);
  EXPECT_EQ(state.run.runInProgress, 0);
  EXPECT_TRUE(enabled[app::ids::kTakeBackupNow]);
  EXPECT_TRUE(enabled[app::ids::kBackupConfiguration]);
}

// Only a copy that fails is an error: with no Unicode file there is no
// list, and nothing to say.
TEST_F(BackupRunTest, FolderListThatCannotBeCopiedIsLogged) {
  struct Case {
    const char* name;
    bool listExists;
    bool copyBlocked;
    bool errorLine;
  } cases[] = {{"no list", false, false, false}, {"copied", true, false, false}, {"copy fails", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed before each case, so a line found below belongs to this case.
    DeleteFileW(apptest::kProgramLog);
    if (!c.listExists) DeleteFileW(kFolderList);
    if (c.listExists) apptest::WriteWin(kFolderList, "[list]\r\ncount=0\r\n");
    const std::u16string copy = u"D:\\QV DATA BACKUP\\KCLOUD\\folderlist.ini";
    // Clears a folder of that name if one is there. For a plain file or a missing name the call
    // fails and changes nothing.
    RemoveDirectoryW(copy.c_str());
    if (c.copyBlocked) {
      // The case before leaves a copied file under this name. It has to go first, since a folder
      // cannot be made where a file stands; the folder is what makes the copy fail.
      DeleteFileW(copy.c_str());
      apptest::MakeFolders({u"D:\\QV DATA BACKUP", u"D:\\QV DATA BACKUP\\KCLOUD", copy});
    }
    Run();
    const std::string log = apptest::LogText();
    // Comparing the two truth values checks both directions: the line must be there when it is
    // expected and absent when it is not.
    EXPECT_EQ(log.find("Error for Copy folderlist.ini\n") != std::string::npos, c.errorLine) << log;
    EXPECT_EQ(log.find("successfully copied folderlist.ini") != std::string::npos, c.listExists && !c.copyBlocked)
        << log;
  }
}

// Two unattended runs on one day, then checks every bookkeeping file.
TEST_F(BackupRunTest, TwoUnattendedRunsKeepTheBookkeeping) {
  state.run.automaticMode = 1;
  apptest::SetLocalNow(2026, 12, 16, 13, 5, 7);  // a Wednesday
  includeSizes = {10, 20};
  Run();
  EXPECT_EQ(Ini(kLocalStat, u"LocalStat", u"Stat"), u"2#30");
  EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"SendDate"), u"16-12-2026");

  apptest::SetLocalNow(2026, 12, 16, 14, 10, 9);
  includeSizes = {5};
  Run();

  // The include folder reaches the walk in upper case and before the drive, once in each run.
  EXPECT_EQ(walked, (std::vector<std::u16string>{u"C:\\DATA", u"C:\\", u"C:\\DATA", u"C:\\"}));
  EXPECT_EQ(state.run.errorCount, 0);
  EXPECT_EQ(sent, (std::vector<int>{0, 1, 0, 1}));  // no extra report in an unattended run
  // What the second run leaves. The webdata keys describe that run alone, while BkpStat adds up
  // the day: 2 files of 30 bytes and 1 of 5 give 3#35. XBTime and the cloudstat keys use a
  // twelve-hour clock, so 14:10:09 reads 02:10:09, but the key 01 keeps 14:10.
  struct Key {
    const WCHAR* file;
    const WCHAR* section;
    const WCHAR* key;
    const char16_t* value;
  } keys[] = {
      {kMainIni, u"webdata", u"m_LastFileCount", u"1"},
      {kMainIni, u"webdata", u"m_LastFileSize", u"5.00 Bytes"},
      {kMainIni, u"LastXBInfo", u"FirstBkp", u"01"},
      {kMainIni, u"LastXBInfo", u"XBTime", u"16-12-2026 02:10:09"},
      {kMainIni, u"LastXBInfo", u"XBPath", kVersion},
      {kMainIni, u"LastXBInfo", u"01", u"16-12-2026 14:10"},
      {kMainIni, u"xbinfo", u"SendDate", u"16-12-2026"},
      {kMainIni, u"xbinfo", u"SendDay", u"16"},
      {kMainIni, u"xbinfo", u"SendMon", u"12"},
      {kMainIni, u"xbinfo", u"SendYr", u"2026"},
      {kCloudStat, u"LocalBkp-2026", u"16-12-2026 01:05:07", u"2#D:\\QV DATA BACKUP\\KCLOUD\\01#"},
      {kCloudStat, u"LocalBkp-2026", u"16-12-2026 02:10:09", u"1#D:\\QV DATA BACKUP\\KCLOUD\\01#"},
      {kLocalStat, u"BkpStat", u"16/12/2026", u"3#35"},
      {kLocalStat, u"LocalStat", u"Dt", u"16/12/2026"},
      {kLocalStat, u"LocalStat", u"Stat", u"2#30"},  // counted once a day in unattended runs
      {kMainIni, u"CB", u"QVARC00", u""},           // no cloud backup
  };
  for (const auto& k : keys) {
    EXPECT_EQ(Ini(k.file, k.section, k.key), k.value) << U8(k.file) << " [" << U8(k.section) << "] " << U8(k.key);
  }
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(apptest::ExistsWin(u"C:\\ProgramData\\Corvane\\qvbkp\\LB_16-12-2026.log"));
  // A null pointer here shows that the run let go of its log at the end.
  EXPECT_EQ(state.run.runLog, nullptr);
  EXPECT_TRUE(GetFileAttributesW(kBackup) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(apptest::ExistsWin(u"D:\\QV DATA BACKUP\\KCLOUD\\readme.txt"));
  EXPECT_EQ(view.texts[app::ids::kStatusText], u"Local Backup Completed successfully");
  EXPECT_EQ(view.texts[app::ids::kCountText], u"1");
  EXPECT_FALSE(shown[app::ids::kProgressText]);

  const std::string log = apptest::LogText();
  const char* order[] = {"--------- Keystone Local Backup start::16/12/2026 14:10",
                         "IncludePaths backup started",
                         "IncludePaths backup ended",
                         "Extension backup started",
                         "Extension backup ended",
                         "successfully copied folderlist.ini in kcloud folder.",
                         "--------- Keystone Local Backup End::16/12/2026 14:10"};
  // The search begins at the end line of the 13:05 run, so the lines found belong to the 14:10 run
  // and not to the first.
  size_t at = log.find("Local Backup End::16/12/2026 13:05");
  ASSERT_NE(at, std::string::npos) << log;
  for (const char* line : order) {
    const size_t next = log.find(line, at);
    EXPECT_NE(next, std::string::npos) << line << "\n" << log;
    // The position moves only on a hit. After a missing line the next ones are still looked for
    // from the last good place, so one gap does not make all the rest fail.
    if (next != std::string::npos) at = next;
  }

  // Between runs the version folder is protected: nothing can be written.
  EXPECT_EQ(ModeOf(apptest::Host(kVersion)), 0500);
  EXPECT_EQ(ModeOf(apptest::Host(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C")), 0500);
  // Files lose the execute bit that folders need to be entered, hence 0400 here against 0500
  // above.
  EXPECT_EQ(ModeOf(apptest::Host(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\f1.zip")), 0400);
  EXPECT_FALSE(StoreFile(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\later.zip", 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Four pairs for two runs. Each removal is followed by a new protection and the last entry is a
  // protection, so the folder does not stay open after a run.
  EXPECT_EQ(apptest::ReadWin(u"C:\\kv\\qvxb.log"),
            "RemoveReadOnly-Successfully changed DACL\r\n\r\n"
            "SetReadOnly-Successfully changed DACL\r\n\r\n"
            "RemoveReadOnly-Successfully changed DACL\r\n\r\n"
            "SetReadOnly-Successfully changed DACL\r\n\r\n"
            "RemoveReadOnly-Successfully changed DACL\r\n\r\n"
            "SetReadOnly-Successfully changed DACL\r\n\r\n"
            "RemoveReadOnly-Successfully changed DACL\r\n\r\n"
            "SetReadOnly-Successfully changed DACL\r\n\r\n");
}

// Unlike unattended runs, these count the whole version folder each time, and work that is due
// weekly shows as an extra report flag and the folder size popup.
TEST_F(BackupRunTest, RunsFromTheDialogRecountAndReportWeekly) {
  state.run.dialogInitialised = 1;
  SetIni(kMainIni, u"XBSchedule", u"XBS", u"XYZ");  // ignored from the dialog
  std::vector<std::u16string> popups;
  seams.showFolderSizePopup = [&](const std::u16string& folder) { popups.push_back(folder); };
  apptest::SetLocalNow(2026, 12, 16, 0, 30);
  includeSizes = {10, 20};
  Run();
  // From the 16th to the 22nd is a difference of 6 in dates, below the 7 that make the weekly work
  // due, although the clock is almost at the end of the seventh day.
  apptest::SetLocalNow(2026, 12, 22, 23, 59);  // six whole days later: no weekly work
  includeSizes = {5};
  Run();
  // Stat comes from a count of the folder: the files of 10, 20 and 5 bytes from both runs give
  // 3#35. BkpStat keeps the days apart, as the next checks show.
  EXPECT_EQ(Ini(kLocalStat, u"LocalStat", u"Stat"), u"3#35");
  EXPECT_EQ(Ini(kLocalStat, u"LocalStat", u"Dt"), u"22/12/2026");
  EXPECT_EQ(Ini(kLocalStat, u"BkpStat", u"16/12/2026"), u"2#30");
  EXPECT_EQ(Ini(kLocalStat, u"BkpStat", u"22/12/2026"), u"1#5");
  EXPECT_EQ(Ini(kCloudStat, u"LocalBkp-2026", u"16-12-2026 00:30:00"), u"2#D:\\QV DATA BACKUP\\KCLOUD\\01#");
  EXPECT_EQ(Ini(kCloudStat, u"LocalBkp-2026", u"22-12-2026 11:59:00"), u"1#D:\\QV DATA BACKUP\\KCLOUD\\01#");
  // The first run sends 0, 1 and the extra weekly 1; the second sends only 0 and 1.
  EXPECT_EQ(sent, (std::vector<int>{0, 1, 1, 0, 1}));
  EXPECT_EQ(popups, (std::vector<std::u16string>{kBackup}));
  EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"SendDate"), u"16-12-2026");

  apptest::SetLocalNow(2026, 12, 23, 0, 0);  // seven days: the weekly work again
  includeSizes = {};
  Run();
  EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"SendDate"), u"23-12-2026");
  EXPECT_EQ(popups.size(), 2u);
  // A run that stores nothing still gets its entry for the day.
  EXPECT_EQ(Ini(kLocalStat, u"BkpStat", u"23/12/2026"), u"0#0");
}

// Only hours above 12 are reduced by 12; 0 stays 00 and 12 stays 12. There is no mark for morning
// or afternoon, so 11:59 and 23:59 give the same XBTime, and only the key 01 with its 24-hour time
// tells them apart.
TEST_F(BackupRunTest, TwelveHourDial) {
  const struct {
    int hour, minute;
    const char16_t* xbTime;
  } cases[] = {{0, 30, u"16-12-2026 00:30:00"}, {11, 59, u"16-12-2026 11:59:00"}, {12, 15, u"16-12-2026 12:15:00"},
               {13, 5, u"16-12-2026 01:05:00"}, {23, 59, u"16-12-2026 11:59:00"}};
  for (const auto& c : cases) {
    apptest::SetLocalNow(2026, 12, 16, c.hour, c.minute);
    Run();
    EXPECT_EQ(Ini(kMainIni, u"LastXBInfo", u"XBTime"), c.xbTime) << c.hour;
    EXPECT_EQ(Ini(kMainIni, u"LastXBInfo", u"01"), win::Format(u"16-12-2026 %02d:%02d", c.hour, c.minute));
  }
}

// With no drive in [auto] the run still walks the include folder and writes the local statistics,
// but leaves out XBTime, SendDate, cloudstat.ini, readme.txt and the cloud step. CBKP is set to 1
// to show that even an enabled cloud backup is not started.
TEST_F(BackupRunTest, EmptyDriveTableSkipsTheBackupFolderWork) {
  SetIni(kMainIni, u"auto", u"count", u"0");
  SetIni(kMainIni, u"CB", u"CBKP", u"1");
  apptest::SetLocalNow(2026, 12, 16, 10, 0);
  includeSizes = {7};
  Run();
  EXPECT_EQ(walked, (std::vector<std::u16string>{u"C:\\DATA"}));  // no drive walk
  EXPECT_EQ(Ini(kMainIni, u"LastXBInfo", u"XBTime"), u"");
  EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"SendDate"), u"");
  EXPECT_EQ(Ini(kMainIni, u"CB", u"QVARC00"), u"");
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(apptest::ExistsWin(kCloudStat));
  EXPECT_FALSE(apptest::ExistsWin(u"D:\\QV DATA BACKUP\\KCLOUD\\readme.txt"));
  EXPECT_EQ(Ini(kLocalStat, u"BkpStat", u"16/12/2026"), u"1#7");
  EXPECT_EQ(Ini(kLocalStat, u"LocalStat", u"Stat"), u"1#7");
  EXPECT_EQ(view.texts[app::ids::kStatusText], u"Local Backup Completed successfully");
  EXPECT_TRUE(apptest::ExistsWin(kVersion));  // the folder held a backup, so it stays
}

TEST_F(BackupRunTest, EmptyBackupFolderGoesWhenNothingWasWalked) {
  SetIni(kMainIni, u"auto", u"count", u"0");
  // Only the include paths are emptied. The extension from the fixture stays, so the run does not
  // end with the message that no path is set, and its extension headings appear in the log.
  SetIni(kMainIni, u"IncludePaths", u"count", u"0");
  Run();
  EXPECT_TRUE(walked.empty());
  EXPECT_FALSE(apptest::ExistsWin(kBackup));
  EXPECT_NE(apptest::LogText().find("Extension backup started\nExtension backup ended\n"), std::string::npos);
}

TEST_F(BackupRunTest, CloudBackupHandsTheFolderToTheUploader) {
  SetIni(kMainIni, u"CB", u"CBKP", u"1");
  apptest::SetLocalNow(2026, 12, 16, 15, 45);
  Run();
  EXPECT_EQ(Ini(kMainIni, u"CB", u"QVARC00"), u"01");
  EXPECT_EQ(Ini(kMainIni, u"CB", u"00LDT"), u"16-12-2026 15:45");
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBPath"), kBackup);
  // An assertion and not an expectation, because started[0] is read next and must exist.
  ASSERT_EQ(started.size(), 1u);
  // The quotes belong to the command, so a product folder with blanks in its name still reads as
  // one program path.
  const std::u16string expected = u"\"" + state.config.productFolder + u"\\SKYPUT.EXE\"";
  EXPECT_EQ(started[0], expected);
  const std::string log = apptest::LogText();
  EXPECT_NE(log.find("Cloud Backup started\nCloud backup enabled so taking backup in CB on 2nd day\n"),
            std::string::npos);
}

TEST_F(BackupRunTest, ErrorsAndSkipsShowTheirLink) {
  apptest::SetLocalNow(2026, 12, 16, 10, 0);
  // A walk that stores one file and fails two, listing them as the store does.
  seams.backupIncludeFolder = [this](const std::u16string&) {
    // The counters are set outright here instead of being added to, so this walk gives the same
    // figures whatever they held before.
    CreateDirectoryW(kVersion, nullptr);
    ASSERT_TRUE(StoreFile(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\one.zip", 3));
    state.run.storedFiles = 1;
    state.run.storedBytes = 3;
    state.run.errorCount = 2;
    // Only the entry is written by the walk. The count of 2 expected below has to be written by
    // the run itself from errorCount.
    SetIni(kErrorLog, u"Error Files", u"1", u"C:\\Data\\a.doc");
  };
  Run();
  EXPECT_EQ(Ini(kErrorLog, u"Error Files", u"count"), u"2");
  EXPECT_EQ(view.texts[app::ids::kStatusText], u"Local Backup Completed successfully. Error for 2 files.");
  EXPECT_TRUE(shown[app::ids::kErrorFilesLink]);
  EXPECT_NE(apptest::LogText().find("Local Backup Completed successfully. Error for 2 files.\n"), std::string::npos);

  // The next run starts with a fresh error list; with skips and no errors the
  // link shows the skip list.
  seams.backupIncludeFolder = [this](const std::u16string&) {
    state.run.storedFiles = 1;
    SetIni(kSkipIni, u"SkipPath", u"count", u"4");
  };
  // Cleared so that the texts checked next can only come from the second run.
  view.texts.clear();
  Run();
  EXPECT_FALSE(apptest::ExistsWin(kErrorLog));
  EXPECT_EQ(state.run.errorCount, 0);
  EXPECT_EQ(view.texts[app::ids::kErrorFilesLink], u"<a>Show Skip Files</a>");
  EXPECT_TRUE(shown[app::ids::kErrorFilesLink]);
  EXPECT_EQ(view.texts[app::ids::kStatusText], u"Local Backup Completed successfully");
}

// With data protection on, the run must not make the backup read-only at the end: the folder keeps
// its write bit, a later store succeeds, and the access log has no SetReadOnly entry.
TEST_F(BackupRunTest, DataProtectionLeavesTheFolderWritable) {
  state.config.dataProtection = 1;  // as the host product's setting loads it
  includeSizes = {4};
  Run();
  EXPECT_EQ(ModeOf(apptest::Host(kVersion)), 0700);  // writable, and still only for its owner
  EXPECT_TRUE(StoreFile(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\later.zip", 1));
  EXPECT_EQ(apptest::ReadWin(u"C:\\kv\\qvxb.log").find("SetReadOnly"), std::string::npos);
}

TEST_F(BackupRunTest, NothingToBackUpShowsTheMessageAndStops) {
  // The message is expected in a run from the dialog. It ends before the start line is logged or a
  // report is sent, but the button must still be enabled again.
  state.run.dialogInitialised = 1;
  SetIni(kMainIni, u"IncludePaths", u"count", u"0");
  SetIni(kMainIni, u"BackupExt", u"count", u"0");
  Run();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Backup path is not added, kindly add backup path first");
  EXPECT_EQ(boxes[0].caption, u"Keystone Local Backup");
  // The mask 0xF0 picks the icon out of the flags, leaving buttons and other bits aside.
  EXPECT_EQ(boxes[0].flags & 0xF0u, MB_ICONEXCLAMATION);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(walked.empty());
  EXPECT_EQ(apptest::LogText().find("Keystone Local Backup start::"), std::string::npos);
  EXPECT_EQ(state.run.runInProgress, 0);
  EXPECT_TRUE(enabled[app::ids::kTakeBackupNow]);
}

// Both limits are tried one byte apart. 5368706372 free bytes pass without a box and 5368706371
// bring the question; 2147482549 still bring the question and 2147482548 the refusal, which offers
// only OK and always returns 0.
TEST_F(BackupRunTest, FreeSpaceThresholds) {
  struct Case {
    ULONGLONG free;
    int answer;
    int result;
    const char* box;  // start of the question, or "" for none
    const char16_t* twoGb;
    const char16_t* fiveGb;
    const char* logLine;
  } cases[] = {
      {5368706372ull, IDYES, 1, "", u"", u"", nullptr},
      {5368706371ull, IDYES, 1, "Less than 5 GB space is remaining. Do you want to continue backup?", u"old2", u"1y",
       "Below 5 GB space is remaining."},
      {5368706371ull, IDNO, 0, "Less than 5 GB", u"old2", u"1n", "Below 5 GB space is remaining."},
      {2147482549ull, IDNO, 0, "Less than 5 GB", u"old2", u"1n", "Below 5 GB space is remaining."},
      {2147482548ull, IDOK, 0,
       "We cannot continue backup due to low Drive Storage.Kindly increase the Drive storage", u"1", u"old5",
       "Below 2 GB space is remaining. Bakup not tekan"},
      {0, IDOK, 0, "We cannot continue", u"1", u"old5", "Below 2 GB space is remaining. Bakup not tekan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    // The free space is part of the machine's description, so each case sets up a machine of its
    // own.
    apptest::MachineOptions options;
    options.extraDrives = "[D]\r\ntype=fixed\r\nfree=" + std::to_string(c.free) + "\r\n";
    apptest::SetUpMachine(options);
    DeleteFileW(apptest::kProgramLog);
    // Known old values show which key the rule touches. Enough space empties both, the question
    // writes only 5GB as 1y or 1n, and the refusal writes only 2GB.
    SetIni(kMainIni, u"LSpopup", u"2GB", u"old2");
    SetIni(kMainIni, u"LSpopup", u"5GB", u"old5");
    boxes.clear();
    answer = c.answer;
    // The rule is called without a run here, so the test has to point the configuration at the
    // main INI itself.
    state.config.mainIni = app::IniFile(kMainIni);
    EXPECT_EQ(app::CheckFreeSpaceRule(state), c.result);
    EXPECT_EQ(Ini(kMainIni, u"LSpopup", u"2GB"), c.twoGb);
    EXPECT_EQ(Ini(kMainIni, u"LSpopup", u"5GB"), c.fiveGb);
    if (*c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      // rfind with position 0 can match only at the start, so this asks whether the text begins
      // with the given words.
      EXPECT_EQ(U8(boxes[0].text).rfind(c.box, 0), 0u) << U8(boxes[0].text);
      EXPECT_EQ(boxes[0].caption, u"Keystone Local Backup");
      EXPECT_TRUE(boxes[0].flags & MB_TOPMOST);
      // Rows that go on or were answered No are the Yes/No question; the remaining rows with a box
      // are the plain message.
      EXPECT_EQ(boxes[0].flags & MB_TYPEMASK, c.result || c.answer == IDNO ? MB_YESNO : MB_OK);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    const std::string log = apptest::ExistsWin(apptest::kProgramLog) ? apptest::LogText() : "";
    if (c.logLine) {
      EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

// Without the script nobody answers the box, and it returns its default, Yes. 3000000000 bytes lie
// between the two limits, so this is the 5 GB question.
TEST_F(BackupRunTest, UnattendedLowSpaceQuestionTakesTheDefaultAndSaysSo) {
  boxScript.reset();
  apptest::MachineOptions options;
  options.extraDrives = "[D]\r\ntype=fixed\r\nfree=3000000000\r\n";
  apptest::SetUpMachine(options);
  state.config.mainIni = app::IniFile(kMainIni);
  EXPECT_EQ(app::CheckFreeSpaceRule(state), 1);
  // Reading with the default "none" tells a missing key from an empty one: the automatic answer
  // must not be stored as if the user had given it.
  EXPECT_EQ(Ini(kMainIni, u"LSpopup", u"5GB", u"none"), u"none");
  EXPECT_TRUE(state.run.freeSpaceAnsweredAutomatically);
  EXPECT_NE(apptest::LogText().find("[MessageBox] Keystone Local Backup: Less than 5 GB space is remaining. Do you "
                                    "want to continue backup? -> Yes\n"
                                    "Low space question answered automatically: backup goes on, answer not kept\n"),
            std::string::npos)
      << apptest::LogText();
}

TEST_F(BackupRunTest, FreeSpaceQueryFailureLetsTheRunGo) {
  SetIni(kMainIni, u"LSpopup", u"2GB", u"1");
  state.config.mainIni = app::IniFile(kMainIni);
  // The fault makes the query for D: fail. That counts as permission to go on, and the 2GB key
  // keeps its 1, whereas a drive with enough space would have emptied it.
  win::InjectFault(u"D:\\", ERROR_NOT_READY, "attributes");
  EXPECT_EQ(app::CheckFreeSpaceRule(state), 1);
  win::ClearFaults();
  EXPECT_EQ(Ini(kMainIni, u"LSpopup", u"2GB"), u"1");
  EXPECT_NE(apptest::LogText().find("GetDiskFreeSpace() failed for os drive.\n"), std::string::npos);
  EXPECT_TRUE(boxes.empty());

  // An empty backup path gives the same result, again without a box.
  SetIni(kMainIni, u"xbinfo", u"XBkpPath", u"");
  EXPECT_EQ(app::CheckFreeSpaceRule(state), 1);
  EXPECT_TRUE(boxes.empty());
}

// Seven is the answer whenever no usable date is kept, because seven days make the weekly work
// due. SendDate must be present and not "--"; in the rows with "x" it is the separate year, month
// and day that are refused, such as 31 November.
TEST(StatsSent, WholeDaysSinceTheDateKept) {
  apptest::SetUpMachine();
  apptest::SetLocalNow(2026, 12, 16, 10, 0);
  app::Configuration config;
  config.mainIni = app::IniFile(kMainIni);
  struct Case {
    const char16_t* sendDate;  // null: no key
    const char16_t *year, *month, *day;
    int days;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 7},
      {u"--", u"2026", u"12", u"15", 7},
      {u"10-12-2026", u"2026", u"12", u"10", 6},
      {u"09-12-2026", u"2026", u"12", u"09", 7},
      {u"16-12-2026", u"2026", u"12", u"16", 0},
      {u"16-12-2025", u"2025", u"12", u"16", 365},
      {u"x", u"2026", u"13", u"01", 7},  // not a date: the weekly work is not lost
      {u"x", u"1899", u"12", u"01", 7},
      {u"x", u"2026", u"11", u"31", 7},
  };
  for (const auto& c : cases) {
    // A null key removes the whole section, so no part of the previous row's date is left over.
    WritePrivateProfileStringW(u"xbinfo", nullptr, nullptr, kMainIni);
    if (c.sendDate) {
      SetIni(kMainIni, u"xbinfo", u"SendDate", c.sendDate);
      SetIni(kMainIni, u"xbinfo", u"SendYr", c.year);
      SetIni(kMainIni, u"xbinfo", u"SendMon", c.month);
      SetIni(kMainIni, u"xbinfo", u"SendDay", c.day);
    }
    EXPECT_EQ(app::DaysSinceStatsSent(config), c.days) << (c.sendDate ? U8(c.sendDate) : "none") << " "
                                                      << (c.day ? U8(c.day) : "");
  }
}

TEST(CountFiles, CountsEveryFileBelowTheFolderOnce) {
  apptest::SetUpMachine();
  for (const WCHAR* f : {u"C:\\B", u"C:\\B\\01", u"C:\\B\\01\\x", u"C:\\B\\01\\x\\y", u"C:\\Other"}) {
    ASSERT_TRUE(CreateDirectoryW(f, nullptr));
  }
  apptest::WriteWin(u"C:\\B\\01\\a", std::string(100, 'a'));
  apptest::WriteWin(u"C:\\B\\01\\x\\b", std::string(1, 'b'));
  apptest::WriteWin(u"C:\\B\\01\\x\\y\\c", "");
  apptest::WriteWin(u"C:\\Other\\big", std::string(5000, 'o'));
  // A link back up the tree, and one to elsewhere: neither is entered.
  fs::create_directory_symlink(apptest::Host(u"C:\\B"), apptest::Host(u"C:\\B\\01\\x\\loop"));
  fs::create_directory_symlink(apptest::Host(u"C:\\Other"), apptest::Host(u"C:\\B\\01\\other"));
  app::RunState run;
  // The counters start above zero to show that the function adds and does not reset: 2 + 3 files
  // make 5, and 5 + 100 + 1 + 0 bytes make 106. The empty file counts as a file.
  run.folderCount = 2;
  run.folderBytes = 5;
  app::CountBackupFiles(run, u"C:\\B\\01");
  EXPECT_EQ(run.folderCount, 5);
  EXPECT_EQ(run.folderBytes, 106u);
  // A folder that does not exist adds nothing.
  app::CountBackupFiles(run, u"C:\\Missing");
  EXPECT_EQ(run.folderCount, 5);
}

// The unit changes only above 1024 and not at it, so 1024 is still in Bytes and 1025 / 1024 shows
// as 1.00 KB. GB is the largest unit, so three times 2^40 bytes read 3072.00 GB, and the largest
// value, almost 2^64, gives 2^34 GB.
TEST(Sizes, TwoDecimalsAndAUnit) {
  const std::pair<ULONGLONG, const char16_t*> cases[] = {
      {0, u"0.00 Bytes"},         {5, u"5.00 Bytes"},           {1024, u"1024.00 Bytes"},
      {1025, u"1.00 KB"},         {1536, u"1.50 KB"},           {1048576, u"1024.00 KB"},
      {1048577, u"1.00 MB"},      {5368709120ull, u"5.00 GB"},  {1099511627776ull * 3, u"3072.00 GB"},
      {~0ull, u"17179869184.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(app::FormatSize(bytes), text) << bytes;
}

}  // namespace

// The real report: an unattended run with an account and a statistics host
// sends the start and the end report; without a host it sends none and
// says why.
TEST_F(BackupRunTest, UnattendedRunSendsTheStartAndEndReports) {
  test::CaptureServer server;
  state.run.automaticMode = 1;
  SetIni(kMainIni, u"BB Details", u"AccountID", u"1234");
  // The port is known only once the server is up, so the host entry is put together here.
  SetIni(kMainIni, u"WebAPI", u"StatsHost", win::Utf8ToUtf16("127.0.0.1:" + std::to_string(server.port())).c_str());
  // An empty seam lets the run send its reports itself instead of adding flags to sent.
  seams.sendLocalBkpStat = nullptr;
  includeSizes = {10};
  Run();
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The two reports differ in m_LastResult: S in the one at the start, C in the one at the end.
  EXPECT_NE(requests[0].RequestLine().find("&m_LastResult=S&"), std::string::npos);
  EXPECT_NE(requests[1].RequestLine().find("&m_LastResult=C&"), std::string::npos);

  SetIni(kMainIni, u"WebAPI", u"StatsHost", u"");
  seams.sendLocalBkpStat = nullptr;
  Run();
  // The server still holds the two requests of the first run, so an unchanged count means the
  // second run sent none.
  EXPECT_EQ(server.Requests().size(), 2u);
  const std::string log = apptest::LogText();
  const std::string why = "no statistics host is set ([WebAPI] StatsHost); no report is sent";
  const size_t first = log.find(why);
  ASSERT_NE(first, std::string::npos);
  // The search goes on one character after the first hit and asks for a second one, as both the
  // start and the end report have to explain why they were not sent.
  EXPECT_NE(log.find(why, first + 1), std::string::npos);
}
