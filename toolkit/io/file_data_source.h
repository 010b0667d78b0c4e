#pragma once
// FileDataSource: a DataSource over a file opened for reading. Every
// operation but endOfStream holds the source's lock. After a failed open,
// pathNotFound or accessDenied say why.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/io/data_source.h"

class CalendarTime;
class FileHandle;
class FileTime64;
class MultiString;

class FileDataSource : public DataSource, public CriticalSection {
 public:
  static constexpr std::uint32_t kReadBlock = 65536;
  // Copies read a file in larger pieces than other sources: each piece is
  // a system call on either side, and with 20000-byte pieces those calls
  // take twice the time of the copy itself.
  static constexpr std::uint32_t kCopyChunk = 262144;

  FileDataSource() = default;
  ~FileDataSource() override;

  bool openFile(MultiString& path, LogSink* log);
  bool openFileUtf8(const char* utf8Path, LogSink* log);
  void close();
  bool isOpen() const { return m_file != nullptr; }
  // -1 when no file is open.
  std::int64_t fileSize64(LogSink* log);
  // The open file's last write time (GMT) and its three times; false when
  // no file is open.
  bool getLastModTime(CalendarTime* out, LogSink* log);
  bool getFileTimes(FileTime64* created, FileTime64* lastAccess, FileTime64* lastWrite);
  // 0644, or 0444 when the file is read-only; always true.
  bool getUnixPermissions(std::uint32_t* mode);
  std::int64_t getPositionUnlocked();
  bool seekAbsoluteUnlocked(std::int64_t position, LogSink* log);
  const CharBuilder& path() const { return m_path; }

  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                  std::uint32_t timeoutMs, LogSink* log) override;
  bool readSourceDb(ByteBuffer* out, bool* endOfData, IoParams* io, std::uint32_t maxBytes, std::uint32_t timeoutMs,
                    LogSink* log) override;
  bool endOfStream() override;
  bool seekAbsolute(std::int64_t position, LogSink* log) override;
  // A backward move reopens the file at the new position.
  bool seekRelative(std::int64_t delta, LogSink* log) override;
  std::int64_t getPosition() override;
  void rewind() override;
  // From the current position; on a match the position is just after it.
  bool scanForUint32(std::uint32_t value, LogSink* log) override;
  // False when the skip would pass the end of the file.
  bool skipBytes(std::uint64_t n, IoParams* io, LogSink* log) override;
  std::uint32_t copyChunk() const override { return kCopyChunk; }

  bool pathNotFound = false;
  bool accessDenied = false;

 private:
  bool seekRelativeLocked(std::int64_t delta, LogSink* log);

  std::uint8_t* m_readBuffer = nullptr;
  bool m_endOfData = false;
  FileHandle* m_file = nullptr;
  CharBuilder m_path;
};
