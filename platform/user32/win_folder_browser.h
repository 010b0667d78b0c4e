#pragma once
// The shell's folder browser. It is drawn and driven like the built-in
// controls, so it lives with them; the shell's header includes this one.
#include "platform/user32/win_user.h"

// SHBrowseForFolderW shows a modal window with a tree of the drives and
// their folders; it returns the chosen folder's item list (free it with
// CoTaskMemFree), or null when the user cancels. Without a display (an unattended run) it answers as cancelled.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data);
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BIF_USENEWUI = BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
// What the browser tells its callback (the message argument), and what
// the callback may send the browser window (WM_USER + 101 and + 103).
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;  // lParam: the chosen item list
inline constexpr UINT BFFM_ENABLEOK = 0x0400 + 101;      // lParam: enable
inline constexpr UINT BFFM_SETSELECTIONW = 0x0400 + 103; // wParam TRUE: lParam a path, else an item list
inline constexpr UINT BFFM_SETSELECTION = BFFM_SETSELECTIONW;
// The height of the browser tree's rows (the tree-view message).
inline constexpr UINT TVM_GETITEMHEIGHT = 0x111C;

struct BROWSEINFOW {
  HWND hwndOwner = nullptr;
  PCIDLIST_ABSOLUTE pidlRoot = nullptr;
  LPWSTR pszDisplayName = nullptr;
  LPCWSTR lpszTitle = nullptr;
  UINT ulFlags = 0;
  BFFCALLBACK lpfn = nullptr;
  LPARAM lParam = 0;
  int iImage = 0;
};

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The folder path of `list` into `path` (MAX_PATH characters); FALSE for null.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
void CoTaskMemFree(LPVOID block);
