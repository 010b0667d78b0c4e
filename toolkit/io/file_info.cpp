#include "toolkit/io/file_info.h"

#include <new>

#include "platform/kernel32/win_files.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"

FileInfo* FileInfo::createNew() { return new (std::nothrow) FileInfo(); }

void FileInfo::clear() {
  notFound = accessDenied = false;
  path.clearAndFree();
  isDirectory = false;
  attributes = 0;
  lastModified = created = lastAccessed = FileTime64();
}

bool FileInfo::load(MultiString& p, LogSink* log) {
  clear();
  DWORD attrs = 0, error = 0;
  if (!GetAttributes(p, attrs, error, log)) {
    if (FileSys::fileExistsUtf8(p.getUtf8(), log)) return false;
    notFound = true;
    if (log) log->logError("File does not exist.");
    return false;
  }
  attributes = attrs;
  isDirectory = attrs & FILE_ATTRIBUTE_DIRECTORY;
  path.setString(p.getUtf8());
  FileHandle file;
  int kind = 0;
  const bool opened =
      isDirectory ? FileSys::openFileDirForRead(file, p, kind, log) : FileSys::openFileForRead(file, p, kind, log);
  if (!opened) {
    accessDenied = kind == FileSys::kOpenDenied;
    return false;
  }
  if (!file.getFileTimes(&created, &lastAccessed, &lastModified)) return false;
  size = isDirectory ? 0 : file.fileSize64(nullptr);
  return true;
}

bool FileInfo::loadUtf8(const char* utf8Path, LogSink* log) {
  clear();
  if (!utf8Path) return false;
  MultiString p(utf8Path);
  return load(p, log);
}

bool FileInfo::loadAnsi(const char* ansiPath, LogSink* log) {
  clear();
  if (!ansiPath) return false;
  MultiString p;
  p.setAnsi(ansiPath);
  return load(p, log);
}

void FileInfo::markAsDirectory() {
  isDirectory = true;
  attributes |= FILE_ATTRIBUTE_DIRECTORY;
}

void FileInfo::getDosDateTime(std::uint16_t& date, std::uint16_t& time, LogSink* log) {
  const FileTime64& source = isDirectory ? created : lastModified;
  CalendarTime gmt;
  source.toCalendarTimeGmt(gmt);
  FileTime64 again;
  gmt.toFileTime64(again);
  again.toCalendarTimeGmt(gmt);
  gmt.toDosDateTime(true, date, time, log);
}
