/*
 * Checks opens with FILE_APPEND_DATA, first one after another and then from eight threads at once.
 * The tests use fixed names on C:, so each deletes its file before opening it and sees only what
 * its own calls leave behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "tests/support/test_root.h"

namespace {

TEST(AppendAccess, EveryWriteLandsAtTheEnd) {
  win::ReloadNamespace();
  const WCHAR* path = u"C:\\append.log";
  DeleteFileW(path);
  for (const char* text : {"one\n", "two\n"}) {
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // Both texts are 4 bytes long. The handle is new and nothing moves its pointer, so it is
    // append access that puts "two" behind "one".
    ASSERT_TRUE(WriteFile(f, text, 4, &n, nullptr));
    CloseHandle(f);
  }
  EXPECT_EQ(ks::test::ReadFile(*win::MapToHost(path)), "one\ntwo\n");
}

// Openers of a missing file that race to create it all get a handle, as on
// Windows; the loser of the creation once failed with ERROR_FILE_EXISTS.
TEST(AppendAccess, OpenersRacingToCreateTheFileAllSucceed) {
  win::ReloadNamespace();
  for (DWORD disposition : {DWORD(OPEN_ALWAYS), DWORD(CREATE_ALWAYS)}) {
    for (int round = 0; round < 50; ++round) {
      // The rounds share 26 names: round 27 gets "raceb.log" as round 1 did, so the delete below
      // is what makes the file missing again.
      const std::u16string path = u"C:\\race" + std::u16string(1, char16_t(u'a' + round % 26)) + u".log";
      DeleteFileW(path.c_str());
      std::atomic<int> failures{0};
      std::vector<std::thread> openers;
      for (int i = 0; i < 8; ++i) {
        openers.emplace_back([&] {
          HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
          if (f == INVALID_HANDLE_VALUE) {
            ++failures;
          } else {
            CloseHandle(f);
          }
        });
      }
      // The threads hold references to path and failures, so they must end before the round does.
      for (auto& t : openers) t.join();
      ASSERT_EQ(failures.load(), 0) << "round " << round << ", disposition " << disposition;
    }
  }
}

}  // namespace
