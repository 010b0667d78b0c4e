// Raw header text loaded as an HTTP header and as an e-mail header that
// parses its Content-Type into linked objects; the first byte picks the
// style, the known code page and whether a charset clue is given. The
// loaded fields are then read and edited.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/content_type.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/text/charset_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const std::uint8_t mode = data[0];
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data + 1), static_cast<std::uint32_t>(size - 1));

  NullLog log;
  ContentType contentType;
  CharsetSpec charset;
  MimeHeader h;
  h.m_options.m_httpHeader = (mode & 1) != 0;
  h.m_options.m_mailHeader = (mode & 2) != 0;
  if (mode & 4) {
    h.m_options.m_contentType = &contentType;
    h.m_options.m_charset = &charset;
  }
  static const std::int32_t kKnown[] = {0, 0, 1252, 65001, 932, 50220, 28592, 1251};
  const CharBuilder clue((mode & 8) ? "windows-1251" : "");
  h.loadMimeHeaderText(text.getString(), (mode & 16) ? "\n\n" : nullptr, kKnown[(mode >> 5) & 7], clue, &log);

  std::uint32_t size2 = 0;
  for (std::int32_t i = 0; i < h.numFields(); ++i) {
    CharBuilder name, value;
    if (!h.getFieldName(i, name) || !h.getFieldValueAt(i, value)) std::abort();
    size2 += name.getSize() + value.getSize() + 4;
  }
  if (size2 != h.totalTextSize()) std::abort();
  CharBuilder out;
  h.getFieldAttribute("content-type", "boundary", out, &log);
  h.collapseMultiple("set-cookie", &log);
  h.removeEmptyFields();
  MimeHeader copy;
  copy.copyFrom(h);
  if (copy.numFields() != h.numFields()) std::abort();
  return 0;
}
