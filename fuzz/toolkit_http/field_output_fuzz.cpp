// One field with random bytes in its name and value written out, in every
// style, kind and a code page the first bytes pick: no CR or LF may come
// out but in a fold, and a written line starts with the name and ": ".
// The same field goes into a header for the HTTP emitters and XML.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/toolkit_http/header_line_check.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/http/mime_field_options.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/xml/xml_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > (1u << 14)) return 0;
  const std::uint8_t mode = data[0];
  static const int kPages[] = {65001, 0, 28591, 1252, 20127, 932, 50220, 1200, 1251, 20866, 28592, 65000, 936, 1250,
                               50225, 437};
  const int codePage = kPages[data[1] & 15];
  // The name is the text before the first NUL, the value what follows.
  const char* text = reinterpret_cast<const char*>(data + 2);
  const std::size_t n = size - 2;
  const char* nul = static_cast<const char*>(std::memchr(text, 0, n));
  const std::size_t nameLength = nul ? static_cast<std::size_t>(nul - text) : n / 2;
  const char* value = nul ? nul + 1 : text + nameLength;
  const std::size_t valueLength = n - static_cast<std::size_t>(value - text);

  NullLog log;
  MimeFieldOptions options;
  options.m_httpHeader = (mode & 1) != 0;
  options.m_mailHeader = (mode & 2) != 0;
  MimeField* field = MimeField::create();
  if (!field) return 0;
  field->mfSetContents("X", "x", options, &log);
  // Name and value as a caller may leave them, and the settings at random.
  field->m_mfName.clear();
  field->m_mfName.appendN(text, static_cast<std::uint32_t>(nameLength));
  field->m_value.clear();
  field->m_value.appendN(value, static_cast<std::uint32_t>(valueLength));
  field->m_mfKind = static_cast<std::uint8_t>(1 + ((mode >> 2) % 3));
  field->m_allowFolding = (mode & 16) != 0;
  field->m_allowEncoding = (mode & 32) != 0;

  CharBuilder line;
  if (field->emitMfEncoded(line, codePage, options, &log)) {
    if (!onlyFoldsBreakLines(line)) std::abort();
    if (!line.beginsWith(field->m_mfName.getString()) || line.charAt(field->m_mfName.getSize()) != ':') std::abort();
  } else if (line.getSize() != 0) {
    std::abort();
  }
  CharBuilder valueOnly;
  field->emitMfEncodedValue(valueOnly, codePage, options, &log);
  if (!onlyFoldsBreakLines(valueOnly)) std::abort();

  MimeHeader header;
  header.m_options.m_httpHeader = options.m_httpHeader;
  header.m_options.m_mailHeader = options.m_mailHeader;
  header.m_allowFolding = (mode & 64) != 0;
  header.appendField(field);
  // One field: the block is its line and CR LF, or nothing.
  CharBuilder block;
  header.getMimeHeaderHttp2(block, codePage, nullptr, nullptr, nullptr, false, &log);
  if (block.getSize() > 0) {
    if (!block.endsWith("\r\n")) std::abort();
    block.shorten(2);
    if (!onlyFoldsBreakLines(block)) std::abort();
  }
  CharBuilder mime;
  header.getMimeHeader(mime, nullptr, codePage, false, &log);
  if (!onlyFoldsBreakLines(mime)) std::abort();

  if (XmlImpl* doc = XmlImpl::create()) {
    header.mimeHeaderToXml(*doc, codePage, nullptr, &log);
    CharBuilder xml;
    doc->getXml(false, xml, log);
    ImplBase::releaseChecked(doc);
  }
  return 0;
}
