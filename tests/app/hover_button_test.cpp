#include "app/hover_button.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/gdi32/images.h"
#include "tests/support/ui/window_driver.h"

namespace {

constexpr UINT kFrames = 401, kStrip300 = 402, kStrip301 = 403, kMissing = 499;

class CHoverDlg : public CDialog {
 public:
  CHoverDlg() : CDialog(400) {}
  CHoverBtn button;

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1, button); }
};

class HoverButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dlg_.Create(400));
    dlg_.ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  void TearDown() override { dlg_.DestroyWindow(); }
  // The colour the button shows now, from a fresh rendering of the dialog.
  std::uint32_t Face() {
    ui::Image image;
    EXPECT_TRUE(ui::RenderWindow(dlg_.m_hWnd, &image));
    CRect r;
    dlg_.button.GetWindowRect(&r);
    POINT p{r.left + 5, r.top + 5};
    dlg_.ScreenToClient(&p);
    return image.at(p.x, p.y) & 0xFFFFFF;
  }
  CHoverDlg dlg_;
};

TEST_F(HoverButtonTest, AStripSizesTheButtonToOneFrameWithoutMovingIt) {
  CRect before;
  dlg_.button.GetWindowRect(&before);
  const struct {
    UINT id;
    int width, height;
  } cases[] = {{kStrip300, 100, 40}, {kStrip301, 100, 20}, {kFrames, 10, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(dlg_.button.LoadBitmapStrip(c.id, 0), 1);
    EXPECT_EQ(dlg_.button.FrameWidth(), c.width) << c.id;
    EXPECT_EQ(dlg_.button.FrameHeight(), c.height) << c.id;
    CRect r;
    dlg_.button.GetWindowRect(&r);
    EXPECT_EQ(r.Width(), c.width) << c.id;
    EXPECT_EQ(r.Height(), c.height) << c.id;
    EXPECT_EQ(r.left, before.left);
    EXPECT_EQ(r.top, before.top);
  }
  // A bitmap that is not there leaves the size and draws nothing.
  const std::uint32_t ground = GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;
  EXPECT_EQ(dlg_.button.LoadBitmapStrip(kMissing, 0), 1);
  EXPECT_EQ(dlg_.button.FrameWidth(), 0);
  CRect r;
  dlg_.button.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 10);
  EXPECT_EQ(Face(), (ground & 0xFF) << 16 | (ground & 0xFF00) | ground >> 16) << "the dialog shows through";
  // Loading again and again keeps one strip alive, not one per load.
  const size_t live = ui::LiveGdiObjectCount();
  for (int i = 0; i < 5; ++i) dlg_.button.LoadBitmapStrip(kFrames, 0);
  EXPECT_EQ(ui::LiveGdiObjectCount(), live + 1);
}

TEST_F(HoverButtonTest, TheFrameFollowsHoverAndPress) {
  constexpr std::uint32_t kNormal = 0xC81E1E, kPressed = 0x1EA03C, kHovered = 0x283CC8;
  ASSERT_EQ(dlg_.button.LoadBitmapStrip(kFrames, 0), 1);
  EXPECT_EQ(Face(), kNormal);
  ui::MoveMouseTo(dlg_.button.m_hWnd, 3, 3);
  EXPECT_FALSE(dlg_.button.IsHovered());  // the hover is reported after its time
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ui::PumpMessages();
  EXPECT_TRUE(dlg_.button.IsHovered());
  EXPECT_EQ(Face(), kHovered);
  ASSERT_TRUE(ui::PressMouse(dlg_.button.m_hWnd, 3, 3));
  EXPECT_EQ(Face(), kPressed);  // pressed wins over hovered
  ASSERT_TRUE(ui::ReleaseMouse(dlg_.button.m_hWnd, 3, 3));
  EXPECT_EQ(Face(), kHovered);
  ui::MoveMouseAway();
  ui::PumpMessages();
  EXPECT_FALSE(dlg_.button.IsHovered());
  EXPECT_EQ(Face(), kNormal);
  // Each leave ends the tracking: the next move starts a new one.
  ui::MoveMouseTo(dlg_.button.m_hWnd, 4, 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ui::PumpMessages();
  EXPECT_TRUE(dlg_.button.IsHovered());
}

}  // namespace
