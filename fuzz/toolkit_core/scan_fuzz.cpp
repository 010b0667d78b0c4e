// Text from outside through the scanner, the number parsers, the
// length-prefixed field reader and the wildcard matcher.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/formatter.h"
#include "toolkit/core/number_utils.h"

namespace {
// The directive shapes the toolkit scans with; outputs are laid out to match.
struct Shape {
  const char* fmt;
  const char* kinds;  // one letter per directive: s = builder, n = integer
};
// The letters in kinds must follow the order of the directives in fmt, because the output pointers
// are built from kinds alone: for "%4s%d", sn sends the text to a builder and the number to an
// integer.
const Shape kShapes[] = {
    {"%d.%d.%d.%d", "nnnn"}, {"%u %s", "ns"},     {"%2X%2X%2X", "nnn"}, {"%8x", "n"},
    {"%3o", "n"},            {"%b:%5u", "nn"},    {"%4s%d", "sn"},      {"HTTP/%d.%d %u %s", "nnns"},
    {"%o %x %X", "nnn"},     {"a%10s b%3d", "sn"},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Shape& shape = kShapes[data[0] % (sizeof kShapes / sizeof kShapes[0])];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* t = text.c_str();

  CharBuilder builders[4];
  std::uint32_t numbers[8] = {};
  void* outs[8];
  int nb = 0, nn = 0, count = 0;
  // Slots are handed out in letter order: nnns gives numbers[0] to numbers[2], then builders[0].
  // The longest shape has four letters, so a longer one must still fit these arrays.
  for (const char* k = shape.kinds; *k; ++k) outs[count++] = *k == 's' ? static_cast<void*>(&builders[nb++]) : &numbers[nn++];
  scanFormatV(t, shape.fmt, count, outs);

  int consumed;
  parseSigned(t, &consumed);
  parseUnsignedN(t, 5, &consumed);
  parseHexN(t, 9, &consumed);
  parseHex(t, &consumed);
  parseOctal(t, &consumed);
  parseHex64(t);
  parseOctal64(t);
  parseInt64(t);
  std::int64_t v;
  // The end pointer is the address of the last character, not one past it, so empty text would put
  // it before the start.
  if (!text.empty()) parseInt64Range(t, t + text.size() - 1, &v);

  const std::uint8_t* cursor = data + 1;
  auto remaining = static_cast<std::uint32_t>(size - 1);
  for (int i = 0; i < 64 && remaining > 0; ++i) {
    const std::uint8_t* field;
    std::uint32_t len;
    const std::uint32_t before = remaining;
    takeLengthPrefixedField(&cursor, &remaining, &field, &len);
    // No field and no bytes taken means the next round would see the same input, so the loop stops
    // before its cap of 64.
    if (!field && remaining == before) break;
  }

  // Only the first line break splits; later ones stay in the pattern.
  const auto split = text.find('\n');
  if (split != std::string::npos) {
    const std::string subject = text.substr(0, split), pattern = text.substr(split + 1);
    wildcardMatch(subject.c_str(), pattern.c_str(), data[0] & 1);
    findNoCase(subject.c_str(), pattern.c_str());
  }
  return 0;
}
