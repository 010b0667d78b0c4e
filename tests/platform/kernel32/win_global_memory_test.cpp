#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_memory.h"

namespace {

TEST(GlobalMemory, BlocksLiveUntilFreedOnce) {
  const size_t before = win::LiveGlobalBlocks();
  HGLOBAL fixed = GlobalAlloc(GPTR, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalSize(fixed), 16u);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its address
  const char zeros[16] = {};
  EXPECT_EQ(std::memcmp(fixed, zeros, 16), 0);
  EXPECT_EQ(win::LiveGlobalBlocks(), before + 1);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(win::LiveGlobalBlocks(), before);

  // A second free, or a handle that is not a block, is refused.
  SetLastError(0);
  EXPECT_EQ(GlobalFree(fixed), fixed);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_EQ(GlobalLock(&local), nullptr);
  EXPECT_EQ(GlobalSize(&local), 0u);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemory, MovableBlocksCountTheirLocks) {
  HGLOBAL block = GlobalAlloc(GHND, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);
  ASSERT_NE(GlobalLock(block), nullptr);
  ASSERT_NE(GlobalLock(block), nullptr);
  EXPECT_TRUE(GlobalUnlock(block));
  SetLastError(5);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

}  // namespace
