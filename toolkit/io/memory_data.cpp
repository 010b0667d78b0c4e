#include "toolkit/io/memory_data.h"

#include <cstring>
#include <new>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/window_scan.h"

namespace {

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

}  // namespace

// RandomAccessReader ---------------------------------------------------------

bool RandomAccessReader::open(const char* utf8Path, LogSink* log) {
  if (!utf8Path || !*utf8Path) return false;
  close();
  MultiString path(utf8Path);
  int kind = 0;
  return FileSys::openFileForRead(file, path, kind, log);
}

void RandomAccessReader::close() {
  file.close();
  filePosition = 0;
}

std::int64_t RandomAccessReader::fileSize64() { return file.fileSize64(nullptr); }

bool RandomAccessReader::seekTo(std::uint64_t position, LogSink* log) {
  if (position == filePosition) return true;
  if (!file.setPosition(static_cast<std::int64_t>(position), log)) return false;
  filePosition = position;
  return true;
}

bool RandomAccessReader::readInto(std::uint32_t n, ByteBuffer* out, std::uint32_t& got,
                                  bool& eof, LogSink* log) {
  got = 0;
  eof = false;
  const bool ok = file.readBytes(out->getData(), n, got, eof, log);
  // The position follows what the file delivered, also on a failed read.
  filePosition += got;
  out->setSize(got);
  return ok;
}

bool RandomAccessReader::prepare(std::uint64_t position, std::uint32_t n, ByteBuffer* out, int failurePoint,
                                 LogSink* log) {
  if (!out || !file.isOpen() || !seekTo(position, log)) return false;
  out->clear();
  if (!out->ensureCapacity(n)) {
    if (log) log->logAllocFailure(failurePoint, static_cast<std::int32_t>(n));
    return false;
  }
  if (!out->getData()) {
    logError(log, "File access error: no data available.");
    return false;
  }
  return true;
}

bool RandomAccessReader::readExact(std::uint64_t position, std::uint32_t n, ByteBuffer* out, LogSink* log) {
  if (!prepare(position, n, out, 1060, log)) return false;
  std::uint32_t got = 0;
  bool eof = false;
  if (!readInto(n, out, got, eof, log)) return false;
  if (got < n) {
    logError(log, "File access error: did not read full requested amount of data.");
    return false;
  }
  return true;
}

bool RandomAccessReader::readUpTo(std::uint64_t position, std::uint32_t n, ByteBuffer* out, bool* endOfFile,
                                  LogSink* log) {
  if (!prepare(position, n, out, 1061, log)) return false;
  std::uint32_t got = 0;
  bool eof = false;
  const bool ok = readInto(n, out, got, eof, log);
  if (endOfFile) *endOfFile = eof;
  return ok;
}

bool RandomAccessReader::readAt(std::uint64_t position, std::uint32_t n, ByteBuffer* out, LogSink* log) {
  if (!out) return false;
  if (!file.isOpen()) {
    logError(log, "File handle is already closed.");
    return false;
  }
  if (!seekTo(position, log)) {
    logError(log, "Failed to set file pointer.");
    return false;
  }
  out->clear();
  if (!out->ensureCapacity(n) || !out->getData()) return false;
  std::uint32_t got = 0;
  bool eof = false;
  if (!readInto(n, out, got, eof, log)) {
    logError(log, "Failed to read file bytes to buffer.");
    return false;
  }
  return true;
}

bool RandomAccessReader::scanFor2Uint32(std::uint64_t* position, std::uint32_t value1, std::uint32_t value2,
                                        ByteBuffer* found) {
  if (!position || !file.isOpen() || !seekTo(*position, nullptr)) return false;
  if (found) found->clear();
  const std::uint64_t start = *position;
  std::uint64_t read = 0;
  std::uint32_t matched = 0;
  const std::int64_t at = window_scan::findInFile(file, value1, value2, read, matched, nullptr);
  filePosition += read;
  if (at < 0) return false;
  *position = start + static_cast<std::uint64_t>(at);
  if (found) found->appendUInt32LE(matched);
  return true;
}

bool RandomAccessReader::scanForUint32(std::uint64_t* position, std::uint32_t value, ByteBuffer* found) {
  return scanFor2Uint32(position, value, value, found);
}

// MemoryData -----------------------------------------------------------------

MemoryData::~MemoryData() { clear(); }

MemoryData* MemoryData::create() { return new (std::nothrow) MemoryData(); }

void MemoryData::setData(const void* bytes, std::uint32_t n) {
  fileBacked = false;
  data = static_cast<const std::uint8_t*>(bytes);
  dataLen = n;
}

bool MemoryData::setFromFile(const char* utf8Path, LogSink* log) {
  if (!reader.open(utf8Path, log)) {
    if (log) {
      log->logError("Failed to set MemoryData from file.");
      log->logData("filePath", utf8Path ? utf8Path : "");
    }
    return false;
  }
  fileBacked = true;
  windowLen = 0;
  filePath.setString(utf8Path);
  return true;
}

std::uint64_t MemoryData::size() {
  if (!fileBacked) return dataLen;
  const std::int64_t n = reader.fileSize64();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

const std::uint8_t* MemoryData::getBytesAt(std::uint64_t offset, std::uint32_t n, LogSink* log) {
  if (!fileBacked) {
    if (offset >= dataLen) {
      if (log) {
        log->logError("Address is beyond data length");
        log->logDataInt64("addr64", static_cast<std::int64_t>(offset));
        log->logDataUint("dataLen", dataLen);
      }
      return nullptr;
    }
    if (n > dataLen - offset) {
      logError(log, "Not enough bytes remaining to fulfill memory-data request.");
      return nullptr;
    }
    return data + offset;
  }
  if (offset == windowOffset && n <= windowLen) return window.getData();
  if (!reader.readExact(offset, n, &window, log)) {
    windowLen = 0;
    return nullptr;
  }
  windowOffset = offset;
  windowLen = n;
  return window.getData();
}

const std::uint8_t* MemoryData::getBytesAtMax(std::uint64_t offset, std::uint32_t n, std::uint32_t* got,
                                              LogSink* log) {
  std::uint32_t count = 0;
  if (!got) got = &count;
  *got = 0;
  if (!fileBacked) {
    if (offset >= dataLen) return nullptr;
    *got = n < dataLen - offset ? n : static_cast<std::uint32_t>(dataLen - offset);
    return data + offset;
  }
  if (offset == windowOffset && n <= windowLen) {
    *got = n;
    return window.getData();
  }
  if (!reader.readAt(offset, n, &window, log)) {
    windowLen = 0;
    return nullptr;
  }
  windowOffset = offset;
  windowLen = window.getSize();
  *got = windowLen;
  return window.getData();
}

bool MemoryData::getUInt32At(std::uint64_t offset, std::uint8_t out[4], LogSink* log) {
  const std::uint8_t* p = getBytesAt(offset, 4, log);
  if (!p) return false;
  std::memcpy(out, p, 4);
  return true;
}

const std::uint8_t* MemoryData::scan(std::uint64_t* offset, std::uint32_t value1, std::uint32_t value2) {
  if (!offset) return nullptr;
  if (!fileBacked) {
    const std::int64_t a = findUint32Le(data, dataLen, *offset, value1);
    const std::int64_t b = value2 == value1 ? -1 : findUint32Le(data, dataLen, *offset, value2);
    const std::int64_t at = a < 0 ? b : (b < 0 || a < b ? a : b);
    if (at < 0) return nullptr;
    *offset = static_cast<std::uint64_t>(at);
    return data + at;
  }
  if (!reader.scanFor2Uint32(offset, value1, value2, &window)) {
    windowLen = 0;
    return nullptr;
  }
  windowOffset = *offset;
  windowLen = 4;
  return window.getData();
}

const std::uint8_t* MemoryData::scanForUint32(std::uint64_t* offset, std::uint32_t value) {
  return scan(offset, value, value);
}

const std::uint8_t* MemoryData::scanFor2Uint32(std::uint64_t* offset, std::uint32_t value1, std::uint32_t value2) {
  return scan(offset, value1, value2);
}

void MemoryData::clear() {
  if (owned) heapBlockFree(const_cast<std::uint8_t*>(data));
  if (fileBacked) reader.close();
  data = nullptr;
  windowOffset = windowLen = dataLen = 0;
  fileBacked = false;
  owned = true;
}

void MemoryData::releaseAll() {
  if (fileBacked) reader.close();
  if (owned) {
    heapBlockFree(const_cast<std::uint8_t*>(data));
    owned = false;
  }
  data = nullptr;
  window.clearAndFree();
  windowOffset = windowLen = dataLen = 0;
}

// MemoryDataRangeSource ------------------------------------------------------

void MemoryDataRangeSource::setRange(MemoryData* d, std::uint64_t start, std::uint64_t length) {
  memData = d;
  rangeStart = curIndex = start;
  rangeLength = length;
  remaining = static_cast<std::int64_t>(length);
}

const std::uint8_t* MemoryDataRangeSource::nextBytes(std::uint32_t max, std::uint32_t& got, LogSink* log) {
  got = 0;
  if (!memData) {
    logError(log, "Internal error: No memData.");
    return nullptr;
  }
  const std::uint32_t ask = static_cast<std::uint64_t>(remaining) < max ? static_cast<std::uint32_t>(remaining) : max;
  const std::uint8_t* p = memData->getBytesAtMax(curIndex, ask, &got, log);
  if (!p) {
    if (log) {
      log->logError("Failed to get bytes at current index.");
      log->logDataInt64("curIndex", static_cast<std::int64_t>(curIndex));
    }
    return nullptr;
  }
  if (got == 0) {
    if (log) {
      log->logDataInt64("curIndex", static_cast<std::int64_t>(curIndex));
      log->logError("Number of bytes received at current index was 0.");
    }
    return nullptr;
  }
  return p;
}

bool MemoryDataRangeSource::readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData,
                                       IoParams*, std::uint32_t, LogSink* log) {
  if (numRead) *numRead = 0;
  if (endOfData) *endOfData = false;
  if (remaining <= 0) {
    if (endOfData) *endOfData = true;
    return true;
  }
  if (!bytes || maxBytes == 0) {
    logError(log, "Internal error: No output buffer provided.");
    return false;
  }
  std::uint32_t got = 0;
  const std::uint8_t* p = nextBytes(maxBytes, got, log);
  if (!p) return false;
  std::memcpy(bytes, p, got);
  curIndex += got;
  remaining -= got;
  if (numRead) *numRead = got;
  if (endOfData) *endOfData = remaining <= 0;
  return true;
}

bool MemoryDataRangeSource::readSourceDb(ByteBuffer* out, bool* endOfData, IoParams*, std::uint32_t maxBytes,
                                         std::uint32_t, LogSink* log) {
  if (endOfData) *endOfData = false;
  if (remaining <= 0) {
    if (endOfData) *endOfData = true;
    return true;
  }
  if (!out) return false;
  if (maxBytes == 0) maxBytes = kChunk;
  std::uint32_t got = 0;
  const std::uint8_t* p = nextBytes(maxBytes, got, log);
  if (!p || !out->append(p, got)) return false;
  curIndex += got;
  remaining -= got;
  if (endOfData) *endOfData = remaining <= 0;
  return true;
}

bool MemoryDataRangeSource::seekAbsolute(std::int64_t position, LogSink*) {
  std::uint64_t p = position < 0 ? 0 : static_cast<std::uint64_t>(position);
  if (p > rangeLength) p = rangeLength;
  curIndex = rangeStart + p;
  remaining = static_cast<std::int64_t>(rangeLength - p);
  return true;
}

bool MemoryDataRangeSource::seekRelative(std::int64_t delta, LogSink* log) {
  const std::int64_t at = getPosition();
  if (delta > 0 && delta > static_cast<std::int64_t>(rangeLength) - at) return seekAbsolute(static_cast<std::int64_t>(rangeLength), log);
  return seekAbsolute(at + delta, log);
}

void MemoryDataRangeSource::rewind() {
  curIndex = rangeStart;
  remaining = static_cast<std::int64_t>(rangeLength);
}

bool MemoryDataRangeSource::skipBytes(std::uint64_t n, IoParams*, LogSink* log) {
  const bool fits = remaining >= 0 && n <= static_cast<std::uint64_t>(remaining);
  seekRelative(fits ? static_cast<std::int64_t>(n) : remaining, log);
  return fits;
}

bool MemoryDataRangeSource::scanForUint32(std::uint32_t value, LogSink*) {
  const std::uint64_t end = rangeStart + rangeLength;
  std::uint64_t at = curIndex;
  if (memData && memData->scanForUint32(&at, value) && at + 4 <= end) {
    curIndex = at + 4;
    remaining = static_cast<std::int64_t>(end - curIndex);
    return true;
  }
  curIndex = end;
  remaining = 0;
  return false;
}
