#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui/win_shell.h"

// An item list here is a block holding the folder's path as UTF-16 text.
struct ITEMIDLIST {
  char16_t path[MAX_PATH];
};

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  (void)info;
  return nullptr;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (!list || !path) return FALSE;
  std::memcpy(path, list->path, sizeof list->path);
  path[MAX_PATH - 1] = u'\0';
  return TRUE;
}

void CoTaskMemFree(LPVOID block) { std::free(block); }
