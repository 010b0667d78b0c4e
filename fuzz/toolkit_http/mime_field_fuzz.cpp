// One header line through mfSetContentsSb and setMfPostProcess (the first
// byte picks HTTP or e-mail style), then the same text as a name and a
// value through mfSetContents.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/http/mime_field_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  MimeFieldOptions options;
  options.m_httpHeader = (data[0] & 1) != 0;
  options.m_mailHeader = (data[0] & 2) != 0;
  // Header lines come out of NUL-terminated text.
  CharBuilder line;
  line.appendN(reinterpret_cast<const char*>(data + 1),
               static_cast<std::uint32_t>(strnlen(reinterpret_cast<const char*>(data + 1), size - 1)));

  NullLog log;
  MimeField* field = MimeField::create();
  if (!field) return 0;
  const bool hasColon = std::memchr(line.getString(), ':', line.getSize()) != nullptr;
  if (field->mfSetContentsSb(line, options, &log) != hasColon) std::abort();
  field->setMfPostProcess(options, &log);
  if (field->m_mfKind < kMfUnstructured || field->m_mfKind > kMfAddressList) std::abort();
  if (field->m_mfName.containsAnyOf(" <>\"'")) std::abort();
  MimeField* copy = field->clone();
  if (!copy || !copy->m_value.equalsSb(field->m_value)) std::abort();
  copy->mfSetContents(line.getString(), line.getString(), options, &log);
  delete copy;
  delete field;
  return 0;
}
