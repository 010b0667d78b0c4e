// FileSys: attributes, existence and sizes by path.
#include <memory>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_sys_text.h"
#include "toolkit/io/path_text.h"

namespace {

constexpr DWORD kErrorBadNetPath = 53;

using file_sys_detail::diskPath;
using file_sys_detail::longPath;

// The size through a handle opened for reading; ok false when the file
// cannot be opened or the size read.
template <class Size>
auto sizeByPath(MultiString& path, LogSink* log, bool& ok, Size size) {
  ok = false;
  int kind = 0;
  FileHandle* file = FileSys::openForRead(path, false, true, kind, log);
  decltype(size(*file)) n = 0;
  if (file) {
    n = size(*file);
    delete file;
    ok = true;
  }
  return n;
}

}  // namespace

bool GetAttributes(MultiString& path, DWORD& attributes, DWORD& windowsError, LogSink* log) {
  attributes = INVALID_FILE_ATTRIBUTES;
  windowsError = 0;
  const std::u16string p = diskPath(path);
  if (p.empty()) {
    if (log) log->logError("GetAttributes: filename is empty");
    return false;
  }
  attributes = GetFileAttributesW(longPath(p, log).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return true;
  windowsError = GetLastError();
  return false;
}

int FileSys::getAttributesUtf8(const char* utf8Path) {
  if (!utf8Path) return -1;
  return static_cast<int>(GetFileAttributesW(win::Utf8ToUtf16(utf8Path).c_str()));
}

bool FileSys::setFileAttributes(MultiString& path, DWORD attributes) {
  std::u16string p = diskPath(path);
  path_text::repairWindowsName(p, true, nullptr);
  if (p.empty()) return false;
  return SetFileAttributesW(longPath(p, nullptr).c_str(), attributes) != FALSE;
}

bool FileSys::setAttributesUtf8(const char* utf8Path, DWORD attributes) {
  if (!utf8Path) return false;
  return SetFileAttributesW(win::Utf8ToUtf16(utf8Path).c_str(), attributes) != FALSE;
}

bool FileSys::isDirectory(MultiString& path, bool& failed, LogSink* log) {
  DWORD attributes = 0, error = 0;
  failed = !GetAttributes(path, attributes, error, log);
  return !failed && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileSys::fileExists(MultiString& path, bool& undetermined, LogSink* log) {
  undetermined = false;
  if (path.isEmpty()) return false;
  DWORD attributes = 0, error = 0;
  if (GetAttributes(path, attributes, error, nullptr)) return true;
  if (log) log->logWindowsError(error);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case kErrorBadNetPath:
      return false;
    default:
      undetermined = true;
      return true;
  }
}

bool FileSys::fileExistsUtf8(const char* utf8Path, LogSink* log) {
  MultiString path(utf8Path ? utf8Path : "");
  bool undetermined = false;
  return fileExists(path, undetermined, log);
}

int FileSys::getModeBits(MultiString& path, bool& ok) {
  DWORD attributes = 0, error = 0;
  ok = GetAttributes(path, attributes, error, nullptr);
  if (!ok) return 0644;
  const bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return readOnly ? 0555 : 0755;
  return readOnly ? 0444 : 0644;
}

bool FileSys::setModeBits(const char* utf8Path, int mode) {
  const int attributes = getAttributesUtf8(utf8Path);
  if (attributes == -1) return false;
  const DWORD current = static_cast<DWORD>(attributes);
  const DWORD wanted = (mode & 0200) ? current & ~FILE_ATTRIBUTE_READONLY : current | FILE_ATTRIBUTE_READONLY;
  return wanted == current || setAttributesUtf8(utf8Path, wanted);
}

std::uint32_t FileSys::fileSize32(MultiString& path, LogSink* log, bool& ok) {
  const std::uint32_t n = sizeByPath(path, log, ok, [&](FileHandle& f) { return f.fileSize32(log); });
  if (ok && n == INVALID_FILE_SIZE) ok = false;
  return ok ? n : 0;
}

std::int64_t FileSys::fileSize64(MultiString& path, LogSink* log, bool& ok) {
  const std::int64_t n = sizeByPath(path, log, ok, [&](FileHandle& f) { return f.fileSize64(log); });
  if (ok && n < 0) ok = false;
  return ok ? n : 0;
}

std::uint32_t FileSys::fileSize32Utf8(const char* utf8Path, LogSink* log, bool& ok) {
  MultiString path(utf8Path ? utf8Path : "");
  return fileSize32(path, log, ok);
}

std::int64_t FileSys::fileSize64Utf8(const char* utf8Path, LogSink* log, bool& ok) {
  MultiString path(utf8Path ? utf8Path : "");
  return fileSize64(path, log, ok);
}

FileHandle* FileSys::openForTimes(MultiString& path, LogSink* log) {
  bool failed = false;
  int kind = 0;
  if (isDirectory(path, failed, log)) return openDirForRead(path, kind, log);
  return openForRead(path, false, true, kind, log);
}

namespace {

template <class Query>
bool timeByPath(MultiString& path, FileTime64& out, LogSink* log, Query query) {
  FileHandle* file = FileSys::openForTimes(path, log);
  if (!file) return false;
  const bool ok = query(*file, out, log);
  delete file;
  return ok;
}

// The file or directory opened so that its times can be set.
template <class Set>
bool setTimesByPath(MultiString& path, LogSink* log, Set set) {
  DWORD error = 0;
  FileHandle* file = FileSys::createFileRetry(diskPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr, error, log);
  if (!file) return false;
  set(*file);
  delete file;
  return true;
}

}  // namespace

bool FileSys::getCreateTime(MultiString& path, FileTime64& out, LogSink* log) {
  return timeByPath(path, out, log, [](FileHandle& f, FileTime64& t, LogSink* l) { return f.getCreateTime(t, l); });
}

bool FileSys::getLastModTime(MultiString& path, FileTime64& out, LogSink* log) {
  return timeByPath(path, out, log, [](FileHandle& f, FileTime64& t, LogSink* l) { return f.getLastModTime(t, l); });
}

bool FileSys::getLastAccessTime(MultiString& path, FileTime64& out, LogSink* log) {
  return timeByPath(path, out, log,
                    [](FileHandle& f, FileTime64& t, LogSink* l) { return f.getLastAccessTime(t, l); });
}

std::uint32_t FileSys::getLastModUnixTime(MultiString& path, LogSink* log) {
  FileTime64 t;
  return getLastModTime(path, t, log) ? t.getUnixTime32() : 0;
}

bool FileSys::setFileTimeByPath(MultiString& path, const FileTime64& t, LogSink* log) {
  return setTimesByPath(path, log, [&](FileHandle& f) { f.setFileTime(t, log); });
}

bool FileSys::setFileTimesByPath(MultiString& path, const FileTime64& created, const FileTime64& lastAccess,
                                 const FileTime64& lastWrite, LogSink* log) {
  return setTimesByPath(path, log, [&](FileHandle& f) { f.setFileTimes(created, lastAccess, lastWrite, log); });
}

bool FileSys::isSameFile(MultiString& a, MultiString& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  MultiString* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    int kind = 0;
    std::unique_ptr<FileHandle> file(openDirForRead(*paths[i], kind, nullptr));
    if (!file || !GetFileInformationByHandle(file->handle, &info[i])) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}
