// FileSys: whole-file writes and appends, and copies between open files.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"

namespace {

constexpr std::uint32_t kCopyChunk = 60000;

void logFileError(LogSink* log, MultiString& path, const char* error) {
  if (!log) return;
  log->logData("filename", path.getUtf8());
  log->logError(error);
}

}  // namespace

bool FileSys::writeFile(MultiString& path, const void* data, std::uint32_t n, LogSink* log) {
  if (path.isEmpty()) return false;
  FileHandle file;
  int kind = 0;
  if (!openFileForWrite(file, path, kind, log)) {
    logFileError(log, path, "Failed to write complete file (7)");
    return false;
  }
  if (data && n > 0 && !file.writeBytes(data, n, nullptr, log)) {
    logFileError(log, path, "Failed to write complete file (1)");
    return false;
  }
  return true;
}

bool FileSys::writeFileUtf8(const char* utf8Path, const void* data, std::uint32_t n, LogSink* log) {
  MultiString path(utf8Path ? utf8Path : "");
  return writeFile(path, data, n, log);
}

bool FileSys::writeBufferToFile(const char* utf8Path, const ByteBuffer& bytes, LogSink* log) {
  return writeFileUtf8(utf8Path, bytes.getData(), bytes.getSize(), log);
}

bool FileSys::writeFileWithHeader(MultiString& path, const void* header, std::uint32_t headerLength, const void* data,
                                  std::uint32_t dataLength, LogSink* log) {
  if (path.isEmpty()) return false;
  FileHandle file;
  int kind = 0;
  if (!openFileForWrite(file, path, kind, log)) return false;
  if (header && headerLength > 0 && !file.writeBytes(header, headerLength, nullptr, log)) {
    if (log) log->logError("Failed to write header");
    return false;
  }
  if (data && dataLength > 0 && !file.writeBytes(data, dataLength, nullptr, log)) {
    if (log) log->logError("Failed to write file data after header.");
    return false;
  }
  return true;
}

bool FileSys::appendToFile(MultiString& path, const void* data, std::uint32_t n, LogSink* log) {
  if (!data || n == 0) return true;
  FileHandle file;
  int kind = 0;
  if (!openFileForReadWrite(file, path, false, kind, log)) return false;
  if (!file.seekToEnd(log)) return false;
  if (!file.writeBytes(data, n, nullptr, log)) {
    logFileError(log, path, "Failed to write complete file (2)");
    return false;
  }
  return true;
}

bool FileSys::appendTextUtf8(const char* utf8Path, const char* text, LogSink* log) {
  MultiString path(utf8Path ? utf8Path : "");
  return appendToFile(path, text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0, log);
}

bool FileSys::writeToOpenFile(FileHandle& file, const void* data, std::uint32_t n, LogSink* log) {
  if (!data || n == 0) return true;
  if (!file.isOpen()) {
    if (log) log->logError("File not open");
    return false;
  }
  return file.writeBytes(data, n, nullptr, log);
}

bool FileSys::writeChunk(FileHandle& file, const void* data, std::uint32_t n, LogSink* log) {
  if (n == 0) return true;
  return data && file.writeBytes(data, n, nullptr, log);
}

bool FileSys::readToBuffer(FileHandle& file, std::uint32_t count, ByteBuffer& out, LogSink* log) {
  out.clear();
  if (!out.ensureCapacity(count)) {
    if (log) log->logAllocFailure(1063, static_cast<std::int32_t>(count));
    return false;
  }
  std::uint32_t got = 0;
  bool eof = false;
  const bool ok = count == 0 || file.readBytes(out.getData(), count, got, eof, log);
  out.setSize(got);
  return ok;
}

bool FileSys::copyFileData(FileHandle& source, FileHandle& destination, std::int64_t count, bool checkAbort,
                           ProgressMonitor* monitor, LogSink* log) {
  NullLog nullLog;
  LogSink& l = log ? *log : nullLog;
  if (!source.isOpen() || !destination.isOpen()) return false;
  ByteBuffer chunk;
  while (count > 0) {
    const auto ask = static_cast<std::uint32_t>(count < kCopyChunk ? count : kCopyChunk);
    if (!readToBuffer(source, ask, chunk, &l) || !writeChunk(destination, chunk.getData(), chunk.getSize(), &l))
      return false;
    if (chunk.getSize() < ask) {
      // readBytes stops short only at the end of the file.
      l.logError("Source file ended before the amount to copy.");
      l.logDataInt64("bytesMissing", count - chunk.getSize());
      return false;
    }
    count -= ask;
    if (checkAbort && monitor && monitor->abortCheck(&l)) {
      l.logError("Copy file data aborted by application.");
      return false;
    }
  }
  return true;
}

bool FileSys::copyFileRange(MultiString& sourcePath, std::int64_t offset, std::int64_t count, FileHandle& destination,
                            bool checkAbort, ProgressMonitor* monitor, LogSink* log) {
  if (!destination.isOpen()) return false;
  FileHandle source;
  int kind = 0;
  if (!openFileForRead(source, sourcePath, kind, log)) return false;
  if (offset != 0 && !source.setPosition(offset, log)) return false;
  return copyFileData(source, destination, count, checkAbort, monitor, log);
}
