#include "toolkit/io/file_handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_pieces.h"
#include "toolkit/io/file_time.h"

namespace {

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logLastError(LogSink* log) {
  if (log) log->logLastWindowsError();
}

void logPosition(LogSink* log, std::int64_t position) {
  if (log) log->logDataInt64("position", position);
}

// A Windows call that answered its failure value: with GetLastError 0 it
// was a value that only looks like one (a low word of 0xFFFFFFFF).
bool failedWithError(DWORD answer) { return answer == INVALID_SET_FILE_POINTER && GetLastError() != 0; }

// SetFilePointer with a 64-bit distance; -1 when it failed.
std::int64_t movePointer(HANDLE h, std::int64_t distance, DWORD method) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(0);
  const DWORD low = SetFilePointer(h, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
  if (failedWithError(low)) return -1;
  return (static_cast<std::int64_t>(static_cast<std::uint32_t>(high)) << 32) | low;
}

std::int64_t streamLength(std::FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return -1;
  return st.st_size;
}

}  // namespace

FileHandle::~FileHandle() { close(); }

FileHandle* FileHandle::createNew() { return new (std::nothrow) FileHandle(); }

void FileHandle::takeFrom(FileHandle& other) {
  if (&other == this) return;
  close();
  handle = other.handle;
  stream = other.stream;
  other.handle = INVALID_HANDLE_VALUE;
  other.stream = nullptr;
}

void FileHandle::attachHandle(HANDLE h) {
  close();
  handle = h;
}

void FileHandle::attachStream(std::FILE* f) {
  close();
  stream = f;
}

void FileHandle::close() {
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (stream) {
    std::fclose(stream);
    stream = nullptr;
  }
}

void FileHandle::closeHandle(LogSink* log) {
  {
    LogContextGuard context(log, "closeHandle");
    windowsHandle(log);
  }
  close();
}

void FileHandle::windowsHandle(LogSink* log) const {
  if (!log) return;
  if (handle != INVALID_HANDLE_VALUE)
    log->logDataInt64("windowsHandle", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle)));
  else if (!stream)
    log->logInfo("windowsHandle: INVALID_HANDLE_VALUE");
}

bool FileHandle::readBytes(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile,
                           LogSink* log) {
  bytesRead = 0;
  endOfFile = false;
  if (!buffer) {
    logError(log, "NULL buf pointer.");
    return false;
  }
  return file_pieces::readInPieces(static_cast<std::uint8_t*>(buffer), count, kReadPiece, bytesRead, endOfFile,
                                   [&](std::uint8_t* at, std::uint32_t n, std::uint32_t& got, bool& eof) {
                                     return readChunk(at, n, got, eof, log);
                                   });
}

bool FileHandle::readChunk(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile,
                           LogSink* log) {
  bytesRead = 0;
  endOfFile = false;
  if (count == 0 || !buffer) {
    logError(log, "NULL buf or bufSize");
    return false;
  }
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD got = 0;
    if (ReadFile(handle, buffer, count, &got, nullptr)) {
      bytesRead = got;
      if (got == 0) endOfFile = true;
      return true;
    }
    if (GetLastError() == ERROR_HANDLE_EOF) {
      endOfFile = true;
      return true;
    }
    logLastError(log);
    return false;
  }
  if (stream) {
    const std::size_t got = std::fread(buffer, 1, count, stream);
    bytesRead = static_cast<std::uint32_t>(got);
    if (got == count) return true;
    if (std::ferror(stream)) {
      logLastError(log);
      return false;
    }
    endOfFile = true;
    return true;
  }
  logError(log, "No file is open.");
  return false;
}

bool FileHandle::writeBytes(const void* data, std::uint64_t count, std::uint64_t* bytesWritten, LogSink* log) {
  if (!isOpen()) {
    logError(log, "Failed to write because file is not open.");
    return false;
  }
  std::uint64_t written = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (count > 0 && !data) {
    logError(log, "NULL buf pointer.");
    return false;
  }
  bool streamFailed = false;
  const bool ok = file_pieces::writeInPieces(
      static_cast<const std::uint8_t*>(data), count, kWritePiece, written,
      [&](const std::uint8_t* at, std::uint64_t n, std::uint64_t& done) {
        if (handle != INVALID_HANDLE_VALUE) {
          DWORD put = 0;
          const BOOL r = WriteFile(handle, at, static_cast<DWORD>(n), &put, nullptr);
          done = put;
          return r != FALSE;
        }
        if (std::fwrite(at, static_cast<std::size_t>(n), 1, stream) != 1) {
          streamFailed = true;
          return false;
        }
        done = n;
        return true;
      });
  if (bytesWritten) *bytesWritten = written;
  if (ok) return true;
  if (streamFailed) {
    logError(log, "fwrite failed.");
    return false;
  }
  if (log) {
    LogContextGuard context(log, "WriteFileError");
    log->logLastWindowsError();
  }
  return false;
}

std::uint32_t FileHandle::fileSize32(LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    const DWORD size = GetFileSize(handle, nullptr);
    if (size == INVALID_FILE_SIZE && log) {
      CharBuilder text;
      text.appendLastError();
      log->logError(text.getString());
      log->logError("Failed to get file size (32)");
    }
    return size;
  }
  if (stream) {
    const std::int64_t n = streamLength(stream);
    return n < 0 ? INVALID_FILE_SIZE : static_cast<std::uint32_t>(n);
  }
  return INVALID_FILE_SIZE;
}

std::int64_t FileHandle::fileSize64(LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD high = 0;
    SetLastError(0);
    const DWORD low = GetFileSize(handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
      if (log) {
        CharBuilder text;
        text.appendLastError();
        log->logError(text.getString());
        log->logError("Failed to get file size (64)");
      }
      return -1;
    }
    return (static_cast<std::int64_t>(high) << 32) | low;
  }
  if (stream) {
    std::fflush(stream);
    return streamLength(stream);
  }
  return -1;
}

bool FileHandle::setPosition(std::int64_t position, LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    if (movePointer(handle, position, FILE_BEGIN) >= 0) return true;
    logLastError(log);
    logError(log, "Failed to SetFilePointer to absolute file position");
    logPosition(log, position);
    return false;
  }
  if (stream) {
    if (fseeko(stream, position, SEEK_SET) == 0) return true;
    logError(log, "Failed to fseek to absolute file position");
    logPosition(log, position);
    return false;
  }
  return false;
}

bool FileHandle::seekRelative(std::int64_t offset, LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    if (movePointer(handle, offset, FILE_CURRENT) >= 0) return true;
    logError(log, "Failed to SetFilePointer to relative file position");
    logLastError(log);
    logPosition(log, offset);
    return false;
  }
  if (stream) {
    if (fseeko(stream, offset, SEEK_CUR) == 0) return true;
    logError(log, "Failed to fseek to relative file position");
    logPosition(log, offset);
    return false;
  }
  return false;
}

bool FileHandle::seekToEnd(LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    if (movePointer(handle, 0, FILE_END) >= 0) return true;
    logError(log, "Failed to SetFilePointer to end of file.");
    logLastError(log);
    return false;
  }
  if (stream) {
    if (fseeko(stream, 0, SEEK_END) == 0) return true;
    logError(log, "Failed to fseek to end of file");
    return false;
  }
  return false;
}

std::int64_t FileHandle::getPosition64(LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    const std::int64_t at = movePointer(handle, 0, FILE_CURRENT);
    if (at < 0) {
      logError(log, "Failed to get file position (2)");
      logLastError(log);
    }
    return at;
  }
  if (stream) return ftello(stream);
  return -1;
}

std::int32_t FileHandle::getPosition32(LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    SetLastError(0);
    const DWORD low = SetFilePointer(handle, 0, nullptr, FILE_CURRENT);
    if (failedWithError(low)) {
      logError(log, "Failed to get file position");
      logLastError(log);
      return -1;
    }
    return static_cast<std::int32_t>(low);
  }
  if (stream) {
    const long at = std::ftell(stream);
    if (at < 0) logLastError(log);
    return at < 0 ? -1 : static_cast<std::int32_t>(at);
  }
  return -1;
}

bool FileHandle::truncateAt(std::int64_t position, LogSink* log) {
  if (handle != INVALID_HANDLE_VALUE) {
    if (movePointer(handle, position, FILE_BEGIN) < 0) {
      logError(log, "Failed to SetFilePointer to absolute file position");
      logLastError(log);
      logPosition(log, position);
      return false;
    }
    if (SetEndOfFile(handle)) return true;
    logError(log, "Failed to SetEndOfFile");
    logLastError(log);
    logPosition(log, position);
    return false;
  }
  if (stream) {
    std::fflush(stream);
    if (position >= 0 && ftruncate(fileno(stream), position) == 0 && fseeko(stream, position, SEEK_SET) == 0)
      return true;
    logError(log, "Failed to truncate file");
    logPosition(log, position);
    return false;
  }
  return false;
}

namespace {

// One of the three times through GetFileTime.
bool oneTime(HANDLE h, int which, FileTime64& out, LogSink* log, const char* error) {
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft{};
  if (GetFileTime(h, which == 0 ? &ft : nullptr, which == 1 ? &ft : nullptr, which == 2 ? &ft : nullptr)) {
    out.setFromFiletime(ft);
    return true;
  }
  if (log) {
    log->logError(error);
    log->logLastWindowsError();
  }
  return false;
}

}  // namespace

bool FileHandle::getCreateTime(FileTime64& out, LogSink* log) {
  return oneTime(handle, 0, out, log, "Failed to get file create time.");
}

bool FileHandle::getLastAccessTime(FileTime64& out, LogSink* log) {
  return oneTime(handle, 1, out, log, "Failed to get file last access time.");
}

bool FileHandle::getLastModTime(FileTime64& out, LogSink* log) {
  return oneTime(handle, 2, out, log, "Failed to get file last modification time.");
}

bool FileHandle::getLastModCalendarTime(CalendarTime& out, LogSink* log) {
  FileTime64 t;
  if (!getLastModTime(t, log)) return false;
  t.toCalendarTimeGmt(out);
  return true;
}

bool FileHandle::getFileTimes(FileTime64* created, FileTime64* lastAccess, FileTime64* lastWrite) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME c{}, a{}, w{};
  if (!GetFileTime(handle, &c, &a, &w)) return false;
  if (created) created->setFromFiletime(c);
  if (lastAccess) lastAccess->setFromFiletime(a);
  if (lastWrite) lastWrite->setFromFiletime(w);
  return true;
}

namespace {

bool applyTimes(HANDLE h, const FileTime64& created, const FileTime64& lastAccess, const FileTime64& lastWrite) {
  FILETIME c{}, a{}, w{};
  created.toFiletime(c);
  lastAccess.toFiletime(a);
  lastWrite.toFiletime(w);
  return SetFileTime(h, &c, &a, &w) != FALSE;
}

}  // namespace

bool FileHandle::setFileTime(const FileTime64& t, LogSink* log) {
  if (handle == INVALID_HANDLE_VALUE) {
    logError(log, "Cannot set file time because file is not open.");
    return false;
  }
  return applyTimes(handle, t, t, t);
}

bool FileHandle::setFileTimes(const FileTime64& created, const FileTime64& lastAccess, const FileTime64& lastWrite,
                              LogSink* log) {
  if (handle == INVALID_HANDLE_VALUE) {
    logError(log, "Cannot set file time because file is not open. (2)");
    return false;
  }
  return applyTimes(handle, created, lastAccess, lastWrite);
}
