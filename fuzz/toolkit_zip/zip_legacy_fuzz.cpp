// Outside bytes through the shrink and implode decoders alone. The first
// byte picks the decoder and its options, the next two the declared size
// (in KiB, so a bomb stays cheap).
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/zip/zip_legacy_methods.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  const std::uint8_t options = data[0];
  const std::uint64_t limit = (static_cast<std::uint64_t>(data[1] | data[2] << 8) % 4096 + 1) * 1024;
  const std::uint8_t* input = data + 3;
  const auto length = static_cast<std::uint32_t>(size - 3);
  NullLog log;
  ByteBuffer out;
  if (options & 1) {
    Unshrinker unshrinker;
    unshrinker.unshrink(input, length, limit, out, log);
  } else {
    Exploder exploder;
    exploder.setInput(input, length);
    exploder.explode((options & 2) != 0, (options & 4) != 0, limit, log, out);
  }
  if (out.getSize() > limit) __builtin_trap();
  return 0;
}
