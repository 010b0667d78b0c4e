/*
 * Checks a sortable list control and its owner-drawn header by running them in real windows and
 * reading back what they hold, show and paint. Most tests put the list on a dialog, set its
 * columns from a heading string and add rows, then click columns, load saved widths or repaint.
 * Each row made by the list carries a heap record with copies of its texts; sorting reads those
 * copies, while row colours read the shown cells, so several tests make the two differ on purpose.
 * Columns must be set before rows are added, because a row needs exactly one text per column. The
 * drawing tests compare single pixels, so they depend on the column widths and the header height
 * used here.
 */
#include "app/sort_list_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/kernel32/win_text.h"
#include "platform/mfc/app.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/support/ui/window_driver.h"

namespace {

constexpr UINT kDialog = 420;
// The saved-width tests store their values under this id written as text, "1001", so the number
// and those strings must change together.
constexpr int kList = 1001;

std::string Narrow(std::u16string_view s) { return win::Utf16ToUtf8(s); }

// A list that refuses to insert a column once it holds `limit` of them.
class CRefusingList : public CSortListCtrl {
 public:
  // So high that nothing is refused until a test lowers it.
  int limit = 1 << 30;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // The count is read before the insertion, so a limit of 2 lets columns 0 and 1 through and
    // refuses the third. -1 is the message's own failure result, so the caller sees an ordinary
    // failed insert.
    if (message == LVM_INSERTCOLUMNW && header().GetItemCount() >= limit) return -1;
    return CSortListCtrl::WindowProc(message, wParam, lParam);
  }
};

template <class List>
class CListDlg : public CDialog {
 public:
  CListDlg() : CDialog(kDialog) {}
  List list;

 protected:
  // Binds the member object to the dialog's control. From then on the control's messages go
  // through the object's WindowProc, which is how CRefusingList gets to see the column insertions.
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kList, list); }
};

// The sortable list on a shown dialog.
template <class List = CSortListCtrl>
struct ListOnDialog {
  CListDlg<List> dlg;
  // The dialog is shown and its pending messages are handled before a test touches the list, so
  // clicks and painting act on a settled window.
  ListOnDialog() {
    EXPECT_TRUE(dlg.Create(kDialog));
    dlg.ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  // The window is destroyed while dlg and its list member still exist, so the list object is there
  // to handle the end of its window and free its records.
  ~ListOnDialog() { dlg.DestroyWindow(); }
  List& list() { return dlg.list; }
};

struct Column {
  std::string title;
  int width;
  bool operator==(const Column&) const = default;
  // googletest finds this function by name and uses it to print a mismatch as a title and a width
  // instead of raw bytes.
  friend void PrintTo(const Column& c, std::ostream* os) { *os << '"' << c.title << "\" " << c.width; }
};

// Reads the columns back from the header window itself, so a test compares what the control really
// holds and not what the list object believes.
std::vector<Column> Columns(CHeaderCtrl& header) {
  std::vector<Column> out;
  for (int i = 0; i < header.GetItemCount(); ++i) {
    WCHAR text[256] = {};
    // Set up afresh in each round, because GetItem writes into the structure. The buffer and its
    // size must be filled in first: they tell the control where to put the title and how much
    // fits.
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_WIDTH;
    item.pszText = text;
    item.cchTextMax = 256;
    EXPECT_TRUE(header.GetItem(i, &item));
    out.push_back({Narrow(text), item.cxy});
  }
  return out;
}

std::vector<int> Widths(CHeaderCtrl& header) {
  std::vector<int> out;
  for (const Column& c : Columns(header)) out.push_back(c.width);
  return out;
}

// One column of the list, top to bottom, as shown.
std::vector<std::string> ColumnTexts(CSortListCtrl& list, int column) {
  std::vector<std::string> out;
  // Goes through the cell text, so this is what the user sees; Record gives the saved copies,
  // which may differ.
  for (int row = 0; row < list.GetItemCount(); ++row) out.push_back(Narrow(std::u16string_view(list.GetItemText(row, column))));
  return out;
}

// The item data of a row made by AddItem is a pointer to its record. After FreeItemData it is 0,
// which comes back here as null. Don't follow the result for a row whose item data a test set
// itself.
const app::SortItemData* Record(CSortListCtrl& list, int row) {
  return reinterpret_cast<const app::SortItemData*>(list.GetItemData(row));
}

TEST(SortListCtrlTest, HeadingsMakeColumnsFromTitleAndWidthPairs) {
  // A title runs up to the next comma and a width up to the next semicolon, so "Semi;colon,30" is
  // one column. Blanks around a title are kept, and those before a number are skipped. The width
  // is the leading digits: "  7x" gives 7, and "" or "abc" gives 0. A last part without a comma
  // makes no column, yet the call still succeeds.
  const struct {
    const WCHAR* headings;
    std::vector<Column> columns;
  } cases[] = {
      {u"Sr. No., 50 ; Backup path , 200 ; Backup Size ,140",
       {{"Sr. No.", 50}, {" Backup path ", 200}, {" Backup Size ", 140}}},
      {u"Name,100", {{"Name", 100}}},
      {u"A,10;B,20;", {{"A", 10}, {"B", 20}}},
      {u"A,10;no width here", {{"A", 10}}},
      {u"A,  7x;B,;C,abc", {{"A", 7}, {"B", 0}, {"C", 0}}},
      {u"Semi;colon,30", {{"Semi;colon", 30}}},
      {u"Line\r\nbreak,30", {{"Line\r\nbreak", 30}}},
      {u",40", {{"", 40}}},
      {u"no comma at all", {}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    // A new dialog for each case, since headings pile up on a list that already has some.
    ListOnDialog<> d;
    EXPECT_TRUE(d.list().SetHeadings(c.headings)) << Narrow(c.headings);
    EXPECT_EQ(d.list().columnCount(), int(c.columns.size())) << Narrow(c.headings);
    EXPECT_EQ(Columns(d.list().header()), c.columns) << Narrow(c.headings);
  }
  // Headings add to the columns already set, and the columns are left-aligned.
  ListOnDialog<> d;
  ASSERT_TRUE(d.list().SetHeadings(u"A,10"));
  ASSERT_TRUE(d.list().SetHeadings(u"B,20;C,30"));
  EXPECT_EQ(Columns(d.list().header()), (std::vector<Column>{{"A", 10}, {"B", 20}, {"C", 30}}));
  LVCOLUMNW col{};
  // Asks for the format alone. The whole value is compared with LVCFMT_LEFT, so an extra flag such
  // as an image bit would fail as well.
  col.mask = LVCF_FMT;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d.list().SendMessage(LVM_GETCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&col)));
    EXPECT_EQ(col.fmt, LVCFMT_LEFT);
  }
}

TEST(SortListCtrlTest, HeadingsStopAtAColumnThatCannotBeInserted) {
  ListOnDialog<CRefusingList> d;
  d.list().limit = 2;
  // The third insertion fails, so the call reports failure, but A and B stay. columnCount must
  // match the header after such a partial result, since AddItem measures its texts against the
  // columns.
  EXPECT_FALSE(d.list().SetHeadings(u"A,10;B,20;C,30;D,40"));
  EXPECT_EQ(d.list().columnCount(), 2);
  EXPECT_EQ(Columns(d.list().header()), (std::vector<Column>{{"A", 10}, {"B", 20}}));
}

TEST(SortListCtrlTest, TheHeaderObjectDrivesTheListsOwnHeader) {
  ListOnDialog<> d;
  const HWND header = reinterpret_cast<HWND>(d.list().SendMessage(LVM_GETHEADER));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(d.list().header().m_hWnd, header);
  // The permanent map must hold this very object for the header window. A temporary wrapper would
  // have the right handle but would not receive the header's messages.
  EXPECT_EQ(CWnd::FromHandlePermanent(header), &d.list().header());
  EXPECT_EQ(d.list().GetHeaderCtrl(), &d.list().header());
  EXPECT_EQ(d.list().columnCount(), 0);
  // -1 stands for no sorted column. The list and its header each report a sort column and a
  // direction, and both pairs must start out equal.
  EXPECT_EQ(d.list().sortColumn(), -1);
  EXPECT_TRUE(d.list().ascending());
  EXPECT_EQ(d.list().header().sortColumn(), -1);
  EXPECT_TRUE(d.list().header().ascending());
}

TEST(SortListCtrlTest, AddItemShowsTheTextsAndKeepsCopiesOfThem) {
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  ASSERT_TRUE(list.SetHeadings(u"A,50;B,50;C,50"));
  // A string of the test's own, so that its buffer can be overwritten after the call.
  std::u16string middle = u"two";
  EXPECT_EQ(list.AddItem({u"one", middle.c_str(), u"three"}), 0);
  // A null text counts as an empty one, in the cell and in the record alike, and still fills its
  // column's place.
  EXPECT_EQ(list.AddItem({u"x", nullptr, u""}), 1);
  middle.assign(u"changed");  // the caller's buffer is not referenced afterwards
  EXPECT_EQ(ColumnTexts(list, 1), (std::vector<std::string>{"two", ""}));
  const app::SortItemData* first = Record(list, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->texts, (std::vector<std::u16string>{u"one", u"two", u"three"}));
  ASSERT_NE(Record(list, 1), nullptr);
  EXPECT_EQ(Record(list, 1)->texts, (std::vector<std::u16string>{u"x", u"", u""}));
  EXPECT_NE(Record(list, 0), Record(list, 1));

  // Anything but one text per column adds no row.
  EXPECT_EQ(list.AddItem({u"a", u"b"}), -1);
  EXPECT_EQ(list.AddItem({u"a", u"b", u"c", u"d"}), -1);
  EXPECT_EQ(list.AddItem({}), -1);
  EXPECT_EQ(list.GetItemCount(), 2);
  // Index 2 directly after the refused calls: they left no half-made row behind.
  EXPECT_EQ(list.AddItem({u"last", u"b", u"c"}), 2);

  // A list without columns takes no rows.
  ListOnDialog<> empty;
  // No texts for no columns would match in number, but it is refused all the same.
  EXPECT_EQ(empty.list().AddItem({}), -1);
  EXPECT_EQ(empty.list().AddItem({u"a"}), -1);
  EXPECT_EQ(empty.list().GetItemCount(), 0);
}

TEST(SortListCtrlTest, Column3TextChangesTheCellAndItsCopy) {
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  ASSERT_TRUE(list.SetHeadings(u"A,50;B,50;C,50;D,50;E,50"));
  ASSERT_EQ(list.AddItem({u"a", u"b", u"c", u"old", u"e"}), 0);
  EXPECT_TRUE(list.SetColumn3Text(0, u"new"));
  EXPECT_EQ(ColumnTexts(list, 3), std::vector<std::string>{"new"});
  // Comparing the whole record shows that its other four texts were left alone.
  EXPECT_EQ(Record(list, 0)->texts, (std::vector<std::u16string>{u"a", u"b", u"c", u"new", u"e"}));
  // A row that is not there changes nothing.
  EXPECT_FALSE(list.SetColumn3Text(1, u"x"));
  EXPECT_FALSE(list.SetColumn3Text(-1, u"x"));
  EXPECT_EQ(Record(list, 0)->texts[3], u"new");
  // A row whose record was freed still shows the new text.
  list.FreeItemData(0);
  // With the record gone there is no copy to update, so success here depends on the cell alone.
  EXPECT_TRUE(list.SetColumn3Text(0, u"bare"));
  EXPECT_EQ(ColumnTexts(list, 3), std::vector<std::string>{"bare"});

  // Without a column 3 there is nothing to set.
  ListOnDialog<> narrow;
  // Three columns are numbered 0 to 2, so index 3 does not exist. The call must fail and must not
  // lengthen the record to four texts.
  ASSERT_TRUE(narrow.list().SetHeadings(u"A,50;B,50;C,50"));
  ASSERT_EQ(narrow.list().AddItem({u"a", u"b", u"c"}), 0);
  EXPECT_FALSE(narrow.list().SetColumn3Text(0, u"x"));
  EXPECT_EQ(Record(narrow.list(), 0)->texts.size(), 3u);
}

// Run under the address sanitizer, these show a record that leaks or is
// freed twice.
TEST(SortListCtrlTest, RecordsAreFreedOnceByEveryWayOfEmptyingTheList) {
  // Gives two texts per row, so two columns must be there already. It is kept apart from the
  // heading step because DeleteAllItems leaves the columns, and calling filled again would add two
  // more.
  auto rows = [](CSortListCtrl& list) {
    for (const WCHAR* t : {u"1", u"2", u"3", u"4"}) EXPECT_GE(list.AddItem({t, u"b"}), 0);
  };
  auto filled = [&](CSortListCtrl& list) {
    EXPECT_TRUE(list.SetHeadings(u"A,50;B,50"));
    rows(list);
  };
  {
    ListOnDialog<> d;
    filled(d.list());
    d.list().FreeItemData(1);
    // The item data is cleared along with the record; that zero is what makes a second call for
    // the same row do nothing.
    EXPECT_EQ(d.list().GetItemData(1), 0u);
    EXPECT_EQ(d.list().GetItemCount(), 4);  // the row stays
    d.list().FreeItemData(1);               // twice is harmless
    d.list().FreeItemData(7);               // so is a row that is not there
    d.list().FreeItemData(-1);
    EXPECT_NE(d.list().GetItemData(0), 0u);
    EXPECT_TRUE(d.list().DeleteAllItems());
    EXPECT_EQ(d.list().GetItemCount(), 0);
    rows(d.list());  // and the list takes rows again
    EXPECT_EQ(d.list().GetItemCount(), 4);
  }
  {
    // Destroying the dialog frees the rows of its list.
    ListOnDialog<> d;
    filled(d.list());
    // Leaves one row without a record and three with one, so the teardown meets both kinds.
    d.list().FreeItemData(0);
  }
  {
    // A row deleted through the base list keeps its record until the list
    // is emptied; item data the list did not make is never freed.
    ListOnDialog<> d;
    filled(d.list());
    // Leaves three rows but four records, so the records cannot be found through the rows alone
    // when the list is emptied.
    ASSERT_TRUE(d.list().DeleteItem(2));
    const int foreign = d.list().InsertItem(d.list().GetItemCount(), u"foreign");
    // 0x1234 is no address of a record. Following or freeing it would crash, so the list has to
    // tell its own records from other item data before it uses them.
    ASSERT_TRUE(d.list().SetItemData(foreign, 0x1234));
    d.list().FreeItemData(foreign);
    EXPECT_EQ(d.list().GetItemData(foreign), 0u);
    // Put back because FreeItemData has just cleared it: the teardown at the end of the block must
    // meet a foreign value too.
    ASSERT_TRUE(d.list().SetItemData(foreign, 0x1234));
  }
  {
    // The list object may go before its window.
    ListOnDialog<> d;
    auto list = std::make_unique<CSortListCtrl>();
    // A child of the dialog, created directly and not bound through DDX, so the list object can be
    // deleted while the parent window lives on.
    ASSERT_TRUE(list->CreateEx(0, WC_LISTVIEW, u"", WS_CHILD | LVS_REPORT, CRect(0, 0, 200, 100), &d.dlg, 77));
    filled(*list);
    // The handle is copied first, since the object that holds it is gone after the reset.
    const HWND h = list->m_hWnd;
    list.reset();
    EXPECT_FALSE(::IsWindow(h));
  }
}

// Sets up the test machine and an application object whose profile holds the saved column widths.
// The tests write the profile value directly, so they fix its byte layout as well as the loading.
class SortListProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    app_.SetRegistryKey(u"Keystone Tests");
  }
  // The saved column state: a count, then the widths, 32-bit little-endian.
  static std::vector<BYTE> State(std::vector<int> values) {
    std::vector<BYTE> out;
    for (int v : values) {
      // Lowest byte first: 50 becomes 32 00 00 00 in hex. The cast to an unsigned type keeps the
      // shift well defined for negative values.
      for (int k = 0; k < 4; ++k) out.push_back(BYTE(DWORD(v) >> (8 * k)));
    }
    return out;
  }
  CWinApp app_{u"SortListTest"};
};

// The widths apply all together or not at all. The count must equal the number of columns, and the
// value must be long enough to hold that many widths; what follows them is ignored. With
// 0x7FFFFFFF the byte size, count times 4, no longer fits in 32 bits, so the count has to be
// rejected before it is used as a size.
TEST_F(SortListProfileTest, SavedWidthsApplyOnlyWhenTheyFitTheColumns) {
  const std::vector<int> initial{50, 60, 70, 80};
  const struct {
    const char* what;
    bool present;
    std::vector<BYTE> value;
    std::vector<int> widths;
  } cases[] = {
      {"a width per column", true, State({4, 11, 22, 33, 44}), {11, 22, 33, 44}},
      {"more bytes after the widths", true, [] { auto v = State({4, 1, 2, 3, 4, 99}); v.push_back(7); return v; }(),
       {1, 2, 3, 4}},
      {"3 widths for 4 columns", true, State({3, 11, 22, 33}), initial},
      {"5 widths for 4 columns", true, State({5, 1, 2, 3, 4, 5}), initial},
      {"a count of billions", true, State({0x7FFFFFFF, 1}), initial},
      {"the count without all its widths", true, State({4, 11, 22}), initial},
      {"a cut count", true, {4, 0}, initial},
      {"an empty value", true, {}, initial},
      {"no value", false, {}, initial},
  };
  int round = 0;
  for (const auto& c : cases) {
    // Each case under a key of its own, so that "no value" finds none.
    CString key;
    key.Format(u"Keystone Tests %d", ++round);
    app_.SetRegistryKey(key);
    ListOnDialog<> d;
    ASSERT_TRUE(d.list().SetHeadings(u"A,50;B,60;C,70;D,80"));
    // "An empty value" is written with no bytes and "no value" is not written at all; both must
    // leave the initial widths.
    if (c.present) {
      ASSERT_TRUE(app_.WriteProfileBinary(u"ListCtrls", u"1001", c.value.data(), UINT(c.value.size()))) << c.what;
    }
    d.list().LoadColumnInfo();
    EXPECT_EQ(Widths(d.list().header()), c.widths) << c.what;
  }
}

TEST_F(SortListProfileTest, TheValueIsNamedByTheListsControlId) {
  ListOnDialog<> d;
  ASSERT_TRUE(d.list().SetHeadings(u"A,50;B,60"));
  // A well-formed state for two columns, so it would apply if it were read. It is stored once
  // under another control's id and once in another section, and neither may reach this list.
  const auto other = State({2, 5, 6});
  ASSERT_TRUE(app_.WriteProfileBinary(u"ListCtrls", u"1002", other.data(), UINT(other.size())));
  ASSERT_TRUE(app_.WriteProfileBinary(u"Other", u"1001", other.data(), UINT(other.size())));
  d.list().LoadColumnInfo();
  EXPECT_EQ(Widths(d.list().header()), (std::vector<int>{50, 60}));
  const auto mine = State({2, 15, 16});
  ASSERT_TRUE(app_.WriteProfileBinary(u"ListCtrls", u"1001", mine.data(), UINT(mine.size())));
  d.list().LoadColumnInfo();
  EXPECT_EQ(Widths(d.list().header()), (std::vector<int>{15, 16}));
  // The widths reach the list's columns.
  EXPECT_EQ(d.list().GetColumnWidth(1), 16);
}

TEST_F(SortListProfileTest, TheHeaderStoresWhatItLoads) {
  ListOnDialog<> d;
  ASSERT_TRUE(d.list().SetHeadings(u"A,50;B,60;C,70"));
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    d.list().header().Serialize(ar);
    // Closing flushes the archive's buffer into the file; without it file.Data() could still lack
    // the bytes.
    ar.Close();
  }
  EXPECT_EQ(file.Data(), State({3, 50, 60, 70}));
  // The same number of columns with other widths, so the state fits and the loaded values can be
  // told from the initial ones.
  ListOnDialog<> other;
  ASSERT_TRUE(other.list().SetHeadings(u"A,1;B,2;C,3"));
  std::vector<BYTE> bytes = file.Data();
  // The memory file works on this buffer without copying it, so bytes has to outlive both the file
  // and the archive.
  CMemFile in(bytes.data(), UINT(bytes.size()));
  CArchive ar(&in, CArchive::load);
  other.list().header().Serialize(ar);
  EXPECT_EQ(Widths(other.list().header()), (std::vector<int>{50, 60, 70}));
}

// ---- sorting

std::vector<std::string> Order(CSortListCtrl& list) { return ColumnTexts(list, 0); }

TEST(SortListSortTest, AClickedColumnSortsAsNumbersDatesDateTimesOrText) {
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  ASSERT_TRUE(list.SetHeadings(u"Name,60;Number,60;Date,80;When,120;Text,60"));
  // The values are picked so that plain text order would fail. As text the numbers run 10, 100, 9;
  // the dates would put r1 before r2, as "04" sorts before "05"; and the date-times would start
  // with r1, as "01" sorts before "31".
  ASSERT_EQ(list.AddItem({u"r1", u"10", u"04/04/2024", u"01/01/2024 00:00:00", u"b"}), 0);
  ASSERT_EQ(list.AddItem({u"r2", u"9", u"05/03/2024", u"31/12/2023 23:59:59", u"B"}), 1);
  ASSERT_EQ(list.AddItem({u"r3", u"100", u"01/04/2023", u"31/12/2023 23:58:59", u"a"}), 2);
  const struct {
    int column;
    std::vector<std::string> ascending;
  } cases[] = {
      {1, {"r2", "r1", "r3"}},  // 9, 10, 100
      {2, {"r3", "r2", "r1"}},  // year, then month 3 before month 4
      {3, {"r3", "r2", "r1"}},  // the minute, then 2023 before 2024
      {4, {"r2", "r3", "r1"}},  // "B" < "a" < "b"
      {0, {"r1", "r2", "r3"}},
  };
  for (const auto& c : cases) {
    // Every case takes a column other than the last one clicked, so its first click must start
    // ascending although the case before ended descending.
    ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, c.column));
    EXPECT_EQ(Order(list), c.ascending) << "column " << c.column;
    EXPECT_EQ(list.sortColumn(), c.column);
    EXPECT_TRUE(list.ascending());
    ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, c.column));
    // An exact reversal can be expected because no two rows are equal in any of these columns.
    EXPECT_EQ(Order(list), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend())) << "column " << c.column;
    EXPECT_FALSE(list.ascending());
    EXPECT_EQ(list.header().sortColumn(), c.column);
    EXPECT_FALSE(list.header().ascending());
  }
  // A third click sorts ascending again.
  ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, 0));
  EXPECT_TRUE(list.ascending());
  EXPECT_EQ(Order(list), (std::vector<std::string>{"r1", "r2", "r3"}));
}

TEST(SortListSortTest, ColumnClicksTurnTheDirectionAndMarkTheHeader) {
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  ASSERT_TRUE(list.SetHeadings(u"A,60;B,60;C,60"));
  // The same text in all three columns, so the order depends on the direction alone and not on
  // which column was clicked.
  for (const WCHAR* t : {u"2", u"3", u"1"}) ASSERT_GE(list.AddItem({t, t, t}), 0);
  const struct {
    int column;
    bool ascending;
    // The third entry moves to another column after a descending sort: the direction goes back to
    // ascending and is not carried over.
    std::vector<std::string> order;
  } clicks[] = {{2, true, {"1", "2", "3"}}, {2, false, {"3", "2", "1"}}, {1, true, {"1", "2", "3"}}};
  for (const auto& c : clicks) {
    ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, c.column));
    EXPECT_EQ(list.sortColumn(), c.column);
    EXPECT_EQ(bool(list.ascending()), c.ascending) << c.column;
    EXPECT_EQ(list.header().sortColumn(), c.column);
    EXPECT_EQ(bool(list.header().ascending()), c.ascending) << c.column;
    EXPECT_EQ(Order(list), c.order);
  }
  // Both sorted columns stay owner-drawn; the other one never was.
  for (auto [column, ownerDrawn] : {std::pair{0, false}, {1, true}, {2, true}}) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ASSERT_TRUE(list.header().GetItem(column, &item));
    EXPECT_EQ((item.fmt & HDF_OWNERDRAW) != 0, ownerDrawn) << column;
  }
}

TEST(SortListSortTest, TheFirstTextDecidesHowARowPairCompares) {
  // Each expected order differs from what another reading would give. As text, "12" would come
  // before "3" and "5". As dates, the two texts with dashes would change places, March before
  // April, and so would the two with a "T", 2023 before 2025. The pair that differs only in
  // seconds compares as equal and keeps the order in which it was added.
  const struct {
    const char* what;
    std::vector<const WCHAR*> texts;
    std::vector<std::string> ascending;
  } cases[] = {
      {"empty counts as a number", {u"3", u"", u"12"}, {"", "3", "12"}},
      {"numbers too large for int", {u"99999999999999999999", u"5", u"12"}, {"5", "12", "99999999999999999999"}},
      {"seconds are not compared", {u"01/01/2024 10:00:59", u"01/01/2024 10:00:01"},
       {"01/01/2024 10:00:59", "01/01/2024 10:00:01"}},
      {"a date needs its slashes", {u"05-03-2024", u"04-04-2024"}, {"04-04-2024", "05-03-2024"}},
      {"a date-time needs its blank", {u"31/12/2023T23:59:59", u"01/01/2025T00:00:00"},
       {"01/01/2025T00:00:00", "31/12/2023T23:59:59"}},
  };
  for (const auto& c : cases) {
    ListOnDialog<> d;
    ASSERT_TRUE(d.list().SetHeadings(u"A,100"));
    for (const WCHAR* t : c.texts) ASSERT_GE(d.list().AddItem({t}), 0);
    ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, 0));
    EXPECT_EQ(Order(d.list()), c.ascending) << c.what;
  }
  // Mixed kinds, short texts read as dates and freed records sort without
  // harm: every row is still there.
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  ASSERT_TRUE(list.SetHeadings(u"A,100"));
  // Texts of different kinds have no one right order, so what follows checks that rows survive and
  // not where they land.
  const std::vector<std::string> mixed{"abc", "5", "", "01/01/2024", "01/01/2024 10:00:00", "1", "z", "0"};
  for (const std::string& t : mixed) ASSERT_GE(list.AddItem({win::Utf8ToUtf16(t).c_str()}), 0);
  // Frees the record of "01/01/2024 10:00:00" but leaves its row, so the comparison has to cope
  // with a row that has no saved texts.
  list.FreeItemData(4);
  const int foreign = list.InsertItem(list.GetItemCount(), u"foreign");
  // Again a value that is no record; the comparison must not follow it as a pointer.
  ASSERT_TRUE(list.SetItemData(foreign, 0x5678));
  for (int click = 0; click < 3; ++click) {
    ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, 0));
    // Both lists are sorted before they are compared, which leaves out the order and still catches
    // a lost or doubled row.
    std::vector<std::string> got = Order(list), want = mixed;
    want.push_back("foreign");
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST(SortListSortTest, SortingComparesTheSavedCopiesNotTheShownTexts) {
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  ASSERT_TRUE(list.SetHeadings(u"Name,60;B,60;C,60;When,120"));
  ASSERT_EQ(list.AddItem({u"r1", u"1", u"c", u"01/01/2024 00:00:00"}), 0);
  ASSERT_EQ(list.AddItem({u"r2", u"2", u"c", u"02/01/2024 00:00:00"}), 1);
  // Row r1 now shows 9 but has 1 saved. Sorting by the shown texts would put r2, with 2, first.
  ASSERT_TRUE(list.SetItemText(0, 1, u"9"));  // shown, not saved
  ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, 1));
  EXPECT_EQ(Order(list), (std::vector<std::string>{"r1", "r2"}));
  // The rows stand as r1, r2 after the last sort, so row 0 is still r1. Its saved date moves from
  // 1 to 3 January, past r2's 2 January.
  ASSERT_TRUE(list.SetColumn3Text(0, u"03/01/2024 00:00:00"));  // shown and saved
  ASSERT_TRUE(ui::ClickListColumn(d.dlg.m_hWnd, kList, 3));
  EXPECT_EQ(Order(list), (std::vector<std::string>{"r2", "r1"}));
  // A row added to a sorted list goes to the end.
  EXPECT_EQ(list.AddItem({u"r0", u"0", u"c", u"01/01/2000 00:00:00"}), 2);
  EXPECT_EQ(Order(list), (std::vector<std::string>{"r2", "r1", "r0"}));
}

// ---- row colours

TEST(SortListColourTest, RowsAreColouredByTheirShownTexts) {
  // Fixes today as 5 March 2024, which the column 3 texts are matched against as "05/03/2024".
  apptest::SetLocalNow(2024, 3, 5);
  constexpr COLORREF kRed = RGB(255, 74, 74), kGreen = RGB(174, 255, 174);
  // Today's date may stand anywhere in column 3 but needs its leading zeros, so "5/3/2024" does
  // not match. "0 bytes" and "NOTOK" must be the whole text of their columns, in upper or lower
  // case: a trailing blank or "!" is enough to miss.
  const struct {
    const WCHAR* date;    // column 3
    const WCHAR* size;    // column 4
    const WCHAR* status;  // column 10
    COLORREF background;
  } cases[] = {
      {u"04/03/2024", u"12 Bytes", u"OK", CLR_DEFAULT},
      {u"05/03/2024 09:15:00", u"12 Bytes", u"OK", kGreen},
      {u"Backup of 05/03/2024", u"", u"", kGreen},
      {u"5/3/2024", u"", u"", CLR_DEFAULT},
      {u"05/03/2025", u"", u"", CLR_DEFAULT},
      {u"", u"0 bytes", u"", kRed},
      {u"", u"0 BYTES", u"", kRed},
      {u"", u"0 bytes ", u"", CLR_DEFAULT},
      {u"", u"", u"NOTOK", kRed},
      {u"05/03/2024", u"1.00 KB", u"notok", kRed},  // red wins over today's green
      {u"", u"", u"NOTOK!", CLR_DEFAULT},
  };
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  // Eleven columns, 0 to 10, so that the status column 10 exists.
  ASSERT_TRUE(list.SetHeadings(u"0,20;1,20;2,20;3,20;4,20;5,20;6,20;7,20;8,20;9,20;10,20"));
  for (const auto& c : cases) {
    ASSERT_GE(list.AddItem({u"", u"", u"", c.date, c.size, u"", u"", u"", u"", u"", c.status}), 0);
  }
  // The shown text counts, not the saved copy.
  const int changed = list.AddItem({u"", u"", u"", u"", u"1 KB", u"", u"", u"", u"", u"", u""});
  // The record still says "1 KB", so this row turns red only if the shown cell is read. It is the
  // extra last row counted below.
  ASSERT_TRUE(list.SetItemText(changed, 4, u"0 Bytes"));
  ui::PaintWindow(list.m_hWnd);
  const std::vector<ui::RowPaint> rows = ui::LastListPaint(list.m_hWnd);
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    const COLORREF want = i < std::size(cases) ? cases[i].background : kRed;
    EXPECT_TRUE(rows[i].itemStage) << i;
    EXPECT_EQ(rows[i].background, want) << "row " << i;
    EXPECT_EQ(rows[i].text, CLR_DEFAULT) << "row " << i;
    // A row whose colour was changed must answer CDRF_NEWFONT for the control to take the new
    // colours; other rows leave the drawing to the control.
    EXPECT_EQ(rows[i].result, want == CLR_DEFAULT ? CDRF_DODEFAULT : CDRF_NEWFONT) << "row " << i;
  }
  const std::vector<DWORD> stages = ui::LastCustomDrawStages(list.m_hWnd);
  // One stage for the whole control, then one for each row. Subitem or after-paint stages would
  // show up here as extra entries.
  std::vector<DWORD> want{CDDS_PREPAINT};
  want.insert(want.end(), rows.size(), CDDS_ITEMPREPAINT);
  EXPECT_EQ(stages, want);
}

TEST(SortListColourTest, MissingColumnsReadAsEmpty) {
  apptest::SetLocalNow(2024, 12, 31);
  ListOnDialog<> d;
  // The columns end at 3, so the size and status texts don't exist. They must read as empty, which
  // is not red, and leave the date to decide.
  ASSERT_TRUE(d.list().SetHeadings(u"0,20;1,20;2,20;3,80"));
  ASSERT_EQ(d.list().AddItem({u"", u"", u"", u"31/12/2024"}), 0);
  ASSERT_EQ(d.list().AddItem({u"", u"", u"", u"30/12/2024"}), 1);
  ui::PaintWindow(d.list().m_hWnd);
  const std::vector<ui::RowPaint> rows = ui::LastListPaint(d.list().m_hWnd);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].background, RGB(174, 255, 174));
  EXPECT_EQ(rows[1].background, CLR_DEFAULT);
}

// ---- header drawing

std::uint32_t Argb(COLORREF c) { return std::uint32_t(GetRValue(c)) << 16 | std::uint32_t(GetGValue(c)) << 8 | GetBValue(c); }

class SortListHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Places the columns at x 0, 100, 200 and 300, with the last one ending at 324; the pixel
    // positions in the tests are counted from these edges.
    ASSERT_TRUE(d_.list().SetHeadings(u"Name,100;Size,100;Date,100;XX,24"));
    for (const WCHAR* t : {u"b", u"a"}) ASSERT_GE(d_.list().AddItem({t, t, t, t}), 0);
  }
  // The colour at (x, y) of the header, from a fresh rendering of the dialog.
  std::uint32_t At(int x, int y) {
    ui::Image image;
    EXPECT_TRUE(ui::RenderWindow(d_.dlg.m_hWnd, &image));
    CRect r;
    d_.list().header().GetWindowRect(&r);
    // The image covers the dialog's client area, so the header's screen position is converted to
    // that before the pixel is looked up.
    POINT p{r.left + x, r.top + y};
    d_.dlg.ScreenToClient(&p);
    return image.at(p.x, p.y) & 0xFFFFFF;
  }
  // Pixels of (left, top, right, bottom) of the header unlike the face colour.
  int Marked(int left, int top, int right, int bottom) {
    ui::Image image;
    EXPECT_TRUE(ui::RenderWindow(d_.dlg.m_hWnd, &image));
    CRect r;
    d_.list().header().GetWindowRect(&r);
    POINT p{r.left, r.top};
    d_.dlg.ScreenToClient(&p);
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      // The right and bottom edges are left out. The comparison adds 1 for each pixel that
      // differs, so 0 means the area is blank.
      for (int x = left; x < right; ++x) n += (image.at(p.x + x, p.y + y) & 0xFFFFFF) != face_;
    }
    return n;
  }
  // A failed assertion here ends this helper and not the test that called it.
  void Click(int column) { ASSERT_TRUE(ui::ClickListColumn(d_.dlg.m_hWnd, kList, column)); }
  ListOnDialog<> d_;
  // A COLORREF has red in its lowest byte and the images have blue there, so system colours are
  // converted once before they are compared: RGB(255, 0, 0) is 0x0000FF and becomes 0xFF0000.
  const std::uint32_t face_ = Argb(GetSysColor(COLOR_BTNFACE));
  const std::uint32_t light_ = Argb(GetSysColor(COLOR_BTNHIGHLIGHT));
  const std::uint32_t shadow_ = Argb(GetSysColor(COLOR_BTNSHADOW));
};

// The header is 20 pixels high, so the arrow's unit is 5; column 1 spans
// x 100 to 200.
TEST_F(SortListHeaderTest, TheSortedColumnShowsAnArrowForItsDirection) {
  const std::uint32_t plain = At(1, 1);
  EXPECT_NE(plain, face_) << "a column never sorted keeps the header's own look";
  Click(1);
  EXPECT_EQ(At(101, 1), face_);
  // The tip lies 10 pixels, two units, left of the column's right edge at 200. The same offset
  // gives x 290 for column 2 and 314 for column 3.
  EXPECT_EQ(At(190, 5), light_) << "the up arrow's tip";
  EXPECT_EQ(At(189, 14), light_) << "its base";
  EXPECT_EQ(At(184, 14), shadow_) << "its shaded side";
  EXPECT_EQ(At(194, 5), face_);
  EXPECT_GT(Marked(105, 0, 180, 20), 0) << "the title";
  EXPECT_EQ(Marked(180, 0, 183, 20), 0) << "the title leaves room for the arrow";
  Click(1);
  // This pixel was face colour under the up arrow, so it tells the two directions apart.
  EXPECT_EQ(At(194, 5), light_) << "the down arrow's lit side";
  EXPECT_EQ(At(190, 5), shadow_) << "its top";
  EXPECT_EQ(At(188, 15), shadow_) << "its tip";
  EXPECT_EQ(At(192, 14), face_) << "no base at the bottom";
  // Another column takes the arrow; the first stays owner-drawn, plain.
  Click(2);
  EXPECT_EQ(At(290, 5), light_);
  EXPECT_EQ(Marked(183, 0, 196, 20), 0);
  EXPECT_EQ(At(101, 1), face_);
}

TEST_F(SortListHeaderTest, ANarrowColumnShowsTheArrowWithoutItsTitle) {
  Click(3);  // x 300 to 324: nothing is left for the title
  EXPECT_EQ(At(314, 5), light_);
  // These 8 pixels lie left of the arrow; a title squeezed into the column would leave marks in
  // them.
  EXPECT_EQ(Marked(300, 0, 308, 20), 0);
}

// Draws column `column` into (10, 0, 110, 20) of a blue surface 130 wide,
// pressed or not, then draws a line with the pen selected before; returns
// the pixels.
ui::Image DrawColumn(CSortHeaderCtrl& header, int column, bool pressed) {
  // Blue is unlike the colours the item is drawn in, so painting outside the item's rectangle
  // shows up. The item leaves 10 pixels free on the left and 20 on the right.
  HBITMAP bitmap = ui::CreateBitmapFromImage(ui::Image(130, 20, 0xFF0000FFu));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, red);
  // As the header hands its context over.
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  // Calls the drawing directly with a hand-made item, so the column needs neither a click nor the
  // owner-draw flag.
  DRAWITEMSTRUCT item{ODT_HEADER, 0, UINT(column), ODA_DRAWENTIRE, UINT(pressed ? ODS_SELECTED : 0), header.m_hWnd, dc,
                      RECT{10, 0, 110, 20}, 0};
  header.DrawItem(&item);
  MoveToEx(dc, 0, 19, nullptr);
  LineTo(dc, 5, 19);  // outside the item: its clipping must be gone
  // The old objects go back in before the new ones are deleted, as GDI does not delete a pen or
  // bitmap that is still selected in a context.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBitmap);
  DeleteObject(red);
  DeleteDC(dc);
  ui::Image out;
  EXPECT_TRUE(ui::BitmapPixels(bitmap, &out));
  DeleteObject(bitmap);
  return out;
}

// The box around the pixels of (left, right) unlike the face colour.
RECT Ink(const ui::Image& image, int left, int right) {
  const std::uint32_t face = Argb(GetSysColor(COLOR_BTNFACE));
  // Starts inside out, so the first marked pixel sets all four sides. If there is none, right
  // stays -1, which the caller checks for. Right and bottom lie one past the last marked pixel.
  RECT box{image.width, image.height, -1, -1};
  for (int y = 0; y < image.height; ++y) {
    for (int x = left; x < right; ++x) {
      if ((image.at(x, y) & 0xFFFFFF) == face) continue;
      box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                 std::max<LONG>(box.bottom, y + 1)};
    }
  }
  return box;
}

TEST_F(SortListHeaderTest, TitlesFollowTheirAlignmentAndThePressedState) {
  CSortHeaderCtrl& header = d_.list().header();
  auto setFormat = [&](int fmt) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    // Setting the format replaces all its flags, so HDF_STRING is given again to keep the title
    // text in use.
    item.fmt = fmt | HDF_STRING;
    ASSERT_TRUE(header.SetItem(0, &item));
  };
  // Column 0 is "Name", unsorted: its title sits within x 15 to 105.
  setFormat(HDF_LEFT);
  const ui::Image plain = DrawColumn(header, 0, false);
  const RECT left = Ink(plain, 10, 110);
  ASSERT_GE(left.right, 0) << "a title is drawn";
  EXPECT_GE(left.left, 15);
  // The few pixels of slack allow for the blank space a glyph may have at its left side.
  EXPECT_LT(left.left, 20);
  const RECT pressed = Ink(DrawColumn(header, 0, true), 10, 110);
  EXPECT_EQ(pressed.left, left.left + 1);
  EXPECT_EQ(pressed.top, left.top + 1) << "the top moves 2 down, so the centred text moves 1";
  setFormat(HDF_RIGHT);
  const RECT right = Ink(DrawColumn(header, 0, false), 10, 110);
  EXPECT_LE(right.right, 105);
  EXPECT_GT(right.right, 100);
  setFormat(HDF_CENTER);
  const RECT centre = Ink(DrawColumn(header, 0, false), 10, 110);
  // The item spans 10 to 110, so its middle is 60; rounding may move the text by one pixel.
  EXPECT_LE(std::abs(int(centre.left + centre.right) / 2 - 60), 1);
  // The same width as when left-aligned shows that centring did not cut the title.
  EXPECT_EQ(centre.right - centre.left, left.right - left.left);

  // Only the item is painted, and the context is handed back as it came:
  // unclipped, with its own pen.
  EXPECT_EQ(plain.at(120, 10) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(plain.at(9, 10) & 0xFFFFFF, 0x0000FFu);
  // The line drawn afterwards crosses this pixel. It is red only if the clipping was lifted and
  // the earlier pen was selected again.
  EXPECT_EQ(plain.at(2, 19) & 0xFFFFFF, 0xFF0000u);
  // Counted before the arrow is set. DrawColumn frees the objects it makes, so a higher count
  // afterwards comes from the header's code.
  const size_t live = ui::LiveGdiObjectCount();
  d_.list().header().SetSortArrow(0, TRUE);
  DrawColumn(header, 0, false);
  EXPECT_EQ(ui::LiveGdiObjectCount(), live) << "the arrow's pens are freed";
}

}  // namespace
