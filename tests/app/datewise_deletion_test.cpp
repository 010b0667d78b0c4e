/*
 * Drives the datewise deletion dialog through its real controls in a simulated machine and checks
 * both the list it shows and the files left on disk. Each fixture test fills the backup tree with
 * files of chosen write times, opens the dialog, picks a day or a number of days back, and reads
 * the rows from the list control. A message box script answers OK and collects the texts, which
 * the tests take out as they go. The time zone is pinned for the whole process while a test runs,
 * because the expected results turn on local midnights. One plain test checks the date functions
 * without a dialog.
 */
#include "app/datewise_deletion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "app/companion_libraries.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;

constexpr const WCHAR* kTree = u"D:\\QV DATA BACKUP\\KCLOUD";
// Central European time, summer time from the last Sunday of March to the
// last Sunday of October: a zone with an offset and a change of it.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

using apptest::ListText;

// Seconds since 1970 of a local time in the pinned zone.
long long Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  tm t{};
  // tm counts years from 1900 and months from 0, so October 2026 is stored as 126 and 9.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime find out whether summer time applies. 25 October 2026 00:00 is still summer
  // time, so it is 22:00 UTC on the 24th; a fixed 0 would read it as winter time and give a result
  // an hour later.
  t.tm_isdst = -1;
  return static_cast<long long>(mktime(&t));
}

void SetWritten(const std::u16string& path, long long seconds) {
  // The file clock may count from another epoch than the system clock, so the seconds go through
  // from_sys rather than being used as a raw count.
  fs::last_write_time(apptest::Host(path),
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
}

void FreezeClockAt(long long seconds) {
  // FILETIME counts 100-nanosecond steps from 1601: seconds are multiplied by 10,000,000 and the
  // distance from 1601 to 1970 is added.
  win::SetTestClock(win::MakeFileTime(ULONGLONG(seconds) * 10000000 + 116444736000000000ull), 0);
}

class DatewiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be valid after the setenv
    // below.
    if (zone) savedZone_ = zone;
    setenv("TZ", kZone, 1);
    // The C library takes up the new rules only when it reads TZ again, so this must come before
    // any local time is worked out.
    tzset();
    apptest::SetUpMachine();
    apptest::MakeFolders({u"D:\\QV DATA BACKUP", kTree});
    boxScript_ = std::make_unique<ks::test::ScriptedMessageBoxes>([this](const ks::test::ShownBox& box) {
      // The box callback and Boxes() both touch boxes_, so each holds the mutex while it does.
      std::lock_guard lock(mutex_);
      boxes_.push_back(box.text);
      return IDOK;
    });
  }
  void TearDown() override {
    // The window goes first, while the script is still there to answer a box shown on closing. The
    // dialog can be missing if a test ended before Open().
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
    boxScript_.reset();
    if (savedZone_) {
      // An unset TZ and an empty one are different settings, so a variable that was not there
      // before is removed rather than set to an empty text.
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // An ASSERT in this helper ends only the helper, not the test that called it. The folder is set
  // before Create so that the dialog has it from its first message on.
  void Open() {
    dialog_ = std::make_unique<DelBkpDate>();
    dialog_->m_backupFolder = kTree;
    ASSERT_TRUE(dialog_->Create(app::kDatewiseDeletionTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  HWND hwnd() const { return dialog_->m_hWnd; }
  HWND list() const { return GetDlgItem(hwnd(), 1114); }
  int Rows() const { return int(SendMessageW(list(), LVM_GETITEMCOUNT, 0, 0)); }
  bool Checked(int row) const {
    // Bits 12 to 15 of the item state hold the state image: 1 is an empty check box, 2 a checked
    // one and 0 no box at all. A checked row gives 0x2000, and shifted by 12 that is 2.
    return ((SendMessageW(list(), LVM_GETITEMSTATE, WPARAM(row), LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12) == 2;
  }
  std::vector<std::u16string> Paths() const {
    std::vector<std::u16string> paths;
    // Column 1 holds the full path. The tests also read column 0 as the row number, 2 as the date
    // written and 3 as the status.
    for (int row = 0; row < Rows(); ++row) paths.push_back(ListText(list(), row, 1));
    return paths;
  }
  std::vector<std::u16string> Boxes() {
    std::lock_guard lock(mutex_);
    // The texts are handed over and the store is left empty, so each call returns only the boxes
    // shown since the one before. A box that nobody asked about would turn up in the next check.
    return std::exchange(boxes_, {});
  }
  // Works only while the date choice (1110) is on, as it is when the dialog opens, since this does
  // not switch back from the days choice. The list changes on the click of 1113, not on setting
  // the date.
  void ShowDay(int year, int month, int day) {
    SYSTEMTIME t{};
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    ASSERT_TRUE(ui::SetDateTime(hwnd(), 1116, t));
    ASSERT_TRUE(ui::ClickButton(hwnd(), 1113));
  }
  // The field takes digits only from the keyboard; anything else reaches
  // it by a paste.
  void ShowDaysBack(std::u16string_view days) {
    ASSERT_TRUE(ui::ClickButton(hwnd(), 1111));
    // all_of is true for an empty text, so an empty count goes the typing way, while "-3" and
    // "abc" are pasted.
    const bool digits = std::all_of(days.begin(), days.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
    ASSERT_TRUE(digits ? ui::TypeText(hwnd(), 1112, days) : ui::PasteText(hwnd(), 1112, days));
    // Makes sure the field holds this text alone and nothing left over from an earlier call.
    EXPECT_EQ(ui::TextOf(hwnd(), 1112), days);
    ASSERT_TRUE(ui::ClickButton(hwnd(), 1113));
  }
  // Files below the tree that find lists as newer than the last second of
  // the day before `day` ("YYYY-MM-DD"), as Windows paths, in the order
  // of the list (the walk's).
  std::vector<std::u16string> NewerByFind(const std::string& dayBefore) {
    std::string out;
    // -newermt is a strict comparison: with whole-second times, a file of 23:59:59 is left out and
    // one of 00:00:00 is in. -type f leaves out symbolic links, and %P prints the path without the
    // starting folder, which is put back below. The quotes are needed because the folder name has
    // spaces.
    const std::string command = "cd '" + apptest::Host(kTree).string() + "' && find . -type f -newermt '" + dayBefore +
                                " 23:59:59' -printf '%P\\n'";
    EXPECT_EQ(apptest::RunCommand(command, &out), 0) << out;
    std::vector<std::u16string> paths;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      // find prints forward slashes, but the list shows Windows paths.
      std::replace(line.begin(), line.end(), '/', '\\');
      paths.push_back(std::u16string(kTree) + u"\\" + win::Utf8ToUtf16(line));
    }
    return paths;
  }

  std::unique_ptr<DelBkpDate> dialog_;
  std::optional<std::string> savedZone_;
  std::mutex mutex_;
  std::vector<std::u16string> boxes_;
  // Declared last so that it is destroyed first: its callback uses mutex_ and boxes_, which must
  // still exist then.
  std::unique_ptr<ks::test::ScriptedMessageBoxes> boxScript_;
};

TEST_F(DatewiseTest, OpensOnTheDatePickerWithAnEmptyList) {
  Open();
  EXPECT_EQ(ui::TextOf(hwnd()), u"Dialog");
  EXPECT_EQ(SendMessageW(GetDlgItem(hwnd(), 1110), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(GetDlgItem(hwnd(), 1111), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1116));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1112));
  EXPECT_EQ(Rows(), 0);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The picker shows the day first, with leading zeros, and starts on the current local date.
  EXPECT_EQ(ui::TextOf(hwnd(), 1116), win::Format(u"%02d-%02d-%04d", now.wDay, now.wMonth, now.wYear));
  EXPECT_EQ(SendMessageW(list(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x525);
}

// Whole-second times around one local midnight: the file written exactly
// at midnight is listed, the one a second before is not, and each day's
// list is what find lists as newer than the last second of the day before.
TEST_F(DatewiseTest, ListsTheFilesWrittenSinceLocalMidnightAsFindDoes) {
  apptest::MakeFolders({std::u16string(kTree) + u"\\01", std::u16string(kTree) + u"\\01\\C"});
  const std::u16string dir = std::u16string(kTree) + u"\\01\\C\\";
  // This day lasts 25 hours, so midnight + 86400 is still 23:00 on the 25th. That is why the time
  // for "next day.zip" comes from Local() and not from an addition.
  const long long midnight = Local(2026, 10, 25);  // summer time ends that night
  struct Named {
    const char16_t* name;
    long long written;
  } fixed[] = {
      {u"before.zip", midnight - 1}, {u"midnight.zip", midnight}, {u"after.zip", midnight + 1},
      {u"next day.zip", Local(2026, 10, 26)}, {u"old.zip", Local(2025, 1, 1, 12)},
  };
  for (const Named& n : fixed) {
    apptest::WriteWin(dir + n.name, "x");
    SetWritten(dir + n.name, n.written);
  }
  // The fixed seed gives the same times on each run with the same library, so a failure can be
  // repeated. The times lie up to three days (259200 seconds) either side of the midnight.
  std::mt19937 random(66);
  std::uniform_int_distribution<long long> around(-3 * 86400, 3 * 86400);
  for (int i = 0; i < 60; ++i) {
    const std::u16string path = dir + win::Format(u"r%02d.zip", i);
    apptest::WriteWin(path, "r");
    SetWritten(path, midnight + around(random));
  }
  Open();
  ShowDay(2026, 10, 25);
  const std::vector<std::u16string> listed = Paths();
  EXPECT_NE(std::find(listed.begin(), listed.end(), dir + u"midnight.zip"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), dir + u"before.zip"), listed.end());
  for (int row = 0; row < Rows(); ++row) {
    // The numbers in the first column start at 1 while rows start at 0.
    EXPECT_EQ(ListText(list(), row, 0), win::Format(u"%d", row + 1));
    EXPECT_EQ(ListText(list(), row, 3), u"Present");
  }
  // The rows are searched by path because the order of the walk is not known here.
  for (int row = 0; row < Rows(); ++row) {
    if (ListText(list(), row, 1) == dir + u"midnight.zip") {
      EXPECT_EQ(ListText(list(), row, 2), u"25-10-2026");
    }
    if (ListText(list(), row, 1) == dir + u"next day.zip") {
      EXPECT_EQ(ListText(list(), row, 2), u"26-10-2026");
    }
  }

  struct Day {
    int year, month, day;
    const char* before;
  } days[] = {{2026, 10, 23, "2026-10-22"}, {2026, 10, 25, "2026-10-24"}, {2026, 10, 26, "2026-10-25"},
              {2026, 10, 28, "2026-10-27"}, {2025, 1, 1, "2024-12-31"}};
  // The days lie before, on and after the clock change. The latest random time possible is 27
  // October 23:00 local, because of the 25-hour day, so 28 October compares two empty lists. 1
  // January 2025 takes in all 65 files, as "old.zip" was written at noon that day.
  for (const Day& d : days) {
    SCOPED_TRACE(d.before);
    ShowDay(d.year, d.month, d.day);
    std::vector<std::u16string> mine = Paths(), theirs = NewerByFind(d.before);
    // The dialog and find may walk the folders in different orders, so only the sets of paths are
    // compared.
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(mine, theirs);
  }
}

TEST_F(DatewiseTest, AFutureDateListsNothingAndLinksAreNotFollowed) {
  const fs::path outside = ks::test::MakeTempDir("outside");
  ks::test::WriteFile(outside / "new.txt", "new");
  // One link leads to a folder and one to a file. Both targets are new enough for last year's
  // date, so a walk that followed either link would add a row.
  fs::create_symlink(outside, apptest::Host(std::u16string(kTree) + u"\\linked"));
  fs::create_symlink(outside / "new.txt", apptest::Host(std::u16string(kTree) + u"\\linked.txt"));
  apptest::WriteWin(std::u16string(kTree) + u"\\today.zip", "t");
  Open();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  ShowDay(now.wYear + 1, 1, 1);
  EXPECT_EQ(Rows(), 0);
  // 1 January of last year is in the past on whatever day the test runs, so the file just written
  // must be listed.
  ShowDay(now.wYear - 1, 1, 1);
  EXPECT_EQ(Paths(), std::vector<std::u16string>{std::u16string(kTree) + u"\\today.zip"});
}

TEST_F(DatewiseTest, PreviousDaysCountsBackFromToday) {
  const long long now = Local(2026, 12, 27, 9, 30);
  // The count of days starts from the clock, so it is frozen before the dialog opens; otherwise
  // the expected files would change from day to day.
  FreezeClockAt(now);
  struct Named {
    const char16_t* name;
    long long written;
  } files[] = {
      {u"a.zip", Local(2026, 12, 25, 23, 59, 59)}, {u"b.zip", Local(2026, 12, 26)}, {u"c.zip", Local(2026, 12, 27, 8)},
      {u"d.zip", Local(2026, 12, 20, 12)},
  };
  for (const Named& n : files) {
    apptest::WriteWin(std::u16string(kTree) + u"\\" + n.name, "x");
    SetWritten(std::u16string(kTree) + u"\\" + n.name, n.written);
  }
  Open();
  // One day back from 27 December means from 26 December 00:00: "b.zip", written at that second,
  // is in and "a.zip", a second older, is out.
  ShowDaysBack(u"1");
  EXPECT_EQ(Paths(), (std::vector<std::u16string>{std::u16string(kTree) + u"\\b.zip", std::u16string(kTree) + u"\\c.zip"}));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1116));
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1112));
  // Seven days reach back to 20 December 00:00, which brings in "d.zip" from noon that day as well
  // as "a.zip".
  ShowDaysBack(u"7");
  EXPECT_EQ(Rows(), 4);
  EXPECT_TRUE(Boxes().empty());

  // No count, or one that reaches before 1970: refused.
  for (const char16_t* days : {u"", u"0", u"-3", u"abc", u"30000", u"99999999999999999999"}) {
    // The frozen day is 20814 days after 1 January 1970, so 30000 days back falls before it. The
    // last count has 20 digits and does not fit in 64 bits.
    ShowDaysBack(days);
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Please enter the days."}) << U8(days);
    // A refusal also clears the rows: the first count tried here follows a list of four.
    EXPECT_EQ(Rows(), 0) << U8(days);
  }

  // Back to the date picker: the list is emptied.
  ShowDaysBack(u"7");
  ASSERT_EQ(Rows(), 4);
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1110));
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1116));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1112));
}

// Select All and Delete: each file goes ("Deleted", its check box gone and
// never checked again) but the locked one ("Field", which can be checked
// again).
TEST_F(DatewiseTest, SelectAllThenDeleteMarksEachRow) {
  for (const char16_t* name : {u"a.zip", u"b.zip", u"c.zip"}) apptest::WriteWin(std::u16string(kTree) + u"\\" + name, "x");
  const std::u16string locked = std::u16string(kTree) + u"\\b.zip";
  // From here on deleting this one file fails as if another program had it open, until
  // ClearFaults() below.
  win::InjectFault(locked, ERROR_SHARING_VIOLATION, "delete");
  Open();
  ShowDay(2020, 1, 1);
  ASSERT_EQ(Rows(), 3);
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1108));
  // With no row checked, Delete only shows this request and touches no file.
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Please select the file for delete."});

  ASSERT_TRUE(ui::ClickButton(hwnd(), 1030));
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(Checked(row)) << row;
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1108));
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Backup Deleted."});
  const std::vector<std::u16string> statuses = {u"Deleted", u"Field", u"Deleted"};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(ListText(list(), row, 3), statuses[row]) << row;
    // State image 0 means that the row has no check box any more, which is not the same as an
    // unchecked box (1).
    EXPECT_EQ(SendMessageW(list(), LVM_GETITEMSTATE, WPARAM(row), LVIS_STATEIMAGEMASK), 0) << row;
  }
  // Each row was made the selected and focused one in turn.
  EXPECT_EQ(SendMessageW(list(), LVM_GETSELECTEDCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(list(), LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 2);
  EXPECT_FALSE(apptest::ExistsWin(std::u16string(kTree) + u"\\a.zip"));
  EXPECT_TRUE(apptest::ExistsWin(locked));

  // A click on a deleted row's check box does not check it; the failed
  // row's does.
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1114, 0, ui::Click::kCheckBox));
  EXPECT_FALSE(Checked(0));
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1114, 1, ui::Click::kCheckBox));
  EXPECT_TRUE(Checked(1));

  // Select All off and on again: the deleted rows stay unchecked.
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1030));
  EXPECT_FALSE(Checked(1));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1030));
  EXPECT_EQ(std::vector<bool>({Checked(0), Checked(1), Checked(2)}), std::vector<bool>({false, true, false}));
  // With the fault gone, the second Delete works on the only checked row, the one that failed
  // before.
  win::ClearFaults();
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1108));
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Backup Deleted."});
  EXPECT_EQ(ListText(list(), 1, 3), u"Deleted");
  EXPECT_FALSE(apptest::ExistsWin(locked));
}

// The index of backed-up files forgets each archive deleted here, and only
// those: put back by hand, it no longer makes its file count as stored.
TEST_F(DatewiseTest, TheIndexForgetsTheArchivesDeleted) {
  apptest::MakeFolders({u"C:\\DOCS"});
  app::CompanionLibraries libs;
  app::LoadWebLogLibrary(libs);
  // The functions are called through pointers taken from the library, so the test stops here if
  // loading did not fill them.
  ASSERT_NE(libs.checkForFile, nullptr);
  const std::vector<std::pair<std::u16string, std::u16string>> stored = {
      {u"C:\\DOCS\\a.doc", std::u16string(kTree) + u"\\a.doc.zip"},
      {u"C:\\DOCS\\b.doc", std::u16string(kTree) + u"\\b.doc.zip"},
  };
  for (const auto& [source, archive] : stored) {
    apptest::WriteWin(source, "source");
    apptest::WriteWin(archive, "archive");
    // The source is entered first and then joined to its archive; both calls must report 1 before
    // the source counts as stored.
    ASSERT_EQ(libs.addFile(source.c_str(), app::kIndexTag), 1);
    ASSERT_EQ(libs.a2ldWww(source.c_str(), archive.c_str(), app::kIndexTag), 1);
  }
  Open();
  ShowDay(2020, 1, 1);
  // The order matters here, because row 0 is checked below on the understanding that it is the
  // archive of "a.doc".
  ASSERT_EQ(Paths(), (std::vector<std::u16string>{stored[0].second, stored[1].second}));
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1114, 0, ui::Click::kCheckBox));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1108));
  EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Backup Deleted."});
  EXPECT_EQ(ListText(list(), 0, 3), u"Deleted");
  // The archive exists again, so the 0 below can only come from the index having dropped it, not
  // from a missing file.
  apptest::WriteWin(stored[0].second, "archive");
  EXPECT_EQ(libs.checkForFile(stored[0].first.c_str(), app::kIndexTag), 0);
  EXPECT_EQ(libs.checkForFile(stored[1].first.c_str(), app::kIndexTag), 1);
  app::FreeRunLibraries(libs);
}

TEST(DatewiseDates, MidnightsAndDaysBack) {
  // This test does not use the fixture, so it pins the zone and restores it by itself.
  const char* zone = std::getenv("TZ");
  const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
  setenv("TZ", kZone, 1);
  tzset();
  // Midnight in a zone an hour ahead of UTC is 23:00 on 31 December 1969, so a negative number is
  // a valid answer and failure has to be reported as nullopt.
  EXPECT_EQ(app::LocalMidnightOfDate(u"01-01-1970"), -3600);
  EXPECT_EQ(app::LocalMidnightOfDate(u"29-03-2026"), 1774738800);  // still winter time at 00:00
  // Only 82800 seconds, or 23 hours, after the line above, since the clock goes forward during 29
  // March.
  EXPECT_EQ(app::LocalMidnightOfDate(u"30-03-2026"), 1774821600);             // summer time
  // Refused are an empty text, parts without their leading zeros, days and months out of range, 29
  // February in a year that has none, and letters.
  for (const char16_t* bad : {u"", u"1-1-2026", u"32-01-2026", u"29-02-2026", u"aa-bb-cccc", u"01-13-2026"}) {
    EXPECT_EQ(app::LocalMidnightOfDate(bad), std::nullopt) << U8(bad);
  }
  const long long now = 1798360200;  // 27-12-2026 09:30 local
  EXPECT_EQ(app::DateDaysBefore(now, 1), u"26-12-2026");
  EXPECT_EQ(app::DateDaysBefore(now, 365), u"27-12-2025");
  EXPECT_EQ(app::DateDaysBefore(now, 0), std::nullopt);
  // now / 86400 is 20814 whole days, so one day more lands before 1970 and is refused.
  EXPECT_EQ(app::DateDaysBefore(now, now / 86400 + 1), std::nullopt);
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(DatewiseTest, LooksAsItsReferencePicture) {
  // Frozen before opening, and both files get fixed times, so that no date in the picture depends
  // on the day of the run.
  FreezeClockAt(Local(2026, 12, 27, 9, 30));
  for (const char16_t* name : {u"a.zip", u"b.zip"}) apptest::WriteWin(std::u16string(kTree) + u"\\" + name, "x");
  SetWritten(std::u16string(kTree) + u"\\a.zip", Local(2026, 12, 26, 10));
  SetWritten(std::u16string(kTree) + u"\\b.zip", Local(2026, 12, 27, 8));
  Open();
  ShowDay(2026, 12, 20);
  ASSERT_EQ(Rows(), 2);
  // One row is checked and the other is not, so the picture covers both looks of the check box.
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1114, 1, ui::Click::kCheckBox));
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(hwnd(), &image));
  // An empty text means that the picture matches; otherwise it says what differs.
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/app/reference", "datewise_deletion"), "");
}

}  // namespace
