/*
 * Serves single bytes and blocks from one DataSource through a shared buffer and readPos. getByte
 * refills the buffer when it is used up, while readBlock drains it and reads the rest straight
 * into the caller's memory. Both advance the same position, so the calls can be mixed without
 * repeating bytes.
 */
#include "toolkit/compress/buffered_source.h"

#include <cstring>

#include "toolkit/io/data_source.h"
#include "toolkit/io/progress_monitor.h"

namespace {

constexpr std::uint32_t kReserveExtra = 1000;
constexpr std::uint32_t kMinSetting = 100;
constexpr std::uint32_t kRefillSlack = 32;

}  // namespace

BufferedSource::BufferedSource() { buffer.ensureCapacity(kDefaultChunk + kReserveExtra); }

void BufferedSource::setSource(DataSource* s) {
  if (s != source) {
    failed = false;
    atEnd = false;
    buffer.clear();
    readPos = 0;
  }
  source = s;
}

void BufferedSource::setChunkSize(std::uint32_t bytes) {
  chunkSize = bytes < kMinSetting ? kMinSetting : bytes;
  buffer.ensureCapacity(chunkSize + kReserveExtra);
}

// Overwrites the buffer from its start, so it may run only when readPos has reached the end. A
// read of 0 bytes returns false without setting failed, which tells the end from an error.
bool BufferedSource::refill(LogSink* log, IoParams* io) {
  if (source == nullptr || !buffer.ensureCapacity(chunkSize + kRefillSlack)) {
    failed = true;
    return false;
  }
  std::uint32_t n = 0;
  if (!source->readSourcePM(buffer.getData(), chunkSize, &n, io != nullptr ? io->monitor : nullptr, log)) {
    failed = true;
    return false;
  }
  if (n == 0) return false;
  buffer.setSize(n);
  readPos = 0;
  return true;
}

int BufferedSource::getByte(LogSink* log, IoParams* io) {
  if (readPos >= buffer.getSize() && !refill(log, io)) {
    atEnd = true;
    return -1;
  }
  return buffer.getData()[readPos++];
}

bool BufferedSource::readBlock(void* out, std::uint32_t n, std::uint32_t* count, bool* endOfStream, IoParams* io,
                               LogSink* log) {
  *count = 0;
  *endOfStream = false;
  if (out == nullptr) return false;
  if (n == 0) return true;
  auto* dst = static_cast<std::uint8_t*>(out);
  // With 10 bytes buffered and n = 25, 10 are copied and the source is asked for 15 more at dst +
  // 10.
  const std::uint32_t buffered = buffer.getSize() > readPos ? buffer.getSize() - readPos : 0;
  const std::uint32_t take = buffered < n ? buffered : n;
  if (take > 0) {
    std::memcpy(dst, buffer.getData() + readPos, take);
    readPos += take;
    *count = take;
    if (take == n) return true;
  }
  buffer.clear();
  readPos = 0;
  if (source == nullptr) return false;
  std::uint32_t got = 0;
  bool eof = false;
  const bool ok = source->readCounted(dst + take, n - take, &got, &eof, io, 0, log);
  if (!ok) failed = true;
  atEnd = eof;
  *endOfStream = eof;
  *count += got;
  return ok;
}
