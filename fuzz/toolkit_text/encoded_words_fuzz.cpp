// RFC 2047 encoded words in arbitrary header text, decoded to utf-8 and as
// raw bytes (the charset named in a word reaches the converter), and the
// text read as an RFC 2231 value.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  ByteBuffer raw;
  if (!decodeEncodedWordsRaw(text, raw)) std::abort();
  NullLog log;
  CharBuilder value, charset;
  if (!decodeStarEncoded(text, "utf-8", value, charset, &log)) std::abort();
  if (!QB_DecodeToUtf8(text, &log)) std::abort();
  return 0;
}
