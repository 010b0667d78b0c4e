#include "toolkit/http/mime_field.h"

#include <cstring>
#include <new>

#include "toolkit/core/log_sink.h"

MimeField::~MimeField() { m_fieldTag = 0; }

MimeField* MimeField::create() { return new (std::nothrow) MimeField(); }

bool MimeField::isValidField(const MimeField* field) { return ObjectBase::hasValidTag(field) && field->valid(); }

bool MimeField::holdsEncodedWordMarker(const CharBuilder& text) {
  return text.contains("?Q?") || text.contains("?B?") || text.contains("?q?") || text.contains("?b?");
}

MimeField* MimeField::clone() const {
  if (!valid()) return nullptr;
  MimeField* copy = create();
  if (!copy) return nullptr;
  copy->m_allowFolding = m_allowFolding;
  copy->m_allowEncoding = m_allowEncoding;
  copy->m_mfKind = m_mfKind;
  if (!copy->m_mfName.setSb(m_mfName) || !copy->m_value.setSb(m_value)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

std::uint32_t MimeField::textSize() const {
  if (!valid()) return 0;
  return m_mfName.getSize() + m_value.getSize() + 4;
}

bool MimeField::nameEquals(const char* name) const { return valid() && name && m_mfName.equalsNoCase(name); }

bool MimeField::mfSetContentsSb(const CharBuilder& line, const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "mfSetContentsSb");
  if (!valid()) return false;
  m_mfName.clear();
  m_value.clear();
  const char* text = line.getString();
  const char* end = text + line.getSize();
  const auto* colon = static_cast<const char*>(std::memchr(text, ':', line.getSize()));
  if (!colon) return false;
  m_mfName.appendN(text, static_cast<std::uint32_t>(colon - text));
  m_mfName.trim();
  const char* value = colon + 1;
  if (value < end && (*value == ' ' || *value == '\t')) ++value;
  m_value.appendN(value, static_cast<std::uint32_t>(end - value));
  setMfPostProcess(options, log);
  m_mfName.minimizeMemory();
  m_value.minimizeMemory();
  return true;
}

bool MimeField::mfSetContents(const char* name, const char* value, const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "mfSetContents");
  if (!valid()) return false;
  // The texts may be this field's own (a header set from its own field).
  CharBuilder newName(name), newValue(value);
  m_mfName.takeFrom(newName);
  m_mfName.trim();
  m_value.takeFrom(newValue);
  setMfPostProcess(options, log);
  m_mfName.minimizeMemory();
  m_value.minimizeMemory();
  return true;
}

void MimeField::logValue(LogSink& log) const {
  if (valid()) log.logDataSb("mimeFieldValue", m_value);
}

void MimeField::logNameValue(LogSink& log) const {
  if (!valid()) return;
  log.logDataSb("mimeFieldName", m_mfName);
  log.logDataSb("mimeFieldValue", m_value);
}
