#pragma once
// A walk over a folder tree in listing order.
#include <atomic>
#include <functional>
#include <string>

#include "platform/kernel32/win_files.h"

namespace app {

// Meets every entry below `root` depth first, in listing order (the pattern
// "\*.*"), "." and ".." left out, with one open listing per level so a deep
// tree costs no stack. `enter` hears each entry with its full path; true
// for a folder descends into it, and `leave` then hears that folder after
// its entries (at once when it cannot be listed). Ends early once `stop`
// is set. False when `root` cannot be listed.
bool WalkTree(const std::u16string& root,
              const std::function<bool(const std::u16string& path, const WIN32_FIND_DATAW& data)>& enter,
              const std::function<void(const std::u16string& folder)>& leave, const std::atomic<bool>* stop = nullptr);

inline bool IsLink(const WIN32_FIND_DATAW& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
inline bool IsFolder(const WIN32_FIND_DATAW& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace app
