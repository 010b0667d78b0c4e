#pragma once
// FileInfo: one path's attributes, size and three times, filled by a load.
// After a failed load the two flags say why: the path does not exist
// (notFound), or it exists but refused access or sharing (accessDenied);
// neither means any other failure.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/file_time.h"

class LogSink;
class MultiString;

class FileInfo : public ObjectBase {
 public:
  FileInfo() = default;
  ~FileInfo() override = default;
  static FileInfo* createNew();

  // Everything but the size back to its initial value.
  void clear();
  bool load(MultiString& path, LogSink* log);
  bool loadUtf8(const char* utf8Path, LogSink* log);
  bool loadAnsi(const char* ansiPath, LogSink* log);

  bool isReadOnly() const { return attributes & 0x1; }
  bool isHidden() const { return attributes & 0x2; }
  bool isArchive() const { return attributes & 0x20; }
  bool isCompressed() const { return attributes & 0x800; }
  bool isEncrypted() const { return attributes & 0x4000; }
  void markAsDirectory();
  // The MS-DOS words of the local time of the last write (the creation
  // time for a directory), as the zip headers store them.
  void getDosDateTime(std::uint16_t& date, std::uint16_t& time, LogSink* log);

  bool notFound = false;
  bool accessDenied = false;
  CharBuilder path;
  bool isDirectory = false;
  std::int64_t size = 0;
  std::uint32_t attributes = 0;
  FileTime64 lastModified;
  FileTime64 created;
  FileTime64 lastAccessed;
};
