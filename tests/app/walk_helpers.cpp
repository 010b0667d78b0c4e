#include "tests/app/walk_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/companion_libraries.h"
#include "app/store_file.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"

namespace apptest {

namespace {

std::string Quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

void OpenRunLog(app::MainState& state) {
  HANDLE log = CreateFileW(kRunLog, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  state.run.runLog = log;
}

}  // namespace

void SetUpBackupMachine(app::MainState& state) {
  MachineOptions options;
  options.extraDrives = "[E]\r\ntype=fixed\r\n";
  SetUpMachine(options);
  MakeFolders({u"D:\\QV DATA BACKUP", kBackupFolder, u"C:\\ProgramData\\Corvane\\qvbkp"});
  app::Configuration& config = state.config;
  config.dataFolder = kDataFolder;
  config.mainIni = app::IniFile(kMainIni);
  config.entSkipPathIni = kSkipList;
  config.errorFileLog = kErrorList;
  config.backupFolder = kBackupFolder;
  config.folderListIni = std::u16string(kDataFolder) + u"\\folderlist.ini";
  state.run.version = 1;
  app::LoadWebLogLibrary(state.libs);
  app::LoadDigestLibrary(state.libs);
  ASSERT_NE(state.libs.checkForFile, nullptr);
  ASSERT_NE(state.libs.getBufferMd5, nullptr);
  OpenRunLog(state);
}

void StartNextRun(app::MainState& state) {
  CloseRunLog(state);
  app::EndStoring(state);
  state.run.storedFiles = 0;
  state.run.storedBytes = 0;
  state.run.errorCount = 0;
  state.run.skipCount = 0;
  DeleteFileW(kSkipList);
  DeleteFileW(kErrorList);
  OpenRunLog(state);
}

void CloseRunLog(app::MainState& state) {
  if (state.run.runLog) CloseHandle(state.run.runLog);
  state.run.runLog = nullptr;
}

void TearDownBackupMachine(app::MainState& state) {
  CloseRunLog(state);
  app::EndStoring(state);
  app::FreeRunLibraries(state.libs);
}

void MakeFolders(const std::vector<std::u16string>& folders) {
  for (const std::u16string& folder : folders) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << win::Utf16ToUtf8(folder);
  }
}

void MakeFile(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << win::Utf16ToUtf8(path);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(file);
}

std::u16string TimeTextOf(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << win::Utf16ToUtf8(path);
  return win::Format(u"%lu_%lu", data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
}

std::vector<std::string> TreeListing(const std::u16string& folder) {
  std::vector<std::string> files;
  const std::filesystem::path root = Host(folder);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExpectArchive(const std::u16string& archive, const std::vector<std::string>& names) {
  const std::string host = Quoted(Host(archive));
  std::string output;
  EXPECT_EQ(RunCommand("unzip -t " + host, &output), 0) << win::Utf16ToUtf8(archive) << "\n" << output;
  ASSERT_EQ(RunCommand("unzip -Z1 " + host, &output), 0) << output;
  std::vector<std::string> listed;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) listed.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(listed, names) << win::Utf16ToUtf8(archive);
}

namespace {

// The first entry of an archive as its central directory gives it: the
// general-purpose flags, the name's bytes (read here, as unzip lists names
// in the locale's character set) and the entry's bytes (by unzip).
struct FirstEntry {
  unsigned flags = 0;
  std::string name;
  std::string bytes;
};
FirstEntry ReadFirstEntry(const std::u16string& archive) {
  FirstEntry entry;
  const std::string zip = ReadWin(archive);
  const size_t central = zip.find(std::string("PK\1\2", 4));
  EXPECT_NE(central, std::string::npos) << win::Utf16ToUtf8(archive);
  if (central == std::string::npos || central + 46 > zip.size()) return entry;
  const auto u16 = [&](size_t at) { return unsigned(uint8_t(zip[at])) | unsigned(uint8_t(zip[at + 1])) << 8; };
  entry.flags = u16(central + 8);
  entry.name = zip.substr(central + 46, u16(central + 28));
  RunCommand("unzip -p " + Quoted(Host(archive)), &entry.bytes);
  return entry;
}

}  // namespace

void ExpectUnicodeArchive(const std::u16string& archive, const std::u16string& name, const std::string& bytes) {
  SCOPED_TRACE(win::Utf16ToUtf8(archive));
  std::string output;
  EXPECT_EQ(RunCommand("unzip -t " + Quoted(Host(archive)), &output), 0) << output;
  const FirstEntry entry = ReadFirstEntry(archive);
  EXPECT_EQ(entry.flags & 0x800, 0x800u);
  EXPECT_EQ(entry.name, win::Utf16ToUtf8(name));
  EXPECT_EQ(entry.bytes, bytes);
}

}  // namespace apptest
