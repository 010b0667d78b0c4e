// A header block read as plain text: field values, counts, lines, names,
// attributes, splitting and the relaxed DKIM forms, with the properties
// each must keep.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/raw_header_text.h"

namespace {

bool hasBareCrOrLf(const CharBuilder& s) {
  const char* t = s.getString();
  for (std::uint32_t i = 0; i < s.getSize(); ++i) {
    if (t[i] == '\r' && t[i + 1] != '\n') return true;
    if (t[i] == '\n' && (i == 0 || t[i - 1] != '\r')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  const char* t = text.getString();

  // The first line's name as the field looked for.
  CharBuilder name;
  const char* colon = std::strchr(t, ':');
  if (colon) name.appendN(t, std::uint32_t(colon - t));

  CharBuilder out;
  getRawHeaderField(t, name.getString(), out);
  const int count = countRawHeaderFields(t, name.getString());
  for (int i = 0; i <= count; ++i) {
    CharBuilder nth;
    if (getNthRawHeaderField(i, t, name.getString(), nth) != (i < count)) std::abort();
  }
  out.clear();
  getRawHeaderLine(true, t, name.getString(), out);
  out.clear();
  getRawHeaderLine(false, t, name.getString(), out);
  listRawFieldNames(t, out);
  out.clear();
  getHeaderAttribute(t, "charset", out);

  CharBuilderArray lines;
  splitRawHeaderLines(t, lines);
  for (std::int32_t i = 0; i < lines.size(); ++i) {
    CharBuilder* line = lines.sbAt(i);
    if (!line || line->lastChar() != '\n') std::abort();
  }
  lines.deleteAllStrings();

  CharBuilder header;
  canonicalizeHeaderRelaxed(t, header);
  CharBuilder body;
  if (!canonicalizeBodyRelaxed(t, body)) std::abort();
  // Text without line breaks comes out as at most one CR LF ended line.
  if (!std::strpbrk(t, "\r\n") && (hasBareCrOrLf(body) || std::strstr(body.getString(), "\r\n") !=
                                         (body.getSize() ? body.getString() + body.getSize() - 2 : nullptr)))
    std::abort();

  CharBuilder unfolded(t);
  unfoldHeaderText(unfolded);
  if (unfolded.getSize() > text.getSize()) std::abort();

  ByteBuffer after;
  appendBodyAfterHeader(data, static_cast<std::uint32_t>(size), after);
  if (after.getSize() > 0 && after.getSize() + 4 > size) std::abort();
  return 0;
}
