// Names from a folder listing and a skip-list file in any state: the skip
// list and the destination rule take any path, the destination holds none
// of the replaced characters, and two records into whatever file is there
// leave `count` at 2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/skip_list.h"
#include "app/store_file.h"
#include "fuzz/support/temp_root.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/win_text.h"

namespace {

app::MainState* g_state = nullptr;
int g_round = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::MakeTempRoot("/tmp/ks-skip-list-fuzz-XXXXXX");
  win::ReloadNamespace();
  CreateDirectoryW(u"C:\\D", nullptr);
  g_state = new app::MainState;
  g_state->config.dataFolder = u"C:\\D";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First byte: path length in units; then the path (UTF-16LE); the rest is
  // the file as it stood before.
  if (size < 1) return 0;
  const size_t units = data[0];
  size_t at = 1;
  std::u16string path;
  for (; path.size() < units && at + 1 < size; at += 2) path += static_cast<char16_t>(data[at] | (data[at + 1] << 8));
  const std::string before(reinterpret_cast<const char*>(data) + at, size - at);

  for (app::SkipColumn column :
       {app::SkipColumn::File, app::SkipColumn::DriveFolder, app::SkipColumn::IncludeFolder}) {
    app::MatchesSkipList(path, column);
  }
  app::IsSkippedPath(path);
  const std::u16string destination = app::DestinationPath(u"D:\\B(1)", 1, path);
  if (destination.compare(0, 10, u"D:\\B_1_\\01") != 0) std::abort();
  for (size_t i = 2; i < destination.size(); ++i) {
    if (std::u16string_view(u":%'&[]()$@").find(destination[i]) != std::u16string_view::npos) std::abort();
  }

  // A new file each round, so no record finds the file of an earlier one.
  const std::u16string file = win::Format(u"C:\\D\\skip%d.ini", ++g_round);
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  WriteFile(h, before.data(), static_cast<DWORD>(before.size()), &written, nullptr);
  CloseHandle(h);

  // Names never hold line ends on the system the walks read.
  std::u16string name = u"C:\\" + path;
  for (char16_t& c : name) {
    if (c == u'\r' || c == u'\n' || c == 0) c = u'_';
  }
  g_state->config.entSkipPathIni = file;
  g_state->run.skipCount = 0;
  app::RecordSkippedEntry(*g_state, u"C:\\FIRST");
  app::RecordSkippedEntry(*g_state, name);
  if (GetPrivateProfileIntW(u"SkipPath", u"count", -1, file.c_str()) != 2) std::abort();
  DeleteFileW(file.c_str());
  return 0;
}
