// Lzma::decodeBytes on arbitrary bytes, with and without the 8-byte size
// of the LZMA-alone layout. The first byte picks the flag and, without it,
// the size (unknown, or up to 64 KiB). Headers whose dictionary would be
// large are skipped: the decoder allocates what the header asks for, up
// to 1.5 GiB, which is the caller's bound to choose, not a fault.
#include <cstdint>
#include <cstdlib>

#include "toolkit/compress/lzma_codec.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/progress_monitor.h"

namespace {

constexpr std::uint64_t kMaxDictionary = 1u << 20;

std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool readSize = data[0] & 1;
  const std::uint64_t given = (data[0] & 2) ? Lzma::kUnknownSize : le(data + 1, 2);
  data += 3;
  size -= 3;
  if (size >= 5) {
    std::uint64_t dictionary = le(data + 1, 4);
    const std::uint64_t total = readSize ? (size >= 13 ? le(data + 5, 8) : 0) : given;
    if (total != Lzma::kUnknownSize && total < dictionary) dictionary = total;
    if (dictionary > kMaxDictionary) return 0;
  }
  ByteBuffer out;
  IoParams io;
  NullLog log;
  const bool ok = Lzma::decodeBytes(data, static_cast<std::uint32_t>(size), readSize, given, out, &io, &log);
  if (ok && !readSize && given != Lzma::kUnknownSize && out.getSize() != given) std::abort();
  return 0;
}
