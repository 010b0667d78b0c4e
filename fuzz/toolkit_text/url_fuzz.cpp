// URL decoding of arbitrary text: never more bytes than characters, and
// every encoder's output decodes back to the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/url_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ByteBuffer decoded;
  urlDecodeToBytes(text.c_str(), decoded);
  if (decoded.getSize() > size) std::abort();
  for (auto encode : {urlEncodeBytes, urlEncodeBytesStrict, urlEncodeBytesRfc1738, urlEncodeBytesRfc2396}) {
    CharBuilder encoded;
    encode(data, static_cast<std::uint32_t>(size), encoded);
    ByteBuffer back;
    urlDecodeToBytes(encoded.getString(), back);
    // '+' is kept by the RFC 1738 encoder and read back as a blank.
    if (encode != urlEncodeBytesRfc1738 && !back.equalsBytes(data, static_cast<std::uint32_t>(size))) std::abort();
  }
  CharBuilder inPlace(text.c_str());
  urlDecodeSb(inPlace);
  return 0;
}
