// Base32 decoding of arbitrary text: whole groups of 8 give at most 5 bytes
// each, and the decoded bytes survive an encode/decode round trip.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const auto n = static_cast<std::uint32_t>(size);
  ByteBuffer decoded;
  if (!TextCodec::decodeBase32(reinterpret_cast<const char*>(data), n, decoded)) std::abort();
  if (decoded.getSize() > 5ull * (n / 8)) std::abort();

  CharBuilder again;
  if (!TextCodec::encodeBase32(decoded.getData(), decoded.getSize(), again)) std::abort();
  ByteBuffer back;
  if (!TextCodec::decodeBase32(again.getString(), again.getSize(), back)) std::abort();
  if (!back.equals(decoded)) std::abort();
  return 0;
}
