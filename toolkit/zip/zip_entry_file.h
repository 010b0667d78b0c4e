#pragma once
// ZipEntryFile: a file or directory on disk, read when the archive is
// written (kind 1), or a directory that exists only in the archive
// (kind 4).
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/zip/zip_entry.h"

class FileInfo;
class MultiString;

class ZipEntryFile : public ZipEntry {
 public:
  // Kind 1 over the source path, its size, attributes and time read now;
  // the ready bit stays clear until the entry is written. Null for a null
  // model or when memory runs out.
  static ZipEntryFile* createFromFile(ZipSystem* system, std::int32_t archiveDataId, bool isDirectory,
                                      MultiString& name, MultiString& path);
  // Kind 1 from information already read (by a directory walk, say).
  static ZipEntryFile* createFromFileInfo(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                          MultiString& path, FileInfo& info);
  // Kind 4: a directory of the current local time, attributes 0x10, ready.
  static ZipEntryFile* createNewDir(ZipSystem* system, std::int32_t archiveDataId, MultiString& name);
  ~ZipEntryFile() override;

  // Size, attributes and last-modified time of the source path; on failure
  // notFound and accessDenied say why and the ready bit is cleared.
  bool loadFileInfo(bool& notFound, bool& accessDenied, LogSink& log);
  void takeFileInfo(FileInfo& info, LogSink& log);

  std::uint32_t getCrc32() override { return writeInfo.crc32; }
  std::uint64_t getCompressedSize64() override { return fileSize; }
  std::uint64_t getUncompressedSize64() override { return fileSize; }
  std::int32_t getCompressionMethod() override { return compressionMethod; }
  void setCompressionMethod(std::int32_t method) override { compressionMethod = static_cast<std::uint8_t>(method); }
  bool isDirectory() override { return isDir != 0; }
  void getSourceFileTime(CalendarTime& out) override;
  std::uint32_t getFileAttributes() override { return fileAttributes; }
  ZipWriteInfo* getWriteInfo() override { return &writeInfo; }
  bool inflateEntry(MultiString& baseDir, bool discardPath, bool clearReadOnly, ZipExtractDirs* dirs, std::int32_t& count,
                    ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool inflateToOutput2(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool appendToSimpleArchive(SimpleArchive& archive, ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool writeLfhAndData(Output& out, bool& notFound, bool& accessDenied, ProgressMonitor* monitor, LogSink& log,
                       bool verbose) override;

  CharBuilder path;
  std::uint64_t fileSize = 0;
  std::uint16_t fileDosDate = 0;
  std::uint16_t fileDosTime = 0;
  std::uint32_t fileAttributes = 0;
  std::uint8_t isDir = 0;
  std::uint8_t compressionMethod = 8;
  ZipWriteInfo writeInfo;

 private:
  explicit ZipEntryFile(std::uint8_t kind) : ZipEntry(kind) {}
  static ZipEntryFile* createUnread(ZipSystem* system, std::int32_t archiveDataId, bool isDirectory,
                                    MultiString& name, MultiString& path);
};
