// Ascii85 decoding of arbitrary text: never more than four bytes per
// character, and what it gives survives an encode/decode round trip.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  CharBuilder text;
  // The builder keeps NUL bytes inside the text (only trailing ones go).
  if (!text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size))) return 0;
  ByteBuffer decoded;
  if (!TextCodec::decodeAscii85(text, decoded, nullptr)) return 0;
  if (decoded.getSize() > 4ull * size) std::abort();
  CharBuilder again;
  if (!TextCodec::encodeAscii85(decoded.getData(), decoded.getSize(), again)) std::abort();
  ByteBuffer back;
  if (!TextCodec::decodeAscii85(again, back, nullptr) || !back.equals(decoded)) std::abort();
  return 0;
}
