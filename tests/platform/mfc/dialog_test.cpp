/*
 * Drives the dialog framework through window messages and checks what the handlers record.
 * CSampleDlg, built on template 500, binds controls, sets a timer and logs each handler call in
 * events, while CInnerDlg on template 501 is the plain modal dialog it opens. Tests either create
 * a dialog and send input to it directly, or call DoModal and act from a modal loop handler or an
 * activation hook. That handler, the test tick count and the hook's function pointer are shared
 * between tests, so each is reset after use.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "platform/mfc/mfc.h"
#include "tests/support/ui/scripted_popup_menus.h"
#include "tests/support/ui/window_driver.h"
#include "platform/kernel32/win_time.h"
#include "tests/support/ui/scripted_message_boxes.h"

namespace {

// Has no message map of its own, so OK, Cancel and Escape get the base class's handling.
class CInnerDlg : public CDialog {
 public:
  explicit CInnerDlg(CWnd* parent) : CDialog(501, parent) {}
};

// A list that colours its rows and sorts on column clicks, through reflected
// notifications.
class CRowList : public CListCtrl {
 public:
  std::vector<DWORD> stages;
  std::vector<int> clickedColumns;

 protected:
  afx_msg void OnCustomDraw(NMHDR* hdr, LRESULT* result) {
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(hdr);
    stages.push_back(cd->nmcd.dwDrawStage);
    // Item stages are sent only if the answer to the first stage asks for them; without this reply
    // no row could be coloured.
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
      *result = CDRF_NOTIFYITEMDRAW;
    } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && GetItemText(int(cd->nmcd.dwItemSpec), 1) == u"NOTOK") {
      // Set at the item stage, the colour applies to the whole row, although the test looks at
      // column 1 only.
      cd->clrTextBk = RGB(255, 74, 74);
      *result = CDRF_NEWFONT;
    } else {
      *result = CDRF_DODEFAULT;
    }
  }
  afx_msg void OnColumnClick(NMHDR* hdr, LRESULT* result) {
    clickedColumns.push_back(reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem);
    *result = 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CRowList, CListCtrl)
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
  ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
END_MESSAGE_MAP()

class CDrawnHeader : public CHeaderCtrl {
 public:
  std::vector<UINT> drawn;
  void DrawItem(LPDRAWITEMSTRUCT item) override { drawn.push_back(item->itemID); }
};

class COwnerButton : public CButton {
 public:
  std::vector<UINT> states;
  // Masks out focus and other state bits, so each paint records either ODS_SELECTED or 0.
  void DrawItem(LPDRAWITEMSTRUCT item) override { states.push_back(item->itemState & ODS_SELECTED); }
};

class CSampleDlg : public CDialog {
 public:
  CSampleDlg() : CDialog(500) {}

  CButton m_check;
  CRowList m_list;
  COwnerButton m_owner;
  CDrawnHeader m_header;
  std::vector<std::string> events;
  // Starts at a value that differs from any button id and from the -1 of a failed DoModal, so a
  // dialog that never ran can be told apart.
  INT_PTR innerResult = -2;
  bool endInInit = false;
  UINT lastCtlColor = 0;
  UINT menuChoice = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, 1050, m_check);
    DDX_Control(dx, 1030, m_list);
    DDX_Control(dx, 1011, m_owner);
  }
  BOOL OnInitDialog() override {
    // Must run first: the base class triggers DoDataExchange, which attaches m_list to its window.
    // The InsertColumn calls below need that window.
    CDialog::OnInitDialog();
    SetDlgItemText(1020, u"Local Bkp Time: - ");
    GetDlgItem(1021)->ShowWindow(SW_SHOW);
    m_list.InsertColumn(0, u"Sr No.", LVCFMT_LEFT, 50);
    m_list.InsertColumn(1, u"Status", LVCFMT_LEFT, 100);
    // The header is a child that the list creates itself, so it is subclassed by handle here
    // rather than bound by id in DoDataExchange.
    m_header.SubclassWindow(m_list.GetHeaderCtrl()->m_hWnd);
    SetTimer(10000, 60000);
    events.push_back("init");
    if (endInInit) EndDialog(IDCANCEL);
    return TRUE;
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    // TRUE marks the message as handled, so neither key reaches the dialog's default handling,
    // which would end it.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) return TRUE;
    return CDialog::PreTranslateMessage(msg);
  }
  afx_msg void OnOpenInner() {
    CInnerDlg inner(this);
    events.push_back("inner opens");
    // Blocks until the inner dialog ends, so the two events around it show that the handler
    // resumed only afterwards.
    innerResult = inner.DoModal();
    events.push_back("inner returned");
  }
  afx_msg void OnCheck() { events.push_back(m_check.GetCheck() ? "checked" : "cleared"); }
  afx_msg void OnLink(NMHDR*, LRESULT* result) {
    CString text;
    GetDlgItem(1040)->GetWindowText(text);
    text.Replace(u"<a>Backup:", u"");
    text.Replace(u"</a>", u"");
    events.push_back("link " + win::Utf16ToUtf8(text.str()));
    *result = 0;
  }
  afx_msg void OnListRightClick(NMHDR*, LRESULT*) {
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(157));
    // Passing this as owner makes the chosen item arrive as a WM_COMMAND here, which the message
    // map routes to OnCopyAll.
    menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 0, 0, this);
  }
  afx_msg void OnCopyAll() { events.push_back("copy all"); }
  afx_msg void OnTimer(UINT_PTR id) {
    if (id == 10000) {
      // A window timer repeats until killed, so it is stopped before the dialog ends.
      KillTimer(id);
      events.push_back("timer");
      EndDialog(0);
      return;
    }
    CDialog::OnTimer(id);
  }
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
    // The base class supplies the brush; only the text background mode and the recorded control
    // type are added here.
    HBRUSH b = CDialog::OnCtlColor(dc, wnd, ctlColor);
    dc->SetBkMode(TRANSPARENT);
    lastCtlColor = ctlColor;
    return b;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSampleDlg, CDialog)
  ON_BN_CLICKED(1010, OnOpenInner)
  ON_BN_CLICKED(1050, OnCheck)
  ON_NOTIFY(NM_CLICK, 1040, OnLink)
  ON_NOTIFY(NM_RCLICK, 1030, OnListRightClick)
  ON_COMMAND(32779, OnCopyAll)
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class FrameworkDialog : public ::testing::Test {
 protected:
  void TearDown() override {
    // The handler is global and its lambda may capture a test's locals by reference, so it must
    // not outlive the test.
    AfxSetModalLoopHandler(nullptr);
  }
};

TEST_F(FrameworkDialog, InitDialogSetsTextsAndVisibilityAndBindsControls) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  EXPECT_EQ(ui::TextOf(dlg.m_hWnd, 1020), u"Local Bkp Time: - ");
  EXPECT_TRUE(ui::IsShown(dlg.m_hWnd, 1021));
  EXPECT_EQ(dlg.m_check.m_hWnd, ::GetDlgItem(dlg.m_hWnd, 1050));
  EXPECT_EQ(CWnd::FromHandlePermanent(::GetDlgItem(dlg.m_hWnd, 1030)), &dlg.m_list);
  EXPECT_EQ(dlg.events, std::vector<std::string>{"init"});
  dlg.DestroyWindow();
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_check.m_hWnd, nullptr);  // controls unbind with their windows
}

TEST_F(FrameworkDialog, ClicksGoThroughTheMessageMapAndOkEndsTheDialog) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  dlg.ShowWindow(SW_SHOW);
  EXPECT_TRUE(ui::ClickButton(dlg.m_hWnd, 1050));
  EXPECT_TRUE(ui::ClickButton(dlg.m_hWnd, 1050));
  EXPECT_TRUE(ui::ClickLink(dlg.m_hWnd, 1040));
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init", "checked", "cleared", "link -"}));
  // -1 means no result has been set yet, so the earlier clicks did not end the dialog.
  EXPECT_EQ(dlg.GetModalResult(), -1);
  EXPECT_TRUE(ui::ClickButton(dlg.m_hWnd, IDOK));
  EXPECT_EQ(dlg.GetModalResult(), IDOK);
  INT_PTR code = 0;
  EXPECT_TRUE(ui::IsDialogEnded(dlg.m_hWnd, &code));
  EXPECT_EQ(code, IDOK);
  // Ending a dialog hides its window but does not destroy it; the handle stays usable for these
  // checks.
  EXPECT_FALSE(dlg.IsWindowVisible());
}

TEST_F(FrameworkDialog, ModalDialogOpenedFromAHandlerRunsItsOwnLoopAndReturns) {
  CSampleDlg outer;
  std::vector<UINT> opened;
  // Called once per modal dialog, and nested here: the click on 1010 inside the outer call runs
  // OnOpenInner, whose DoModal enters this handler again for template 501.
  AfxSetModalLoopHandler([&](CDialog& d) {
    opened.push_back(d.m_nIDHelp);
    if (d.m_nIDHelp == 501) {
      // The owner is disabled while the inner dialog runs.
      EXPECT_FALSE(outer.IsWindowEnabled());
      // Ended by a posted click, so the inner loop must dispatch it.
      ::PostMessageW(d.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    } else {
      EXPECT_TRUE(ui::ClickButton(d.m_hWnd, 1010));
      // The inner DoModal has returned by now, so the owner must be enabled again before it can
      // take the Cancel click.
      EXPECT_TRUE(d.IsWindowEnabled());
      EXPECT_TRUE(ui::ClickButton(d.m_hWnd, IDCANCEL));
    }
  });
  EXPECT_EQ(outer.DoModal(), IDCANCEL);
  EXPECT_EQ(opened, (std::vector<UINT>{500, 501}));
  EXPECT_EQ(outer.innerResult, IDOK);
  EXPECT_EQ(outer.events, (std::vector<std::string>{"init", "inner opens", "inner returned"}));
  EXPECT_EQ(outer.m_hWnd, nullptr);  // DoModal destroys its window
}

// Input as the display reports it, posted as each dialog appears (a
// WH_CBT hook sees it shown) for its modal loop to take.
std::function<void(HWND)>* g_shown = nullptr;

// A hook is a plain function without captures, so the test's closure is reached through g_shown.
// Returning 0 lets the activation go on.
LRESULT CALLBACK OnShown(int code, WPARAM wParam, LPARAM) {
  if (code == HCBT_ACTIVATE && g_shown) (*g_shown)(reinterpret_cast<HWND>(wParam));
  return 0;
}

void PostClick(HWND dialog, int id) { ui::PostDisplayClick(::GetDlgItem(dialog, id)); }

// While the inner dialog runs, the outer one takes no input: its check box
// is not clicked, the window manager's close request is dropped; the
// inner dialog takes the keys. Once the inner one has ended, the outer one
// takes clicks again and ends by its Cancel.
TEST_F(FrameworkDialog, AModalDialogKeepsInputFromItsOwnerUntilItEnds) {
  // Holding the clock still keeps the one-minute timer from coming due and ending the outer
  // dialog.
  win::SetTestTickCount(10000);
  CSampleDlg outer;
  bool outerTookInput = true;
  std::function<void(HWND)> shown = [&](HWND dialog) {
    if (dialog == outer.m_hWnd) {
      PostClick(dialog, 1010);  // Open inner
      return;
    }
    outerTookInput = ::IsWindowEnabled(outer.m_hWnd);
    PostClick(outer.m_hWnd, 1050);
    ui::PostDisplayClose(outer.m_hWnd);
    // The order of posting matters: the click and close request before this key meet a disabled
    // owner and are dropped, while the key ends the inner dialog and leaves the later clicks in
    // the queue for the outer loop.
    ui::PostDisplayKey(dialog, XK_Escape, true, u"\x1b");
    // For the outer dialog, once the inner one is gone.
    PostClick(outer.m_hWnd, 1050);
    PostClick(outer.m_hWnd, IDCANCEL);
  };
  g_shown = &shown;
  HHOOK hook = ::SetWindowsHookExW(WH_CBT, &OnShown, nullptr, 0);
  EXPECT_EQ(outer.DoModal(), IDCANCEL);
  ::UnhookWindowsHookEx(hook);
  // Cleared because shown is a local of this test.
  g_shown = nullptr;
  EXPECT_FALSE(outerTookInput);
  EXPECT_EQ(outer.innerResult, IDCANCEL);
  // A single "checked" although 1050 was clicked twice: only the click taken after the inner
  // dialog ended counted.
  EXPECT_EQ(outer.events, (std::vector<std::string>{"init", "inner opens", "inner returned", "checked"}));
  win::SetTestTickCount(std::nullopt);
}

TEST_F(FrameworkDialog, EndDialogInsideInitDialogReturnsWithoutALoop) {
  CSampleDlg dlg;
  dlg.endInInit = true;
  bool loopHandlerCalled = false;
  // Records whether the loop was entered at all; an EndDialog during initialisation has to make
  // DoModal return before that point.
  AfxSetModalLoopHandler([&](CDialog&) { loopHandlerCalled = true; });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(loopHandlerCalled);
}

TEST_F(FrameworkDialog, MissingTemplateFailsCleanly) {
  CDialog dlg(4711);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(FrameworkDialog, EnterAndEscapeAreConsumedByPreTranslateMessage) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  dlg.ShowWindow(SW_SHOW);
  // This is the check box 1050, not an edit field; any child serves, since the dialog sees its
  // children's keys before they are dispatched.
  HWND edit = ::GetDlgItem(dlg.m_hWnd, 1050);
  EXPECT_TRUE(ui::PressKey(edit, VK_ESCAPE));
  EXPECT_TRUE(ui::PressKey(edit, VK_RETURN));
  EXPECT_EQ(dlg.GetModalResult(), -1);
  // A plain dialog answers Escape with Cancel.
  CInnerDlg inner(&dlg);
  ASSERT_TRUE(inner.Create(501, &dlg));
  inner.ShowWindow(SW_SHOW);
  EXPECT_TRUE(ui::PressKey(::GetDlgItem(inner.m_hWnd, 1), VK_ESCAPE));
  EXPECT_EQ(inner.GetModalResult(), IDCANCEL);
}

TEST_F(FrameworkDialog, TimerOnTheTickClockEndsTheDialog) {
  // Set before the dialog starts its timer, so the due time is exactly 60000, the amount the
  // handler advances.
  win::SetTestTickCount(0);
  CSampleDlg dlg;
  AfxSetModalLoopHandler([](CDialog&) { win::AdvanceTestClock(60000); });
  // The 0 comes from EndDialog(0) in OnTimer.
  EXPECT_EQ(dlg.DoModal(), 0);
  EXPECT_EQ(dlg.events.back(), "timer");
  win::SetTestTickCount(std::nullopt);
}

TEST_F(FrameworkDialog, ReflectedNotificationsReachTheListAndOwnerDrawReachesControls) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  dlg.ShowWindow(SW_SHOW);
  dlg.m_list.InsertItem(0, u"1");
  dlg.m_list.SetItemText(0, 1, u"OK");
  dlg.m_list.InsertItem(1, u"2");
  dlg.m_list.SetItemText(1, 1, u"NOTOK");
  ui::PaintWindow(dlg.m_list.m_hWnd);
  // One stage for the whole list, then one for each of the two rows.
  EXPECT_EQ(dlg.m_list.stages, (std::vector<DWORD>{CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT}));
  auto rows = ui::LastListPaint(dlg.m_list.m_hWnd);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].background, CLR_DEFAULT);
  EXPECT_EQ(rows[1].background, RGB(255, 74, 74));

  EXPECT_TRUE(ui::ClickListColumn(dlg.m_hWnd, 1030, 1));
  EXPECT_EQ(dlg.m_list.clickedColumns, std::vector<int>{1});

  HDITEMW item{};
  item.mask = HDI_FORMAT;
  dlg.m_header.GetItem(1, &item);
  // The format is read first and one bit added, so the column's other format flags survive. Only
  // column 1 gets the bit, hence the single draw of item 1.
  item.fmt |= HDF_OWNERDRAW;
  dlg.m_header.SetItem(1, &item);
  ui::PaintWindow(dlg.m_header.m_hWnd);
  EXPECT_EQ(dlg.m_header.drawn, std::vector<UINT>{1});

  // Lets the paints still pending from ShowWindow happen before the record is cleared; otherwise
  // they could show up among the two states expected below.
  ui::PumpMessages();
  dlg.m_owner.states.clear();  // the paints of the dialog being shown
  dlg.m_owner.SetState(TRUE);
  ui::PaintWindow(dlg.m_owner.m_hWnd);
  dlg.m_owner.SetState(FALSE);
  ui::PaintWindow(dlg.m_owner.m_hWnd);
  EXPECT_EQ(dlg.m_owner.states, (std::vector<UINT>{ODS_SELECTED, 0}));

  ui::PaintWindow(::GetDlgItem(dlg.m_hWnd, 1020));
  // OnCtlColor receives the message's offset from WM_CTLCOLORMSGBOX, which for a static control is
  // 6.
  EXPECT_EQ(dlg.lastCtlColor, UINT(WM_CTLCOLORSTATIC - WM_CTLCOLORMSGBOX));
}

TEST_F(FrameworkDialog, ContextMenuChoiceComesBackAsACommand) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  dlg.ShowWindow(SW_SHOW);
  dlg.m_list.InsertItem(0, u"1");
  // Stands in for the user: it receives the menu about to be shown and returns the id of the item
  // to choose.
  ks::test::ScriptedPopupMenus script([](HMENU menu, HWND) {
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    return 32779u;
  });
  EXPECT_TRUE(ui::ClickListRow(dlg.m_hWnd, 1030, 0, ui::Click::kRight));
  EXPECT_EQ(dlg.events.back(), "copy all");
}

TEST_F(FrameworkDialog, MessageBoxOfTheAppCarriesItsNameAndOwner) {
  CWinApp app(u"Keystone Local Backup");
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  app.m_pMainWnd = &dlg;
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Please Select Backup path.", IDOK);
  boxes.Expect(u"Loaded text", IDOK);
  EXPECT_EQ(AfxMessageBox(u"Please Select Backup path.", MB_OK), IDOK);
  // The number is a string resource id, so the text expected above as "Loaded text" comes from the
  // resources.
  EXPECT_EQ(AfxMessageBox(61), IDOK);
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, u"Keystone Local Backup");
  EXPECT_EQ(shown[0].owner, dlg.m_hWnd);
  // The dialog is declared after the app and is therefore destroyed first; clearing the pointer
  // keeps the app from holding a dead window.
  app.m_pMainWnd = nullptr;
}

}  // namespace

namespace {

TEST_F(FrameworkDialog, UnboundControlsComeBackAsObjectsOfTheirClass) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  // Not bound by DoDataExchange: the temporary object has the control's class.
  CWnd* ok = dlg.GetDlgItem(IDOK);
  EXPECT_TRUE(ok->IsKindOf(RUNTIME_CLASS(CButton)));
  // The cast is valid because the temporary object really is a CButton, as the check before it
  // shows.
  EXPECT_EQ(static_cast<CButton*>(ok)->GetCheck(), 0);
  EXPECT_TRUE(dlg.GetDlgItem(1020)->IsKindOf(RUNTIME_CLASS(CStatic)));
  EXPECT_FALSE(dlg.GetDlgItem(1020)->IsKindOf(RUNTIME_CLASS(CButton)));
  // A bound control comes back as itself.
  EXPECT_EQ(dlg.GetDlgItem(1050), &dlg.m_check);
  EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
}

}  // namespace

namespace {

class CPaintedDlg : public CDialog {
 public:
  CPaintedDlg() : CDialog(501) {}
  std::vector<std::string> order;

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* dc) {
    EXPECT_NE(dc, nullptr);
    order.push_back("erase");
    return CDialog::OnEraseBkgnd(dc);
  }
  afx_msg void OnPaint() {
    // Constructing the paint DC validates the window, without which WM_PAINT would keep coming. It
    // also sends any pending erase, so "erase" is recorded before "paint".
    CPaintDC dc(this);
    order.push_back("paint");
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPaintedDlg, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(FrameworkDialog, ShownOrInvalidatedWindowsAreErasedThenPaintedByTheLoop) {
  CPaintedDlg dlg;
  ASSERT_TRUE(dlg.Create(501));
  dlg.ShowWindow(SW_SHOW);
  ui::PumpMessages();
  EXPECT_EQ(dlg.order, (std::vector<std::string>{"erase", "paint"}));
  dlg.order.clear();
  // FALSE asks for a repaint without erasing, so no erase is recorded this time.
  dlg.Invalidate(FALSE);
  ui::PumpMessages();
  EXPECT_EQ(dlg.order, std::vector<std::string>{"paint"});
  dlg.order.clear();
  dlg.Invalidate(TRUE);
  dlg.Invalidate(TRUE);  // one paint for both
  ui::PumpMessages();
  EXPECT_EQ(dlg.order, (std::vector<std::string>{"erase", "paint"}));
}

}  // namespace
