#include "toolkit/io/output_file.h"

#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/io/file_sys.h"

namespace {

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// A factory's object, or null with the message when memory ran out.
OutputFile* newOutputFile(const char* utf8Path, LogSink* log, const char* outOfMemory) {
  OutputFile* f = new (std::nothrow) OutputFile(utf8Path);
  if (!f) logError(log, outOfMemory);
  return f;
}

template <class Open>
OutputFile* openedOrNull(OutputFile* f, Open open) {
  if (f && !open(*f)) {
    delete f;
    return nullptr;
  }
  return f;
}

}  // namespace

OutputFile::OutputFile() { outputKind = kFile; }

OutputFile::OutputFile(const char* utf8Path) : OutputFile() { path.setUtf8(utf8Path ? utf8Path : ""); }

OutputFile::OutputFile(const char* utf8Path, int mode, bool* ok, int* errorKind, LogSink* log)
    : OutputFile(utf8Path) {
  const bool opened = open(mode, errorKind, log);
  if (ok) *ok = opened;
}

OutputFile::OutputFile(const char* utf8Path, std::FILE* stream) : OutputFile(utf8Path) { file.attachStream(stream); }

OutputFile::OutputFile(const char* utf8Path, FileHandle& handle) : OutputFile(utf8Path) { file.takeFrom(handle); }

OutputFile::~OutputFile() { closeFile(); }

bool OutputFile::open(int mode, int* errorKind, LogSink* log) {
  int kind = 0;
  FileHandle* opened = nullptr;
  switch (mode) {
    case kModeCreate:
    case kModeCreateShared:
      FileSys::deleteFile(path, nullptr);
      opened = openForReadWriteWin32(path, mode == kModeCreate, true, kind, log);
      break;
    case kModeAtEnd:
      opened = openForReadWriteWin32(path, false, true, kind, log);
      if (opened && !opened->seekToEnd(log)) {
        delete opened;
        opened = nullptr;
      }
      break;
    default:
      opened = FileSys::openForAppend(path, false, true, kind, log);
      break;
  }
  if (errorKind) *errorKind = kind;
  if (!opened) return false;
  LockGuard lock(this);
  file.takeFrom(*opened);
  delete opened;
  return true;
}

OutputFile* OutputFile::createFileUtf8(const char* utf8Path, LogSink* log) {
  if (!utf8Path || (FileSys::fileExistsUtf8(utf8Path, nullptr) && !FileSys::deleteFileUtf8(utf8Path, log)))
    return nullptr;
  return openedOrNull(newOutputFile(utf8Path, log, "OutputFile: out of memory for new object. (1)"),
                      [&](OutputFile& f) { return f.open(kModeCreate, nullptr, log); });
}

OutputFile* OutputFile::openForAppendUtf8(const char* utf8Path, LogSink* log) {
  return openedOrNull(newOutputFile(utf8Path, log, "OutputFile: out of memory for new object. (2)"),
                      [&](OutputFile& f) { return f.open(kModeAppend, nullptr, log); });
}

OutputFile* OutputFile::openAtEndUtf8(const char* utf8Path, LogSink* log) {
  return openedOrNull(newOutputFile(utf8Path, log, "OutputFile: out of memory for new object. (3)"),
                      [&](OutputFile& f) { return f.open(kModeAtEnd, nullptr, log); });
}

OutputFile* OutputFile::createFileUtf8Hidden(const char* utf8Path, bool hidden, int* errorKind, LogSink* log) {
  if (errorKind) *errorKind = 0;
  if (!utf8Path) return nullptr;
  FileSys::deleteFileUtf8(utf8Path, nullptr);
  return openedOrNull(new (std::nothrow) OutputFile(utf8Path), [&](OutputFile& f) {
    int kind = 0;
    const bool ok = hidden ? FileSys::openFileForWriteHidden(f.file, f.path, kind, log)
                           : FileSys::openFileForWrite(f.file, f.path, kind, log);
    if (errorKind) *errorKind = kind;
    return ok;
  });
}

bool OutputFile::reopenReplace(const char* utf8Path, LogSink* log) {
  path.setUtf8(utf8Path ? utf8Path : "");
  closeFile();
  FileSys::deleteFile(path, nullptr);
  return open(kModeCreate, nullptr, log);
}

void OutputFile::closeFile() {
  LockGuard lock(this);
  file.close();
}

bool OutputFile::isOpen() {
  LockGuard lock(this);
  return file.isOpen();
}

std::int64_t OutputFile::fileSize64(LogSink* log) {
  LockGuard lock(this);
  return file.fileSize64(log);
}

bool OutputFile::truncate(std::int64_t position, LogSink* log) {
  LockGuard lock(this);
  return file.truncateAt(position, log);
}

bool OutputFile::setFileTime(const FileTime64& t, LogSink* log) {
  LockGuard lock(this);
  if (file.isOpen()) return file.setFileTime(t, log);
  if (path.isEmpty()) {
    logError(log, "Cannot set file time because output file path is empty. (1a)");
    return false;
  }
  return FileSys::setFileTimeByPath(path, t, log);
}

bool OutputFile::setFileTimes(const FileTime64& created, const FileTime64& lastAccess, const FileTime64& lastWrite,
                              LogSink* log) {
  LockGuard lock(this);
  if (file.isOpen()) return file.setFileTimes(created, lastAccess, lastWrite, log);
  if (path.isEmpty()) {
    logError(log, "Cannot set file time because output file path is empty. (2a)");
    return false;
  }
  return FileSys::setFileTimesByPath(path, created, lastAccess, lastWrite, log);
}

bool OutputFile::writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams*, LogSink* log) {
  if (!bytes || n == 0) return true;
  LockGuard lock(this);
  if (!file.writeBytes(bytes, n, nullptr, log)) return false;
  fileBytesWritten += n;
  return true;
}

bool OutputFile::seekToEnd(LogSink* log) { return file.seekToEnd(log); }
bool OutputFile::seekAbsolute(std::int64_t position, LogSink* log) { return file.setPosition(position, log); }
std::int64_t OutputFile::getPosition() { return file.getPosition64(nullptr); }

bool OutputFile::resetOutput(LogSink* log) {
  if (fileBytesWritten == 0) return true;
  fileBytesWritten = 0;
  closeFile();
  FileSys::deleteFile(path, nullptr);
  return open(kModeCreate, nullptr, log);
}
