#include "app/tree_walk.h"

#include <vector>

namespace app {

bool WalkTree(const std::u16string& root,
              const std::function<bool(const std::u16string& path, const WIN32_FIND_DATAW& data)>& enter,
              const std::function<void(const std::u16string& folder)>& leave, const std::atomic<bool>* stop) {
  struct Level {
    HANDLE find;
    std::u16string folder;
  };
  std::vector<Level> levels;
  WIN32_FIND_DATAW data;
  const auto open = [&](const std::u16string& folder) {
    HANDLE find = FindFirstFileW((folder + u"\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    levels.push_back({find, folder});
    return true;
  };
  if (!open(root)) return false;
  bool have = true;
  while (!levels.empty() && !(stop && *stop)) {
    if (!have) {
      FindClose(levels.back().find);
      const std::u16string done = std::move(levels.back().folder);
      levels.pop_back();
      if (levels.empty()) break;
      leave(done);
      have = FindNextFileW(levels.back().find, &data) != FALSE;
      continue;
    }
    const std::u16string_view name = data.cFileName;
    if (name != u"." && name != u"..") {
      const std::u16string path = levels.back().folder + u"\\" + data.cFileName;
      if (enter(path, data) && IsFolder(data)) {
        if (open(path)) continue;
        leave(path);
      }
    }
    have = FindNextFileW(levels.back().find, &data) != FALSE;
  }
  for (const Level& level : levels) FindClose(level.find);
  return true;
}

}  // namespace app
