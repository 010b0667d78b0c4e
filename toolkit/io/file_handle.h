#pragma once
// FileHandle: one open file, held either as a Windows handle or as a C
// run-time stream (the handle is used when both are set). It owns what it
// holds and closes it when emptied or destroyed; it is moved with takeFrom,
// never copied. Every operation takes an optional log and reports its
// failure there in fixed words.
#include <cstdint>
#include <cstdio>

#include "platform/kernel32/win_types.h"

class LogSink;
class FileTime64;
class CalendarTime;

class FileHandle {
 public:
  // Reads go to the system in pieces of at most this many bytes, writes in
  // pieces of at most kWritePiece.
  static constexpr std::uint32_t kReadPiece = 0x10000;
  static constexpr std::uint64_t kWritePiece = 10000000;

  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  virtual ~FileHandle();

  static FileHandle* createNew();

  bool isOpen() const { return handle != INVALID_HANDLE_VALUE || stream != nullptr; }
  // Closes what this one holds, then takes the other's file; nothing when
  // other is this object.
  void takeFrom(FileHandle& other);
  void attachHandle(HANDLE h);
  void attachStream(std::FILE* f);
  void close();
  // close, after logging the handle inside the context "closeHandle".
  void closeHandle(LogSink* log);
  void windowsHandle(LogSink* log) const;

  // Reads up to count bytes in pieces of at most 64 KiB; a short piece does
  // not end the loop, only the end of the file does. bytesRead is the total
  // of this call, also when a piece fails.
  bool readBytes(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile, LogSink* log);
  // One read; reaching the end of the file is success with endOfFile set.
  bool readChunk(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile, LogSink* log);
  // Writes every byte, in pieces of at most 10,000,000 bytes; a short piece
  // is a failure. bytesWritten (optional) counts the complete pieces.
  bool writeBytes(const void* data, std::uint64_t count, std::uint64_t* bytesWritten, LogSink* log);

  // 0xFFFFFFFF (and -1) on failure or with nothing open.
  std::uint32_t fileSize32(LogSink* log);
  std::int64_t fileSize64(LogSink* log);

  bool setPosition(std::int64_t position, LogSink* log);
  bool seekRelative(std::int64_t offset, LogSink* log);
  bool seekToEnd(LogSink* log);
  std::int64_t getPosition64(LogSink* log);
  std::int32_t getPosition32(LogSink* log);
  // Cuts (or extends) the file at position and leaves the file position there.
  bool truncateAt(std::int64_t position, LogSink* log);

  // Times need a handle (a stream has none).
  bool getCreateTime(FileTime64& out, LogSink* log);
  bool getLastModTime(FileTime64& out, LogSink* log);
  bool getLastAccessTime(FileTime64& out, LogSink* log);
  bool getLastModCalendarTime(CalendarTime& out, LogSink* log);
  // All three in one query; any may be null. Nothing is logged.
  bool getFileTimes(FileTime64* created, FileTime64* lastAccess, FileTime64* lastWrite);
  // One time as creation, last access and last write time.
  bool setFileTime(const FileTime64& t, LogSink* log);
  bool setFileTimes(const FileTime64& created, const FileTime64& lastAccess, const FileTime64& lastWrite,
                    LogSink* log);

  std::FILE* stream = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
};
