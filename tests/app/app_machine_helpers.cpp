#include "tests/app/app_machine_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/message_box.h"
#include "tests/support/test_root.h"

namespace apptest {
namespace {

// Every test starts on a machine of its own: a fresh root (drives, registry,
// data folder, mutexes), no injected faults, the host's clock and no message
// box handler, so the tests pass in any order within one process.
class FreshMachinePerTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { UseFreshMachine(); }
};

const bool kFreshMachines = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshMachinePerTest);
  return true;
}();

}  // namespace

void UseFreshMachine() {
  const std::filesystem::path root = ks::test::MakeTempDir("machine");
  setenv("KEYSTONE_ROOT", root.c_str(), 1);
  win::ReloadNamespace();
  win::ClearFaults();
  win::ClearTestClock();
  ui::SetUnattendedLogSink({});
}

void SetUpMachine(const MachineOptions& options) {
  std::string table = "[C]\r\ntype=fixed\r\n[D]\r\ntype=fixed\r\n" + options.extraDrives;
  if (options.programFolderIsBuild) {
    table += "[Program]\r\npath=" + (ks::test::BinaryDir() / "bin").string() + "\r\n";
  } else {
    table += "[Program]\r\npath=" + ks::test::MakeTempDir("empty-program").string() + "\r\n";
  }
  ks::test::WriteFile(win::RootFolder() / "drives.ini", table);
  win::ReloadNamespace();
  for (const WCHAR* folder : {u"C:\\ProgramData", u"C:\\ProgramData\\Corvane"}) {
    ASSERT_TRUE(CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  if (options.createKvFolder) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\kv", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
}

std::filesystem::path Host(std::u16string_view windowsPath) {
  auto host = win::MapToHost(windowsPath);
  EXPECT_TRUE(host.has_value()) << win::Utf16ToUtf8(windowsPath);
  return host.value_or(std::filesystem::path());
}

std::string ReadWin(std::u16string_view windowsPath) { return ks::test::ReadFile(Host(windowsPath)); }
void WriteWin(std::u16string_view windowsPath, const std::string& bytes) { ks::test::WriteFile(Host(windowsPath), bytes); }
bool ExistsWin(std::u16string_view windowsPath) {
  return GetFileAttributesW(std::u16string(windowsPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::u16string Ini(std::u16string_view path, const WCHAR* section, const WCHAR* key, const WCHAR* def) {
  WCHAR buffer[4096] = {};
  const std::u16string file(path);
  const DWORD n = GetPrivateProfileStringW(section, key, def, buffer, 4096, file.c_str());
  return std::u16string(buffer, n);
}

void SetIni(std::u16string_view path, const WCHAR* section, const WCHAR* key, const WCHAR* value) {
  const std::u16string file(path);
  ASSERT_TRUE(WritePrivateProfileStringW(section, key, value, file.c_str()));
}

std::string LogText() {
  std::string text = ReadWin(kProgramLog);
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // "dd-mm-yyyy hh:mm:ss : text " -> "text"
    if (line.size() >= 22 && line[2] == '-' && line.compare(19, 3, " : ") == 0) {
      line = line.substr(22);
      if (!line.empty() && line.back() == ' ') line.pop_back();
    }
    out += line + "\n";
    start = end + 2;
  }
  return out;
}

void SetLocalNow(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  win::SetTestClock(ft, 0);
}

}  // namespace apptest
