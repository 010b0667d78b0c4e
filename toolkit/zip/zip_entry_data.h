#pragma once
// ZipEntryData: an entry whose uncompressed bytes are held in memory
// (kind 2).
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/zip/zip_entry.h"

class MultiString;

class ZipEntryData : public ZipEntry {
 public:
  // A copy of the bytes (none for a length of 0); with the model's
  // applyMethodToNewEntries and bytes given, the model's method. Ready.
  // Null for a null model or when memory runs out.
  static ZipEntryData* createFromData(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                      const void* bytes, std::uint32_t length);
  static ZipEntryData* createFromBuffer(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                        const ByteBuffer& bytes);
  // The bytes inflated from raw deflate data; the method is left as it is.
  // Null when the bytes do not inflate.
  static ZipEntryData* createFromCompressed(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                            const void* deflated, std::uint32_t length, ProgressMonitor* monitor,
                                            LogSink& log);
  ~ZipEntryData() override;

  std::uint32_t getCrc32() override { return writeInfo.crc32; }
  std::uint64_t getCompressedSize64() override { return data.getSize(); }
  std::uint64_t getUncompressedSize64() override { return data.getSize(); }
  std::int32_t getCompressionMethod() override { return compressionMethod; }
  void setCompressionMethod(std::int32_t method) override { compressionMethod = static_cast<std::uint8_t>(method); }
  bool isDirectory() override { return false; }
  ZipWriteInfo* getWriteInfo() override { return &writeInfo; }
  ByteBuffer* getDataBuffer() override { return &data; }
  bool inflateEntry(MultiString& baseDir, bool discardPath, bool clearReadOnly, ZipExtractDirs* dirs, std::int32_t& count,
                    ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool inflateToOutput2(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool appendToSimpleArchive(SimpleArchive& archive, ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool writeLfhAndData(Output& out, bool& notFound, bool& accessDenied, ProgressMonitor* monitor, LogSink& log,
                       bool verbose) override;

  ByteBuffer data;
  std::uint8_t compressionMethod = 8;
  ZipWriteInfo writeInfo;

 private:
  ZipEntryData() : ZipEntry(kData) {}
  static ZipEntryData* create(ZipSystem* system, std::int32_t archiveDataId, MultiString& name);
};
