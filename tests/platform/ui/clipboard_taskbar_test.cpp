#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel32/last_error.h"
#include "platform/ui/win_appbar.h"
#include "platform/ui/win_clipboard.h"

namespace {

HGLOBAL TextBlock(const char16_t* text) {
  const size_t n = std::char_traits<char16_t>::length(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, n * sizeof(WCHAR));
  std::copy(text, text + n, static_cast<WCHAR*>(GlobalLock(block)));
  GlobalUnlock(block);
  return block;
}

TEST(Clipboard, DataGoesThroughAnOpenClipboardOnly) {
  HGLOBAL stray = TextBlock(u"stray");
  SetLastError(0);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, stray), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GlobalFree(stray), nullptr) << "a refused block stays the caller's";

  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  const size_t blocks = win::LiveGlobalBlocks();
  HGLOBAL first = TextBlock(u"first");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
  int local = 0;
  EXPECT_EQ(SetClipboardData(CF_TEXT, &local), nullptr);  // not a block of GlobalAlloc
  HGLOBAL second = TextBlock(u"second");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, second), second);
  EXPECT_EQ(win::LiveGlobalBlocks(), blocks + 1) << "the replaced block is freed";
  EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(GetClipboardData(CF_UNICODETEXT))), u"second");
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(win::LiveGlobalBlocks(), blocks);
  EXPECT_TRUE(CloseClipboard());
}

TEST(Clipboard, OneOpenerAtATime) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::atomic<int> other{-1};
  std::thread([&] {
    SetLastError(0);
    other = OpenClipboard(nullptr) ? 1 : int(GetLastError());
  }).join();
  EXPECT_EQ(other, int(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseClipboard());
  std::thread([&] {
    other = OpenClipboard(nullptr) ? 1 : 0;
    CloseClipboard();
  }).join();
  EXPECT_EQ(other, 1);
}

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
