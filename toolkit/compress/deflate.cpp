#include "toolkit/compress/deflate.h"

#include <cstdio>
#include <memory>
#include <new>

#include "toolkit/compress/memory_io.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/compress/zlib_deflater.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"

namespace {

constexpr std::uint32_t kChunk = 32768;
constexpr std::uint32_t kBufferSize = 32772;
constexpr std::uint32_t kReadTimeoutMs = 30000;

// Frees its blocks on every path out.
struct Buffers {
  Buffers() : in(allocBytes(kBufferSize)), out(allocBytes(kBufferSize)) {}
  ~Buffers() {
    freeBytes(in);
    freeBytes(out);
  }
  std::uint8_t* in;
  std::uint8_t* out;
};

// A stream and its buffers kept per thread: archives deflate thousands of
// small files one after another, and setting a stream up anew each time
// cost as much as compressing one of them.
struct Workspace {
  ZlibDeflater deflater;
  Buffers buffers;
  bool busy = false;
};

// The thread's workspace while it is free (a source may itself deflate),
// otherwise one of the caller's own.
class WorkspaceLease {
 public:
  WorkspaceLease() {
    thread_local Workspace shared;
    if (shared.busy || shared.buffers.in == nullptr || shared.buffers.out == nullptr) {
      m_own.reset(new (std::nothrow) Workspace);
      m_space = m_own.get();
    } else {
      m_space = &shared;
    }
    if (m_space) m_space->busy = true;
  }
  ~WorkspaceLease() {
    if (m_space) m_space->busy = false;
  }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  Workspace* get() const { return m_space; }

 private:
  std::unique_ptr<Workspace> m_own;
  Workspace* m_space = nullptr;
};

}  // namespace

bool deflateFromSource(bool zlibFraming, DataSource* source, Output* output, int level, IoParams* io, LogSink* log) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "deflateFromSource", log->verbose());
  if (source == nullptr || output == nullptr) return false;
  WorkspaceLease lease;
  Workspace* space = lease.get();
  if (space == nullptr || space->buffers.in == nullptr || space->buffers.out == nullptr) {
    log->logError("Failed to allocated deflate buffer");
    return false;
  }
  ZlibDeflater& d = space->deflater;
  if (!d.init(level, zlibFraming)) return false;
  const Buffers& b = space->buffers;
  if (zlibFraming) {
    const std::uint8_t header[2] = {0x78, 0x9C};
    if (!output->writeBytes(header, 2, io, log)) return false;
  }
  ProgressMonitor* monitor = io != nullptr ? io->monitor : nullptr;
  auto aborted = [&] { return monitor != nullptr && monitor->abortCheck(log); };
  auto write = [&](const std::uint8_t* p, std::uint32_t count) { return output->writeBytes(p, count, io, log); };

  std::uint32_t n = 0;
  bool endOfData = false;
  if (!source->readCounted(b.in, kChunk, &n, &endOfData, io, kReadTimeoutMs, log)) {
    log->logError("Failed to read 1st chunk for deflate");
    return false;
  }
  if (log->verbose()) log->logDataInt("firstChunkNumBytes", static_cast<std::int32_t>(n));
  while (n > 0) {
    d.offer(b.in, n);
    const ZlibDeflater::Result r = d.pump(Z_NO_FLUSH, b.out, kChunk, write, aborted);
    if (r == ZlibDeflater::kSinkFailed) {
      log->logError("Failed to write compressed data to output file.");
      return false;
    }
    if (r == ZlibDeflater::kStopped || (r == ZlibDeflater::kDone && aborted())) {
      log->logInfo("Deflate file aborted by application");
      return false;
    }
    if (r != ZlibDeflater::kDone) return false;
    // A source that said it ended is not read again.
    n = 0;
    if (!endOfData && !source->readCounted(b.in, kChunk, &n, &endOfData, io, kReadTimeoutMs, log)) {
      log->logError("Failed to read Nth chunk for file deflate");
      return false;
    }
    if (n == 0 && log->verbose()) log->logInfo("End of data source.");
  }

  if (log->verbose()) log->logInfo("Finalizing compressed output...");
  auto writeFinal = [&](const std::uint8_t* p, std::uint32_t count) {
    if (log->verbose()) log->logDataInt("outputChunkSize", static_cast<std::int32_t>(count));
    return output->writeBytes(p, count, io, log);
  };
  const ZlibDeflater::Result r = d.pump(Z_FINISH, b.out, kChunk, writeFinal, aborted);
  if (r == ZlibDeflater::kSinkFailed) {
    log->logError("Failed to write compressed data to output. (2)");
    return false;
  }
  if (r == ZlibDeflater::kStopped) {
    log->logInfo("Deflate file aborted by application (2)");
    return false;
  }
  if (r != ZlibDeflater::kDone) return false;
  if (log->verbose()) log->logDataInt("outputComplete", 1);

  if (zlibFraming) {
    if (log->verbose()) {
      log->logInfo("Adding adler checksum.");
      log->logDataHexInt("adlerChecksum", d.adler);
    }
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(d.adler >> 24), static_cast<std::uint8_t>(d.adler >> 16),
                                     static_cast<std::uint8_t>(d.adler >> 8), static_cast<std::uint8_t>(d.adler)};
    if (!output->writeBytes(trailer, 4, io, log)) {
      log->logError("Failed to write adler checksum.");
      return false;
    }
  }
  if (log->verbose()) log->logDataInt64("outputByteCount", static_cast<std::int64_t>(d.z.total_out + (zlibFraming ? 6 : 0)));
  return true;
}

bool deflateFromSource(bool zlibFraming, const ByteBuffer& in, ByteBuffer& out, int level, ProgressMonitor* monitor,
                       LogSink* log) {
  QuietFallback fallback(log);
  LogContextGuard context(log, "deflateFromSource");
  IoParams io(monitor);
  return overMemory(in.getData(), in.getSize(), out,
                    [&](DataSource* s, Output* o) { return deflateFromSource(zlibFraming, s, o, level, &io, log); });
}

bool deflateFile(bool zlibFraming, MultiString& inPath, MultiString& outPath, int level, ProgressMonitor* monitor,
                 LogSink* log) {
  bool created = false;
  OutputFile output(outPath.getUtf8(), OutputFile::kModeCreate, &created, nullptr, log);
  if (!created) return false;
  FileDataSource source;
  if (!source.openFile(inPath, log)) return false;
  LogContextGuard context(log, "deflateFile");
  IoParams io(monitor);
  return deflateFromSource(zlibFraming, &source, &output, level, &io, log);
}

bool writeDeflatedSourceArrays(const char* inPath, const char* outPath) {
  constexpr std::uint32_t kArrayBytes = 50001;
  constexpr std::uint32_t kValuesPerLine = 81;
  NullLog log;
  ByteBuffer plain, packed;
  if (!plain.loadFile(inPath, &log) || !deflateFromSource(false, plain, packed, 6, nullptr, &log)) return false;
  std::FILE* f = fopenUtf8(outPath, "w");
  if (f == nullptr) return false;
  int arrays = 0;
  std::uint32_t inArray = 0, onLine = 0;
  for (std::uint32_t i = 0; i < packed.getSize(); ++i) {
    if (inArray == 0) std::fprintf(f, "\tstatic unsigned char g_saPayload_%d[] = {\n", arrays);
    std::fprintf(f, inArray == 0 ? "%u" : ",%u", static_cast<unsigned>(packed.getData()[i]));
    ++inArray;
    // The line count runs on across arrays.
    if (++onLine == kValuesPerLine) {
      std::fputs("\n\t", f);
      onLine = 0;
    }
    if (inArray == kArrayBytes) {
      std::fputs("\t };\n", f);
      ++arrays;
      inArray = 0;
    }
  }
  if (inArray > 0) {
    std::fputs("\t };\n", f);
    ++arrays;
  }
  std::fprintf(f, "static int g_saCount = %d;\n", arrays);
  return std::fclose(f) == 0;
}
