#pragma once
// A small machine for the file tests: C: in its default place, D: elsewhere
// with a reported free size, a not-ready E:, and nothing injected.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace ks::test {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = win::RootFolder();
    d_ = MakeTempDir("drive-d");
    WriteFile(root_ / "drives.ini", "[C]\n[D]\npath=" + d_.string() + "\nfree=5000\n[E]\ntype=notready\n");
    win::ReloadNamespace();
    win::ClearFaults();
    c_ = root_ / "drives" / "C";
    std::filesystem::remove_all(c_);
    std::filesystem::create_directories(c_);
    SetCurrentDirectoryW(u"C:\\");
  }
  void TearDown() override { win::ClearFaults(); }

  // Opens an existing file; INVALID_HANDLE_VALUE and the error in `error` on failure.
  static HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD* error = nullptr,
                     DWORD disposition = OPEN_EXISTING) {
    SetLastError(12345);
    HANDLE h = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
  }

  static std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

  std::filesystem::path root_, c_, d_;
};

}  // namespace ks::test
