// Query text from outside through the name/value list, percent-decoding
// and substitution.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/string_table.h"

// Spends five bits of the first byte as flags and treats the rest as text. The list is parsed and
// sorted, then substituted into a copy of its own source, which leaves the original intact for the
// string table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data + 1), std::uint32_t(size - 1));
  NameValueList list;
  list.parseQuery(text, data[0] & 1);
  list.sort(data[0] & 2);
  CharBuilder copy(text);
  list.replaceInText(copy);
  StringTable table;
  table.appendSplit(text.getString(), '&', data[0] & 4, data[0] & 8);
  table.appendLines(text.getString());
  table.findSubstring(0, "=", data[0] & 16);
  return 0;
}
