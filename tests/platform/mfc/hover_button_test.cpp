// A hover button in the framework's style: mouse tracking through the message
// map, the pressed state reaching DrawItem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mfc/mfc.h"
#include "tests/support/ui/window_driver.h"
#include "platform/kernel32/win_time.h"

namespace {

class CTrackingButton : public CButton {
 public:
  std::vector<std::string> events;
  std::vector<UINT> drawnSelected;
  BOOL tracking = FALSE;
  BOOL hovered = FALSE;

  void DrawItem(LPDRAWITEMSTRUCT item) override { drawnSelected.push_back(item->itemState & ODS_SELECTED); }

 protected:
  afx_msg void OnMouseMove(UINT flags, CPoint point) {
    if (!tracking) {
      TRACKMOUSEEVENT t{sizeof t, TME_HOVER | TME_LEAVE, m_hWnd, 1};
      tracking = ::TrackMouseEvent(&t);
      events.push_back("track");
    }
    CButton::OnMouseMove(flags, point);
  }
  afx_msg void OnMouseHover(UINT, CPoint) {
    hovered = TRUE;
    events.push_back("hover");
    Invalidate();
  }
  afx_msg void OnMouseLeave() {
    tracking = FALSE;
    hovered = FALSE;
    events.push_back("leave");
    Invalidate();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTrackingButton, CButton)
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

class CButtonDlg : public CDialog {
 public:
  CButtonDlg() : CDialog(500) {}
  CTrackingButton m_button;

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1011, m_button); }
};

TEST(HoverButton, TracksHoverAndLeaveAndDrawsThePressedState) {
  win::SetTestTickCount(100);
  CButtonDlg dlg;
  ASSERT_TRUE(dlg.Create(500));
  dlg.ShowWindow(SW_SHOW);
  ui::PumpMessages();
  CTrackingButton& b = dlg.m_button;
  b.drawnSelected.clear();

  ui::MoveMouseTo(b.m_hWnd, 5, 5);
  ui::MoveMouseTo(b.m_hWnd, 6, 5);  // one tracking request while it is active
  win::AdvanceTestClock(1);
  ui::PumpMessages();
  EXPECT_EQ(b.events, (std::vector<std::string>{"track", "hover"}));
  EXPECT_TRUE(b.hovered);

  ASSERT_TRUE(ui::PressMouse(b.m_hWnd, 6, 5));
  EXPECT_EQ(b.drawnSelected.back(), ODS_SELECTED);
  ASSERT_TRUE(ui::ReleaseMouse(b.m_hWnd, 6, 5));
  EXPECT_EQ(b.drawnSelected.back(), 0u);

  ui::MoveMouseAway();
  ui::PumpMessages();
  EXPECT_EQ(b.events.back(), "leave");
  EXPECT_FALSE(b.hovered);
  // The next move starts a new request.
  ui::MoveMouseTo(b.m_hWnd, 5, 5);
  EXPECT_EQ(b.events.back(), "track");
  win::SetTestTickCount(std::nullopt);
}

}  // namespace
