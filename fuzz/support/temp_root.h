#pragma once
// A private machine root for a fuzz target: a fresh folder below /tmp made
// KEYSTONE_ROOT, removed with everything in it when the target exits.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

inline std::filesystem::path& TempRootPath() {
  static std::filesystem::path root;
  return root;
}

// `pattern` ends in "XXXXXX", as for mkdtemp.
inline const std::filesystem::path& MakeTempRoot(std::string pattern) {
  if (!mkdtemp(pattern.data())) std::abort();
  TempRootPath() = pattern;
  setenv("KEYSTONE_ROOT", pattern.c_str(), 1);
  std::atexit([] {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Folders the code under test made read-only are opened up first.
    for (auto it = fs::recursive_directory_iterator(TempRootPath(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(TempRootPath(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(TempRootPath(), ec);
  });
  return TempRootPath();
}

}  // namespace fuzzsupport
