/*
 * Walks a directory one entry ahead of the caller. FindFile reads the first match into next_; each
 * FindNextFile then moves next_ into current_ and fetches another, so its result tells whether a
 * further entry waits. The getters read current_, so they give empty or zero values until
 * FindNextFile has run once after FindFile.
 */
#include "platform/mfc/file_find.h"

BOOL CFileFind::FindFile(LPCTSTR pattern, DWORD) {
  Close();
  CString p = pattern ? pattern : u"*.*";
  int slash = std::max(p.ReverseFind(u'\\'), p.ReverseFind(u'/'));
  root_ = slash >= 0 ? p.Left(slash) : CString();
  handle_ = FindFirstFileW(p, &next_);
  if (handle_ == INVALID_HANDLE_VALUE) {
    handle_ = nullptr;
    return FALSE;
  }
  hasNext_ = true;
  return TRUE;
}

BOOL CFileFind::FindNextFile() {
  if (!hasNext_) {
    found_ = false;
    return FALSE;
  }
  current_ = next_;
  found_ = true;
  hasNext_ = handle_ && FindNextFileW(handle_, &next_);
  return hasNext_ ? TRUE : FALSE;
}

void CFileFind::Close() {
  if (handle_) FindClose(handle_);
  handle_ = nullptr;
  found_ = hasNext_ = false;
}

CString CFileFind::GetFileName() const { return found_ ? CString(current_.cFileName) : CString(); }

CString CFileFind::GetFilePath() const {
  if (!found_) return CString();
  if (root_.IsEmpty()) return GetFileName();
  return root_ + u"\\" + GetFileName();
}

CString CFileFind::GetFileTitle() const {
  CString name = GetFileName();
  // Only the last extension goes: "a.tar.gz" gives "a.tar". A name whose only dot comes first,
  // like ".rc", stays whole.
  int dot = name.ReverseFind(u'.');
  return dot > 0 ? name.Left(dot) : name;
}

ULONGLONG CFileFind::GetLength() const {
  return found_ ? (ULONGLONG(current_.nFileSizeHigh) << 32) | current_.nFileSizeLow : 0;
}

BOOL CFileFind::GetLastWriteTime(FILETIME* out) const {
  if (!found_ || !out) return FALSE;
  *out = current_.ftLastWriteTime;
  return TRUE;
}

BOOL CFileFind::IsDots() const {
  if (!found_ || !IsDirectory()) return FALSE;
  std::u16string_view n = win::View(current_.cFileName);
  return n == u"." || n == u"..";
}
