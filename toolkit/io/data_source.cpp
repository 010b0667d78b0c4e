/*
 * Reads data in chunks from a source and passes it on to a caller or an Output. In the copy loops
 * a chunk comes from readSource, goes through accountChunk, which counts it, adds it to the CRC
 * and decodes it, is written out, and then the monitor may stop the transfer. The DataSource base
 * behaves as an empty source, and a concrete one supplies reading and positioning. MemDataSource
 * does so over one memory block that it borrows or owns, keeping its position between 0 and the
 * length. skipBytes and scanCrc32 read without the accounting, so the byte count, CRC and decoder
 * do not see those bytes.
 */
#include "toolkit/io/data_source.h"

#include <cstring>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/byte_transform.h"
#include "toolkit/io/output.h"
#include "toolkit/io/progress_monitor.h"

namespace {

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// The copy loops' chunk block, freed on every way out.
struct ChunkBlock {
  explicit ChunkBlock(std::uint32_t chunk = DataSource::kChunk)
      : bytes(static_cast<std::uint8_t*>(heapBlockAlloc(chunk + (DataSource::kChunkBlock - DataSource::kChunk)))) {}
  ChunkBlock(const ChunkBlock&) = delete;
  ChunkBlock& operator=(const ChunkBlock&) = delete;
  ~ChunkBlock() { heapBlockFree(bytes); }
  std::uint8_t* bytes;
};

std::uint64_t minU64(std::uint64_t a, std::uint64_t b) { return a < b ? a : b; }

}  // namespace

bool ByteTransform::decodeInPlace(std::uint8_t*, std::uint32_t, LogSink*) { return true; }
bool ByteTransform::encodeInPlace(std::uint8_t*, std::uint32_t, LogSink*) { return true; }

// Returns the index of the first match at or after from, or -1. The bytes 50 4B 03 04 match the
// value 0x04034B50.
std::int64_t findUint32Le(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t from, std::uint32_t value) {
  if (!bytes || length < 4) return -1;
  for (std::uint64_t i = from; i + 4 <= length; ++i) {
    // The top byte is widened before its shift, because a byte of 128 or more shifted by 24 would
    // not fit a signed int.
    const std::uint32_t v = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                            (static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    if (v == value) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// DataSource -----------------------------------------------------------------

DataSource::~DataSource() { delete decoder; }

// Takes ownership and deletes the decoder it replaces. Setting the current one again must not
// delete it, or the stored pointer would dangle; null removes the decoder.
void DataSource::setDecoder(ByteTransform* t) {
  if (decoder != t) delete decoder;
  decoder = t;
}

void DataSource::releaseData() {}

// End of data together with success, so that a reader of the base sees an empty source and not a
// failure.
bool DataSource::readSource(void*, std::uint32_t, std::uint32_t* numRead, bool* endOfData, IoParams*, std::uint32_t,
                            LogSink*) {
  if (numRead) *numRead = 0;
  if (endOfData) *endOfData = true;
  return true;
}

bool DataSource::readSourceDb(ByteBuffer*, bool* endOfData, IoParams*, std::uint32_t, std::uint32_t, LogSink*) {
  if (endOfData) *endOfData = true;
  return true;
}

bool DataSource::endOfStream() { return true; }
bool DataSource::seekAbsolute(std::int64_t, LogSink*) { return false; }
bool DataSource::seekRelative(std::int64_t, LogSink*) { return false; }
std::int64_t DataSource::getPosition() { return 0; }
void DataSource::rewind() {}
bool DataSource::scanForUint32(std::uint32_t, LogSink*) { return false; }

// Skips by reading and discarding, which needs no seek support. With 10 asked and 4 left, n ends
// at 6 and the result is false.
bool DataSource::skipBytes(std::uint64_t n, IoParams* io, LogSink* log) {
  if (n == 0) return true;
  ChunkBlock block;
  if (!block.bytes) return false;
  while (n > 0 && !endOfStream()) {
    const auto ask = static_cast<std::uint32_t>(minU64(n, kChunk));
    std::uint32_t got = 0;
    bool eod = false;
    if (!readSource(block.bytes, ask, &got, &eod, io, 0, log)) return false;
    n -= got;
    if (got < ask) break;
  }
  return n == 0;
}

// The read and copy methods call this once per chunk, before passing the bytes on. The bytes are
// decoded in place, and the count goes up even when decoding then fails.
bool DataSource::accountChunk(std::uint8_t* bytes, std::uint32_t n, LogSink* log) {
  numBytesRead += n;
  // The CRC covers the bytes as read, before decoding.
  if (crcEnabled) crc.update(bytes, n);
  if (decoder && !decoder->decodeInPlace(bytes, n, log)) {
    logError(log, "Failed to decode data read from source.");
    return false;
  }
  return true;
}

bool DataSource::monitorStopsAfter(IoParams* io, std::uint32_t n, LogSink* log) {
  ProgressMonitor* m = io ? io->monitor : nullptr;
  if (!m) return false;
  // Either way true means stop. When progressByBytes is set the n bytes also go towards the
  // monitor's progress; otherwise it is only asked about an abort.
  return progressByBytes ? m->consumeProgress(n, log) : m->abortCheck(log);
}

bool DataSource::readCounted(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData,
                             IoParams* io, std::uint32_t timeoutMs, LogSink* log) {
  std::uint32_t got = 0;
  bool eod = false;
  if (!numRead) numRead = &got;
  if (!endOfData) endOfData = &eod;
  if (!readSource(bytes, maxBytes, numRead, endOfData, io, timeoutMs, log)) return false;
  if (*numRead > 0 && !accountChunk(static_cast<std::uint8_t*>(bytes), *numRead, log)) return false;
  if (monitorStopsAfter(io, *numRead, log)) {
    logError(log, "Source read aborted by application callback.");
    return false;
  }
  return true;
}

bool DataSource::readSourcePM(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, ProgressMonitor* monitor,
                              LogSink* log) {
  IoParams io(monitor);
  bool eod = false;
  return readCounted(bytes, maxBytes, numRead, &eod, &io, 0, log);
}

// A result of 0 covers a failed read, a failed decode, an abort and a read without data alike;
// readCounted keeps failures apart.
std::uint32_t DataSource::readChunk(void* bytes, std::uint32_t maxBytes, IoParams* io, std::uint32_t timeoutMs,
                                    LogSink* log) {
  std::uint32_t got = 0;
  bool eod = false;
  if (!readSource(bytes, maxBytes, &got, &eod, io, timeoutMs, log)) return 0;
  if (got > 0 && !accountChunk(static_cast<std::uint8_t*>(bytes), got, log)) return 0;
  if (monitorStopsAfter(io, got, log)) {
    logError(log, "Read source bytes aborted by application callback.");
    return 0;
  }
  return got;
}

std::uint32_t DataSource::readChunkPM(void* bytes, std::uint32_t maxBytes, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return readChunk(bytes, maxBytes, &io, 0, log);
}

bool DataSource::copyToOutput(Output* out, std::uint64_t* numCopied, IoParams* io, std::uint32_t timeoutMs,
                              LogSink* log) {
  std::uint64_t copied = 0;
  if (!numCopied) numCopied = &copied;
  *numCopied = 0;
  if (!out) return false;
  const std::uint32_t chunk = copyChunk();
  ChunkBlock block(chunk);
  if (!block.bytes) {
    logError(log, "Failed to allocate temp buffer.");
    return false;
  }
  while (!endOfStream()) {
    std::uint32_t got = 0;
    bool eod = false;
    if (!readSource(block.bytes, chunk, &got, &eod, io, timeoutMs, log)) {
      logError(log, "Failed to read more from data source.");
      return false;
    }
    if (got > 0) {
      if (!accountChunk(block.bytes, got, log)) return false;
      *numCopied += got;
      // numCopied already includes this chunk, even if the write fails.
      if (!out->writeBytes(block.bytes, got, io, log)) {
        logError(log, "Failed to write data to output.");
        return false;
      }
      if (monitorStopsAfter(io, got, log)) {
        logError(log, "Copy-to-output aborted in application event callback.");
        return false;
      }
    }
    if (eod) break;
  }
  return true;
}

bool DataSource::copyToOutputPM(Output* out, std::uint64_t* numCopied, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return copyToOutput(out, numCopied, &io, 0, log);
}

bool DataSource::copyNToOutput(Output* out, std::int64_t n, std::uint8_t* buffer, std::uint32_t bufferSize,
                               IoParams* io, std::uint32_t timeoutMs, LogSink* log) {
  // Succeeds before the other arguments are checked, so a null buffer or output does not matter
  // here.
  if (n == 0) return true;
  // Nothing to copy with cannot count as having copied n bytes.
  if (n < 0 || !buffer || bufferSize == 0 || !out) return false;
  auto remaining = static_cast<std::uint64_t>(n);
  while (remaining > 0 && !endOfStream()) {
    // Never asks for more than is left, so the source stops right after the n bytes: n = 10 with a
    // buffer of 4 asks for 4, 4 and 2.
    const auto ask = static_cast<std::uint32_t>(minU64(remaining, bufferSize));
    std::uint32_t got = 0;
    bool eod = false;
    // A failed read leaves the loop and is reported below as a shortage.
    if (!readSource(buffer, ask, &got, &eod, io, timeoutMs, log)) break;
    if (got > 0) {
      if (!accountChunk(buffer, got, log)) return false;
      if (!out->writeBytes(buffer, got, io, log)) {
        logError(log, "Failed to write data to output.");
        return false;
      }
      remaining -= got;
      if (monitorStopsAfter(io, got, log)) {
        logError(log, "Input aborted by application callback.");
        return false;
      }
    }
    if (eod) break;
  }
  if (remaining > 0) {
    logError(log, "Data source did not contain the full amount expected.");
    return false;
  }
  return true;
}

bool DataSource::copyNToOutputIo(Output* out, std::int64_t n, IoParams* io, std::uint32_t timeoutMs, LogSink* log) {
  const std::uint32_t chunk = copyChunk();
  ChunkBlock block(chunk);
  if (!block.bytes) return false;
  return copyNToOutput(out, n, block.bytes, chunk, io, timeoutMs, log);
}

bool DataSource::copyNToOutputPM(Output* out, std::int64_t n, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return copyNToOutputIo(out, n, &io, 0, log);
}

bool DataSource::copyNToOutputBufPM(Output* out, std::int64_t n, std::uint8_t* buffer, std::uint32_t bufferSize,
                                    ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return copyNToOutput(out, n, buffer, bufferSize, &io, 0, log);
}

// Reads from the current position to the end of the data and leaves the source there. The CRC
// result stays 0 unless the scan completes, while numBytes shows how far it got.
bool DataSource::scanCrc32(std::uint32_t* crcOut, std::uint64_t* numBytes, ProgressMonitor* monitor, LogSink* log) {
  std::uint32_t crcLocal = 0;
  std::uint64_t countLocal = 0;
  if (!crcOut) crcOut = &crcLocal;
  if (!numBytes) numBytes = &countLocal;
  *crcOut = 0;
  *numBytes = 0;
  ChunkBlock block;
  if (!block.bytes) return false;
  Crc32 scan;
  IoParams io(monitor);
  while (!endOfStream()) {
    std::uint32_t got = 0;
    bool eod = false;
    if (!readSource(block.bytes, kChunk, &got, &eod, &io, 0, log)) return false;
    // An abort stops the scan before the chunk is used.
    if (monitor && monitor->isAborted(log)) return false;
    scan.update(block.bytes, got);
    *numBytes += got;
    if (eod) break;
  }
  *crcOut = scan.getValue();
  return true;
}

// MemDataSource --------------------------------------------------------------

MemDataSource::~MemDataSource() { clear(); }

void MemDataSource::use(const void* bytes, std::uint32_t n, bool own) {
  // The old block is freed only when a different one replaces it; freeing it for the same pointer
  // would destroy the data being set.
  if (bytes != data && owned) heapBlockFree(const_cast<std::uint8_t*>(data));
  // Borrowing the block that is already held keeps its ownership, so an owned block is still freed
  // later.
  if (bytes != data || own) owned = own;
  data = static_cast<const std::uint8_t*>(bytes);
  length = n;
  position = 0;
}

void MemDataSource::setData(const void* bytes, std::uint32_t n) { use(bytes, n, false); }
// The block is later freed with heapBlockFree, so it must come from heapBlockAlloc or its equal.
void MemDataSource::takeData(void* bytes, std::uint32_t n) { use(bytes, n, true); }

void MemDataSource::takeByteBuffer(ByteBuffer& buffer) {
  const std::uint32_t n = buffer.getSize();
  if (n == 0) {
    clear();
    return;
  }
  if (buffer.isBorrowed()) {
    // A borrowed block is not the buffer's to give away: copy it.
    void* copy = heapBlockAlloc(n);
    if (!copy) return;
    std::memcpy(copy, buffer.getData(), n);
    buffer.clear();
    takeData(copy, n);
    return;
  }
  takeData(buffer.releaseData(), n);
}

void MemDataSource::takeCharBuilder(CharBuilder& text) {
  if (text.getSize() == 0) {
    clear();
    return;
  }
  std::uint32_t n = 0;
  char* block = text.releaseBuffer(&n);
  if (block) takeData(block, n);
}

// A borrowed block is dropped but not freed. The pointer and mark are reset, so a second call, as
// from the destructor, frees nothing.
void MemDataSource::clear() {
  if (owned) heapBlockFree(const_cast<std::uint8_t*>(data));
  data = nullptr;
  length = position = 0;
  owned = false;
}

bool MemDataSource::readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData,
                               IoParams*, std::uint32_t, LogSink*) {
  std::uint32_t got = 0;
  bool eod = false;
  if (!numRead) numRead = &got;
  if (!endOfData) endOfData = &eod;
  *numRead = 0;
  *endOfData = false;
  if (!bytes || maxBytes == 0) return false;
  if (!data || length == 0) {
    *endOfData = true;
    return true;
  }
  // The whole block asked for into the block itself: handed out uncopied.
  if (bytes == data && maxBytes == length) {
    if (position != 0) return false;
    *numRead = maxBytes;
    position = length;
    *endOfData = true;
    return true;
  }
  // position is kept within length, so the subtraction cannot wrap. With length 10, position 8 and
  // maxBytes 4, two bytes are given and the end is marked.
  const std::uint64_t n = minU64(maxBytes, length - position);
  // memmove, because the destination may lie inside the block itself.
  std::memmove(bytes, data + position, static_cast<std::size_t>(n));
  position += n;
  *numRead = static_cast<std::uint32_t>(n);
  *endOfData = position >= length;
  return true;
}

bool MemDataSource::readSourceDb(ByteBuffer* out, bool* endOfData, IoParams*, std::uint32_t maxBytes, std::uint32_t,
                                 LogSink*) {
  bool eod = false;
  if (!endOfData) endOfData = &eod;
  *endOfData = false;
  if (!out) return false;
  if (maxBytes == 0) maxBytes = 1024;
  const std::uint64_t n = data ? minU64(maxBytes, length - position) : 0;
  const bool ok = n == 0 || out->append(data + position, static_cast<std::uint32_t>(n));
  // Advanced only after a successful append, so a failed call can be repeated without losing
  // bytes.
  if (ok) position += n;
  *endOfData = position >= length;
  return ok;
}

bool MemDataSource::seekAbsolute(std::int64_t p, LogSink*) {
  // Clamped, not refused: with length 10, 15 goes to 10 and -3 to 0.
  position = p < 0 ? 0 : (static_cast<std::uint64_t>(p) > length ? length : static_cast<std::uint64_t>(p));
  return true;
}

bool MemDataSource::seekRelative(std::int64_t delta, LogSink* log) {
  const std::int64_t at = static_cast<std::int64_t>(position);
  // Compared with what is left first, so that a huge delta is not added to the position and cannot
  // overflow.
  if (delta > 0 && static_cast<std::uint64_t>(delta) > length - position) return seekAbsolute(static_cast<std::int64_t>(length), log);
  return seekAbsolute(at + delta, log);
}

bool MemDataSource::skipBytes(std::uint64_t n, IoParams*, LogSink* log) {
  const bool fits = n <= length - position;
  seekRelative(fits ? static_cast<std::int64_t>(n) : static_cast<std::int64_t>(length - position), log);
  return fits;
}

bool MemDataSource::scanForUint32(std::uint32_t value, LogSink*) {
  if (!data) return false;
  // A match at the current position counts. After a match the position is just past the value, so
  // a repeated call finds the next one; after a miss it is the end.
  const std::int64_t at = findUint32Le(data, length, position, value);
  if (at < 0) {
    position = length;
    return false;
  }
  position = static_cast<std::uint64_t>(at) + 4;
  return true;
}
