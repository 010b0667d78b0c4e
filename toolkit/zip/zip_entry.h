#pragma once
// ZipEntry: one entry of the archive model, of five kinds: an entry of an
// opened archive (ZipEntryMapped), a file or directory on disk
// (ZipEntryFile), bytes in memory (ZipEntryData), a null placeholder left
// by clearing, and a directory that exists only in the archive
// (ZipEntryFile as well). Opening, writing and extracting go through the
// virtual operations, so every kind is treated alike. ZipWriteInfo carries
// what an entry's writer learned to its central record.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/file_time.h"

class CalendarTime;
class DataSource;
class LogSink;
class MultiString;
class Output;
class ProgressMonitor;
class SimpleArchive;
class ZipSystem;

// What the extraction of several entries shares: the directories whose
// creation failed (each reported once) and the times of extracted
// directories, set only once the files inside them are written (writing a
// file changes its directory's time).
class ZipExtractDirs {
 public:
  // True the first time the directory is reported.
  bool firstFailure(const char* utf8Dir);
  void deferTime(const char* utf8Dir, const FileTime64& time);
  // Sets every deferred time, the deepest directories first; false when
  // any could not be set.
  bool applyTimes(LogSink& log);

 private:
  std::vector<std::string> m_failed;
  struct DirTime {
    std::string path;
    FileTime64 time;
  };
  std::vector<DirTime> m_times;
};

inline constexpr std::uint32_t kZipEntryTag = 0xAABBCCDDu;

class ZipWriteInfo {
 public:
  // Every field 0 but versionNeeded (10); the Unicode Path field dropped.
  void reset();

  std::uint64_t compressedSize = 0;
  // The size the entry's source delivered.
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  // 99 for WinZip AES, else the method.
  std::uint16_t headerMethod = 0;
  std::uint16_t actualMethod = 0;
  std::uint16_t flags = 0;
  std::uint16_t versionNeeded = 10;
  std::uint32_t encryption = 0;
  // The Unicode Path field, when the name needed one.
  std::unique_ptr<ByteBuffer> unicodePathExtra;
};

class ZipEntry : public ObjectBase {
 public:
  enum Kind : std::uint8_t { kMapped = 0, kFile = 1, kData = 2, kNull = 3, kNewDir = 4 };
  static constexpr std::uint8_t kSkippedBit = 0x01;
  static constexpr std::uint8_t kReadyBit = 0x02;

  ~ZipEntry() override;

  // The virtual operations (the base behaviour unless a kind overrides it).
  virtual std::uint32_t getCrc32();
  // The name in UTF-8 with '/' separators (the base: the own name).
  virtual void getFileName(CharBuilder& out);
  virtual void getFileNameHex(CharBuilder& out);
  virtual std::uint64_t getCompressedSize64();
  virtual std::uint64_t getUncompressedSize64();
  virtual std::int32_t getCompressionLevel();
  virtual void setCompressionLevel(std::int32_t level);
  virtual std::int32_t getCompressionMethod();
  virtual void setCompressionMethod(std::int32_t method);
  virtual bool isDirectory();
  virtual bool isWinZipAesByExtra();
  virtual std::uint32_t getAesKeyLength();
  // The time of the entry's source (local).
  virtual void getSourceFileTime(CalendarTime& out);
  // The time set on the entry, else the source's.
  virtual void getFileTime(CalendarTime& out);
  virtual void setFileTime(CalendarTime& time);
  virtual void getComment(CharBuilder& out);
  virtual void setComment(const CharBuilder& text);
  virtual std::uint32_t getFileAttributes();
  virtual ZipWriteInfo* getWriteInfo();
  virtual ByteBuffer* getDataBuffer();
  virtual bool isPasswordProtected(LogSink& log);
  virtual bool isAesEncrypted(LogSink& log);
  // The name as it is stored: UTF-8 under code page 65001 (isUtf8), else
  // converted to the code page, with needsUnicodePath when the UTF-8 name
  // is not plain ASCII. False without a name or a model.
  virtual bool getNameForWriting(CharBuilder& out, bool& isUtf8, bool& needsUnicodePath, LogSink& log);
  // The Unicode Path field of the entry's UTF-8 name for its stored form.
  virtual bool buildUnicodePathExtra(const CharBuilder& storedName, ByteBuffer& out, LogSink& log);
  // The local header and data at the output's position. notFound and
  // accessDenied tell why a file entry's source could not be opened.
  virtual bool writeLfhAndData(Output& out, bool& notFound, bool& accessDenied, ProgressMonitor* monitor,
                               LogSink& log, bool verbose);
  // The central record at the output's position.
  virtual bool writeCentralDirEntry(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose);
  // Writes the entry below baseDir (with discardPath straight into it
  // under the last part of its name): a file with its time and attributes,
  // or a directory. count grows by one for each file written. dirs may be
  // null: directory times are then set at once.
  virtual bool inflateEntry(MultiString& baseDir, bool discardPath, bool clearReadOnly, ZipExtractDirs* dirs,
                            std::int32_t& count, ProgressMonitor* monitor, LogSink& log, bool verbose);
  // The entry's uncompressed data into the output.
  virtual bool inflateToOutput2(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose);
  // The entry as one entry of a self-extractor's archive.
  virtual bool appendToSimpleArchive(SimpleArchive& archive, ProgressMonitor* monitor, LogSink& log, bool verbose);

  // Releases the model, becomes a null entry and drops name and comment.
  void clear();
  // Takes over another entry's identity when it replaces it.
  void copyFrom(ZipEntry& other);
  // The entry's own name (a rename for an entry of an opened archive).
  bool setName(MultiString& name);
  bool setNameUtf8(const char* utf8);
  const CharBuilder* ownName() const { return name.get(); }

  // The path below baseDir an entry is extracted to; false (with a log
  // line) for a name that could leave it: after '\' and '/' are both taken
  // as separators, a ".." part, a root, a drive or UNC prefix, or a NUL
  // byte. relative gets the parts below baseDir joined by '\'.
  bool buildSafeTargetPath(MultiString& baseDir, bool discardPath, MultiString& out, CharBuilder& relative,
                           LogSink& log);
  // The same for a name given as UTF-8.
  static bool safeTargetPathFor(const CharBuilder& entryName, MultiString& baseDir, bool discardPath,
                                MultiString& out, CharBuilder& relative, LogSink& log);
  // Creates the directories of relative below baseDir one part at a time,
  // the last part too when includeLast; a link met on the way is not
  // followed but refused. failedDir gets the directory that failed.
  static bool makeDirsBelow(MultiString& baseDir, const CharBuilder& relative, bool includeLast, MultiString& failedDir,
                            LogSink& log);
  // Reports a directory that could not be made, once per dirs.
  static void reportFailedDir(MultiString& dir, ZipExtractDirs* dirs, LogSink& log);
  // The extracted file's attributes from the entry's low byte: 0x20 alone
  // sets nothing; clearReadOnly drops 0x01.
  static bool applyAttributes(MultiString& path, std::uint32_t attributes, bool clearReadOnly, LogSink& log);

  // For unzipping below a base directory. The last two look at the file
  // the extraction would write (buildSafeTargetPath).
  void buildTargetPath(MultiString& baseDir, bool stripDirectory, MultiString& out);
  bool targetExists(MultiString& baseDir, LogSink& log, bool discardPath = false);
  bool isNewerThanTarget(MultiString& baseDir, bool discardPath = false);

  void setSkipped(bool on) { setBit(kSkippedBit, on); }
  bool isSkipped() const { return stateBits & kSkippedBit; }
  void setReady(bool on) { setBit(kReadyBit, on); }
  bool isReady() const { return stateBits & kReadyBit; }
  bool isNullEntry() const { return kind == kNull; }
  bool isValidEntry() const { return hasValidTag(this) && entryTag == kZipEntryTag; }

  // The writer shared by file and data entries: local header, optional
  // extras, the data stored or compressed, then the header rewritten with
  // the sizes and CRC the source delivered.
  bool writeEntryFromSource(DataSource& source, std::uint64_t uncompressedSize, Output& out,
                            ProgressMonitor* monitor, LogSink& log);
  // The central record of a file or data entry from its write info.
  bool base_writeCentralDirEntry(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose);

  ZipSystem* zipSystem = nullptr;
  std::uint32_t entryTag = kZipEntryTag;
  std::uint8_t kind = kNull;
  std::uint32_t entryId = 0;
  std::int32_t archiveDataId = 0;
  std::uint8_t textFlagSet = 0;
  std::uint8_t textFlag = 0;
  std::uint8_t timeSet = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::unique_ptr<CharBuilder> comment;
  std::unique_ptr<CharBuilder> name;
  std::uint8_t stateBits = 0;
  std::uint8_t compressionLevel = 6;

 protected:
  explicit ZipEntry(std::uint8_t kind);
  // Takes a reference on the model (kept until clear) and the archive-data
  // id; false for a null model.
  bool attach(ZipSystem* system, std::int32_t archiveDataId);
  // Copies a UTF-8 name with '\' turned into '/'.
  bool assignName(const char* utf8);

 private:
  void setBit(std::uint8_t bit, bool on) { stateBits = on ? (stateBits | bit) : (stateBits & ~bit); }
};

// Deletes an entry that a factory half made.
void deleteZipEntry(ZipEntry* entry);
