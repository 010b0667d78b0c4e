/*
 * Checks that a file opened only for appending keeps what it holds and takes each write at its
 * end, even through a new handle.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "platform/win_files.h"
#include "tests/support/test_root.h"

namespace {

TEST(AppendAccess, EveryWriteLandsAtTheEnd) {
  win::ReloadNamespace();
  const WCHAR* path = u"C:\\append.log";
  for (const char* text : {"one\n", "two\n"}) {
    // OPEN_ALWAYS creates the file in the first round and opens it with its contents kept in the
    // second.
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, text, 4, &n, nullptr));
    CloseHandle(f);
  }
  EXPECT_EQ(ks::test::ReadFile(*win::MapToHost(path)), "one\ntwo\n");
}

}  // namespace
