// UTF-8 decoding of arbitrary bytes: the validity test, the conversion to
// UTF-32 and the repair copy agree with each other; every decoded unit is a
// scalar value; the NUL-terminated walk never passes the terminator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/utf_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const auto n = static_cast<std::uint32_t>(size);
  const bool bom = hasUtf8Bom(data, n);
  const bool valid = isValidUtf8(data, n);

  ByteBuffer utf32;
  const bool converted = utf8ToUtf32(false, data, n, utf32);
  if (!bom && converted != valid) std::abort();
  for (std::uint32_t i = 0; i + 4 <= utf32.getSize(); i += 4) {
    std::uint32_t c;
    std::memcpy(&c, utf32.getData() + i, 4);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
  }

  // Back to UTF-8 gives well-formed text; for valid input, the input itself.
  ByteBuffer utf8;
  if (!utf32ToUtf8(utf32.getData(), utf32.getSize() / 4, utf8)) std::abort();
  if (!isValidUtf8(utf8.getData(), utf8.getSize())) std::abort();
  if (valid && !utf8.equalsBytes(data, n)) std::abort();

  std::string repaired(size + 1, '\0');
  repairUtf8(data, n, repaired.data());
  if (!isValidUtf8(repaired.data(), static_cast<std::uint32_t>(std::strlen(repaired.data())))) std::abort();

  for (std::int32_t at = 0; at < static_cast<std::int32_t>(n);) {
    const int k = utf8SequenceLength(data + at, static_cast<std::int32_t>(n) - at);
    if (k < 1 || at + k > static_cast<std::int32_t>(n)) std::abort();
    at += k;
  }

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint32_t index = 0;
  while (utf8DecodeToUtf16Pair(text.c_str(), &index) != 0)
    if (index > std::strlen(text.c_str())) std::abort();

  CharBuilder cesu(text.c_str());
  bool changed = false;
  if (!utf8ToCesu8(cesu, &changed)) std::abort();
  return 0;
}
