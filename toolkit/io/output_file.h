#pragma once
// OutputFile: an Output into a file. Writes, closes, sizes, truncation and
// time changes hold the object's lock.
//
// Open modes: 1 deletes the file and creates it for exclusive reading and
// writing; 4 the same, shared; 2 opens or creates it shared without
// truncating and moves to its end; any other mode opens or creates it for
// appending. Names are repaired for Windows.
#include <cstdint>
#include <cstdio>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/output.h"

class FileTime64;

class OutputFile : public Output, public CriticalSection {
 public:
  enum Mode { kModeAppend = 0, kModeCreate = 1, kModeAtEnd = 2, kModeCreateShared = 4 };

  OutputFile();
  explicit OutputFile(const char* utf8Path);
  // ok and errorKind (the kinds of FileSys opens) are optional.
  OutputFile(const char* utf8Path, int mode, bool* ok, int* errorKind, LogSink* log);
  OutputFile(const char* utf8Path, std::FILE* stream);
  // Takes over the open file (the handle is left empty).
  OutputFile(const char* utf8Path, FileHandle& handle);
  ~OutputFile() override;

  // Deletes an existing file first (null when that fails), then mode 1.
  static OutputFile* createFileUtf8(const char* utf8Path, LogSink* log);
  static OutputFile* openForAppendUtf8(const char* utf8Path, LogSink* log);
  static OutputFile* openAtEndUtf8(const char* utf8Path, LogSink* log);
  // Deletes the path, then creates it write-only, hidden when asked.
  static OutputFile* createFileUtf8Hidden(const char* utf8Path, bool hidden, int* errorKind, LogSink* log);

  bool reopenReplace(const char* utf8Path, LogSink* log);
  void closeFile();
  bool isOpen();
  std::int64_t fileSize64(LogSink* log);
  bool truncate(std::int64_t position, LogSink* log);
  // Through the open file, else through the path.
  bool setFileTime(const FileTime64& t, LogSink* log);
  bool setFileTimes(const FileTime64& created, const FileTime64& lastAccess, const FileTime64& lastWrite,
                    LogSink* log);

  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override;
  bool seekToEnd(LogSink* log) override;
  bool seekAbsolute(std::int64_t position, LogSink* log) override;
  std::int64_t getPosition() override;
  // When something was written: the file is emptied (deleted, mode 1).
  bool resetOutput(LogSink* log) override;

  FileHandle file;
  MultiString path;
  std::uint64_t fileBytesWritten = 0;

 private:
  bool open(int mode, int* errorKind, LogSink* log);
};
