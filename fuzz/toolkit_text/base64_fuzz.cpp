// Lenient base64 decoding of arbitrary text: never fails but on memory,
// never writes more than 3/4 of the input, and what it produced encodes and
// decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const auto* text = reinterpret_cast<const char*>(data);
  const auto n = static_cast<std::uint32_t>(size);

  ByteBuffer decoded;
  if (!TextCodec::decodeBase64(text, n, decoded)) std::abort();
  if (decoded.getSize() > 3ull * n / 4) std::abort();

  CharBuilder again;
  if (!TextCodec::encodeBase64(decoded.getData(), decoded.getSize(), again)) std::abort();
  ByteBuffer back;
  if (!TextCodec::decodeBase64(again.getString(), again.getSize(), back)) std::abort();
  if (!back.equals(decoded)) std::abort();

  TextCodec::isBase64Text(data, n);
  TextCodec::isBase64Utf16Text(data, n);
  TextCodec::looksLikeBase64(text, n);
  ByteBuffer eda;
  if (!TextCodec::decodeEda(text, n, eda)) std::abort();
  return 0;
}
