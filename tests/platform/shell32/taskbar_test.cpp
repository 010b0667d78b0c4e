#include <gtest/gtest.h>

#include "platform/shell32/win_appbar.h"

namespace {

TEST(Taskbar, TheShellReportsItsEdgeAndRectangle) {
  ui::RemoveTaskbar();
  APPBARDATA data{};
  data.cbSize = sizeof data;
  EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &data), 0u);
  EXPECT_EQ(FindWindowW(u"Shell_traywnd", nullptr), nullptr);

  const struct {
    UINT edge;
    int thickness;
    RECT rect;
  } cases[] = {
      {ABE_BOTTOM, 40, {0, 1040, 1920, 1080}},
      {ABE_RIGHT, 60, {1860, 0, 1920, 1080}},
      {ABE_LEFT, 62, {0, 0, 62, 1080}},
      {ABE_TOP, 30, {0, 0, 1920, 30}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ui::PlaceTaskbar(c.edge, c.thickness));
    HWND tray = FindWindowW(u"Shell_traywnd", nullptr);
    ASSERT_NE(tray, nullptr);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(tray, &r));
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
    data = APPBARDATA{};
    data.cbSize = sizeof data;
    ASSERT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &data), 1u);
    EXPECT_EQ(data.hWnd, tray);
    EXPECT_EQ(data.uEdge, c.edge);
    EXPECT_EQ(data.rc.top, c.rect.top);
    EXPECT_EQ(data.rc.right, c.rect.right);
  }
  EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, nullptr), 0u);
  EXPECT_EQ(SHAppBarMessage(0x1, &data), 0u);
  EXPECT_FALSE(ui::PlaceTaskbar(4, 40));
  EXPECT_FALSE(ui::PlaceTaskbar(ABE_BOTTOM, 0));
  ui::RemoveTaskbar();
  EXPECT_EQ(FindWindowW(u"Shell_traywnd", nullptr), nullptr);
}

}  // namespace
