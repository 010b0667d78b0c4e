#pragma once
// ZipImpl: the implementation object of the zip class. It holds one
// archive model (a ZipSystem) and writes it as a whole archive to its
// target file or into memory.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"

class ByteBuffer;
class LogSink;
class Output;
class ProgressEventSink;
class ZipSystem;

class ZipImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 28;

  // A new object with one reference for the caller; null when out of
  // memory.
  static ZipImpl* create();
  ~ZipImpl() override;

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

  void setDecryptPassword(MultiString& password);
  // The model's encryption, with PKWARE traditional (5) read as 0.
  std::int32_t getEncryption();
  bool getTraditionalEncryption();
  // Every entry that is not a null entry.
  std::uint64_t totalUncompressedSize();
  // Releases the opened archive and empties the model.
  void clearArchive(LogSink& log);

  ZipSystem* zipSystem() const { return m_zipSystem; }
  std::int32_t instanceNumber() const { return m_instanceNumber; }

  MultiString fileName;
  // The path of the archive that was opened; empty when none is.
  MultiString openedPath;
  // UTF-8.
  CharBuilder comment;

 private:
  ZipImpl();

  ZipSystem* m_zipSystem = nullptr;
  std::int32_t m_instanceNumber = 0;
};
