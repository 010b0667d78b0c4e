// unGzipBytes on arbitrary bytes: a result or false, never a crash; what
// it decodes gzips and decodes back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "toolkit/compress/gzip.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteBuffer in, out;
  in.append(data, static_cast<std::uint32_t>(size));
  NullLog log;
  if (!unGzipBytes(in, out, &log, nullptr)) return 0;
  ByteBuffer again, back;
  if (!gzipBytes(out, 1, again, &log, nullptr) || !unGzipBytes(again, back, &log, nullptr) || !back.equals(out))
    std::abort();
  return 0;
}
