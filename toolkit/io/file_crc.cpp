// Whole-file checks through a FileDataSource: the CRC-32 and the hash
// layer's digest.
#include <atomic>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output.h"
#include "toolkit/io/progress_monitor.h"

namespace {

std::atomic<DataSourceDigest> g_digest{nullptr};

}  // namespace

std::uint32_t fileCRC(MultiString& path, ProgressMonitor* monitor, LogSink& log) {
  LogContextGuard context(&log, "fileCRC");
  FileDataSource source;
  if (!source.openFile(path, &log)) return 0;
  source.crcEnabled = true;
  source.progressByBytes = monitor != nullptr;
  Output discard;
  std::uint64_t copied = 0;
  if (!source.copyToOutputPM(&discard, &copied, monitor, &log)) return 0;
  return source.getCrc();
}

std::uint32_t fileCRC(MultiString& path) {
  NullLog log;
  return fileCRC(path, nullptr, log);
}

void setDataSourceDigest(DataSourceDigest digest) { g_digest.store(digest); }

bool FileSys::hashFile(int hashAlgorithm, const char* utf8Path, ByteBuffer& out, ProgressMonitor* monitor,
                       LogSink* log) {
  out.clear();
  FileDataSource source;
  if (!source.openFileUtf8(utf8Path, log)) return false;
  if (monitor) monitor->progressReset(source.fileSize64(log), log);
  const DataSourceDigest digest = g_digest.load();
  if (!digest) {
    if (log) log->logError("No hash algorithms are available.");
    return false;
  }
  return digest(hashAlgorithm, source, out, monitor, log);
}
