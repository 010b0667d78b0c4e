// Base58 decoding of arbitrary text: success only for text of the
// alphabet, and what it gives encodes back to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 15)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ByteBuffer decoded;
  if (!TextCodec::decodeBase58(text.c_str(), decoded, nullptr)) {
    if (decoded.getSize() != 0) std::abort();
    return 0;
  }
  const std::size_t digits = std::strlen(text.c_str());
  if (text.find_first_not_of("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz") < digits) std::abort();
  CharBuilder again;
  if (!TextCodec::encodeBase58(decoded.getData(), decoded.getSize(), again, nullptr)) std::abort();
  if (again.getSize() != digits || std::memcmp(again.getString(), text.c_str(), digits) != 0) std::abort();
  return 0;
}
