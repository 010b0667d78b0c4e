// The bzip2 readers on arbitrary bytes: the compressed-memory container
// and the one-shot decompression of bytes. A bzip2 block of a few dozen
// bytes can stand for tens of megabytes, so the one-shot form writes
// through a bounded output here; the container is bounded by its length.
#include <cstdint>
#include <cstdlib>

#include "toolkit/compress/bzip2_codec.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteBuffer in;
  in.append(data, static_cast<std::uint32_t>(size));
  ByteBuffer container;
  if (Bzip2Codec::decompressMemory(in, container) && size >= 8) {
    const std::uint32_t length = data[4] | data[5] << 8 | data[6] << 16 | static_cast<std::uint32_t>(data[7]) << 24;
    if (container.getSize() > static_cast<std::uint64_t>(length) + 20) std::abort();
  }
  MemDataSource source;
  source.setData(data, static_cast<std::uint32_t>(size));
  ByteBuffer out;
  OutputBuffer sink(&out);
  LimitedOutput limited(&sink, 4u << 20);
  NullLog log;
  if (Bzip2Codec::decompressSourceToOutput(&source, &limited, &log, nullptr)) {
    // What decodes recodes and decodes back.
    ByteBuffer packed, back;
    if (!Bzip2Codec::compressBytes(out, packed, &log, nullptr) || !Bzip2Codec::decompressBytes(packed, back, &log, nullptr) ||
        !back.equals(out))
      std::abort();
  }
  return 0;
}
