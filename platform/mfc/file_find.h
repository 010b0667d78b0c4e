#pragma once
// CFileFind over FindFirstFileW/FindNextFileW. As in the framework,
// FindNextFile returns FALSE when the entry it just made current is the
// last one, so a loop `while (more) { more = FindNextFile(); ... }` sees
// every entry.
#include "platform/mfc/cstring.h"
#include "platform/kernel32/win_files.h"

class CFileFind {
 public:
  CFileFind() = default;
  CFileFind(const CFileFind&) = delete;
  CFileFind& operator=(const CFileFind&) = delete;
  ~CFileFind() { Close(); }

  BOOL FindFile(LPCTSTR pattern = nullptr, DWORD unused = 0);
  BOOL FindNextFile();
  void Close();

  CString GetFileName() const;
  CString GetFilePath() const;
  CString GetFileTitle() const;
  CString GetRoot() const { return root_; }
  ULONGLONG GetLength() const;
  BOOL GetLastWriteTime(FILETIME* out) const;
  DWORD GetAttributes() const { return found_ ? current_.dwFileAttributes : 0; }
  BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
  BOOL IsHidden() const { return MatchesMask(FILE_ATTRIBUTE_HIDDEN); }
  BOOL IsSystem() const { return MatchesMask(FILE_ATTRIBUTE_SYSTEM); }
  BOOL IsReadOnly() const { return MatchesMask(FILE_ATTRIBUTE_READONLY); }
  BOOL IsDots() const;
  BOOL MatchesMask(DWORD mask) const { return found_ && (current_.dwFileAttributes & mask) != 0; }

 private:
  HANDLE handle_ = nullptr;
  WIN32_FIND_DATAW current_{};
  WIN32_FIND_DATAW next_{};
  bool found_ = false;    // current_ holds an entry
  bool hasNext_ = false;  // next_ holds the entry after it
  CString root_;
};
