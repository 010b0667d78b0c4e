#pragma once
// ZipEntryImpl: the implementation object of the entry class. It holds a
// counted reference on the archive model, the entry's id and the index
// where the entry was last seen, and finds the entry again on every call,
// so it may outlive the zip object and stays harmless once the entry is
// gone (every call then answers false, 0, null or empty).
#include <cstdint>

#include "toolkit/core/impl_base.h"

class ByteBuffer;
class CalendarTime;
class CharBuilder;
class LogSink;
class MultiString;
class ProgressEventSink;
class ProgressMonitor;
class ZipEntry;
class ZipSystem;

class ZipEntryImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 26;

  // Without a model: every call answers false or empty.
  static ZipEntryImpl* create();
  // Takes a reference on the model; null for a null model.
  static ZipEntryImpl* createFor(ZipSystem* system, std::uint32_t entryId, std::int32_t indexHint);
  ~ZipEntryImpl() override;

  // The entry, found by id (the hint first); null when it is gone.
  ZipEntry* getEntry();

  // Properties.
  void getFileName(MultiString& out);
  void setFileName(MultiString& name);
  void getFileNameHex(MultiString& out);
  std::uint32_t getUncompressedSize32();
  std::uint64_t getUncompressedSize64();
  void getUncompressedSizeText(MultiString& out);
  std::uint32_t getCompressedSize32();
  std::uint64_t getCompressedSize64();
  void getCompressedSizeText(MultiString& out);
  std::uint32_t getCrc();
  std::int32_t getCompressionLevel();
  void setCompressionLevel(std::int32_t level);
  std::int32_t getCompressionMethod();
  void setCompressionMethod(std::int32_t method);
  void getComment(MultiString& out);
  void setComment(MultiString& text);
  std::int32_t getEntryType();
  std::uint32_t getEntryId();
  bool getIsDirectory();
  bool getIsAesEncrypted();
  std::int32_t getAesKeyLength();
  bool getTextFlag();
  void setTextFlag(bool on);
  // False without an entry.
  bool getFileTime(CalendarTime& out);
  void setFileTime(CalendarTime& time);
  // The time as an RFC 822 date.
  void getFileDateTimeStr(MultiString& out);
  void putFileDateTimeStr(MultiString& text);

  // Public methods: each clears the log and logs its own context.
  bool extract(MultiString& baseDir, ProgressEventSink* sink);
  bool extractInto(MultiString& baseDir, ProgressEventSink* sink);
  // The buffer is emptied first.
  bool inflate(ByteBuffer& out, ProgressEventSink* sink);
  // Appended to the bytes.
  bool unzipToBd(ByteBuffer& bytes, ProgressEventSink* sink);
  // Mode 1 turns CR LF into LF, mode 2 every lone CR or LF into CR LF.
  bool unzipToString(std::int32_t lineEndings, MultiString& charset, MultiString& out, ProgressEventSink* sink);
  bool unzipToSb(std::int32_t lineEndings, MultiString& charset, MultiString& text, ProgressEventSink* sink);
  // The bytes as stored: only for entries of an opened archive.
  bool copy(ByteBuffer& out);
  bool copyToBase64(MultiString& out);
  bool copyToHex(MultiString& out);
  bool replaceData(ByteBuffer& bytes);
  bool replaceString(MultiString& text, MultiString& charset);
  bool appendData(ByteBuffer& bytes, ProgressEventSink* sink);
  bool appendString(MultiString& text, MultiString& charset, ProgressEventSink* sink);
  // The next entry that is not a null entry; null at the end.
  ZipEntryImpl* nextEntry();
  // The next entry whose name ('\' read as '/') matches the pattern with
  // '*' wildcards, ignoring case.
  ZipEntryImpl* nextMatchingEntry(MultiString& pattern);

  // Inner steps.
  bool inflateToOutput(ByteBuffer& out, ProgressMonitor* monitor, LogSink& log);
  bool inflateToBaseDir(bool discardPath, MultiString& baseDir, ProgressMonitor* monitor, LogSink& log);
  bool unzipToText(std::int32_t lineEndings, MultiString& charset, MultiString& out, LogSink& log,
                   ProgressEventSink* sink);
  bool copyRawData(ByteBuffer& out, LogSink& log);
  bool replaceEntryData(bool takeOver, ByteBuffer& bytes, LogSink& log);

 private:
  ZipEntryImpl();
  bool extractWith(const char* method, bool discardPath, MultiString& baseDir, ProgressEventSink* sink);
  bool textToBytes(MultiString& text, MultiString& charset, ByteBuffer& out, LogSink& log);

  std::uint32_t m_entryId = 0;
  std::int32_t m_indexHint = 0;
  ZipSystem* m_zipSystem = nullptr;
};
