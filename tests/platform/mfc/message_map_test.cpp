// The message-map entries unpack each message's arguments for the handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mfc/mfc.h"
#include "tests/support/ui/window_driver.h"

namespace {

class CMappedDlg : public CDialog {
 public:
  CMappedDlg() : CDialog(500) {}
  std::vector<std::string> events;
  HCURSOR hand = nullptr;
  HICON icon = nullptr;
  CToolTipCtrl tips;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    hand = ::LoadCursorW(nullptr, IDC_HAND);
    icon = ::LoadIconW(nullptr, IDI_APPLICATION);
    SetIcon(icon, TRUE);
    CMenu* sys = GetSystemMenu(FALSE);
    sys->AppendMenu(MF_SEPARATOR);
    sys->AppendMenu(MF_STRING, 16, u"&About...");
    tips.Create(this, TTS_ALWAYSTIP);
    tips.AddTool(GetDlgItem(1040), u"Add Directory for Backup");
    return TRUE;
  }
  afx_msg void OnSysCommand(UINT id, LPARAM lParam) {
    if ((id & 0xFFF0) == 16) {
      events.push_back("about");
      return;
    }
    events.push_back("sys " + std::to_string(id) + " " + std::to_string(lParam));
    CDialog::OnSysCommand(id, lParam);
  }
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
    if (wnd && wnd->GetDlgCtrlID() == 1010) {
      ::SetCursor(hand);
      events.push_back("hand " + std::to_string(hitTest) + " " + std::to_string(message));
      return TRUE;
    }
    return CDialog::OnSetCursor(wnd, hitTest, message);
  }
  afx_msg HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(icon); }
  afx_msg void OnLButtonDown(UINT flags, CPoint p) {
    events.push_back("down " + std::to_string(flags) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    CDialog::OnLButtonDown(flags, p);
  }
  afx_msg void OnSize(UINT, int cx, int cy) { events.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy)); }
  afx_msg LRESULT OnPrivate(WPARAM w, LPARAM l) { return LRESULT(w + l); }
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT) { events.push_back("key " + std::to_string(key) + " " + std::to_string(repeat)); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMappedDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_SETCURSOR()
  ON_WM_QUERYDRAGICON()
  ON_WM_LBUTTONDOWN()
  ON_WM_SIZE()
  ON_WM_KEYDOWN()
  ON_MESSAGE(WM_APP + 1, OnPrivate)
END_MESSAGE_MAP()

TEST(MessageMap, HandlersGetTheUnpackedArguments) {
  CMappedDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  dlg.ShowWindow(SW_SHOW);

  dlg.SendMessage(WM_SYSCOMMAND, 16, 0);
  dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 7);
  EXPECT_TRUE(dlg.IsIconic());  // the default handling ran
  ui::MoveMouseTo(::GetDlgItem(dlg.m_hWnd, 1010), 2, 2);
  EXPECT_EQ(::GetCursor(), dlg.hand);
  ::PostMessageW(dlg.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 34));
  ui::PumpMessages();
  dlg.SetWindowPos(nullptr, 0, 0, 200, 100, SWP_NOMOVE);
  dlg.SendMessage(WM_KEYDOWN, 'A', MAKELPARAM(3, 0));
  EXPECT_EQ(dlg.SendMessage(WM_APP + 1, 40, 2), 42);
  EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessage(WM_QUERYDRAGICON)), dlg.icon);
  EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessage(WM_GETICON, ICON_BIG)), dlg.icon);
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"about", "sys 61472 7", "hand 1 512", "down 1 12,34", "size 200x100",
                                                  "key 65 3"}));

  CMenu* sys = dlg.GetSystemMenu(FALSE);
  int n = int(sys->GetMenuItemCount());
  EXPECT_EQ(sys->GetMenuItemID(n - 1), 16u);
  EXPECT_EQ(dlg.tips.GetToolCount(), 1);
  CString tip;
  dlg.tips.GetText(tip, dlg.GetDlgItem(1040));
  EXPECT_EQ(tip, u"Add Directory for Backup");
}

}  // namespace
