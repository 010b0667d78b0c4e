// Punycode decoding of arbitrary text: what it gives is Unicode text that
// encodes back to Punycode that decodes to the same text, less a leading
// byte-order mark, which every text drops once when it is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/text/punycode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  MultiString source(text.c_str()), decoded;
  if (!punycodeDecode(source, decoded, nullptr)) {
    if (!decoded.isEmpty()) std::abort();
    return 0;
  }
  MultiString encoded, back;
  if (!punycodeEncode(decoded, encoded, nullptr)) return 0;
  if (!punycodeDecode(encoded, back, nullptr)) std::abort();
  const char* want = decoded.getUtf8();
  if (std::strncmp(want, "\xEF\xBB\xBF", 3) == 0) want += 3;
  if (std::strcmp(back.getUtf8(), want) != 0) std::abort();
  return 0;
}
