#include "app/sort_list_ctrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/app.h"
#include "platform/ui/harness.h"
#include "platform/ui/images.h"
#include "platform/win_text.h"
#include "tests/app/app_machine_helpers.h"

namespace {

constexpr UINT kDialog = 420;
constexpr int kList = 1001;

std::string Narrow(std::u16string_view s) { return win::Utf16ToUtf8(s); }

// A list that refuses to insert a column once it holds `limit` of them.
class CRefusingList : public CSortListCtrl {
 public:
  int limit = 1 << 30;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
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
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kList, list); }
};

// The sortable list on a shown dialog.
template <class List = CSortListCtrl>
struct ListOnDialog {
  CListDlg<List> dlg;
  ListOnDialog() {
    EXPECT_TRUE(dlg.Create(kDialog));
    dlg.ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  ~ListOnDialog() { dlg.DestroyWindow(); }
  List& list() { return dlg.list; }
};

struct Column {
  std::string title;
  int width;
  bool operator==(const Column&) const = default;
  friend void PrintTo(const Column& c, std::ostream* os) { *os << '"' << c.title << "\" " << c.width; }
};

std::vector<Column> Columns(CHeaderCtrl& header) {
  std::vector<Column> out;
  for (int i = 0; i < header.GetItemCount(); ++i) {
    WCHAR text[256] = {};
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
  for (int row = 0; row < list.GetItemCount(); ++row) out.push_back(Narrow(std::u16string_view(list.GetItemText(row, column))));
  return out;
}

const app::SortItemData* Record(CSortListCtrl& list, int row) {
  return reinterpret_cast<const app::SortItemData*>(list.GetItemData(row));
}

TEST(SortListCtrlTest, HeadingsMakeColumnsFromTitleAndWidthPairs) {
  const struct {
    const WCHAR* spec;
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
    ListOnDialog<> d;
    EXPECT_TRUE(d.list().SetHeadings(c.spec)) << Narrow(c.spec);
    EXPECT_EQ(d.list().columnCount(), int(c.columns.size())) << Narrow(c.spec);
    EXPECT_EQ(Columns(d.list().header()), c.columns) << Narrow(c.spec);
  }
  // Headings add to the columns already set, and the columns are left-aligned.
  ListOnDialog<> d;
  ASSERT_TRUE(d.list().SetHeadings(u"A,10"));
  ASSERT_TRUE(d.list().SetHeadings(u"B,20;C,30"));
  EXPECT_EQ(Columns(d.list().header()), (std::vector<Column>{{"A", 10}, {"B", 20}, {"C", 30}}));
  LVCOLUMNW col{};
  col.mask = LVCF_FMT;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d.list().SendMessage(LVM_GETCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&col)));
    EXPECT_EQ(col.fmt, LVCFMT_LEFT);
  }
}

TEST(SortListCtrlTest, HeadingsStopAtAColumnThatCannotBeInserted) {
  ListOnDialog<CRefusingList> d;
  d.list().limit = 2;
  EXPECT_FALSE(d.list().SetHeadings(u"A,10;B,20;C,30;D,40"));
  EXPECT_EQ(d.list().columnCount(), 2);
  EXPECT_EQ(Columns(d.list().header()), (std::vector<Column>{{"A", 10}, {"B", 20}}));
}

TEST(SortListCtrlTest, TheHeaderObjectDrivesTheListsOwnHeader) {
  ListOnDialog<> d;
  const HWND header = reinterpret_cast<HWND>(d.list().SendMessage(LVM_GETHEADER));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(d.list().header().m_hWnd, header);
  EXPECT_EQ(CWnd::FromHandlePermanent(header), &d.list().header());
  EXPECT_EQ(d.list().GetHeaderCtrl(), &d.list().header());
  EXPECT_EQ(d.list().columnCount(), 0);
  EXPECT_EQ(d.list().sortColumn(), -1);
  EXPECT_TRUE(d.list().ascending());
  EXPECT_EQ(d.list().header().sortColumn(), -1);
  EXPECT_TRUE(d.list().header().ascending());
}

TEST(SortListCtrlTest, AddItemShowsTheTextsAndKeepsCopiesOfThem) {
  ListOnDialog<> d;
  CSortListCtrl& list = d.list();
  ASSERT_TRUE(list.SetHeadings(u"A,50;B,50;C,50"));
  std::u16string middle = u"two";
  EXPECT_EQ(list.AddItem({u"one", middle.c_str(), u"three"}), 0);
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
  EXPECT_EQ(list.AddItem({u"last", u"b", u"c"}), 2);

  // A list without columns takes no rows.
  ListOnDialog<> empty;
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
  EXPECT_EQ(Record(list, 0)->texts, (std::vector<std::u16string>{u"a", u"b", u"c", u"new", u"e"}));
  // A row that is not there changes nothing.
  EXPECT_FALSE(list.SetColumn3Text(1, u"x"));
  EXPECT_FALSE(list.SetColumn3Text(-1, u"x"));
  EXPECT_EQ(Record(list, 0)->texts[3], u"new");
  // A row whose record was freed still shows the new text.
  list.FreeItemData(0);
  EXPECT_TRUE(list.SetColumn3Text(0, u"bare"));
  EXPECT_EQ(ColumnTexts(list, 3), std::vector<std::string>{"bare"});

  // Without a column 3 there is nothing to set.
  ListOnDialog<> narrow;
  ASSERT_TRUE(narrow.list().SetHeadings(u"A,50;B,50;C,50"));
  ASSERT_EQ(narrow.list().AddItem({u"a", u"b", u"c"}), 0);
  EXPECT_FALSE(narrow.list().SetColumn3Text(0, u"x"));
  EXPECT_EQ(Record(narrow.list(), 0)->texts.size(), 3u);
}

// Run under the address sanitizer, these show a record that leaks or is
// freed twice.
TEST(SortListCtrlTest, RecordsAreFreedOnceByEveryWayOfEmptyingTheList) {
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
    d.list().FreeItemData(0);
  }
  {
    // A row deleted through the base list keeps its record until the list
    // is emptied; item data the list did not make is never freed.
    ListOnDialog<> d;
    filled(d.list());
    ASSERT_TRUE(d.list().DeleteItem(2));
    const int foreign = d.list().InsertItem(d.list().GetItemCount(), u"foreign");
    ASSERT_TRUE(d.list().SetItemData(foreign, 0x1234));
    d.list().FreeItemData(foreign);
    EXPECT_EQ(d.list().GetItemData(foreign), 0u);
    ASSERT_TRUE(d.list().SetItemData(foreign, 0x1234));
  }
  {
    // The list object may go before its window.
    ListOnDialog<> d;
    auto list = std::make_unique<CSortListCtrl>();
    ASSERT_TRUE(list->CreateEx(0, WC_LISTVIEW, u"", WS_CHILD | LVS_REPORT, CRect(0, 0, 200, 100), &d.dlg, 77));
    filled(*list);
    const HWND h = list->m_hWnd;
    list.reset();
    EXPECT_FALSE(::IsWindow(h));
  }
}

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
      for (int k = 0; k < 4; ++k) out.push_back(BYTE(DWORD(v) >> (8 * k)));
    }
    return out;
  }
  CWinApp app_{u"SortListTest"};
};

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
    if (c.present) ASSERT_TRUE(app_.WriteProfileBinary(u"ListCtrls", u"1001", c.value.data(), UINT(c.value.size()))) << c.what;
    d.list().LoadColumnInfo();
    EXPECT_EQ(Widths(d.list().header()), c.widths) << c.what;
  }
}

TEST_F(SortListProfileTest, TheValueIsNamedByTheListsControlId) {
  ListOnDialog<> d;
  ASSERT_TRUE(d.list().SetHeadings(u"A,50;B,60"));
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
    ar.Close();
  }
  EXPECT_EQ(file.Data(), State({3, 50, 60, 70}));
  ListOnDialog<> other;
  ASSERT_TRUE(other.list().SetHeadings(u"A,1;B,2;C,3"));
  std::vector<BYTE> bytes = file.Data();
  CMemFile in(bytes.data(), UINT(bytes.size()));
  CArchive ar(&in, CArchive::load);
  other.list().header().Serialize(ar);
  EXPECT_EQ(Widths(other.list().header()), (std::vector<int>{50, 60, 70}));
}

}  // namespace
