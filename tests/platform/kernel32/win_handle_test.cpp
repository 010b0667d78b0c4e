#include "platform/kernel32/win_handle.h"

#include <gtest/gtest.h>

#include "platform/kernel32/last_error.h"

namespace {

struct Probe : win::HandleObject {
  explicit Probe(int* closes) : closes(closes) {}
  void OnClose() override { ++*closes; }
  int* closes;
};

struct Other : win::HandleObject {};

TEST(Handles, CloseAnyKindOnce) {
  int closes = 0;
  HANDLE a = win::MakeHandle(std::make_shared<Probe>(&closes));
  HANDLE b = win::MakeHandle(std::make_shared<Other>());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(a, b);
  EXPECT_TRUE(win::HandleAs<Probe>(a));
  EXPECT_FALSE(win::HandleAs<Probe>(b));  // the kind is checked
  EXPECT_TRUE(win::HandleAs<Other>(b));

  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(closes, 1);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(win::HandleAs<Probe>(a));
  EXPECT_TRUE(CloseHandle(b));

  const HANDLE invalid[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345)};
  for (HANDLE h : invalid) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Handles, ValuesAreNotReused) {
  HANDLE a = win::MakeHandle(std::make_shared<Other>());
  ASSERT_TRUE(CloseHandle(a));
  HANDLE b = win::MakeHandle(std::make_shared<Other>());
  EXPECT_NE(a, b);
  EXPECT_FALSE(win::LookupHandle(a));
  CloseHandle(b);
}

}  // namespace
