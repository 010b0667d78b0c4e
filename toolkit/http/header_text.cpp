#include "toolkit/http/header_text.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/charset_converter.h"

bool appendOnOneLine(CharBuilder& out, const char* bytes, std::uint32_t n) {
  std::uint32_t from = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    if (!out.appendN(bytes + from, i - from) || !out.appendChar(' ')) return false;
    from = i + 1;
  }
  return out.appendN(bytes + from, n - from);
}

bool isWritableFieldName(const CharBuilder& name) {
  if (name.getSize() == 0) return false;
  for (std::uint32_t i = 0; i < name.getSize(); ++i) {
    const auto c = static_cast<unsigned char>(name.charAt(i));
    if (c <= 0x20 || c == 0x7F || c == ':') return false;
  }
  return true;
}

namespace {

bool isIso8859Page(int cp) { return (cp >= 28591 && cp <= 28599) || cp == 28603 || cp == 28605; }

}  // namespace

bool utf8ToHeaderPage(const CharBuilder& text, int codePage, ByteBuffer& out) {
  CharsetConverter cv;
  NullLog quiet;
  if (!cv.EncConvert(65001, codePage, text.getString(), text.getSize(), out, &quiet)) return false;
  if (isIso8859Page(codePage))
    for (std::uint32_t i = 0; i < out.getSize(); ++i)
      if (out.getData()[i] >= 0x80 && out.getData()[i] <= 0x9F) return false;
  return true;
}
