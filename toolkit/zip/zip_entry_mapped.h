#pragma once
// ZipEntryMapped: an entry of an opened archive (kind 0), known at first
// only by the position of its central record in the archive data; the
// record, and later the local header, are read on first need.
#include <cstdint>
#include <memory>

#include "toolkit/zip/zip_central_dir_info.h"
#include "toolkit/zip/zip_entry.h"

class MemoryData;
class MultiString;
class ZipPkwareCrypt;

class ZipEntryMapped : public ZipEntry {
 public:
  // Ready; the caller stores centralRecordPos and adds the entry.
  static ZipEntryMapped* createFromCentralDir(ZipSystem* system, std::int32_t archiveDataId, LogSink& log);
  ~ZipEntryMapped() override;

  // Loads with a log that discards everything.
  bool ensureCentralDirLoaded();
  // False without a message when the model or its archive data is gone.
  bool loadCentralDir(LogSink& log);
  bool ensureLocalHeaderLoaded(LogSink& log);
  // The archive data the entry's bytes are read from, or null.
  MemoryData* archiveData();

  // Whether the stored local header, or central record, can be copied as
  // it is into a new archive.
  bool isSimpleLfhRewrite(LogSink& log);
  bool isSimpleCentralDirRewrite(LogSink& log);
  // The extra area of a rebuilt central record: every record copied but
  // the Zip64 field, which is written afresh for the header's values.
  bool rewriteCentralExtra(bool zip64Needed, Output& out, const ZipCentralDirHeader& header,
                           const std::uint8_t* storedExtra, std::uint32_t storedLength, LogSink& log);

  std::uint32_t getCrc32() override;
  void getFileName(CharBuilder& out) override;
  void getFileNameHex(CharBuilder& out) override;
  std::uint64_t getCompressedSize64() override;
  std::uint64_t getUncompressedSize64() override;
  std::int32_t getCompressionLevel() override;
  void setCompressionLevel(std::int32_t) override {}
  std::int32_t getCompressionMethod() override;
  void setCompressionMethod(std::int32_t) override {}
  bool isDirectory() override;
  bool isWinZipAesByExtra() override;
  std::uint32_t getAesKeyLength() override;
  void getSourceFileTime(CalendarTime& out) override;
  void getComment(CharBuilder& out) override;
  std::uint32_t getFileAttributes() override;
  ZipWriteInfo* getWriteInfo() override { return nullptr; }
  bool isPasswordProtected(LogSink& log) override;
  bool isAesEncrypted(LogSink& log) override;
  bool inflateEntry(MultiString& baseDir, bool discardPath, bool clearReadOnly, ZipExtractDirs* dirs, std::int32_t& count,
                    ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool inflateToOutput2(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool appendToSimpleArchive(SimpleArchive& archive, ProgressMonitor* monitor, LogSink& log, bool verbose) override;
  bool writeLfhAndData(Output& out, bool& notFound, bool& accessDenied, ProgressMonitor* monitor, LogSink& log,
                       bool verbose) override;
  bool writeCentralDirEntry(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) override;

  // Password checks against the stored encryption header (PKWARE) or salt
  // and verifier (WinZip AES). badPassword tells a wrong password from a
  // check that could not be made.
  bool checkPwdProtPassword(ZipPkwareCrypt& cipher, MultiString& password, const char* charsetName,
                            bool& badPassword, LogSink& log);
  bool checkPkwarePassword(ZipPkwareCrypt& cipher, MultiString& password, bool& badPassword, LogSink& log);
  bool verifyAesPassword(bool& badPassword, LogSink& log);
  // The zip object's password check for this entry; undecided stays set
  // when the entry is not encrypted.
  bool verifyPassword(bool& undecided, LogSink& log);

  // The stored bytes of the entry's data (compressed, and encrypted when
  // the entry is) appended to out; false when they cannot be had or their
  // count needs more than 31 bits.
  bool readCompressedBytes(ByteBuffer& out, LogSink& log);

  std::uint64_t centralRecordPos = 0;
  std::unique_ptr<ZipCentralDirInfo> centralDirInfo;

 private:
  ZipEntryMapped() : ZipEntry(kMapped) {}
};
