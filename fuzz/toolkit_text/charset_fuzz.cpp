// A charset conversion of arbitrary bytes between two code pages picked by
// the first two input bytes. The converter must not read or write out of
// bounds, must keep what the buffer held, and UTF-16 output must be whole
// units.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"

namespace {

const int kPages[] = {0,     37,    437,   850,   866,   874,   932,   936,   949,   950,   1200,  1201,
                      1250,  1252,  1256,  1361,  10001, 10004, 12000, 12001, 20105, 20127, 20290, 20932,
                      21866, 28591, 28596, 28600, 50220, 50225, 51932, 51936, 51949, 52936, 55000, 65000,
                      65001, 65005, 65006, 99999};
constexpr std::size_t kPageCount = sizeof(kPages) / sizeof(kPages[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const int from = kPages[data[0] % kPageCount];
  const int to = kPages[data[1] % kPageCount];
  const std::uint8_t* text = data + 2;
  const auto n = static_cast<std::uint32_t>(size - 2);

  ByteBuffer out;
  out.append("keep", 4);
  CharsetConverter cv;
  cv.EncConvert(from, to, text, n, out, nullptr);
  if (out.getSize() < 4 || std::memcmp(out.getData(), "keep", 4) != 0) std::abort();
  const bool samePage = from == to || from == 0 || to == 0;
  const bool pdf = n >= 7 && std::memcmp(text, "%PDF-1", 6) == 0;
  if ((to == 1200 || to == 1201) && !samePage && !pdf && (out.getSize() - 4) % 2 != 0) std::abort();

  // And with a byte-order mark in front.
  ByteBuffer withBom;
  cv.convertWithBom(from, to, text, n, withBom, nullptr);
  return 0;
}
