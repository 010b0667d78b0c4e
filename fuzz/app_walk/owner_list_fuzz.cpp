// An owner list in any state, as a killed run, a full disk or a hand edit
// may leave it: reading it and claiming a name never fails, and the claim
// reads back with its source and kind whatever the list held before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/destination_owners.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace {

std::string g_root;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ks-owner-list-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_root = pattern;
  std::atexit(RemoveRoot);
  setenv("KEYSTONE_ROOT", pattern, 1);
  win::ReloadNamespace();
  CreateDirectoryW(u"C:\\D", nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string list = u"C:\\D\\BkpDestOwner.lst";
  HANDLE h = CreateFileW(list.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(h);

  const auto before = app::DestinationOwners::Read(list);
  // A source whose name holds the list's own separators.
  const std::u16string source = u"C:\\SRC\\a\t%09\r\n" + win::Format(u"%zu", size);
  const std::u16string stored = u"D:\\NEVER CLAIMED BEFORE\\" + win::Format(u"%zu", size) + u".zip";
  {
    app::DestinationOwners owners;
    owners.Open(list);
    const std::u16string claimed = owners.Claim(stored, source, true, app::StoredKind::Copy);
    if (!owners.IsOwner(claimed, source)) std::abort();
    const auto read = app::DestinationOwners::Read(list);
    const auto it = read.find(win::ToUpper(claimed));
    // The input may have named the stored name already.
    const bool known = before.count(win::ToUpper(stored)) != 0;
    if (!known && (claimed != stored || it == read.end() || it->second.source != source ||
                   it->second.kind != app::StoredKind::Copy)) {
      std::abort();
    }
  }
  DeleteFileW(list.c_str());
  return 0;
}
