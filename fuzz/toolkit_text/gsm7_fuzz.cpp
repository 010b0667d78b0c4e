// The GSM 7-bit coders over arbitrary bytes: the encoder writes septets
// only (0x00-0x7F), and decoding what it wrote and encoding that again
// gives the same septets.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/gsm7.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const auto n = static_cast<std::uint32_t>(size);
  ByteBuffer septets;
  if (!utf8ToGsm7(data, n, septets)) std::abort();
  for (std::uint32_t i = 0; i < septets.getSize(); ++i)
    if (septets.getData()[i] > 0x7F) std::abort();
  ByteBuffer text, again;
  if (!gsm7ToUtf8(septets.getData(), septets.getSize(), text, nullptr)) std::abort();
  if (!utf8ToGsm7(text.getData(), text.getSize(), again)) std::abort();
  if (!again.equals(septets)) std::abort();
  ByteBuffer decoded;
  gsm7ToUtf8(data, n, decoded, nullptr);
  return 0;
}
