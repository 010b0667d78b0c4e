#include "toolkit/io/output.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/adler32.h"
#include "toolkit/io/byte_transform.h"
#include "toolkit/io/perf_monitor.h"
#include "toolkit/io/progress_monitor.h"

namespace {

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

constexpr std::int64_t kPercentPrecisionLimit = 1000000;

}  // namespace

Output::~Output() { delete encoder; }

bool Output::writeToSink(const std::uint8_t*, std::uint32_t, IoParams*, LogSink*) { return true; }
bool Output::seekToEnd(LogSink*) { return true; }
bool Output::seekAbsolute(std::int64_t, LogSink*) { return true; }
std::int64_t Output::getPosition() { return 0; }
bool Output::resetOutput(LogSink*) { return true; }

void Output::setEncoder(ByteTransform* t) {
  if (encoder != t) delete encoder;
  encoder = t;
}

void Output::beginRateChunk(ProgressMonitor* monitor, LogSink* log) {
  startTick = tickCount();
  if (perfMonitor && monitor) perfMonitor->beginPerformanceChunk(log);
  if (countOut) *countOut = 0;
  if (rateOut) *rateOut = 0;
  if (percentOut) *percentOut = 0;
}

void Output::endRateChunk(ProgressMonitor* monitor, LogSink* log) {
  if (perfMonitor && monitor) perfMonitor->endPerformanceChunk(monitor, log);
}

void Output::rateUpdate(std::uint32_t n, ProgressMonitor* monitor, LogSink* log) {
  if (countOut) *countOut += n;
  if (perfMonitor && monitor) perfMonitor->updatePerformance(n, monitor, log);
  if (!countOut || !rateOut) return;
  const std::uint32_t now = tickCount();
  if (now <= startTick) return;
  *rateOut = static_cast<std::uint32_t>(static_cast<double>(*countOut) / (now - startTick) * 1000.0);
  if (!percentOut) return;
  if (expectedTotal <= 0) {
    *percentOut = 0;
    return;
  }
  std::int64_t count = static_cast<std::int64_t>(*countOut), total = expectedTotal;
  while (total > kPercentPrecisionLimit) {
    count /= 10;
    total /= 10;
  }
  *percentOut = static_cast<std::uint32_t>(count * 100 / total);
}

bool Output::sinkWrite(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log, bool logSinkFailure) {
  rateUpdate(n, io ? io->monitor : nullptr, log);
  if (adlerEnabled) adler32 = Adler32::update(adler32, bytes, n);
  if (!writeToSink(bytes, n, io, log)) {
    if (logSinkFailure) logError(log, "Failed to write bytes.");
    failed = true;
    return false;
  }
  numBytesWritten += n;
  ProgressMonitor* m = io ? io->monitor : nullptr;
  if (m && (progressByBytes ? m->consumeProgress(n, log) : m->abortCheck(log))) {
    logError(log, "Output aborted by application callback.");
    failed = true;
    return false;
  }
  return true;
}

bool Output::writeBytes(const void* bytes, std::uint32_t n, IoParams* io, LogSink* log) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (!encoder) return sinkWrite(p, n, io, log, true);
  // Encoded a piece at a time in a local copy: the caller's bytes stay as
  // they are.
  std::uint8_t piece[kEncodePiece];
  for (std::uint32_t at = 0; at < n;) {
    const std::uint32_t len = n - at < kEncodePiece ? n - at : kEncodePiece;
    std::memcpy(piece, p + at, len);
    if (!encoder->encodeInPlace(piece, len, log)) {
      logError(log, "transform/encode failed.");
      return false;
    }
    if (!sinkWrite(piece, len, io, log, false)) {
      logError(log, "Failed to write encoded bytes.");
      return false;
    }
    if (io && io->monitor && io->monitor->isAborted(log)) {
      logError(log, "Output aborted by application callback.");
      return false;
    }
    at += len;
  }
  return true;
}

bool Output::writeBytesPM(const void* bytes, std::uint32_t n, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return writeBytes(bytes, n, &io, log);
}

bool Output::writeString(const char* text, IoParams* io, LogSink* log) {
  return !text || writeBytes(text, static_cast<std::uint32_t>(std::strlen(text)), io, log);
}

bool Output::writeStringPM(const char* text, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return writeString(text, &io, log);
}

bool Output::writeSb(const CharBuilder& text, IoParams* io, LogSink* log) {
  return writeBytes(text.getString(), text.getSize(), io, log);
}

bool Output::writeSbPM(const CharBuilder& text, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return writeSb(text, &io, log);
}

bool Output::writeDb(const ByteBuffer& bytes, IoParams* io, LogSink* log) {
  return writeBytes(bytes.getData(), bytes.getSize(), io, log);
}

bool Output::writeDbPM(const ByteBuffer& bytes, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return writeDb(bytes, &io, log);
}

bool Output::writeInteger(std::uint64_t value, std::uint32_t size, IoParams* io, LogSink* log) {
  std::uint8_t bytes[8];
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  if (encoder && !encoder->encodeInPlace(bytes, size, log)) return false;
  rateUpdate(size, io ? io->monitor : nullptr, log);
  if (adlerEnabled) adler32 = Adler32::update(adler32, bytes, size);
  if (!writeToSink(bytes, size, io, log)) {
    failed = true;
    return false;
  }
  numBytesWritten += size;
  return true;
}

bool Output::writeUInt16(std::uint16_t value, IoParams* io, LogSink* log) { return writeInteger(value, 2, io, log); }
bool Output::writeUInt32(std::uint32_t value, IoParams* io, LogSink* log) { return writeInteger(value, 4, io, log); }
bool Output::writeUInt64(std::uint64_t value, IoParams* io, LogSink* log) { return writeInteger(value, 8, io, log); }
bool Output::writeByte(std::uint8_t value, IoParams* io, LogSink* log) { return writeInteger(value, 1, io, log); }

bool Output::writeUInt16PM(std::uint16_t value, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return writeUInt16(value, &io, log);
}

bool Output::writeUInt32PM(std::uint32_t value, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return writeUInt32(value, &io, log);
}

bool Output::writeUInt64PM(std::uint64_t value, ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return writeUInt64(value, &io, log);
}
