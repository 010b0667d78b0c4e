#pragma once
// The loop of source_digest.h; included by the files that instantiate it.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/source_digest.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/progress_monitor.h"

namespace source_digest {

template <class Feed>
bool run(DataSource& source, ProgressMonitor* monitor, LogSink& log, ByteBuffer* copy, const char* abortText,
         std::uint32_t chunk, Feed&& feed) {
  std::uint8_t* block = static_cast<std::uint8_t*>(heapBlockAlloc(chunk + 32));
  if (!block) return false;
  bool ok = true;
  std::uint32_t emptyReads = 0;
  while (!source.endOfStream()) {
    std::uint32_t got = 0;
    // A failed read is no digest: the bytes after it were never seen.
    if (!source.readSourcePM(block, chunk, &got, monitor, &log)) {
      ok = false;
      break;
    }
    if (got == 0) {
      // A source that neither delivers nor ends is not waited on forever.
      if (++emptyReads > 10000) {
        log.logError("The data source delivers nothing and does not end.");
        ok = false;
        break;
      }
      continue;
    }
    emptyReads = 0;
    if (copy) copy->append(block, got);
    feed(block, got);
    if (monitor && monitor->consumeProgress(got, &log)) {
      if (abortText) log.logError(abortText);
      ok = false;
      break;
    }
  }
  heapBlockFree(block);
  return ok;
}

}  // namespace source_digest
