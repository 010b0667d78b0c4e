// Appending in place: the model's entries are written over the central
// directory of an existing zip file, then their central records, the old
// records byte for byte, and end records patched for the new total. The
// file's existing entries are neither read nor rewritten.
//
// Everything from the old central directory on is read first and kept, so
// that a failure once writing began cuts the file back there and puts
// those bytes back: the archive is then as it was.
#include <memory>

#include "platform/kernel32/win_files.h"
#include "toolkit/compress/chunked_output.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_sys_text.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/io/output_file.h"
#include "toolkit/zip/zip_append.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

constexpr std::uint32_t kWriteGathering = 256 * 1024;
constexpr std::uint64_t kZip64RecordSizeMin = kZip64EndSize - 12;
constexpr std::uint16_t kCountAllOnes = 0xFFFF;
constexpr std::uint32_t kField32AllOnes = 0xFFFFFFFFu;

std::uint64_t getLe(const ByteBuffer& b, std::uint32_t at, int n) {
  const std::uint8_t* p = b.getData() + at;
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void putLe(ByteBuffer& b, std::uint32_t at, int n, std::uint64_t v) {
  std::uint8_t* p = b.getData() + at;
  for (int i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// The temporary object's archive data, under its model's lock, for one
// read step; fail is logged when there is none.
class MappedRead {
 public:
  MappedRead(ZipImpl& zip, const char* missing, LogSink& log) : m_lock(zip.zipSystem()) {
    ZipSystem* system = zip.zipSystem();
    m_data = system ? system->findArchiveData(zip.instanceNumber()) : nullptr;
    if (!m_data) log.logError(missing);
  }
  MemoryData* data() const { return m_data; }

  // Exactly n bytes at pos appended to out.
  bool read(std::uint64_t pos, std::uint64_t n, ByteBuffer& out, LogSink& log) {
    if (!m_data || n > m_data->size() || pos > m_data->size() - n) return false;
    // In pieces: the archive data keeps one window, as large as a request.
    constexpr std::uint32_t kPiece = 1u << 20;
    while (n) {
      const std::uint32_t len = n < kPiece ? static_cast<std::uint32_t>(n) : kPiece;
      const std::uint8_t* bytes = m_data->getBytesAt(pos, len, &log);
      if (!bytes || !out.append(bytes, len)) return false;
      pos += len;
      n -= len;
    }
    return true;
  }

 private:
  LockGuard m_lock;
  MemoryData* m_data = nullptr;
};

// The archive at path as the temporary object's archive data, and its end
// records found. Only the records are needed: no entries are made (the
// central directory is checked record by record once it is read).
bool openEndRecords(ZipImpl& tmp, MultiString& path, LogSink& log) {
  log.logDataMs("zipPath", path);
  ZipSystem* system = tmp.zipSystem();
  MemoryData* data = nullptr;
  if (system) {
    LockGuard lock(system);
    data = system->replaceCurrentArchiveData(tmp.instanceNumber());
  }
  if (!data) {
    log.logError("No mapped zip (4)");
    return false;
  }
  if (!data->setFromFile(path.getUtf8(), &log)) return false;
  if (!tmp.locateCentralDir(log)) {
    log.logError("Failed to get central dir locations.");
    return false;
  }
  return true;
}

// Every record of the directory read whole, as many as the end record
// counts.
bool centralDirRecordsWhole(const ByteBuffer& dir, std::uint64_t count, LogSink& log) {
  std::uint64_t pos = 0, seen = 0;
  const std::uint64_t size = dir.getSize();
  while (pos < size) {
    if (size - pos < kZipCentralHeaderSize || getLe(dir, static_cast<std::uint32_t>(pos), 4) != kZipCentralHeaderSig)
      break;
    const std::uint32_t at = static_cast<std::uint32_t>(pos);
    pos += kZipCentralHeaderSize + getLe(dir, at + 28, 2) + getLe(dir, at + 30, 2) + getLe(dir, at + 32, 2);
    ++seen;
  }
  if (pos == size && seen == count) return true;
  log.logError("The central directory does not hold the records its end record counts.");
  log.logDataInt64("numCentralDirEntries", static_cast<std::int64_t>(count));
  log.logDataInt64("numRecordsFound", static_cast<std::int64_t>(seen));
  return false;
}

bool readCentralDir(ZipImpl& tmp, ZipAppendTarget& t, LogSink& log) {
  t.centralDir.clear();
  MappedRead mapped(tmp, "No mapped zip (6)", log);
  return mapped.read(tmp.centralDirPos, tmp.centralDirSize, t.centralDir, log) &&
         centralDirRecordsWhole(t.centralDir, tmp.centralDirCount, log);
}

bool readEndCentralDir(ZipImpl& tmp, ZipAppendTarget& t, LogSink& log) {
  t.endRecord.clear();
  MappedRead mapped(tmp, "No mapped zip (7)", log);
  if (!mapped.read(tmp.endRecordPos, kZipEndSize, t.endRecord, log)) return false;
  const std::uint16_t commentLength = static_cast<std::uint16_t>(getLe(t.endRecord, 20, 2));
  if (commentLength == 0) return true;
  t.endRecord.clear();
  return mapped.read(tmp.endRecordPos, kZipEndSize + commentLength, t.endRecord, log);
}

bool readZip64Locator(ZipImpl& tmp, ZipAppendTarget& t, LogSink& log) {
  t.zip64Locator.clear();
  MappedRead mapped(tmp, "No mapped zip (8)", log);
  if (tmp.zip64LocatorPos == 0) return mapped.data() != nullptr;
  return mapped.read(tmp.zip64LocatorPos, kZip64LocatorSize, t.zip64Locator, log);
}

bool readZip64EndRecord(ZipImpl& tmp, ZipAppendTarget& t, LogSink& log) {
  t.zip64End.clear();
  MappedRead mapped(tmp, "No mapped zip (9)", log);
  if (tmp.zip64EndPos == 0) return mapped.data() != nullptr;
  if (!mapped.read(tmp.zip64EndPos, kZip64EndSize, t.zip64End, log)) return false;
  const std::uint64_t recordSize = getLe(t.zip64End, 4, 8);
  if (recordSize == kZip64RecordSizeMin) return true;
  // Shorter than the fields that are patched: nothing could be written
  // that a reader would take for this archive.
  if (recordSize < kZip64RecordSizeMin) {
    log.logError("The Zip64 end-of-central-dir record is too short.");
    log.logDataInt64("zip64RecordSize", static_cast<std::int64_t>(recordSize));
    return false;
  }
  // The record lies before the locator (a size of billions reads nothing).
  const std::uint64_t room = tmp.zip64LocatorPos - tmp.zip64EndPos;
  if (recordSize > room - 12) {
    log.logError("The Zip64 end-of-central-dir record overlaps its locator.");
    return false;
  }
  t.zip64End.clear();
  return mapped.read(tmp.zip64EndPos, 12 + recordSize, t.zip64End, log);
}

// The file from the old central directory on.
bool readOldTail(ZipImpl& tmp, ZipAppendTarget& t, LogSink& log) {
  t.oldTail.clear();
  MappedRead mapped(tmp, "No mapped zip (6)", log);
  if (!mapped.data()) return false;
  t.fileSize = mapped.data()->size();
  if (t.fileSize - tmp.centralDirPos > 0xFFFFFFF0u) {
    log.logError("The central directory and end records are too large to append in place.");
    return false;
  }
  return mapped.read(tmp.centralDirPos, t.fileSize - tmp.centralDirPos, t.oldTail, log);
}

// The new entries go where the old central directory starts. When the
// records' offsets do not name the directory (an archive with bytes in
// front of it, as in a self-extractor), that place holds entry data,
// which must not be overwritten.
bool centralDirWhereRecorded(ZipImpl& tmp, const ZipAppendTarget& t, LogSink& log) {
  const std::uint64_t limit = tmp.zip64EndPos ? tmp.zip64EndPos : tmp.endRecordPos;
  const bool ends = tmp.centralDirPos + tmp.centralDirSize <= limit;
  const bool starts = t.centralDir.getSize() == 0 ? tmp.centralDirPos == limit
                                                  : getLe(t.centralDir, 0, 4) == kZipCentralHeaderSig;
  if (ends && starts) return true;
  log.logError("The central directory is not where the end record says; cannot append in place.");
  log.logDataInt64("posCentralDir", static_cast<std::int64_t>(tmp.centralDirPos));
  return false;
}

// The file opened for reading and writing, never created.
FileHandle* openExisting(MultiString& path, LogSink& log) {
  const std::u16string full = file_sys_detail::longPath(file_sys_detail::diskPath(path), &log);
  DWORD error = 0;
  return FileSys::createFileRetry(full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, error, &log);
}

std::uint16_t addCount16(std::uint64_t old, std::uint64_t added) {
  const std::uint64_t v = old + added;
  return v >= kCountAllOnes ? kCountAllOnes : static_cast<std::uint16_t>(v);
}
std::uint32_t field32(std::uint64_t v) { return v >= kField32AllOnes ? kField32AllOnes : static_cast<std::uint32_t>(v); }

}  // namespace

bool ZipImpl::QuickAppend(MultiString& path, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "QuickAppend");
  const bool ok = quickAppend(path, sink, getLog());
  logSuccess(ok);
  return ok;
}

bool ZipImpl::quickAppend(MultiString& path, ProgressEventSink* sink, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "quickAppend");
  log.logDataMs("exitingZipPath", path);
  ZipAppendTarget target;
  if (!readAppendTarget(path, target, log)) return false;
  std::unique_ptr<FileHandle> handle(openExisting(path, log));
  if (!handle) return false;
  // The file read a moment ago must be the one written.
  if (handle->fileSize64(&log) != static_cast<std::int64_t>(target.fileSize)) {
    log.logError("The zip file changed while it was read.");
    return false;
  }
  OutputFile file(path.getUtf8(), *handle);
  const bool ok = writeAppended(target, file, file, sink, log);
  file.closeFile();
  return ok;
}

bool ZipImpl::readAppendTarget(MultiString& path, ZipAppendTarget& t, LogSink& log) {
  ZipImpl* tmp = ZipImpl::create();
  if (!tmp) return false;
  struct Release {
    ZipImpl* impl;
    ~Release() { ImplBase::releaseChecked(impl); }
  } release{tmp};

  {
    LogContextGuard context(&log, "openExistingZip");
    if (!openEndRecords(*tmp, path, log)) return false;
  }
  {
    LogContextGuard context(&log, "getCentralDir");
    if (tmp->centralDirSize > 0xFFFFFFFFu || !readCentralDir(*tmp, t, log)) return false;
  }
  {
    LogContextGuard context(&log, "getEndCentralDir");
    if (!readEndCentralDir(*tmp, t, log)) return false;
  }
  if (!readZip64Locator(*tmp, t, log) || !readZip64EndRecord(*tmp, t, log)) return false;
  if (!centralDirWhereRecorded(*tmp, t, log) || !readOldTail(*tmp, t, log)) return false;
  if (log.verbose()) {
    log.logDataInt64("posCentralDir", static_cast<std::int64_t>(tmp->centralDirPos));
    log.logDataUint("szCentralDir", t.centralDir.getSize());
    log.logDataUint("szEndCentralDir", t.endRecord.getSize());
    log.logDataUint("szZip64Locator", t.zip64Locator.getSize());
    log.logDataUint("szZip64EndCentralDir", t.zip64End.getSize());
  }
  t.centralDirPos = tmp->centralDirPos;
  return true;
}

bool ZipImpl::writeAppended(ZipAppendTarget& t, OutputFile& file, Output& out, ProgressEventSink* sink,
                            LogSink& log) {
  const bool verbose = log.verbose();
  if (!out.seekAbsolute(static_cast<std::int64_t>(t.centralDirPos), &log)) return false;

  auto putBack = [&]() {
    log.logInfo("Putting the zip back as it was...");
    FileHandle& h = file.file;
    if (!h.truncateAt(static_cast<std::int64_t>(t.centralDirPos), &log) ||
        !h.writeBytes(t.oldTail.getData(), t.oldTail.getSize(), nullptr, &log)) {
      log.logError("Failed to put the zip back as it was.");
    }
    return false;
  };

  ChunkedOutput gathered;
  gathered.setThreshold(kWriteGathering);
  gathered.setTarget(&out);
  std::uint64_t newOffset = 0;
  std::uint32_t newSize = 0, newCount = 0;
  {
    LogContextGuard context(&log, "writeZipToOutput");
    if (!writeZipToOutput(gathered, true, newOffset, newSize, newCount, sink, log, verbose)) return putBack();
  }
  if (verbose) {
    log.logDataInt64("posCentralDir", static_cast<std::int64_t>(newOffset));
    log.logDataUint("szCentralDir", newSize);
    log.logDataUint("cntCentralDir", newCount);
    log.logDataInt64("zipSize0", gathered.getPosition());
  }

  ByteBuffer tail;
  if (!tail.appendBuffer(t.centralDir)) return putBack();
  const std::uint64_t size = static_cast<std::uint64_t>(newSize) + t.centralDir.getSize();
  const std::uint64_t zip64Pos = newOffset + size;
  const std::uint16_t count16 = static_cast<std::uint16_t>(getLe(t.endRecord, 8, 2));
  // 0xFFFF without a Zip64 record is a count of exactly 65,535.
  const std::int64_t existing = count16 == kCountAllOnes && !t.zip64End.getSize() ? 65535
                                : count16 == kCountAllOnes                       ? -1
                                                                                 : count16;
  if (verbose) {
    log.logDataInt64("existingCentralDirCount", existing);
    log.logDataInt64("new_szCentralDir", static_cast<std::int64_t>(size));
  }

  if (t.zip64End.getSize() == 0) {
    bool upgrade = false;
    if (newOffset >= kField32AllOnes || size >= kField32AllOnes) {
      log.logInfo("This zip is now becoming ZIP64...");
      upgrade = true;
    } else if (existing + newCount >= 0x10000) {
      log.logInfo("This zip is now becoming ZIP64 because of the number of entries.");
      upgrade = true;
    }
    if (upgrade) {
      Zip64EndOfCentralDir record;
      record.entriesOnDisk = record.totalEntries = static_cast<std::uint64_t>(existing);
      t.zip64End.clear();
      record.writeTo(t.zip64End);
      Zip64EndLocator locator;
      t.zip64Locator.clear();
      locator.writeTo(t.zip64Locator);
      putLe(t.endRecord, 8, 2, kCountAllOnes);
      putLe(t.endRecord, 10, 2, kCountAllOnes);
      putLe(t.endRecord, 12, 4, kField32AllOnes);
      putLe(t.endRecord, 16, 4, kField32AllOnes);
    }
  }
  if (t.zip64End.getSize() && t.zip64Locator.getSize()) {
    putLe(t.zip64End, 24, 8, getLe(t.zip64End, 24, 8) + newCount);
    putLe(t.zip64End, 32, 8, getLe(t.zip64End, 32, 8) + newCount);
    putLe(t.zip64End, 40, 8, size);
    putLe(t.zip64End, 48, 8, newOffset);
    putLe(t.zip64Locator, 8, 8, zip64Pos);
    if (!tail.appendBuffer(t.zip64End) || !tail.appendBuffer(t.zip64Locator)) return putBack();
  }
  for (std::uint32_t at : {8u, 10u}) {
    const std::uint64_t v = getLe(t.endRecord, at, 2);
    if (v != kCountAllOnes) putLe(t.endRecord, at, 2, addCount16(v, newCount));
  }
  if (getLe(t.endRecord, 12, 4) != kField32AllOnes) putLe(t.endRecord, 12, 4, field32(size));
  if (getLe(t.endRecord, 16, 4) != kField32AllOnes) putLe(t.endRecord, 16, 4, field32(newOffset));
  if (!tail.appendBuffer(t.endRecord)) return putBack();

  if (!gathered.writeDb(tail, nullptr, &log) || !gathered.flush(nullptr, &log) || gathered.failed || out.failed) {
    log.logError("Failed to write the end of the zip.");
    return putBack();
  }
  return true;
}
