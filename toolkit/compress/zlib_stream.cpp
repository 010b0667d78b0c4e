/*
 * Compresses and inflates data handed over in pieces, appending each result to the caller's
 * buffer. A zlib stream is built by beginCompress, any number of moreCompress calls, endCompress
 * and then appendAdler; a raw one by beginRawCompress, moreCompressNoFlush and endCompress. Both
 * kinds share one deflater and one work buffer, which the deflater's pump fills and a sink empties
 * into the output round by round. Inflating keeps its state in a separate engine, from
 * beginDecompress until endDecompress, so the two directions do not disturb each other.
 */
#include "toolkit/compress/zlib_stream.h"

#include <new>

#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/compress/zlib_deflater.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

// False from here makes pump return kSinkFailed, which the callers report with the same message as
// a zlib error.
bool appendTo(ByteBuffer& out, const std::uint8_t* p, std::uint32_t n) { return out.append(p, n); }

}  // namespace

// A work size of 0 records that the allocation failed; create and canCompress test it instead of
// the pointer.
ZlibStream::ZlibStream() : workBuffer(allocBytes(kWorkSize)) { workSize = workBuffer != nullptr ? kWorkSize : 0; }

ZlibStream::~ZlibStream() {
  delete deflater;
  delete inflater;
  freeBytes(workBuffer);
}

ZlibStream* ZlibStream::create() {
  auto* s = new (std::nothrow) ZlibStream;
  if (s != nullptr && s->workSize == 0) {
    delete s;
    s = nullptr;
  }
  return s;
}

// Replaces any earlier stream. On failure the pointer goes back to null, so a non-null deflater
// has been set up successfully, which is what canCompress relies on.
bool ZlibStream::newDeflater(bool keepAdler) {
  delete deflater;
  deflater = new (std::nothrow) ZlibDeflater;
  if (deflater != nullptr && deflater->init(level, keepAdler)) return true;
  delete deflater;
  deflater = nullptr;
  return false;
}

// Needs a non-null log, so callers install their QuietFallback first. beginRawCompress passes
// false because it creates its deflater only afterwards.
bool ZlibStream::canCompress(LogSink* log, bool needDeflater) const {
  if (workSize == 0) {
    log->logError("No deflate buffer.");
    return false;
  }
  if (needDeflater && deflater == nullptr) {
    log->logError("Deflate not initialized.");
    return false;
  }
  return true;
}

// The deflater emits raw deflate, so the two-byte zlib header is written here: 0x789C is 30876 =
// 31 * 996, the multiple of 31 the format demands. The old deflater goes first, so a failed start
// leaves none behind and later calls are refused.
bool ZlibStream::beginCompress(ByteBuffer& out, LogSink*) {
  delete deflater;
  deflater = nullptr;
  if (!out.appendTwoBytes(0x78, 0x9C)) return false;
  return newDeflater(true);
}

bool ZlibStream::moreCompress(const ByteBuffer& in, bool storedOnly, ByteBuffer& out, LogSink* log,
                              ProgressMonitor* monitor) {
  // Must be a named local: it owns the substitute log that the rest of the method, including the
  // stop callback, uses through the pointer.
  QuietFallback fallback(log);
  if (!canCompress(log, true)) return false;
  if (in.getSize() == 0) return true;
  // Checked before offer, which would otherwise add the refused input to the Adler-32.
  if (deflater->finished) {
    log->logError("Zlib compression stream error (2).");
    return false;
  }
  // Short pieces are stored: cheaper, and with the flush hardly longer.
  const int pieceLevel = storedOnly || in.getSize() < kMinCompressed ? 0 : 3;
  // The level is set for every piece, the first included, so input given to this method is coded
  // at 0 or 3 whatever level the stream was started with.
  std::uint32_t produced = 0;
  if (!deflater->setLevel(pieceLevel, workBuffer, workSize, &produced) || !out.append(workBuffer, produced)) {
    log->logError("Zlib compression stream error (2).");
    return false;
  }
  deflater->offer(in.getData(), in.getSize());
  auto sink = [&](const std::uint8_t* p, std::uint32_t n) { return appendTo(out, p, n); };
  // Asked only between rounds: a piece that pump completes in its first round never consults the
  // monitor.
  auto stop = [&] { return monitor != nullptr && monitor->abortCheck(log); };
  // The full flush brings out everything offered so far, ending on a byte boundary, and later
  // pieces do not refer back across it.
  switch (deflater->pump(Z_FULL_FLUSH, workBuffer, workSize, sink, stop)) {
    case ZlibDeflater::kDone:
      return true;
    case ZlibDeflater::kStopped:
      log->logInfo("Deflate aborted by application (2)");
      return false;
    default:
      log->logError("Zlib compression stream error (2).");
      return false;
  }
}

// Without a flush zlib may hold output back, so success can leave the buffer unchanged until a
// later piece or endCompress. After a failure or an abort part of the output may already be
// appended, and unread input is dropped by the next offer.
bool ZlibStream::compressPiece(const void* data, std::uint32_t length, int flush, const char* abortText,
                               ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  if (flush == Z_NO_FLUSH && (data == nullptr || length == 0)) return true;
  // A finish offers no input and just drains what zlib still holds.
  deflater->offer(data, flush == Z_NO_FLUSH ? length : 0);
  auto sink = [&](const std::uint8_t* p, std::uint32_t n) { return appendTo(out, p, n); };
  auto stop = [&] { return monitor != nullptr && monitor->abortCheck(log); };
  switch (deflater->pump(flush, workBuffer, workSize, sink, stop)) {
    case ZlibDeflater::kDone:
      return true;
    case ZlibDeflater::kStopped:
      log->logInfo(abortText);
      return false;
    default:
      log->logError("Zlib compression stream error.");
      return false;
  }
}

bool ZlibStream::beginRawCompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                                  ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (!canCompress(log, false) || !newDeflater(false)) return false;
  return compressPiece(data, length, Z_NO_FLUSH, "Deflate aborted by application (1)", out, log, monitor);
}

bool ZlibStream::beginRawCompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  return beginRawCompress(in.getData(), in.getSize(), out, log, monitor);
}

bool ZlibStream::moreCompressNoFlush(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                                     ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (!canCompress(log, true)) return false;
  return compressPiece(data, length, Z_NO_FLUSH, "Deflate aborted by application (2)", out, log, monitor);
}

bool ZlibStream::moreCompressNoFlush(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  return moreCompressNoFlush(in.getData(), in.getSize(), out, log, monitor);
}

bool ZlibStream::endCompress(ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  QuietFallback fallback(log);
  if (!canCompress(log, true)) return false;
  return compressPiece(nullptr, 0, Z_FINISH, "Deflate aborted by application (3)", out, log, monitor);
}

// Belongs after endCompress, since the checksum follows the last deflate byte, high byte first.
// The sum covers the uncompressed input; a raw stream does not keep one, and its value stays at
// the initial 1.
bool ZlibStream::appendAdler(ByteBuffer& out, LogSink* log) {
  QuietFallback fallback(log);
  if (deflater == nullptr) {
    log->logError("Deflate not initialized.");
    return false;
  }
  if (log->verbose()) {
    log->logInfo("Adding adler checksum.");
    log->logDataHexInt("adlerChecksum", deflater->adler);
  }
  if (!out.appendUInt32BE(deflater->adler)) {
    log->logError("Failed to write adler checksum.");
    return false;
  }
  return true;
}

bool ZlibStream::inflatePiece(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                              ProgressMonitor* monitor) {
  if (data == nullptr || length == 0) return true;
  OutputBuffer output(&out);
  // Built anew on each call, so the limit applies to one piece's output and not to the whole
  // stream; 0 bypasses it.
  LimitedOutput limited(&output, maxPieceOutput);
  Output* target = maxPieceOutput ? static_cast<Output*>(&limited) : &output;
  std::int32_t unused = 0;
  return inflater->inflateBlock(data, static_cast<std::int32_t>(length), &unused, target, monitor, log);
}

// The first piece may be empty: the engine is then only prepared, and moreDecompress supplies the
// data.
bool ZlibStream::beginDecompress(bool zlibHeader, const void* data, std::uint32_t length, ByteBuffer& out,
                                 LogSink* log, ProgressMonitor* monitor) {
  delete inflater;
  inflater = new (std::nothrow) InflateEngine;
  if (inflater == nullptr) return false;
  inflater->startWith(zlibHeader);
  return inflatePiece(data, length, out, log, monitor);
}

bool ZlibStream::beginDecompress(bool zlibHeader, const ByteBuffer& in, ByteBuffer& out, LogSink* log,
                                 ProgressMonitor* monitor) {
  return beginDecompress(zlibHeader, in.getData(), in.getSize(), out, log, monitor);
}

bool ZlibStream::moreDecompress(const void* data, std::uint32_t length, ByteBuffer& out, LogSink* log,
                                ProgressMonitor* monitor) {
  if (inflater == nullptr) {
    if (log != nullptr) log->logError("Inflator not initialized.");
    return false;
  }
  return inflatePiece(data, length, out, log, monitor);
}

bool ZlibStream::moreDecompress(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor) {
  return moreDecompress(in.getData(), in.getSize(), out, log, monitor);
}

// Only discards the engine; the result does not tell whether the compressed data had reached its
// end.
bool ZlibStream::endDecompress() {
  delete inflater;
  inflater = nullptr;
  return true;
}
