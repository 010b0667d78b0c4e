// The one-shot forms of InflateEngine over sources, outputs, byte buffers
// and files.
#include "toolkit/compress/inflate_engine.h"

#include "toolkit/compress/inflate_memory.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/adler32.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"

namespace {

// Serves a caller that passes chunk size 0, and is the piece size of inflateInto when a monitor is
// set.
constexpr std::uint32_t kDefaultChunk = 32768;
constexpr std::uint32_t kMinChunk = 256;
constexpr std::uint32_t kMaxChunk = 262144;

}  // namespace

bool InflateEngine::inflateSource(DataSource* source, std::uint32_t chunkSize, Output* output, IoParams* io,
                                  std::uint32_t timeoutMs, LogSink* log) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "inflateSource");
  if (source == nullptr || output == nullptr) return false;
  if (chunkSize == 0) chunkSize = kDefaultChunk;
  if (chunkSize > kMaxChunk) chunkSize = kMaxChunk;
  if (chunkSize < kMinChunk) chunkSize = kMinChunk;
  std::uint8_t* chunk = allocBytes(chunkSize);
  // Two retries with half the size each: 32768, then 16384, then 8192. This comes after the clamp,
  // so a chunk may end up smaller than kMinChunk.
  for (int tries = 1; chunk == nullptr && tries < 3; ++tries) {
    chunkSize /= 2;
    chunk = allocBytes(chunkSize);
  }
  if (chunk == nullptr) return false;

  ProgressMonitor* monitor = io != nullptr ? io->monitor : nullptr;
  // From here on failures leave the loop by break and never by return, so that endRateChunk and
  // freeBytes below run on every path.
  output->beginRateChunk(monitor, log);
  bool ok = true;
  while (!done && !source->endOfStream()) {
    std::uint32_t n = 0;
    bool endOfData = false;
    if (!source->readCounted(chunk, chunkSize, &n, &endOfData, io, timeoutMs, log)) {
      log->logError("Data source read failed.");
      ok = false;
      break;
    }
    // An empty read ends the loop without a message of its own; the check after the loop reports
    // it when the final block is still missing.
    if (n == 0) break;
    std::int32_t unused = 0;
    if (!inflateBlock(chunk, static_cast<std::int32_t>(n), &unused, output, monitor, log)) {
      log->logError("inflateBlock failed.");
      ok = false;
      break;
    }
    if (done) {
      // The last chunk can reach past the end of the deflate data. If 32768 bytes were read and
      // 1000 are unused, the source moves back 1000, so that its next reader starts right behind
      // the stream.
      if (unused > 0 && !source->seekRelative(-static_cast<std::int64_t>(unused), log)) {
        log->logError("Failed to move the source back to the end of the deflate data.");
        ok = false;
      }
      break;
    }
    // Asked only while the stream is unfinished, so data that completes with this chunk is not
    // turned into an abort.
    if (monitor != nullptr && monitor->abortCheck(log)) {
      log->logInfo("Inflate aborted by application.");
      ok = false;
      break;
    }
  }
  // A stream cut short is an error even where no checksum would tell.
  if (ok && !done) {
    log->logError("The deflate data ends before its final block.");
    ok = false;
  }
  output->endRateChunk(monitor, log);
  freeBytes(chunk);
  return ok;
}

bool InflateEngine::inflateFromSource(bool zlibFraming, DataSource* source, Output* output, bool deflate64,
                                      IoParams* io, std::uint32_t timeoutMs, LogSink* log) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "inflateFromSource");
  if (output == nullptr) return false;
  InflateEngine engine;
  engine.startWith(zlibFraming);
  engine.setDeflate64(deflate64);
  if (zlibFraming) {
    // Must be set before the first write, because the sum has to cover all the output. An Adler-32
    // starts at 1, not 0.
    output->adlerEnabled = true;
    output->adler32 = 1;
  }
  if (!engine.inflateSource(source, kDefaultChunk, output, io, timeoutMs, log)) {
    log->logError("Inflate from source failed.");
    return false;
  }
  // The sum can be compared only after the whole decode, so the output already holds the data when
  // a mismatch returns false.
  if (zlibFraming && output->adler32 != engine.trailerAdler) {
    log->logError("Computed and received Adler checksums do NOT match.");
    return false;
  }
  return true;
}

bool InflateEngine::inflateSourceToOutput(bool zlibFraming, DataSource* source, Output* output, bool deflate64,
                                          ProgressMonitor* monitor, LogSink* log) {
  IoParams io(monitor);
  return inflateFromSource(zlibFraming, source, output, deflate64, &io, 0, log);
}

// Decodes an array straight into lent memory: no Output is passed to inflateBlock, so the checksum
// is taken afterwards over the finished bytes.
bool InflateEngine::inflateInto(bool zlibFraming, const void* data, std::size_t length, InflateMemory& memory,
                                bool deflate64, ProgressMonitor* monitor, LogSink* log) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "inflateFromSource");
  InflateEngine engine;
  engine.startWith(zlibFraming);
  engine.setDeflate64(deflate64);
  engine.lendOutput(&memory);
  const auto* in = static_cast<const std::uint8_t*>(data);
  // Null data counts as empty input: the loop is skipped and the call fails for want of a final
  // block.
  if (in == nullptr) length = 0;
  // Without a monitor the stream goes in whole; pieces stay below 2 GiB.
  const std::size_t piece = monitor != nullptr ? kDefaultChunk : 1u << 30;
  bool ok = true;
  std::size_t at = 0;
  while (!engine.done && at < length) {
    // The piece must fit the signed 32-bit length of inflateBlock. Without a monitor, 2.5 GiB goes
    // in as 1, 1 and 0.5 GiB; with one, pieces of 32 KiB let an abort take effect soon.
    const std::size_t n = length - at < piece ? length - at : piece;
    std::int32_t unused = 0;
    if (!engine.inflateBlock(in + at, static_cast<std::int32_t>(n), &unused, nullptr, monitor, log)) {
      log->logError("inflateBlock failed.");
      ok = false;
      break;
    }
    at += n;
    // Asked after every piece, the last too, as a write to an Output is.
    if (monitor != nullptr && monitor->abortCheck(log)) {
      log->logInfo("Inflate aborted by application.");
      ok = false;
      break;
    }
  }
  if (ok && !engine.done) {
    log->logError("The deflate data ends before its final block.");
    ok = false;
  }
  const std::size_t size = engine.lentSize();
  // Called on failure too, so the memory learns how much was written before the error.
  memory.finish(size);
  if (!ok) {
    log->logError("Inflate from source failed.");
    return false;
  }
  if (zlibFraming) {
    std::size_t capacity = 0;
    // Asks for the address again, since growing may have moved the memory. For empty output the
    // pointer may be null; the loop then does not run and the sum stays 1.
    const std::uint8_t* bytes = memory.lend(size, size, size, &capacity);
    std::uint32_t adler = 1;
    // This done counts summed bytes and is unrelated to engine.done. Steps of 1 GiB keep each
    // length within 32 bits.
    for (std::size_t done = 0; done < size;) {
      const std::size_t n = size - done < (1u << 30) ? size - done : (1u << 30);
      adler = Adler32::update(adler, bytes + done, static_cast<std::uint32_t>(n));
      done += n;
    }
    if (adler != engine.trailerAdler) {
      log->logError("Computed and received Adler checksums do NOT match.");
      return false;
    }
  }
  return true;
}

bool InflateEngine::inflateBytes(bool zlibFraming, const ByteBuffer& in, ByteBuffer& out, bool deflate64,
                                 ProgressMonitor* monitor, LogSink* log) {
  // Output is appended behind what out already holds, and the bytes of a failed decode stay there.
  ByteBufferTail tail(out);
  return inflateInto(zlibFraming, in.getData(), in.getSize(), tail, deflate64, monitor, log);
}

bool InflateEngine::inflateFileToFile(bool zlibFraming, MultiString& inPath, MultiString& outPath, bool deflate64,
                                      ProgressMonitor* monitor, LogSink* log) {
  bool created = false;
  OutputFile output(outPath.getUtf8(), OutputFile::kModeCreate, &created, nullptr, log);
  if (!created) return false;
  FileDataSource source;
  if (!source.openFile(inPath, log)) return false;
  return inflateSourceToOutput(zlibFraming, &source, &output, deflate64, monitor, log);
}
