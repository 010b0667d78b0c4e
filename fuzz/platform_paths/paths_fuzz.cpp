// Windows paths and drive tables from outside. A path either fails to
// resolve or names a host place inside the table, never above a drive root;
// a drive table of any content loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/temp_root.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"

namespace {

std::filesystem::path g_root;

void WriteTable(const std::string& text) {
  std::ofstream(g_root / "drives.ini", std::ios::binary | std::ios::trunc) << text;
  win::ReloadNamespace();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzzsupport::MakeTempRoot("/tmp/ks-paths-fuzz-XXXXXX");
  WriteTable("[C]\n[D]\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    WriteTable(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    for (const auto& d : win::Drives()) {
      if (d.letter < 'A' || d.letter > 'Z') std::abort();
    }
    win::MapToHost(u"C:\\x");
    WriteTable("[C]\n[D]\n");
    return 0;
  }
  std::u16string path;
  for (size_t i = 1; i + 1 < size; i += 2) path += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  std::u16string full;
  win::NormalizeWindowsPath(path, full);
  win::ResolvedPath r;
  if (win::ResolvePath(path, r) == 0 && !r.isDevice) {
    // The host place maps back to the same Windows path.
    const auto back = win::MapFromHost(r.host);
    if (!back || !win::EqualsNoCase(*back, r.windows)) std::abort();
  }
  return 0;
}
