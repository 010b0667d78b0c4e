#include "toolkit/io/file_data_source.h"

#include "platform/kernel32/win_files.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/window_scan.h"

namespace {

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

}  // namespace

FileDataSource::~FileDataSource() {
  close();
  heapBlockFree(m_readBuffer);
}

bool FileDataSource::openFile(MultiString& path, LogSink* log) {
  LockGuard lock(this);
  close();
  pathNotFound = accessDenied = false;
  int kind = 0;
  m_file = FileSys::openForRead(path, false, true, kind, log);
  if (!m_file) {
    pathNotFound = kind == FileSys::kOpenPathNotFound;
    accessDenied = kind == FileSys::kOpenDenied;
    logError(log, "Failed to open file data source.");
    return false;
  }
  m_path.setString(path.getUtf8());
  m_endOfData = false;
  return true;
}

bool FileDataSource::openFileUtf8(const char* utf8Path, LogSink* log) {
  MultiString path(utf8Path ? utf8Path : "");
  return openFile(path, log);
}

void FileDataSource::close() {
  LockGuard lock(this);
  m_path.clear();
  delete m_file;
  m_file = nullptr;
}

std::int64_t FileDataSource::fileSize64(LogSink* log) {
  LockGuard lock(this);
  return m_file ? m_file->fileSize64(log) : -1;
}

bool FileDataSource::getLastModTime(CalendarTime* out, LogSink* log) {
  LockGuard lock(this);
  return m_file && out && m_file->getLastModCalendarTime(*out, log);
}

bool FileDataSource::getFileTimes(FileTime64* created, FileTime64* lastAccess, FileTime64* lastWrite) {
  LockGuard lock(this);
  return m_file && m_file->getFileTimes(created, lastAccess, lastWrite);
}

bool FileDataSource::getUnixPermissions(std::uint32_t* mode) {
  LockGuard lock(this);
  const int attributes = FileSys::getAttributesUtf8(m_path.getString());
  const bool readOnly = attributes != -1 && (attributes & FILE_ATTRIBUTE_READONLY);
  if (mode) *mode = readOnly ? 0444 : 0644;
  return true;
}

std::int64_t FileDataSource::getPositionUnlocked() { return m_file ? m_file->getPosition64(nullptr) : -1; }

bool FileDataSource::seekAbsoluteUnlocked(std::int64_t position, LogSink* log) {
  return m_file && m_file->setPosition(position, log);
}

bool FileDataSource::readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData,
                                IoParams*, std::uint32_t, LogSink* log) {
  LockGuard lock(this);
  std::uint32_t got = 0;
  if (numRead) *numRead = 0;
  if (endOfData) *endOfData = false;
  if (!bytes || maxBytes == 0 || !m_file) return false;
  bool eof = false;
  const bool ok = m_file->readBytes(bytes, maxBytes, got, eof, log);
  m_endOfData = ok ? eof : true;
  if (numRead) *numRead = got;
  if (endOfData) *endOfData = m_endOfData;
  return ok;
}

bool FileDataSource::readSourceDb(ByteBuffer* out, bool* endOfData, IoParams*, std::uint32_t maxBytes, std::uint32_t,
                                  LogSink* log) {
  LockGuard lock(this);
  if (endOfData) *endOfData = false;
  if (!m_file || !out) return false;
  if (maxBytes == 0) maxBytes = 1;
  if (maxBytes > kReadBlock) maxBytes = kReadBlock;
  if (!m_readBuffer) m_readBuffer = static_cast<std::uint8_t*>(heapBlockAlloc(kReadBlock));
  if (!m_readBuffer) return false;
  std::uint32_t got = 0;
  bool eof = false;
  bool ok = m_file->readBytes(m_readBuffer, maxBytes, got, eof, log);
  m_endOfData = ok ? eof : true;
  if (ok && got > 0) ok = out->append(m_readBuffer, got);
  if (endOfData) *endOfData = m_endOfData;
  return ok;
}

bool FileDataSource::endOfStream() { return !m_file || m_endOfData; }

bool FileDataSource::seekAbsolute(std::int64_t position, LogSink* log) {
  LockGuard lock(this);
  if (!m_file || !m_file->setPosition(position, log)) return false;
  m_endOfData = false;
  return true;
}

bool FileDataSource::seekRelativeLocked(std::int64_t delta, LogSink* log) {
  if (!m_file) {
    logError(log, "Cannot fseek relative, file already closed.");
    return false;
  }
  if (!m_file->seekRelative(delta, log)) {
    logError(log, "Failed to seek to relative offset in file");
    return false;
  }
  const std::int64_t at = m_file->getPosition64(log);
  if (at < 0) return false;
  if (delta < 0 && m_path.getSize() > 0) {
    // Backwards: the file is opened afresh at the new position, so that no
    // end-of-file state of the old handle is carried over.
    delete m_file;
    MultiString path(m_path.getString());
    int kind = 0;
    m_file = FileSys::openForRead(path, false, true, kind, log);
    if (!m_file || !m_file->setPosition(at, log)) return false;
  }
  m_endOfData = false;
  return true;
}

bool FileDataSource::seekRelative(std::int64_t delta, LogSink* log) {
  LockGuard lock(this);
  return seekRelativeLocked(delta, log);
}

std::int64_t FileDataSource::getPosition() {
  LockGuard lock(this);
  return getPositionUnlocked();
}

void FileDataSource::rewind() {
  LockGuard lock(this);
  NullLog nullLog;
  if (m_file) m_file->setPosition(0, &nullLog);
  m_endOfData = false;
}

bool FileDataSource::skipBytes(std::uint64_t n, IoParams*, LogSink* log) {
  LockGuard lock(this);
  if (!m_file) return false;
  const std::int64_t at = m_file->getPosition64(log), size = m_file->fileSize64(log);
  if (at < 0 || size < 0 || n > static_cast<std::uint64_t>(size - at)) return false;
  return seekRelativeLocked(static_cast<std::int64_t>(n), log);
}

bool FileDataSource::scanForUint32(std::uint32_t value, LogSink* log) {
  LockGuard lock(this);
  if (!m_file) return false;
  std::uint64_t read = 0;
  std::uint32_t matched = 0;
  const std::int64_t at = window_scan::findInFile(*m_file, value, value, read, matched, log);
  if (at < 0) {
    m_endOfData = true;
    return false;
  }
  // The file pointer stands after what was read: back to just after the
  // match.
  if (!m_file->seekRelative(-static_cast<std::int64_t>(read - (static_cast<std::uint64_t>(at) + 4)), log)) return false;
  m_endOfData = false;
  return true;
}
