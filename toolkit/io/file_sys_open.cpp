// FileSys: opening files and directories into FileHandle objects.
#include <new>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_sync.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_sys_text.h"
#include "toolkit/io/path_text.h"

namespace {

using file_sys_detail::diskPath;
using file_sys_detail::longPath;
using file_sys_detail::utf8Of;

constexpr int kOpenAttempts = 4;
constexpr DWORD kSharingRetryMs = 50;
constexpr DWORD kReadWriteRetryMs = 25;
// Paths this long need the "\\?\" form for the directory opens.
constexpr std::size_t kLongPathFrom = 260;

int kindOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileSys::kOpenDenied;
    case ERROR_PATH_NOT_FOUND:
      return FileSys::kOpenPathNotFound;
    default:
      return FileSys::kOpenOther;
  }
}

FileHandle* openDirectory(MultiString& path, DWORD access, DWORD share, DWORD flags, bool logWindowsError, int& kind,
                          LogSink* log) {
  kind = FileSys::kOpenOk;
  std::u16string p = diskPath(path);
  if (p.empty()) return nullptr;
  if (p.size() >= kLongPathFrom) p = longPath(p, log);
  DWORD error = 0;
  FileHandle* h = FileSys::createFileRetry(p.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr, error, log);
  if (h) return h;
  if (log && logWindowsError) log->logDataHexInt("WindowsError", error);
  kind = kindOf(error);
  return nullptr;
}

bool moveInto(FileHandle& out, FileHandle* opened) {
  if (!opened) return false;
  out.takeFrom(*opened);
  delete opened;
  return true;
}

}  // namespace

FileHandle* FileSys::createFileRetry(const char16_t* widePath, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD creation, DWORD flagsAndAttributes,
                                     HANDLE templateFile, DWORD& windowsError, LogSink* log) {
  windowsError = 0;
  std::u16string p = widePath ? std::u16string(widePath) : std::u16string();
  path_text::toBackslashes(p);
  FileHandle* file = FileHandle::createNew();
  if (!file) return nullptr;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 1;; ++attempt) {
    h = CreateFileW(p.c_str(), access, share, security, creation, flagsAndAttributes, templateFile);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kOpenAttempts) break;
    Sleep(kSharingRetryMs);
  }
  if (h == INVALID_HANDLE_VALUE) {
    windowsError = GetLastError();
    if (log) {
      log->logError("Failed to open file (3)");
      log->logData("utf8Filename", utf8Of(p).c_str());
      CharBuilder text;
      text.appendWindowsError(windowsError);
      log->logData("osErrorInfo", text.getString());
    }
    delete file;
    return nullptr;
  }
  file->attachHandle(h);
  return file;
}

FileHandle* openFileWin32(MultiString& path, bool read, bool write, bool exclusive, bool hidden, bool seekToEnd,
                          bool repairName, int& kind, LogSink& log) {
  kind = FileSys::kOpenOk;
  std::u16string p = diskPath(path);
  if (repairName) path_text::repairWindowsName(p, write, nullptr);
  if (p.empty()) {
    log.logError("openFileWin32: file path is empty.");
    return nullptr;
  }
  const DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
  const DWORD creation = read && write ? OPEN_ALWAYS : write ? CREATE_ALWAYS : OPEN_EXISTING;
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD attributes = hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  const std::u16string full = longPath(p, &log);

  DWORD error = 0;
  FileHandle* file = FileSys::createFileRetry(full.c_str(), access, share, nullptr, creation, attributes, nullptr, error, &log);
  if (!file && write && error == ERROR_ACCESS_DENIED) {
    // A read-only file is made writable for this open only when the open
    // then succeeds; otherwise its attribute is put back.
    const DWORD attrs = GetFileAttributesW(full.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(full.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
      file = FileSys::createFileRetry(full.c_str(), access, share, nullptr, creation, attributes, nullptr, error, &log);
      if (!file) SetFileAttributesW(full.c_str(), attrs);
    }
  }
  if (!file) {
    kind = kindOf(error);
    log.logData("localWindowsFilePath", utf8Of(p).c_str());
    return nullptr;
  }
  if (seekToEnd) SetFilePointer(file->handle, 0, nullptr, FILE_END);
  return file;
}

FileHandle* openForReadWriteWin32(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log) {
  NullLog nullLog;
  LogSink& l = log ? *log : nullLog;
  LogContextGuard context(&l, "openForReadWriteWin32");
  FileHandle* file = openFileWin32(path, true, true, exclusive, false, false, repairName, kind, l);
  if (!file && kind == FileSys::kOpenDenied) {
    Sleep(kReadWriteRetryMs);
    l.logInfo("Retry after access was denied...");
    file = openFileWin32(path, true, true, exclusive, false, false, repairName, kind, l);
  }
  return file;
}

namespace {

FileHandle* openWith(MultiString& path, bool read, bool write, bool exclusive, bool hidden, bool seekToEnd,
                     bool repairName, int& kind, LogSink* log) {
  NullLog nullLog;
  return openFileWin32(path, read, write, exclusive, hidden, seekToEnd, repairName, kind, log ? *log : nullLog);
}

}  // namespace

FileHandle* FileSys::openForRead(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log) {
  return openWith(path, true, false, exclusive, false, false, repairName, kind, log);
}

FileHandle* FileSys::openForWrite(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log) {
  return openWith(path, false, true, exclusive, false, false, repairName, kind, log);
}

FileHandle* FileSys::openForWriteHidden(MultiString& path, bool exclusive, bool repairName, int& kind,
                                        LogSink* log) {
  return openWith(path, false, true, exclusive, true, false, repairName, kind, log);
}

FileHandle* FileSys::openForAppend(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log) {
  return openWith(path, true, true, exclusive, false, true, repairName, kind, log);
}

FileHandle* FileSys::openDirForRead(MultiString& path, int& kind, LogSink* log) {
  return openDirectory(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_BACKUP_SEMANTICS, true, kind, log);
}

FileHandle* FileSys::openLinkForRead(MultiString& path, int& kind, LogSink* log) {
  return openDirectory(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       true, kind, log);
}

FileHandle* FileSys::openDirForReadWrite(MultiString& path, int& kind, LogSink* log) {
  return openDirectory(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       FILE_FLAG_BACKUP_SEMANTICS, false, kind, log);
}

std::FILE* FileSys::openStream(const char* utf8Path, const char* mode, LogSink* log) {
  if (!utf8Path || !*utf8Path || !mode || !*mode) return nullptr;
  const std::string p = utf8Of(file_sys_detail::diskPathUtf8(utf8Path));
  std::FILE* f = fopenUtf8(p.c_str(), mode);
  if (!f && log) {
    log->logError("Failed to open file. (1)");
    log->logData("filename", utf8Path);
  }
  return f;
}

void FileSys::closeStream(std::FILE* stream) {
  if (stream) std::fclose(stream);
}

void FileSys::closeFile(FileHandle& file, LogSink* log) {
  if (log)
    file.closeHandle(log);
  else
    file.close();
}

bool FileSys::openFileForRead(FileHandle& out, MultiString& path, int& kind, LogSink* log) {
  return moveInto(out, openForRead(path, false, true, kind, log));
}

bool FileSys::openFileForWrite(FileHandle& out, MultiString& path, int& kind, LogSink* log) {
  return moveInto(out, openForWrite(path, false, true, kind, log));
}

bool FileSys::openFileForWriteHidden(FileHandle& out, MultiString& path, int& kind, LogSink* log) {
  return moveInto(out, openForWriteHidden(path, true, true, kind, log));
}

bool FileSys::openFileForReadWrite(FileHandle& out, MultiString& path, bool exclusive, int& kind, LogSink* log) {
  return moveInto(out, openForReadWriteWin32(path, exclusive, true, kind, log));
}

bool FileSys::openFileForAppend(FileHandle& out, MultiString& path, int& kind, LogSink* log) {
  return moveInto(out, openForAppend(path, false, true, kind, log));
}

bool FileSys::openFileDirForRead(FileHandle& out, MultiString& path, int& kind, LogSink* log) {
  return moveInto(out, openDirForRead(path, kind, log));
}

bool FileSys::openFileDirForReadWrite(FileHandle& out, MultiString& path, int& kind, LogSink* log) {
  return moveInto(out, openDirForReadWrite(path, kind, log));
}

bool FileSys::canOpenForRead(MultiString& path, LogSink* log) {
  FileHandle file;
  int kind = 0;
  return openFileForRead(file, path, kind, log);
}
