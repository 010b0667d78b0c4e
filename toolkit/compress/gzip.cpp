#include "toolkit/compress/gzip.h"

#include "toolkit/compress/deflate.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/compress/memory_io.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_info.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"

namespace {

constexpr std::uint8_t kId1 = 0x1F, kId2 = 0x8B, kMethodDeflate = 8, kOsNtfs = 11;
constexpr std::uint8_t kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16;
constexpr std::uint32_t kHeaderSize = 10;

bool present(MultiString* s) { return s != nullptr && !s->isEmpty() && s->getAnsiSize() > 0; }

// Counted reads of the source until n bytes are there or it ends; the
// count read, or -1 when a read fails.
std::int64_t readUpTo(DataSource* source, void* buffer, std::uint32_t n, IoParams* io, std::uint32_t timeoutMs,
                      LogSink* log) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::uint32_t total = 0;
  while (total < n) {
    std::uint32_t got = 0;
    bool end = false;
    if (!source->readCounted(p + total, n - total, &got, &end, io, timeoutMs, log)) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

bool readExact(DataSource* source, void* buffer, std::uint32_t n, IoParams* io, std::uint32_t timeoutMs,
               LogSink* log) {
  return readUpTo(source, buffer, n, io, timeoutMs, log) == n;
}

// Reads up to and including a zero byte; false when the source ends first.
bool skipZeroTerminated(DataSource* source, std::uint32_t* consumed, IoParams* io, std::uint32_t timeoutMs,
                        LogSink* log) {
  std::uint8_t c = 1;
  while (c != 0) {
    if (!readExact(source, &c, 1, io, timeoutMs, log)) return false;
    ++*consumed;
  }
  return true;
}

// The CRC-32 and count of what one member inflates to, on the way to the
// caller's output.
class MemberCheck : public LimitedOutput {
 public:
  explicit MemberCheck(Output* target) : LimitedOutput(target, UINT64_MAX) {}
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override {
    crc.update(bytes, n);
    return LimitedOutput::writeToSink(bytes, n, io, log);
  }
  Crc32 crc;
};

bool checkTrailer(DataSource* source, const MemberCheck& member, IoParams* io, std::uint32_t timeoutMs,
                  LogSink* log) {
  std::uint8_t t[8];
  if (!readExact(source, t, 8, io, timeoutMs, log)) {
    log->logError("The gzip trailer is missing.");
    return false;
  }
  const std::uint32_t crc = unpack32(true, t), size = unpack32(true, t + 4);
  if (crc != member.crc.getValue()) {
    log->logError("The gzip CRC-32 does not match the data.");
    log->logDataHexInt("trailerCrc", crc);
    log->logDataHexInt("dataCrc", member.crc.getValue());
    return false;
  }
  if (size != static_cast<std::uint32_t>(member.passed)) {
    log->logError("The gzip size does not match the data.");
    log->logDataUint("trailerSize", size);
    log->logDataInt64("dataSize", static_cast<std::int64_t>(member.passed));
    return false;
  }
  return true;
}

// True when another member follows; the source is left where it stood.
bool anotherMember(DataSource* source, IoParams* io, std::uint32_t timeoutMs, LogSink* log) {
  std::uint8_t id[2];
  const std::int64_t got = readUpTo(source, id, 2, io, timeoutMs, log);
  if (got <= 0) return false;
  if (!source->seekRelative(-got, log)) return false;
  if (got == 2 && id[0] == kId1 && id[1] == kId2) return true;
  log->logInfo("Data after the last gzip member ignored.");
  return false;
}

}  // namespace

bool writeGzipHeader(ByteBuffer& header, MultiString* fileName, bool includeTime, const FileTime64& time,
                     const ByteBuffer* extra, MultiString* comment, LogSink* log) {
  QuietFallback fallback(log);
  const bool hasExtra = extra != nullptr && extra->getSize() > 0;
  const std::uint8_t flags = static_cast<std::uint8_t>((hasExtra ? kFlagExtra : 0) | (present(fileName) ? kFlagName : 0) |
                                                       (present(comment) ? kFlagComment : 0));
  header.appendByte(kId1);
  header.appendByte(kId2);
  header.appendByte(kMethodDeflate);
  header.appendByte(flags);
  if (includeTime) {
    header.appendUInt32LE(time.getUnixTime32());
  } else {
    header.appendUInt32LE(0);
    if (log->verbose()) log->logInfo("Not including file last-mod time in Gzip");
  }
  header.appendByte(0);
  header.appendByte(kOsNtfs);
  if (hasExtra) {
    const std::uint32_t n = extra->getSize() & 0xFFFF;
    header.appendUInt16LE(static_cast<std::uint16_t>(n));
    header.append(extra->getData(), n);
  }
  if (present(fileName)) header.append(fileName->getAnsi(), fileName->getAnsiSize() + 1);
  if (present(comment)) header.append(comment->getAnsi(), comment->getAnsiSize() + 1);
  return true;
}

bool gzipHeaderBytes(ByteBuffer& out, LogSink* log) {
  return writeGzipHeader(out, nullptr, false, FileTime64(), nullptr, nullptr, log);
}

bool gzipSource(DataSource* source, int level, Output* output, MultiString* fileName, bool includeTime,
                const FileTime64& time, const ByteBuffer* extra, MultiString* comment, IoParams* io, LogSink* log) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "gzipSource");
  if (source == nullptr || output == nullptr) return false;
  ByteBuffer header;
  writeGzipHeader(header, fileName, includeTime, time, extra, comment, log);
  if (!output->writeDb(header, io, log)) {
    log->logError("Failed to write gzip header to output");
    return false;
  }
  // The CRC covers this member's data only.
  source->crcEnabled = true;
  source->crc.reset();
  const std::uint64_t start = source->getNumBytesRead();
  if (!deflateFromSource(false, source, output, level, io, log)) {
    log->logError("Failed to deflate to output");
    return false;
  }
  std::uint8_t trailer[8];
  pack32(true, source->getCrc(), trailer);
  pack32(true, static_cast<std::uint32_t>(source->getNumBytesRead() - start), trailer + 4);
  return output->writeBytes(trailer, 8, io, log);
}

bool gzipBytes(const ByteBuffer& in, int level, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  IoParams io(monitor);
  return overMemory(in.getData(), in.getSize(), out, [&](DataSource* s, Output* o) {
    return gzipSource(s, level, o, nullptr, false, FileTime64(), nullptr, nullptr, &io, log);
  });
}

bool gzipSourceToBytes(DataSource* source, int level, ByteBuffer& out, IoParams* io, LogSink* log) {
  OutputBuffer output(&out);
  return gzipSource(source, level, &output, nullptr, false, FileTime64(), nullptr, nullptr, io, log);
}

bool gzipFile(const char* inPath, const char* outPath, ProgressMonitor* monitor, LogSink* log) {
  QuietFallback fallback(log);
  FileInfo info;
  const bool dated = info.loadUtf8(inPath, nullptr);
  bool created = false;
  OutputFile output(outPath, OutputFile::kModeCreate, &created, nullptr, log);
  if (!created) return false;
  FileDataSource source;
  if (!source.openFileUtf8(inPath, log)) return false;
  MultiString path, name;
  path.setUtf8(inPath);
  FileSys::getFilenamePart(path, name);
  IoParams io(monitor);
  return gzipSource(&source, 6, &output, &name, dated, info.lastModified, nullptr, nullptr, &io, log);
}

std::uint32_t consumeGzipHeader(DataSource* source, std::uint32_t timeoutMs, IoParams* io, LogSink* log) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "consumeGzipHeader");
  if (source == nullptr) return 0;
  std::uint8_t h[kHeaderSize];
  if (!readExact(source, h, kHeaderSize, io, timeoutMs, log)) {
    log->logError("Failed to read 1st 10 bytes.");
    return 0;
  }
  std::uint32_t consumed = kHeaderSize;
  if (h[0] != kId1 || h[1] != kId2) {
    log->logError("Invalid GZip ID");
    log->logDataHex("initialBytes", h, kHeaderSize);
    return 0;
  }
  if (h[2] != kMethodDeflate) {
    log->logError("Invalid GZip compression method");
    return 0;
  }
  const std::uint8_t flags = h[3];
  if (flags & kFlagExtra) {
    std::uint8_t x[2];
    if (!readExact(source, x, 2, io, timeoutMs, log)) {
      log->logError("Failed to read XLEN");
      return 0;
    }
    const std::uint32_t xlen = unpack16(true, x);
    ByteBuffer skipped;
    if (!skipped.ensureCapacity(xlen + 16)) {
      log->logError("Failed to allocated tmp buf.");
      return 0;
    }
    if (!readExact(source, skipped.getData(), xlen, io, timeoutMs, log)) {
      log->logError("Failed to read extra field");
      return 0;
    }
    consumed += 2 + xlen;
  }
  if ((flags & kFlagName) && !skipZeroTerminated(source, &consumed, io, timeoutMs, log)) {
    log->logError("Failed to read original filename");
    return 0;
  }
  if ((flags & kFlagComment) && !skipZeroTerminated(source, &consumed, io, timeoutMs, log)) {
    log->logError("Failed to read comment");
    return 0;
  }
  if (flags & kFlagHeaderCrc) {
    std::uint8_t c[2];
    if (!readExact(source, c, 2, io, timeoutMs, log)) {
      log->logError("Failed to read CRC");
      return 0;
    }
    consumed += 2;
  }
  return consumed;
}

bool unGzipSource(DataSource* source, Output* output, IoParams* io, LogSink* log, std::uint32_t timeoutMs) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "unGzipSource");
  if (source == nullptr || output == nullptr) return false;
  for (bool first = true;; first = false) {
    if (!first && !anotherMember(source, io, timeoutMs, log)) return true;
    if (consumeGzipHeader(source, timeoutMs, io, log) == 0) return false;
    MemberCheck member(output);
    if (!InflateEngine::inflateFromSource(false, source, &member, false, io, timeoutMs, log)) return false;
    if (!checkTrailer(source, member, io, timeoutMs, log)) return false;
  }
}

namespace {

// Passes writes on until the content would pass the bound.
class CappedOutput : public Output {
 public:
  CappedOutput(Output& inner, std::uint64_t maxSize) : m_inner(inner), m_max(maxSize) {}
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override {
    m_written += n;
    if (m_max != 0 && m_written > m_max) {
      if (log) {
        log->logError("The uncompressed data is larger than allowed.");
        log->logDataInt64("maxSize", static_cast<std::int64_t>(m_max));
      }
      return false;
    }
    return m_inner.writeToSink(bytes, n, io, log);
  }

 private:
  Output& m_inner;
  std::uint64_t m_max;
  std::uint64_t m_written = 0;
};

}  // namespace

bool unGzipBytes(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor,
                 std::uint64_t maxSize) {
  out.clear();
  IoParams io(monitor);
  return overMemory(in.getData(), in.getSize(), out, [&](DataSource* s, Output* o) {
    CappedOutput capped(*o, maxSize);
    return unGzipSource(s, &capped, &io, log, 0);
  });
}

bool unGzipFileToBytes(const char* path, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  FileDataSource source;
  if (!source.openFileUtf8(path, log)) return false;
  out.clear();
  OutputBuffer output(&out);
  IoParams io(monitor);
  return unGzipSource(&source, &output, &io, log, 0);
}

bool unGzipFileToFile(const char* inPath, const char* outPath, LogSink* log, ProgressMonitor* monitor) {
  FileDataSource source;
  if (!source.openFileUtf8(inPath, log)) return false;
  bool created = false;
  OutputFile output(outPath, OutputFile::kModeCreate, &created, nullptr, log);
  if (!created) return false;
  IoParams io(monitor);
  return unGzipSource(&source, &output, &io, log, 0);
}

bool inPlaceUnGzipFile(const char* path, std::uint64_t beginIndex, LogSink* log, ProgressMonitor* monitor,
                       std::uint64_t maxSize) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "inPlaceUnGzipFile");
  IoParams io(monitor);
  FileDataSource source;
  if (!source.openFileUtf8(path, log)) return false;
  // A new file of our own beside the original, so the final move stays on
  // its volume and never replaces anything but the original.
  MultiString target, directory, name;
  target.setUtf8(path);
  FileSys::getFilenamePart(target, name);
  directory.copyFrom(target);
  FileSys::stripFilename(directory);
  name.appendUtf8(".tmp");
  CharBuilder tempPath;
  if (!FileSys::getTempFilenameUtf8(name.getUtf8(), directory.getUtf8(), tempPath, log)) {
    log->logError("Failed to open temp file for ungzip.");
    return false;
  }
  log->logData("ungzipTempFile", tempPath.getString());
  bool ok = false;
  {
    bool opened = false;
    OutputFile output(tempPath.getString(), OutputFile::kModeAtEnd, &opened, nullptr, log);
    ok = opened;
    if (!ok) log->logError("Failed to open temp file for ungzip.");
    if (ok && beginIndex != 0) {
      log->logDataInt64("gzBeginIndex", static_cast<std::int64_t>(beginIndex));
      // A prefix that cannot be copied whole ends the call.
      ok = source.copyNToOutputIo(&output, static_cast<std::int64_t>(beginIndex), &io, 0, log);
      if (!ok) log->logError("Failed to copy the bytes before the gzip data.");
    }
    if (ok) {
      CappedOutput capped(output, maxSize);
      ok = unGzipSource(&source, &capped, &io, log, 0);
      if (!ok) log->logError("Failed to unGzip output file");
    }
    output.closeFile();
    source.close();
  }
  if (!ok) {
    FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
    return false;
  }
  MultiString temp;
  temp.setUtf8(tempPath.getString());
  if (!FileSys::moveFileReplace(temp, target, log)) {
    log->logError("Failed to move temp file to destination");
    log->logData("tmpFile", tempPath.getString());
    log->logData("destFile", path);
    FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
    return false;
  }
  return true;
}
