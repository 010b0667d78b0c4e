/*
 * Checks the clipboard's rules on opening, ownership and exclusive access. Blocks are made by
 * TextBlock and handed to SetClipboardData, and the count of live global blocks shows who owns
 * them: a refused block is still the caller's to free, while an accepted one is freed when
 * replaced or emptied. A second thread plays the rival opener.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel32/last_error.h"
#include "platform/user32/win_clipboard.h"

namespace {

HGLOBAL TextBlock(const char16_t* text) {
  // The count includes the terminator: "stray" takes 6 units, so 6 * sizeof(WCHAR) bytes are
  // allocated.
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
  // The baseline is taken after emptying, so text left from earlier cannot disturb the later
  // counts.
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
  // Starts at -1, a value neither thread stores for success or for the expected refusal.
  std::atomic<int> other{-1};
  std::thread([&] {
    SetLastError(0);
    other = OpenClipboard(nullptr) ? 1 : int(GetLastError());
  }).join();
  EXPECT_EQ(other, int(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseClipboard());
  std::thread([&] {
    other = OpenClipboard(nullptr) ? 1 : 0;
    // This thread opened the clipboard, so it also has to close it before it ends.
    CloseClipboard();
  }).join();
  EXPECT_EQ(other, 1);
}

}  // namespace
