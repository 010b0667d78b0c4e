// Text from outside through CharBuilder's splitting, tokens, delimited
// fields, name/value pairs and link rewriting.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"

// Takes the delimiter, two flags and a field index from the first two bytes and runs the remaining
// text through one builder. The splitting calls all fill the same list, which is emptied only
// after the last of them, while the calls that rewrite text work on copies.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  const char delim = char(data[0]);
  const bool quotes = data[1] & 1, escapes = data[1] & 2;
  // The two low bits are the flags, which leaves 0 to 63 for the index: 23 gives both flags and
  // field 5.
  const std::uint32_t index = data[1] >> 2;
  CharBuilder sb;
  sb.appendN(reinterpret_cast<const char*>(data + 2), std::uint32_t(size - 2));

  CharBuilderArray list;
  sb.split(list, delim, quotes, escapes);
  sb.splitMax(list, 3, delim, quotes, escapes);
  sb.splitLines(list, quotes, escapes);
  sb.splitLinesCrlf(list);
  sb.tokenize(list);
  CharBuilder sep(",;");
  sb.splitByString(sep, list, 0);
  list.deleteAll();

  sb.countTokens(",");
  sb.countFields(delim, quotes, escapes);
  CharBuilder field;
  sb.getField(index, delim, quotes, escapes, field);
  CharBuilder name, value;
  sb.splitNameValue(name, value, quotes);

  CharBuilder edit(sb);
  edit.replaceField(index, delim, quotes, escapes, "value");
  edit.removeField(index, delim, quotes, escapes);
  CharBuilder html(sb);
  html.linkifyHtml();
  CharBuilder urls(sb);
  CharBuilder::linkifyUrls(urls);
  return 0;
}
