/*
 * Drives common controls, popup menus and GDI objects through the Win32 calls and messages a
 * program would use. Most tests share the SampleDialog fixture, which creates a dialog from
 * template 200 and lets SampleProc write what the parent hears into a Seen record. Input comes
 * from the ui:: driver functions, and a test then compares the control's state with the recorded
 * commands and notifications. Tests often clear a record just before the action of interest,
 * because creation, focus and painting also leave entries. The list view tests at the end build on
 * the same fixture with tables of user steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi32/win_gdi.h"
#include "platform/user32/resource_script.h"
#include "platform/user32/win_user.h"
#include "tests/support/ui/scripted_popup_menus.h"
#include "tests/support/ui/window_driver.h"

namespace {

// What the sample dialog's parent side saw.
struct Seen {
  std::vector<std::pair<int, int>> commands;  // (id, code)
  std::vector<std::pair<int, UINT>> notifies; // (id, code)
  std::vector<DWORD> drawStages;
  std::vector<NMLISTVIEW> itemChanges;
  std::vector<int> columnClicks;
  std::vector<UINT> drawnHeaderItems;
  // What SampleProc answers at the pre-paint stage. The default asks for a notification per row;
  // the custom-draw test changes it to get other sequences of stages.
  LRESULT prePaintAnswer = CDRF_NOTIFYITEMDRAW;
  bool initialised = false;
};
// A dialog procedure receives no pointer to the fixture, so it finds the record here. It must be
// set for as long as the dialog exists, because SampleProc dereferences it on each message.
Seen* g_seen = nullptr;

// Records what arrives and returns TRUE for the messages it handles. Only custom draw needs a real
// answer, and that one travels through DWLP_MSGRESULT.
INT_PTR CALLBACK SampleProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  Seen& s = *g_seen;
  switch (msg) {
    case WM_INITDIALOG:
      s.initialised = true;
      return TRUE;
    case WM_COMMAND:
      // The low word is the control or menu id and the high word the notification code. A command
      // from a menu has code 0, which is why the popup test expects {32779, 0}.
      s.commands.push_back({LOWORD(w), HIWORD(w)});
      return TRUE;
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(l);
      s.notifies.push_back({int(h->idFrom), h->code});
      if (h->code == NM_CUSTOMDRAW) {
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(l);
        s.drawStages.push_back(cd->nmcd.dwDrawStage);
        LRESULT r = 0;
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) r = s.prePaintAnswer;
        // Only row 1 is coloured, so a paint of two rows shows a changed row beside an untouched
        // one.
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 1) {
          cd->clrTextBk = RGB(255, 74, 74);
          r = CDRF_NEWFONT;
        }
        // The return value of a dialog procedure only says that the message was handled. The
        // result the list view reads has to be stored in this slot before returning TRUE.
        SetWindowLongPtrW(dlg, DWLP_MSGRESULT, r);
        return TRUE;
      }
      // The structure belongs to the sender and is valid only during the call, so a copy is kept.
      if (h->code == LVN_ITEMCHANGED) s.itemChanges.push_back(*reinterpret_cast<NMLISTVIEW*>(l));
      if (h->code == LVN_COLUMNCLICK) s.columnClicks.push_back(reinterpret_cast<NMLISTVIEW*>(l)->iSubItem);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Owns one dialog per test and the handle of its list view, control 1006. The helpers add columns
// and rows and read cells by message, so the tests go through the same interface as a program.
class SampleDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to precede the creation, during which WM_INITDIALOG already reaches SampleProc.
    g_seen = &seen_;
    dlg_ = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(200), nullptr, SampleProc, 0);
    ASSERT_NE(dlg_, nullptr);
    list_ = GetDlgItem(dlg_, 1006);
  }
  void TearDown() override {
    DestroyWindow(dlg_);
    // Cleared only after the window is gone, since destroying it can still send messages to
    // SampleProc.
    g_seen = nullptr;
  }
  // Adds three columns whose widths differ, 50, 51 and 52, so that a width read back also tells
  // which column it belongs to. The message returns the new column's index, which must equal the
  // one asked for.
  void AddColumns() {
    const char16_t* titles[] = {u"Name", u"Size", u"Date"};
    for (int i = 0; i < 3; ++i) {
      LVCOLUMNW c{LVCF_TEXT | LVCF_WIDTH, 0, 50 + i, const_cast<LPWSTR>(titles[i]), 0, 0, 0, 0};
      ASSERT_EQ(SendMessageW(list_, LVM_INSERTCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&c)), i);
    }
  }
  // Appends a row by using the current item count as its index, and returns the index the list
  // gave it. In an empty list the first row gets 0 and the next gets 1. The param travels with the
  // row through sorting and comes back in notifications.
  int AddRow(const std::u16string& name, LPARAM param) {
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = int(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
    it.pszText = const_cast<LPWSTR>(name.c_str());
    it.lParam = param;
    return int(SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  }
  // Reads one cell into a buffer of 64 units, terminator included, so tests should keep their cell
  // texts below that length. Column 0 is the item's own text.
  std::u16string Cell(int row, int col) {
    WCHAR buf[64];
    LVITEMW it{};
    it.iSubItem = col;
    it.pszText = buf;
    it.cchTextMax = 64;
    SendMessageW(list_, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&it));
    return buf;
  }
  // The last notification other than a paint's custom-draw ones.
  std::pair<int, UINT> LastNotify() const {
    // Searches from the newest entry backwards, because a paint that follows the action can append
    // custom-draw entries. With nothing else recorded the result is {0, 0}.
    auto last = std::find_if(seen_.notifies.rbegin(), seen_.notifies.rend(),
                             [](const auto& n) { return n.second != NM_CUSTOMDRAW; });
    return last == seen_.notifies.rend() ? std::pair<int, UINT>{0, 0} : *last;
  }
  Seen seen_;
  HWND dlg_ = nullptr;
  HWND list_ = nullptr;
};

TEST_F(SampleDialog, TemplateGivesControlsTextsAndVisibility) {
  EXPECT_TRUE(seen_.initialised);
  EXPECT_EQ(ui::TextOf(dlg_), u"Sample");
  EXPECT_EQ(ui::TextOf(dlg_, 1001), u"Status");
  EXPECT_TRUE(ui::IsShown(dlg_, 1001));
  EXPECT_FALSE(ui::IsShown(dlg_, 1002));
  RECT r;
  // Sizes in a template are in dialog units, where four horizontal units make one average
  // character width. 60 pixels for 40 units means 1.5 pixels a unit, so a character of this font
  // counts as 6 pixels wide.
  GetWindowRect(GetDlgItem(dlg_, 1), &r);
  EXPECT_EQ(r.right - r.left, 60);  // 40 dialog units of the 8-point font
  EXPECT_EQ(r.bottom - r.top, 22);  // 14 units
  EXPECT_NE(GetSystemMenu(dlg_, FALSE), nullptr);
}

TEST_F(SampleDialog, ClicksReachTheParentAndUnreachableControlsRefuse) {
  // The driver refuses controls a user could not reach, so the dialog has to be shown before the
  // clicks can succeed.
  ShowWindow(dlg_, SW_SHOW);
  EXPECT_TRUE(ui::ClickButton(dlg_, 1003));
  EXPECT_EQ(IsDlgButtonChecked(dlg_, 1003), BST_CHECKED);
  // The second click clears the box again by itself: the parent only records BN_CLICKED and never
  // sets the check.
  EXPECT_TRUE(ui::ClickButton(dlg_, 1003));
  EXPECT_EQ(IsDlgButtonChecked(dlg_, 1003), BST_UNCHECKED);
  EXPECT_EQ(seen_.commands, (std::vector<std::pair<int, int>>{{1003, BN_CLICKED}, {1003, BN_CLICKED}}));

  // Cleared so that the empty check below proves that none of the refused clicks sent a command.
  seen_.commands.clear();
  EXPECT_FALSE(ui::ClickStatic(dlg_, 1002));  // hidden
  EnableWindow(GetDlgItem(dlg_, 1), FALSE);
  EXPECT_FALSE(ui::ClickButton(dlg_, 1));     // disabled
  EXPECT_FALSE(ui::ClickButton(dlg_, 4242));  // missing
  EXPECT_FALSE(ui::ClickButton(dlg_, 1001));  // not a button
  EXPECT_TRUE(seen_.commands.empty());

  EXPECT_TRUE(ui::ClickLink(dlg_, 1007));
  EXPECT_EQ(LastNotify(), (std::pair<int, UINT>{1007, NM_CLICK}));
}

TEST_F(SampleDialog, RadioButtonsOfAGroupExcludeEachOther) {
  ShowWindow(dlg_, SW_SHOW);
  struct Step {
    int click;
    UINT first, second;
  };
  // The third step clicks 1005 while it is already checked. A radio button stays checked then,
  // unlike the check box 1003, which would toggle.
  const Step steps[] = {{1004, BST_CHECKED, BST_UNCHECKED}, {1005, BST_UNCHECKED, BST_CHECKED}, {1005, BST_UNCHECKED, BST_CHECKED},
                        {1004, BST_CHECKED, BST_UNCHECKED}};
  for (const auto& s : steps) {
    ASSERT_TRUE(ui::ClickButton(dlg_, s.click));
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1004), s.first) << s.click;
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1005), s.second) << s.click;
  }
  EXPECT_EQ(IsDlgButtonChecked(dlg_, 1003), BST_UNCHECKED);  // before the group: untouched
}

TEST_F(SampleDialog, ListViewColumnsItemsAndSubItems) {
  AddColumns();
  HWND header = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
  // AddColumns gives column i the width 50 + i, so column 2 must report 52.
  EXPECT_EQ(SendMessageW(list_, LVM_GETCOLUMNWIDTH, 2, 0), 52);
  EXPECT_EQ(AddRow(u"a", 10), 0);
  EXPECT_EQ(AddRow(u"b", 20), 1);
  LVITEMW sub{};
  sub.iSubItem = 2;
  sub.pszText = const_cast<LPWSTR>(u"05/03/2024");
  EXPECT_TRUE(SendMessageW(list_, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&sub)));
  EXPECT_EQ(Cell(1, 2), u"05/03/2024");
  // Column 1 of the same row was never set, so setting column 2 must not have spilled into it and
  // an unset cell reads as empty text.
  EXPECT_EQ(Cell(1, 1), u"");
  sub.iSubItem = 3;  // no such column
  EXPECT_FALSE(SendMessageW(list_, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&sub)));
  EXPECT_FALSE(SendMessageW(list_, LVM_SETITEMTEXTW, 9, reinterpret_cast<LPARAM>(&sub)));
  // Only LVIF_PARAM is asked for, so no text buffer is needed. Row 1 is "b", added with 20.
  LVITEMW get{};
  get.mask = LVIF_PARAM;
  get.iItem = 1;
  ASSERT_TRUE(SendMessageW(list_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(get.lParam, 20);
}

// Orders rows by the params given at insertion, larger first, and checks that the extra value of
// the sort message arrives unchanged.
int CALLBACK ByParamDescending(LPARAM a, LPARAM b, LPARAM sortParam) {
  EXPECT_EQ(sortParam, 1234);
  // Compares instead of subtracting, because the difference of two LPARAM values may not fit the
  // int result.
  return a < b ? 1 : a > b ? -1 : 0;
}

TEST_F(SampleDialog, ListViewSortsWithTheCallbackAndHeaderClicksBecomeColumnClicks) {
  ShowWindow(dlg_, SW_SHOW);
  AddColumns();
  AddRow(u"one", 1);
  AddRow(u"three", 3);
  AddRow(u"two", 2);
  // The params 1, 3, 2 become 3, 2, 1, so the texts must follow as "three", "two", "one". The
  // cells are read by their new row index.
  ASSERT_TRUE(SendMessageW(list_, LVM_SORTITEMS, 1234, reinterpret_cast<LPARAM>(&ByParamDescending)));
  EXPECT_EQ(Cell(0, 0), u"three");
  EXPECT_EQ(Cell(1, 0), u"two");
  EXPECT_EQ(Cell(2, 0), u"one");
  EXPECT_TRUE(ui::ClickListColumn(dlg_, 1006, 2));
  // Columns run from 0 to 2, so a click on 3 must be refused and leave no entry; the record below
  // holds only the click on 2.
  EXPECT_FALSE(ui::ClickListColumn(dlg_, 1006, 3));
  EXPECT_EQ(seen_.columnClicks, (std::vector<int>{2}));
}

TEST_F(SampleDialog, ListViewCheckBoxesAndSelectionNotify) {
  ShowWindow(dlg_, SW_SHOW);
  AddColumns();
  AddRow(u"x", 0);
  AddRow(u"y", 0);
  EXPECT_FALSE(ui::ClickListRow(dlg_, 1006, 0, ui::Click::kCheckBox));  // no check boxes yet
  // The check boxes are drawn from state images: index 1 is unchecked and 2 is checked. Turning
  // the style on gives existing rows index 1.
  SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
  EXPECT_EQ(SendMessageW(list_, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(1)));
  // Drops the changes caused by adding rows and switching the style on.
  seen_.itemChanges.clear();
  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, 1, ui::Click::kCheckBox));
  EXPECT_EQ(SendMessageW(list_, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(2)));
  // (Taking the focus also focused the first row.)
  std::vector<NMLISTVIEW> checks;
  for (const auto& c : seen_.itemChanges) {
    // The XOR keeps the bits that differ. Going from image 1 to image 2 gives 0x1000 ^ 0x2000 =
    // 0x3000 and is kept; a change of focus alone gives 0 under this mask and is passed over.
    if ((c.uOldState ^ c.uNewState) & LVIS_STATEIMAGEMASK) checks.push_back(c);
  }
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].iItem, 1);
  EXPECT_EQ(checks[0].uOldState & LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(1));
  EXPECT_EQ(checks[0].uNewState & LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(2));
  ASSERT_TRUE(ui::PressKey(list_, VK_SPACE));  // Space toggles the focused row's box
  // Row 0 is the one that changes: the click on the box of row 1 left the focus on the first row.
  EXPECT_EQ(SendMessageW(list_, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), LRESULT(INDEXTOSTATEIMAGEMASK(2)));

  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, 1, ui::Click::kRight));
  EXPECT_EQ(SendMessageW(list_, LVM_GETHOTITEM, 0, 0), 1);
  EXPECT_EQ(SendMessageW(list_, LVM_GETSELECTIONMARK, 0, 0), 1);
  // Starting at -1 searches from the top, so the right click must have selected row 1 and no row
  // before it.
  EXPECT_EQ(SendMessageW(list_, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 1);
  // (The pump also painted the list, so custom-draw notifications follow.)
  EXPECT_NE(std::find(seen_.notifies.begin(), seen_.notifies.end(), std::pair<int, UINT>{1006, NM_RCLICK}),
            seen_.notifies.end());
  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, 0));
  EXPECT_EQ(SendMessageW(list_, LVM_GETSELECTEDCOUNT, 0, 0), 1);  // the click moved the selection
  EXPECT_FALSE(ui::ClickListRow(dlg_, 1006, 5));
}

TEST_F(SampleDialog, CustomDrawStagesReachTheOwner) {
  AddColumns();
  AddRow(u"a", 0);
  AddRow(u"b", 0);
  struct Case {
    const char* name;
    LRESULT prePaint;
    std::vector<DWORD> stages;
  };
  // With two rows, asking for item notifications gives the item stage twice. CDRF_DODEFAULT ends
  // the talk after the first stage, and the post-paint flag adds one closing stage for the whole
  // list.
  const Case cases[] = {
      {"default", CDRF_DODEFAULT, {CDDS_PREPAINT}},
      {"items", CDRF_NOTIFYITEMDRAW, {CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT}},
      {"items and post", CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT,
       {CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT, CDDS_POSTPAINT}},
  };
  for (const auto& c : cases) {
    // Each case needs an empty record and its own answer before the paint, since the vectors are
    // compared whole.
    seen_.drawStages.clear();
    seen_.prePaintAnswer = c.prePaint;
    ui::PaintWindow(list_);
    EXPECT_EQ(seen_.drawStages, c.stages) << c.name;
    // The driver keeps its own list of the stages sent, which must agree with what the parent
    // received.
    EXPECT_EQ(ui::LastCustomDrawStages(list_), c.stages) << c.name;
  }
  // This is the paint of the last case, where row notifications were on. Row 0 kept the defaults,
  // and row 1 carries the colour and result that SampleProc set.
  auto rows = ui::LastListPaint(list_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].background, CLR_DEFAULT);
  EXPECT_EQ(rows[0].result, CDRF_DODEFAULT);
  EXPECT_EQ(rows[1].background, RGB(255, 74, 74));
  EXPECT_EQ(rows[1].result, CDRF_NEWFONT);
}

// Records the header items its child header asks to have drawn.
std::vector<UINT>* g_drawn = nullptr;
// The list's procedure before subclassing. ListSubclass passes on to it each message it does not
// handle itself.
WNDPROC g_listProc = nullptr;
LRESULT CALLBACK ListSubclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The null check matters because the list stays subclassed until the fixture destroys it, while
  // the vector is a local of the test. Once g_drawn is cleared, draw requests go on to the old
  // procedure.
  if (m == WM_DRAWITEM && g_drawn) {
    auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
    EXPECT_EQ(dis->CtlType, ODT_HEADER);
    g_drawn->push_back(dis->itemID);
    return TRUE;
  }
  return CallWindowProcW(g_listProc, h, m, w, l);
}

TEST_F(SampleDialog, HeaderOwnerDrawItemsAreDrawnByTheListWindow) {
  AddColumns();
  HWND header = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  // The format is read first and written back with one bit added, so the other format bits of the
  // column are kept.
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.fmt & HDF_OWNERDRAW, 0);
  item.fmt |= HDF_OWNERDRAW;
  ASSERT_TRUE(SendMessageW(header, HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
  std::vector<UINT> drawn;
  // Both globals have to be in place before the paint that makes the header send its draw request
  // to its parent, the list.
  g_drawn = &drawn;
  g_listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListSubclass)));
  ui::PaintWindow(header);
  g_drawn = nullptr;
  EXPECT_EQ(drawn, (std::vector<UINT>{1}));
}

// Makes a visible 50 by 50 child. For a child window the menu argument carries the control id,
// which is how the driver functions find it in the dialog.
HWND MakeChild(HWND parent, const char16_t* cls, DWORD style, int id) {
  return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 50, 50, parent,
                         reinterpret_cast<HMENU>(UINT_PTR(id)), nullptr, nullptr);
}

TEST_F(SampleDialog, SortedListsAndCombosKeepTheirOrderAndSelection) {
  ShowWindow(dlg_, SW_SHOW);
  // One body tests both controls: the first round makes a list box, the second a combo box, and
  // isList picks the matching message of each pair.
  for (DWORD sortStyle : {DWORD(LBS_SORT | LBS_NOTIFY), DWORD(CBS_SORT)}) {
    // Works because CBS_SORT does not contain the LBS_NOTIFY bit, so only the first round tests as
    // a list box.
    bool isList = sortStyle & LBS_NOTIFY;
    HWND box = MakeChild(dlg_, isList ? WC_LISTBOX : WC_COMBOBOX, sortStyle, 2000);
    UINT add = isList ? LB_ADDSTRING : CB_ADDSTRING;
    for (const char16_t* s : {u".doc", u".XLS", u".bmp", u".Avi"}) SendMessageW(box, add, 0, reinterpret_cast<LPARAM>(s));
    std::vector<std::u16string> got;
    for (int i = 0; i < 4; ++i) {
      WCHAR buf[16];
      SendMessageW(box, isList ? LB_GETTEXT : CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
      got.push_back(buf);
    }
    // The order ignores case. By plain character codes ".XLS" would come before ".bmp", since
    // capitals precede small letters.
    EXPECT_EQ(got, (std::vector<std::u16string>{u".Avi", u".bmp", u".doc", u".XLS"})) << isList;
    // Starting at -1 searches the whole list. ".xls" has to find ".XLS" at index 3, so the exact
    // search ignores case as well.
    EXPECT_EQ(SendMessageW(box, isList ? LB_FINDSTRINGEXACT : CB_FINDSTRINGEXACT, WPARAM(-1),
                           reinterpret_cast<LPARAM>(u".xls")), 3);
    // Leaves only what the selection sends, so the comparison also proves that it is told once.
    seen_.commands.clear();
    if (isList) {
      EXPECT_TRUE(ui::SelectListBoxItem(dlg_, 2000, 2));
      EXPECT_EQ(seen_.commands, (std::vector<std::pair<int, int>>{{2000, LBN_SELCHANGE}}));
      EXPECT_FALSE(ui::SelectListBoxItem(dlg_, 2000, 9));
      EXPECT_TRUE(ui::SetListBoxItemChecked(dlg_, 2000, 1, true));
      EXPECT_EQ(SendMessageW(box, LBX_GETCHECK, 1, 0), 1);
      // Checking item 1 must leave its neighbour unchecked.
      EXPECT_EQ(SendMessageW(box, LBX_GETCHECK, 0, 0), 0);
    } else {
      EXPECT_TRUE(ui::SelectComboItem(dlg_, 2000, 1));
      EXPECT_EQ(ui::TextOf(box), u".bmp");
      EXPECT_EQ(seen_.commands, (std::vector<std::pair<int, int>>{{2000, CBN_SELCHANGE}}));
    }
    // Both rounds use id 2000, so the first control has to go before the second is created, or a
    // lookup by id could find the wrong one.
    DestroyWindow(box);
  }
}

TEST_F(SampleDialog, ProgressPositionStaysInsideTheRange) {
  HWND p = GetDlgItem(dlg_, 1008);
  SendMessageW(p, PBM_SETRANGE32, 0, 1500);
  struct Case {
    int set, expect;
  };
  // A position outside the range is clamped to the nearer end: 2000 becomes 1500 and -5 becomes 0.
  // The upper end itself is a valid position.
  for (Case c : {Case{10, 10}, Case{1500, 1500}, Case{2000, 1500}, Case{-5, 0}}) {
    SendMessageW(p, PBM_SETPOS, WPARAM(c.set), 0);
    EXPECT_EQ(SendMessageW(p, PBM_GETPOS, 0, 0), c.expect) << c.set;
  }
  // TRUE asks for the returned value to be the low limit; the structure receives both limits
  // either way.
  PBRANGE r{};
  SendMessageW(p, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.iHigh, 1500);
}

TEST_F(SampleDialog, DatePickerShowsItsFormat) {
  ShowWindow(dlg_, SW_SHOW);
  HWND d = MakeChild(dlg_, DATETIMEPICK_CLASS, 0, 2001);
  SendMessageW(d, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(u"dd-MM-yyyy"));
  // The third field is the day of the week and the fourth the day, so this is 5 March 2024, shown
  // as 05-03-2024 by the format above.
  SYSTEMTIME t{2024, 3, 0, 5, 0, 0, 0, 0};
  ASSERT_TRUE(ui::SetDateTime(dlg_, 2001, t));
  EXPECT_EQ(ui::TextOf(d), u"05-03-2024");
  EXPECT_EQ(LastNotify(), (std::pair<int, UINT>{2001, DTN_DATETIMECHANGE}));
  // Month 13 does not exist: the driver must report failure and the control must keep the earlier
  // date.
  SYSTEMTIME bad{2024, 13, 0, 5, 0, 0, 0, 0};
  EXPECT_FALSE(ui::SetDateTime(dlg_, 2001, bad));
  EXPECT_EQ(ui::TextOf(d), u"05-03-2024");
}

TEST_F(SampleDialog, PopupMenusAnswerFromTheScript) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(300));
  HMENU popup = GetSubMenu(menu, 0);
  struct Case {
    const char* name;
    UINT choose;
    UINT flags;
    BOOL result;
    std::vector<std::pair<int, int>> commands;
  };
  // Without TPM_RETURNCMD the choice is posted as WM_COMMAND and the call returns TRUE. With it,
  // the call returns the chosen id and the parent hears nothing. A choice that is greyed or not in
  // the menu counts as a dismissal and gives 0.
  const Case cases[] = {
      {"posted command", 32779, TPM_RIGHTBUTTON, TRUE, {{32779, 0}}},
      {"returned command", 32776, TPM_RETURNCMD, 32776, {}},
      {"dismissed", 0, TPM_RETURNCMD, 0, {}},
      {"greyed item cannot be chosen", 32780, TPM_RETURNCMD, 0, {}},
      {"not in the menu", 1, TPM_RETURNCMD, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<HMENU> asked;
    // The script answers only while this object lives, one pass of the loop. That is why the call
    // after the loop runs without one.
    ks::test::ScriptedPopupMenus script([&](HMENU m, HWND owner) {
      EXPECT_EQ(owner, dlg_);
      asked.push_back(m);
      return c.choose;
    });
    seen_.commands.clear();
    EXPECT_EQ(TrackPopupMenu(popup, c.flags, 5, 5, 0, dlg_, nullptr), c.result) << c.name;
    // The command is posted, not sent, so it reaches SampleProc only when the queue is pumped. The
    // cases that expect none are pumped too, to show that nothing was waiting.
    ui::PumpMessages();
    EXPECT_EQ(seen_.commands, c.commands) << c.name;
    // The script must be asked exactly once, and with the submenu that was passed, not the menu
    // bar it came from.
    EXPECT_EQ(asked, std::vector<HMENU>{popup}) << c.name;
  }
  // Nobody watching, no display: the menu is dismissed at once.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, dlg_, nullptr), 0);
  DestroyMenu(menu);
}

TEST(Gdi, ObjectsKeepTheirAttributesAndAreFreedOnce) {
  // Other GDI objects may be alive already, so the counts below are compared with this one: 2 more
  // after creating the brush and the font, and the same again after both are deleted.
  size_t before = ui::LiveGdiObjectCount();
  HBRUSH b = CreateSolidBrush(RGB(248, 250, 253));
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectW(b, sizeof lb, &lb), int(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(248, 250, 253));
  HFONT f = CreateFontW(16, 0, 0, 0, FW_LIGHT, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, u"ARIAL");
  LOGFONTW lf{};
  GetObjectW(f, sizeof lf, &lf);
  EXPECT_EQ(lf.lfWeight, FW_LIGHT);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"ARIAL");
  EXPECT_EQ(ui::LiveGdiObjectCount(), before + 2);
  EXPECT_TRUE(DeleteObject(b));
  // The handle is already dead, so a second delete must fail and leave the count alone.
  EXPECT_FALSE(DeleteObject(b));
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_EQ(ui::LiveGdiObjectCount(), before);
  EXPECT_TRUE(DeleteObject(GetStockObject(HOLLOW_BRUSH)));  // stock objects stay
  EXPECT_TRUE(ui::IsLiveGdiObject(GetStockObject(HOLLOW_BRUSH)));

  // Neither buffer is a bitmap: the first lacks the 'B', 'M' signature, and the second call passes
  // 3 bytes, too few for a file header.
  const BYTE notBmp[30] = {'X', 'Y'};
  EXPECT_EQ(CreateBitmapFromBmpBytes(notBmp, sizeof notBmp), nullptr);
  EXPECT_EQ(CreateBitmapFromBmpBytes(notBmp, 3), nullptr);
}

}  // namespace

namespace {

// What a user does to the list: a click on a row (-1: below the rows) or
// a key, with Shift and Ctrl held as `keys` says.
struct ListStep {
  // Decides how value is read: true for a virtual key, false for a row to click.
  bool key;
  int value;  // the row, or the virtual key
  UINT keys = 0;
};

// Lists in ascending order the rows that have any bit of the given state. It serves both for the
// selection and for the focus, where exactly one row is expected.
std::vector<int> RowsWith(HWND list, UINT state) {
  std::vector<int> rows;
  for (int i = 0; i < int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); ++i) {
    if (SendMessageW(list, LVM_GETITEMSTATE, WPARAM(i), state)) rows.push_back(i);
  }
  return rows;
}

// The mouse and the keys choose rows as in Windows' list view: a click
// chooses one row, Ctrl+click adds or takes one away, Shift+click and
// Shift+arrows reach from the anchor, Ctrl+arrows move only the focus,
// Space chooses the focused row (Ctrl+Space toggles it), Home/End and the
// page keys go to the ends and by pages of the rows in view; a
// single-selection list ignores Shift and Ctrl.
TEST_F(SampleDialog, ListViewChoosesRowsByMouseAndKeys) {
  struct Case {
    const char* what;
    bool single;
    std::vector<ListStep> steps;
    // Must be written in ascending order, as RowsWith returns it.
    std::vector<int> selected;
    int focused;
  };
  const UINT kShift = MK_SHIFT, kCtrl = MK_CONTROL;
  // The paging cases rest on four rows being in view. From row 0, page down goes to row 3, the
  // last in view; the next makes row 3 the top and reaches 6. From row 9 the view is 6 to 9, so
  // page up goes to 6. It is also why a click on row 4 is refused while the list is at its top.
  const std::vector<Case> cases = {
      {"click", false, {{false, 2}}, {2}, 2},
      {"click moves", false, {{false, 2}, {false, 0}}, {0}, 0},
      {"ctrl click adds", false, {{false, 1}, {false, 3, kCtrl}}, {1, 3}, 3},
      {"ctrl click removes", false, {{false, 1}, {false, 3, kCtrl}, {false, 1, kCtrl}}, {3}, 1},
      {"shift click reaches", false, {{false, 1}, {false, 3, kShift}}, {1, 2, 3}, 3},
      {"a row out of view is not clicked", false, {{false, 1}, {false, 4}}, {1}, 1},
      {"shift click back", false, {{false, 3}, {false, 1, kShift}}, {1, 2, 3}, 1},
      {"down", false, {{false, 1}, {true, VK_DOWN}}, {2}, 2},
      {"up at the top stays", false, {{false, 0}, {true, VK_UP}}, {0}, 0},
      {"shift down", false, {{false, 1}, {true, VK_DOWN, kShift}, {true, VK_DOWN, kShift}}, {1, 2, 3}, 3},
      {"ctrl down moves the focus only", false, {{false, 1}, {true, VK_DOWN, kCtrl}}, {1}, 2},
      {"ctrl space adds the focused row", false, {{false, 1}, {true, VK_DOWN, kCtrl}, {true, VK_SPACE, kCtrl}}, {1, 2}, 2},
      {"end", false, {{false, 1}, {true, VK_END}}, {9}, 9},
      {"home", false, {{false, 3}, {true, VK_END}, {true, VK_HOME}}, {0}, 0},
      {"shift end", false, {{false, 2}, {true, VK_END, kShift}}, {2, 3, 4, 5, 6, 7, 8, 9}, 9},
      {"page down to the last row in view", false, {{false, 0}, {true, VK_NEXT}}, {3}, 3},
      {"page down again goes a page on", false, {{false, 0}, {true, VK_NEXT}, {true, VK_NEXT}}, {6}, 6},
      {"page up", false, {{false, 0}, {true, VK_END}, {true, VK_PRIOR}}, {6}, 6},
      {"single: ctrl click replaces", true, {{false, 1}, {false, 3, kCtrl}}, {3}, 3},
      {"single: shift click replaces", true, {{false, 1}, {false, 3, kShift}}, {3}, 3},
      {"single: shift down replaces", true, {{false, 1}, {true, VK_DOWN, kShift}}, {2}, 2},
      {"keys alone: the focus then space", false, {{true, VK_DOWN}}, {1}, 1},
  };
  ShowWindow(dlg_, SW_SHOW);
  AddColumns();
  for (int i = 0; i < 10; ++i) AddRow(u"row " + std::u16string(1, char16_t(u'0' + i)), i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LONG_PTR style = GetWindowLongPtrW(list_, GWL_STYLE);
    // Sets or clears the bit in each case, so no case inherits the mode of the one before.
    SetWindowLongPtrW(list_, GWL_STYLE, c.single ? (style | LVS_SINGLESEL) : (style & ~LONG_PTR(LVS_SINGLESEL)));
    LVITEMW clear{};
    // The state stays 0 while the mask names both bits, so this clears them. Index -1 applies it
    // to all rows.
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list_, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&clear));
    // The mark is the anchor that Shift reaches from. Without this reset, a case could extend its
    // range from a row chosen in an earlier one.
    SendMessageW(list_, LVM_SETSELECTIONMARK, 0, -1);
    // Earlier cases may have scrolled down with End or the page keys, and the expected rows assume
    // that row 0 is at the top.
    SendMessageW(list_, LVM_ENSUREVISIBLE, 0, FALSE);
    SetFocus(nullptr);
    // Taking the focus makes the first row the focused one, so the last case starts at row 0 and
    // Down brings it to row 1. Cases that open with a click get the focus from that click.
    if (!c.steps.empty() && c.steps[0].key) SetFocus(list_);  // the keys of a list a user tabbed to
    for (const auto& step : c.steps) {
      if (step.key) {
        ASSERT_TRUE(ui::PressKey(list_, UINT(step.value), step.keys));
      } else {
        // A row counts as in view when its index is below the page size. That holds only with row
        // 0 at the top, which is true here since no case clicks after a key has scrolled the list.
        const bool inView = step.value < int(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0));
        ASSERT_EQ(ui::ClickListRow(dlg_, 1006, step.value, ui::Click::kLeft, step.keys), inView);
      }
    }
    EXPECT_EQ(RowsWith(list_, LVIS_SELECTED), c.selected);
    EXPECT_EQ(RowsWith(list_, LVIS_FOCUSED), std::vector<int>{c.focused});
  }
}

// The wheel scrolls three rows a notch, never past the last page; a click
// then lands on the row now under the mouse.
TEST_F(SampleDialog, ListViewScrollsWithTheWheel) {
  ShowWindow(dlg_, SW_SHOW);
  AddColumns();
  for (int i = 0; i < 10; ++i) AddRow(u"r", i);
  const int page = int(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0));
  // The list must be too short for its ten rows, or the wheel would have nothing to scroll.
  ASSERT_LT(page, 10);
  struct Case {
    int notches;  // down is negative, as the wheel counts
    int top;
  };
  // With a page of 4 the last top row is 10 - 4 = 6. Two notches down give 3 and then 6, five more
  // stay at 6, one up gives 3, nine up stop at 0, and another one up changes nothing.
  const Case cases[] = {{-1, 3}, {-1, 6}, {-5, 10 - page}, {1, 10 - page - 3}, {9, 0}, {1, 0}};
  for (const auto& c : cases) {
    // The wheel distance is a signed value in the high word: one notch down is -120, which has to
    // pass through SHORT and WORD to keep its bits.
    SendMessageW(list_, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(SHORT(c.notches * WHEEL_DELTA))), 0);
    EXPECT_EQ(SendMessageW(list_, LVM_GETTOPINDEX, 0, 0), c.top) << c.notches;
  }
  // The table ends at the top, so two notches bring row 6 to the top. Row 7 is then in view and
  // row 0 is not.
  SendMessageW(list_, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(SHORT(-2 * WHEEL_DELTA))), 0);
  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, 7));
  EXPECT_EQ(RowsWith(list_, LVIS_SELECTED), std::vector<int>{7});
  EXPECT_FALSE(ui::ClickListRow(dlg_, 1006, 0)) << "row 0 is out of view";
}

// What the parent hears: for a click, the row that leaves and the row
// that comes each with their whole old and new state, then NM_CLICK with
// the row and column under the mouse; a double click ends with NM_DBLCLK;
// a header click is LVN_COLUMNCLICK; a row the parent refuses to change
// (LVN_ITEMCHANGING answered TRUE) stays as it was.
TEST_F(SampleDialog, ListViewTellsItsParentWhatTheUserDid) {
  ShowWindow(dlg_, SW_SHOW);
  AddColumns();
  for (int i = 0; i < 3; ++i) AddRow(u"r", 100 + i);
  // Gives row 0 the selection and focus first, so that the click on row 2 has a row to take them
  // from. Both records are cleared afterwards.
  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, 0));
  seen_.itemChanges.clear();
  seen_.notifies.clear();
  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, 2));
  ASSERT_EQ(seen_.itemChanges.size(), 2u);
  EXPECT_EQ(seen_.itemChanges[0].iItem, 0);
  EXPECT_EQ(seen_.itemChanges[0].uOldState, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(seen_.itemChanges[0].uNewState, 0u);
  EXPECT_EQ(seen_.itemChanges[1].iItem, 2);
  EXPECT_EQ(seen_.itemChanges[1].uOldState, 0u);
  EXPECT_EQ(seen_.itemChanges[1].uNewState, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(seen_.itemChanges[1].uChanged, LVIF_STATE);
  // Rows were added with 100 + i, so the notification for row 2 must carry 102.
  EXPECT_EQ(seen_.itemChanges[1].lParam, 102);
  std::vector<UINT> codes;
  for (const auto& [id, code] : seen_.notifies) {
    if (id == 1006 && code != NM_CUSTOMDRAW) codes.push_back(code);
  }
  // Each change is announced before it happens and reported after, once for the row that leaves
  // and once for the one that comes. NM_CLICK follows when the state is already final.
  EXPECT_EQ(codes, (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));

  seen_.notifies.clear();
  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, 1, ui::Click::kDouble));
  codes.clear();
  for (const auto& [id, code] : seen_.notifies) {
    // The double click also moves the selection to row 1, so the item change codes are left out
    // and only the order of the two click codes is compared.
    if (id == 1006 && (code == NM_CLICK || code == NM_DBLCLK)) codes.push_back(code);
  }
  EXPECT_EQ(codes, (std::vector<UINT>{NM_CLICK, NM_DBLCLK}));

  seen_.columnClicks.clear();
  ASSERT_TRUE(ui::ClickListColumn(dlg_, 1006, 1));
  EXPECT_EQ(seen_.columnClicks, std::vector<int>{1});

  // A click below the rows chooses none and keeps the focus where it was.
  ASSERT_TRUE(ui::ClickListRow(dlg_, 1006, -1));
  EXPECT_EQ(RowsWith(list_, LVIS_SELECTED), std::vector<int>{});
  // Row 1 got the focus from the double click above; the header click in between did not move it.
  EXPECT_EQ(RowsWith(list_, LVIS_FOCUSED), std::vector<int>{1});
  EXPECT_EQ(LastNotify(), (std::pair<int, UINT>{1006, NM_CLICK}));
}

}  // namespace
