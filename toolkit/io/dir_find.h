#pragma once
// DirFind: one Windows directory search (FindFirstFileW / FindNextFileW)
// with its current entry. A search text without a folder part, such as
// "*.txt", has each later name checked again against the pattern in lower
// case, because Windows also matches the short 8.3 names. DirListing is a
// search without that check that lists a whole directory.
#include <cstdint>

#include "platform/kernel32/win_files.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class FileTime64;
class LogSink;
class MultiString;

class DirFind : public NonCopyable {
 public:
  DirFind();
  ~DirFind() override;

  // Closes an open search and opens a new one; true when an entry was
  // found, which becomes current. A failure is logged (the Windows error
  // and the long path) and leaves no current entry.
  bool findFirst(MultiString& search, LogSink& log);
  // The next entry; matched is false for a name the recheck refused.
  // Without an open search: the error "Directory handle not yet open.".
  bool findNext(bool& matched, LogSink& log);
  void close();

  bool hasEntry() const { return m_hasEntry; }
  // The Windows error right after the last FindFirstFileW.
  DWORD lastError() const { return m_lastError; }
  // From the current entry; empty, 0 or false without one.
  void getName(MultiString& out) const;
  DWORD getAttributes() const;
  bool isDirectory() const { return (getAttributes() & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  std::int64_t getSize() const;
  // Left unchanged without an entry.
  void getCreateTime(FileTime64& out) const;
  void getLastWriteTime(FileTime64& out) const;
  // The current entry as found, and an entry kept from an earlier search
  // made current again (the search itself is closed).
  const WIN32_FIND_DATAW& entryData() const { return m_findData; }
  void holdEntry(const WIN32_FIND_DATAW& data);

 protected:
  bool skipVerify = false;

 private:
  HANDLE m_findHandle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW m_findData{};
  CharBuilder m_verifyPattern;
  DWORD m_lastError = 0;
  bool m_hasEntry = false;
};

class DirListing : public DirFind {
 public:
  DirListing() { skipVerify = true; }
  // Every entry of dir ("*.*").
  bool listDir(MultiString& dir, LogSink& log);
  bool isDone() const { return !hasEntry(); }
};
