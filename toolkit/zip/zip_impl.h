#pragma once
// ZipImpl: the implementation object of the zip class. It holds one
// archive model (a ZipSystem), fills it from an opened archive (a file kept
// open, or its own copy of an image in memory) and writes it as a whole
// archive to its target file or into memory.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/zip/sfx_config.h"

class ByteBuffer;
class LogSink;
class MemoryData;
class Output;
class OutputFile;
class ProgressEventSink;
class ProgressMonitor;
class ZipEntry;
class ZipEntryImpl;
class ZipSystem;
struct ZipAppendTarget;

// The settings of the model that are plain flags: X(Property, field).
#define KS_ZIP_MODEL_FLAGS(X)                       \
  X(CaseSensitive, caseSensitive)                   \
  X(ReplaceExistingFiles, replaceExistingFiles)     \
  X(ResetArchiveBit, resetArchiveBit)               \
  X(FlattenPaths, flattenPaths)                     \
  X(ApplyMethodToNewEntries, applyMethodToNewEntries) \
  X(DefaultTextFlag, defaultTextFlag)               \
  X(DropReadOnlyOnExtract, dropReadOnlyOnExtract)   \
  X(IgnoreAccessDenied, ignoreAccessDenied)

class ZipImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 28;

  // A new object with one reference for the caller; null when out of
  // memory.
  static ZipImpl* create();
  ~ZipImpl() override;

  // ---- Settings and archive-wide members (zip_impl_settings.cpp). Each
  // holds the object's lock; the capitalised ones clear the log and enter a
  // context named after themselves.
#define KS_ZIP_FLAG_ACCESSORS(name, field) \
  bool get##name();                        \
  void set##name(bool on);
  KS_ZIP_MODEL_FLAGS(KS_ZIP_FLAG_ACCESSORS)
#undef KS_ZIP_FLAG_ACCESSORS
  std::int32_t getOemCodePage();
  void setOemCodePage(std::int32_t codePage);
  // Clears the comment when it carries a marker of the own encryption.
  void setEncryption(std::int32_t kind);
  // true selects PKWARE traditional (5); false drops it, and only it.
  void setTraditionalEncryption(bool on);
  std::int32_t getCipherKeyLength();
  void setCipherKeyLength(std::int32_t bits);
  // Lower-cased and trimmed; a known name also selects its method.
  void setCompressionMethodName(MultiString& name);
  void getCompressionMethodName(MultiString& out);
  // Both the decrypt and the encrypt password.
  void setPassword(MultiString& password);
  void getEncryptPassword(MultiString& out);
  void setEncryptPassword(MultiString& password);
  void getDecryptPassword(MultiString& out);
  void getPasswordCharset(MultiString& out);
  void setPasswordCharset(MultiString& charset);
  void getFileName(MultiString& out);
  void setFileName(MultiString& path);
  void getComment(MultiString& out);
  void setComment(MultiString& text);
  void getAppendFromDir(MultiString& out);
  void setAppendFromDir(MultiString& dir);
  void getTempDir(MultiString& out);
  void setTempDir(MultiString& dir);
  void getPathPrefix(MultiString& out);
  void setPathPrefix(MultiString& prefix);
  // Entries that are not directories.
  std::int32_t getNumFileEntries();
  bool getOpenResetFlag() const { return false; }
  void addStoredExtension(MultiString& extension);
  void removeStoredExtension(MultiString& extension);
  bool isStoredExtension(MultiString& extension);
  // Only the last path component of the name is kept.
  void addSkippedDirName(MultiString& name);

  // Empties the archive and makes path the target. Always true.
  bool NewZip(MultiString& path);
  // writeZipToFile; on success the archive is cleared.
  bool WriteZipAndClose(ProgressEventSink* sink);
  // writeZipToFile, then the archive written is opened in place of the
  // model's content (entry objects from before refer to nothing).
  bool WriteZip(ProgressEventSink* sink);
  // Another model instead of this one's (one reference taken); false for
  // null.
  bool shareZipSystem(ZipSystem* other);
  // The archive appended to out; it stays open.
  bool WriteToMemory(ByteBuffer& out, ProgressEventSink* sink);
  // Clamped to 0..9 and given to every entry; 0 also makes them stored.
  void SetCompressionLevel(std::int32_t level);
  // The patterns (MultiString items) replace the exclusions; '\' is kept
  // as '/'.
  void SetExclusions(const ObjectArray& patterns);
  // New MultiString items appended to out.
  void GetExclusions(ObjectArray& out);

  // ---- Adding (zip_impl_add.cpp). Entries from disk hold only their
  // paths until the archive is written. The members that add one entry
  // answer a new entry object for it (the caller releases it) or null.
  bool AppendFiles(MultiString& pattern, bool recurse, ProgressEventSink* sink);
  bool AppendFilesEx(MultiString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly, bool includeHidden,
                     bool includeSystem, ProgressEventSink* sink);
  // Every pattern is tried; false when any failed.
  bool AppendMultiple(const ObjectArray& patterns, bool recurse, ProgressEventSink* sink);
  // One file, or one directory entry without its contents.
  bool AppendOneFileOrDir(MultiString& path, bool saveExtraPath, ProgressEventSink* sink);
  ZipEntryImpl* AppendString(MultiString& name, MultiString& text);
  ZipEntryImpl* AppendString2(MultiString& name, MultiString& text, MultiString& charset);
  ZipEntryImpl* AppendData(MultiString& name, const ByteBuffer& data);
  ZipEntryImpl* AppendDataEncoded(MultiString& name, MultiString& encoding, MultiString& text);
  // Raw deflate data, inflated into the entry now; refused when it does
  // not inflate.
  ZipEntryImpl* AppendBase64(MultiString& name, MultiString& base64);
  ZipEntryImpl* AppendHex(MultiString& name, MultiString& hex);
  ZipEntryImpl* AppendCompressed(MultiString& name, const ByteBuffer& deflated);
  ZipEntryImpl* AppendNew(MultiString& name);
  ZipEntryImpl* AppendNewDir(MultiString& name);
  // The entries of the zip file at path after those of the model.
  bool AppendZip(MultiString& path);
  // The index is not used: the entry goes at the end.
  ZipEntryImpl* InsertNew(MultiString& name, std::int32_t index);

  bool appendFileEx(MultiString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly, bool includeHidden,
                    bool includeSystem, ProgressEventSink* sink, std::int32_t& count, LogSink& log);
  // count: the entries added (0 or 1).
  bool appendOneFileOrDir(MultiString& path, bool saveExtraPath, ProgressEventSink* sink, std::int32_t& count,
                          LogSink& log);
  // A data entry added to the model; null when it cannot be made.
  ZipEntry* createDataEntry(MultiString& name, const void* bytes, std::uint32_t length, LogSink& log);

  struct OwnedStrings : MultiStringArray {
    OwnedStrings() { ownsElements = 1; }
  };
  // Base of the relative paths given to the add members.
  CharBuilder appendFromDir{"."};
  // Patterns of paths the add members skip, and directory names the walk
  // does not enter.
  OwnedStrings exclusions;
  OwnedStrings skippedDirNames;

  // Writes the archive to FileName: always into a new temporary file in the
  // target's folder, put in the target's place only when the whole archive
  // was written. When the target is the opened archive itself (the same
  // file, however its path is written), the opened archive is released
  // first and the model is cleared.
  bool writeZipToFile(ProgressEventSink* sink, LogSink& log);
  // Names (and creates) the temporary file in the target's folder, making
  // that folder when it is missing.
  bool writeToTempThenReplace(MultiString& tempPath, LogSink& log);
  bool moveFromTempZipToTarget(MultiString& tempPath, LogSink& log);
  // Appends the archive to the buffer; the buffer keeps what was written,
  // also after a failure.
  bool writeZipToSink(ByteBuffer& out, ProgressEventSink* sink, LogSink& log);
  // Every entry's local header and data, then the central directory, the
  // Zip64 end records when they are needed, the end record and the
  // comment. False when the output fails, the write is aborted, or any
  // entry was left out for a reason other than the caller's choice (an
  // exclusion in toBeZipped, or access denied under ignoreAccessDenied).
  // With stopAfterCentralDir nothing follows the central directory.
  bool writeZipToOutput(Output& out, bool stopAfterCentralDir, std::uint64_t& centralDirOffset,
                        std::uint32_t& centralDirSize, std::uint32_t& numRecords, ProgressEventSink* sink,
                        LogSink& log, bool verbose);

  // ---- Appending in place (zip_impl_append.cpp). The model's entries
  // are written over the central directory of the zip file at path, then
  // their central records, the old records byte for byte and end records
  // patched for the new total (Zip64 ones when the count or the offsets
  // need them). The model is not changed. Nothing is written when the file
  // cannot be read as an archive whose central directory lies where its
  // end record says; a failure once writing began puts the file back as it
  // was.
  bool QuickAppend(MultiString& path, ProgressEventSink* sink);
  bool quickAppend(MultiString& path, ProgressEventSink* sink, LogSink& log);
  // The read steps, on a temporary object over the file.
  bool readAppendTarget(MultiString& path, ZipAppendTarget& target, LogSink& log);
  // The write steps through out, which writes into file (file itself, or
  // a filter over it); file is cut back and refilled on failure.
  bool writeAppended(ZipAppendTarget& target, OutputFile& file, Output& out, ProgressEventSink* sink, LogSink& log);

  // Opening (zip_impl_open.cpp). Every open reads only the end of the
  // archive and 46 bytes per central record; names, extra fields and local
  // headers load when an entry is first used. Entries read before a
  // failure stay in the model.
  //
  // The archive at path, kept open until the archive is cleared. With
  // keepExisting its entries are added to those already in the model;
  // otherwise the model is emptied first. fileName becomes path.
  bool openZip(MultiString& path, bool keepExisting, ProgressMonitor* monitor, LogSink& log);
  // A copy of the image, owned by the model.
  bool openZipImage(const void* bytes, std::uint32_t length, ProgressMonitor* monitor, LogSink& log);
  // One mapped entry per central record of the archive data.
  bool openFromMemData(MemoryData& data, ProgressMonitor* monitor, LogSink& log);
  // Finds the end record (and the Zip64 ones) and sets the six positions,
  // the count and the comment. A candidate end record counts only when its
  // comment ends the archive or its directory offset holds a central
  // header; the directory must fit between its offset and the end records.
  bool locateCentralDir(LogSink& log);
  // Logs the records from the front of the archive (a diagnostic).
  bool forwardWalk(LogSink& log);
  bool newZip(MultiString& path, LogSink& log);
  std::int32_t getNumEntries();

  void setDecryptPassword(MultiString& password);
  // The model's encryption, with PKWARE traditional (5) read as 0.
  std::int32_t getEncryption();
  bool getTraditionalEncryption();
  // Every entry that is not a null entry.
  std::uint64_t totalUncompressedSize();
  // Releases the opened archive (closing its file), empties the model and
  // resets the positions; the comment, fileName and settings stay.
  void clearArchive(LogSink& log);

  // ---- Opening, closing and the entries (zip_impl_entries.cpp). Each
  // holds the object's lock and enters a context named after itself; the
  // lookups answer a new entry object (the caller releases it) or null.
  //
  // openZip, with a warning logged for a ".gz" path; the path is kept as
  // openedPath.
  bool OpenZip(MultiString& path, ProgressEventSink* sink);
  void CloseZip();
  ZipEntryImpl* GetEntryByIndex(std::int32_t index);
  // '\' matches '/', and trailing '/' are ignored on both sides.
  ZipEntryImpl* GetEntryByName(MultiString& name);
  ZipEntryImpl* GetEntryByID(std::int32_t id);
  ZipEntryImpl* FirstEntry();
  // A wildcard pattern, matched ignoring case.
  ZipEntryImpl* FirstMatchingEntry(MultiString& pattern);
  bool DeleteEntry(ZipEntryImpl* entry);
  // Nested dir elements named by the name parts, files sorted within.
  bool GetDirectoryAsXML(MultiString& out);
  // Whether the first file entry of the archive at zipPath is encrypted.
  bool IsPasswordProtected(MultiString& zipPath);
  // The decrypt password against the first entry that can tell (WinZip
  // AES or PKWARE); true when none can.
  bool VerifyPassword();

  // ---- Unzipping into a directory (zip_impl_unzip.cpp). The Unzip forms
  // answer the number of files written, or -1 when any entry failed; the
  // Extract forms answer whether every chosen entry was extracted. The
  // Into forms write every file straight into the directory. The bool of
  // the UnzipMatching forms has no effect.
  std::int32_t Unzip(MultiString& dir, ProgressEventSink* sink);
  std::int32_t UnzipInto(MultiString& dir, ProgressEventSink* sink);
  std::int32_t UnzipNewer(MultiString& dir, ProgressEventSink* sink);
  std::int32_t UnzipMatching(MultiString& dir, MultiString& pattern, bool unused, ProgressEventSink* sink);
  std::int32_t UnzipMatchingInto(MultiString& dir, MultiString& pattern, bool unused, ProgressEventSink* sink);
  bool Extract(MultiString& dir, ProgressEventSink* sink);
  bool ExtractInto(MultiString& dir, ProgressEventSink* sink);
  bool ExtractNewer(MultiString& dir, ProgressEventSink* sink);
  bool ExtractMatching(MultiString& dir, MultiString& pattern, ProgressEventSink* sink);
  bool ExtractMatchingInto(MultiString& dir, MultiString& pattern, ProgressEventSink* sink);
  // One entry object below the directory, with its path.
  bool ExtractOne(ZipEntryImpl* entry, MultiString& dir, ProgressEventSink* sink);
  // pattern may be null. count: the files written.
  bool unzipCommon(const char* method, MultiString& dir, MultiString* pattern, bool onlyNewer, bool ignoreZipDirs,
                   ProgressEventSink* sink, std::int32_t& count);
  bool unzipFromBaseDir(MultiString& dir, bool ignoreZipDirs, MultiString* pattern, bool onlyNewer,
                        ProgressMonitor* monitor, std::int32_t& count, LogSink& log);

  // ---- Archives embedded in executables as named RT_RCDATA resources
  // (toolkit/zip/pe/zip_impl_embedded.cpp, library toolkit_zip_pe). The
  // changing members rewrite the executable into a temporary file in its
  // own folder and rename that over it.
  bool AddEmbedded(MultiString& exePath, MultiString& resourceName, MultiString& zipPath);
  bool AddEmbeddedFromMemory(MultiString& exePath, MultiString& resourceName, const void* data,
                             std::uint32_t length);
  bool ReplaceEmbedded(MultiString& exePath, MultiString& resourceName, MultiString& zipPath);
  bool RemoveEmbedded(MultiString& exePath, MultiString& resourceName);
  bool OpenEmbedded(MultiString& exePath, MultiString& resourceName);
  bool OpenMyEmbedded(MultiString& resourceName);

  // ---- Self-extracting executables (toolkit/zip/sfx/zip_impl_sfx.cpp,
  // library toolkit_zip_sfx): the housing, its version texts and the
  // appended archive of every entry; and the extraction of such an
  // executable. A written file replaces the target only when whole.
  bool WriteExe(MultiString& path, ProgressEventSink* sink);
  bool WriteExeToMemory(ByteBuffer& out, ProgressEventSink* sink);
  bool WriteExe2(MultiString& housingPath, MultiString& path, bool encrypt, std::int32_t keyLength,
                 MultiString& password, ProgressEventSink* sink);
  bool ExtractExe(MultiString& exePath, MultiString& dir, ProgressEventSink* sink);
  bool writeExeToOutput(Output& out, ProgressEventSink* sink, LogSink& log);
  bool writeExeToOutput2(ByteBuffer& housing, Output& out, bool encrypt, std::int32_t keyLength,
                         MultiString& password, LogSink& log, ProgressEventSink* sink);
  bool customizeExeVersion(ByteBuffer& housing, LogSink& log);
  bool customizeVersionItem(ByteBuffer& housing, const char* key, const char* placeholder, const char* defaultText,
                            LogSink& log);
  bool extractExe(MultiString& exePath, MultiString& dir, ProgressEventSink* sink, LogSink& log);
  bool writeHousingToTempFile(MultiString& outPath, LogSink& log);

  ZipSystem* zipSystem() const { return m_zipSystem; }
  std::int32_t instanceNumber() const { return m_instanceNumber; }

  MultiString fileName;
  // The path of the archive that was opened; empty when none is.
  MultiString openedPath;
  // The archive comment: as read from an opened archive (its bytes
  // unconverted), written as UTF-8.
  CharBuilder comment;
  // Where the records of the opened archive are; 0 when there is none.
  std::uint64_t endRecordPos = 0;
  std::uint64_t zip64LocatorPos = 0;
  std::uint64_t zip64EndPos = 0;
  std::uint64_t centralDirPos = 0;
  std::uint64_t centralDirCount = 0;
  std::uint64_t centralDirSize = 0;
  // The settings of the self-extracting executables this object writes.
  SfxConfig sfxConfig;

 private:
  ZipImpl();
  void resetPositions();
  bool locateCentralDir(MemoryData& data, LogSink& log);
  // A number no other zip object or archive data of the process has.
  static std::int32_t nextInstanceNumber();

  ZipSystem* m_zipSystem = nullptr;
  std::int32_t m_instanceNumber = 0;

  bool appendFilesPublic(const char* method, MultiString& pattern, bool recurse, bool saveExtraPath,
                         bool archiveOnly, bool includeHidden, bool includeSystem, ProgressEventSink* sink);
  ZipEntry* addDeflated(MultiString& name, const void* bytes, std::uint32_t length, LogSink& log);
  ZipEntry* addNewEntry(MultiString& name);
  ZipEntryImpl* entryObject(ZipEntry* entry);
  // Lets go of the model without emptying it.
  void dropZipSystem();
};
