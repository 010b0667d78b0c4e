#include "toolkit/http/mime_header.h"

#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"

namespace {

bool isEmptyName(const char* name) { return !name || !*name; }

}  // namespace

MimeHeader::MimeHeader() { m_fields.ownsElements = 1; }

MimeHeader::~MimeHeader() { m_fields.deleteAll(); }

MimeField* MimeHeader::fieldAt(std::int32_t index) const {
  auto* field = static_cast<MimeField*>(m_fields.at(index));
  return MimeField::isValidField(field) ? field : nullptr;
}

std::int32_t MimeHeader::indexOf(const char* name, std::int32_t from) const {
  if (isEmptyName(name)) return -1;
  for (std::int32_t i = from < 0 ? 0 : from; i < m_fields.size(); ++i)
    if (MimeField* f = fieldAt(i); f && f->nameEquals(name)) return i;
  return -1;
}

void MimeHeader::deleteAt(std::int32_t index) { ObjectBase::checkedDelete(m_fields.removeAt(index)); }

bool MimeHeader::getFieldName(std::int32_t index, CharBuilder& out) const {
  const MimeField* f = fieldAt(index);
  return f && out.appendSb(f->m_mfName);
}

bool MimeHeader::getFieldValueAt(std::int32_t index, CharBuilder& out) const {
  const MimeField* f = fieldAt(index);
  return f && out.appendSb(f->m_value);
}

bool MimeHeader::hasField(const char* name) const { return indexOf(name) >= 0; }

MimeField* MimeHeader::getField(const char* name) const { return fieldAt(indexOf(name)); }

bool MimeHeader::getFieldValue(const char* name, CharBuilder& out) const {
  const MimeField* f = getField(name);
  return f && out.appendSb(f->m_value);
}

bool MimeHeader::getFieldValueN(const char* name, std::uint32_t nameLength, CharBuilder& out) const {
  if (isEmptyName(name) || nameLength == 0) return false;
  for (std::int32_t i = 0; i < m_fields.size(); ++i) {
    const MimeField* f = fieldAt(i);
    if (f && f->m_mfName.equalsNoCaseN(name, nameLength)) return out.appendSb(f->m_value);
  }
  return false;
}

bool MimeHeader::getFieldValueWithPrefix(const char* name, const char* prefix, CharBuilder& out) const {
  for (std::int32_t i = indexOf(name); i >= 0; i = indexOf(name, i + 1)) {
    const MimeField* f = fieldAt(i);
    if (f->m_value.beginsWith(prefix)) return out.appendSb(f->m_value);
  }
  return false;
}

bool MimeHeader::hasFieldWithValue(const char* name, const char* value) const {
  if (!value) return false;
  for (std::int32_t i = indexOf(name); i >= 0; i = indexOf(name, i + 1))
    if (fieldAt(i)->m_value.equalsNoCase(value)) return true;
  return false;
}

bool MimeHeader::fieldValueMatches(const char* name, const char* pattern, bool ignoreCase) const {
  if (!pattern) return false;
  for (std::int32_t i = indexOf(name); i >= 0; i = indexOf(name, i + 1))
    if (wildcardMatch(fieldAt(i)->m_value.getString(), pattern, !ignoreCase)) return true;
  return false;
}

bool MimeHeader::getFieldAttribute(const char* fieldName, const char* attr, CharBuilder& out, LogSink*) const {
  out.clear();
  if (!fieldName || !attr) return false;
  const MimeField* f = getField(fieldName);
  if (!f || !f->m_value.containsNoCase(attr)) return false;
  CharBuilderArray pieces;
  pieces.ownsElements = 1;
  f->m_value.split(pieces, ';', true, true);
  for (std::int32_t i = 0; i < pieces.size(); ++i) {
    const CharBuilder* piece = pieces.sbAt(i);
    if (!piece || !piece->containsChar('=')) continue;
    CharBuilder name, value;
    piece->splitNameValue(name, value, true);
    if (name.equalsNoCase(attr)) return out.appendSb(value);
  }
  return false;
}

std::uint32_t MimeHeader::totalTextSize() const {
  std::uint32_t total = 0;
  for (std::int32_t i = 0; i < m_fields.size(); ++i)
    if (const MimeField* f = fieldAt(i)) total += f->textSize();
  return total;
}

void MimeHeader::setField(const char* name, const char* value, LogSink* log) {
  setFieldEx(name, value, false, false, log);
}

void MimeHeader::setFieldEx(const char* name, const char* value, bool insertAtFront, bool keepEmpty, LogSink* log) {
  if (isEmptyName(name)) return;
  CharBuilder trimmed(value);
  trimmed.trim();
  if (!value || (trimmed.getSize() == 0 && !keepEmpty)) {
    removeField(name, true);
    return;
  }
  const std::int32_t first = indexOf(name);
  if (first >= 0) {
    for (std::int32_t i = indexOf(name, first + 1); i >= 0; i = indexOf(name, i)) deleteAt(i);
    fieldAt(first)->mfSetContents(name, value, m_options, log);
    return;
  }
  addField(name, value, insertAtFront, log);
}

void MimeHeader::setFieldFrom(const MimeField& field, LogSink* log) {
  if (!MimeField::isValidField(&field)) return;
  // Copies: the field may be one of this header's own.
  const CharBuilder name(field.m_mfName), value(field.m_value);
  setField(name.getString(), value.getString(), log);
}

void MimeHeader::addField(const char* name, const char* value, bool insertAtFront, LogSink* log) {
  if (isEmptyName(name) || !value) return;
  MimeField* field = MimeField::create();
  if (!field) return;
  field->mfSetContents(name, value, m_options, log);
  if (insertAtFront)
    insertFieldAtFront(field);
  else
    appendField(field);
}

void MimeHeader::appendNewField(const char* name, const char* value, LogSink* log) {
  addField(name, value ? value : "", false, log);
}

void MimeHeader::appendField(MimeField* field) {
  if (field && !m_fields.append(field)) delete field;
}

void MimeHeader::insertFieldAtFront(MimeField* field) {
  if (field && !m_fields.insertAt(0, field)) delete field;
}

void MimeHeader::removeField(const char* name, bool all) {
  for (std::int32_t i = indexOf(name); i >= 0; i = indexOf(name, i)) {
    deleteAt(i);
    if (!all) return;
  }
}

void MimeHeader::removeFieldAt(std::int32_t index) {
  if (fieldAt(index)) deleteAt(index);
}

void MimeHeader::removeFieldsWithPrefix(const char* prefix) {
  if (isEmptyName(prefix)) return;
  for (std::int32_t i = m_fields.size() - 1; i >= 0; --i)
    if (const MimeField* f = fieldAt(i); f && f->m_mfName.beginsWithNoCase(prefix)) deleteAt(i);
}

void MimeHeader::removeAllButContentFields() {
  for (std::int32_t i = m_fields.size() - 1; i >= 0; --i) {
    const MimeField* f = fieldAt(i);
    if (f && !f->nameEquals("Content-Type") && !f->nameEquals("Content-Disposition") &&
        !f->nameEquals("Content-Transfer-Encoding"))
      deleteAt(i);
  }
}

void MimeHeader::removeEmptyFields() {
  for (std::int32_t i = m_fields.size() - 1; i >= 0; --i) {
    const MimeField* f = fieldAt(i);
    if (!f) {
      // Not one of ours to delete: only taken out of the list.
      m_fields.removeAt(i);
      continue;
    }
    CharBuilder value(f->m_value);
    value.trim();
    if (value.getSize() == 0) deleteAt(i);
  }
}

void MimeHeader::moveFieldToEnd(const char* name) {
  const std::int32_t i = indexOf(name);
  if (i >= 0) m_fields.moveElement(i, m_fields.size() - 1);
}

void MimeHeader::collapseMultiple(const char* name, LogSink*) {
  const std::int32_t first = indexOf(name);
  if (first < 0) return;
  MimeField* target = fieldAt(first);
  for (std::int32_t i = indexOf(name, first + 1); i >= 0; i = indexOf(name, i)) {
    target->m_value.appendChar(',');
    target->m_value.appendSb(fieldAt(i)->m_value);
    deleteAt(i);
  }
}

void MimeHeader::replaceInValues(const char* find, const char* replacement, LogSink* log) {
  if (isEmptyName(find)) return;
  for (std::int32_t i = 0; i < m_fields.size(); ++i) {
    MimeField* f = fieldAt(i);
    if (!f || f->m_value.replaceAll(find, replacement ? replacement : "") == 0) continue;
    if (log && log->verbose()) {
      CharBuilder line("updated ");
      line.appendSb(f->m_mfName);
      line.append(" to [");
      line.appendSb(f->m_value);
      line.append("]");
      log->logInfo(line.getString());
    }
  }
}

void MimeHeader::setAllowEncodingAll(bool allow) {
  for (std::int32_t i = 0; i < m_fields.size(); ++i)
    if (MimeField* f = fieldAt(i)) f->m_allowEncoding = allow;
}

void MimeHeader::clear() {
  m_fields.deleteAll();
  m_codePage = 0;
}

void MimeHeader::appendClonesFrom(const MimeHeader& other) {
  for (std::int32_t i = 0; i < other.m_fields.size(); ++i)
    if (const MimeField* f = other.fieldAt(i)) appendField(f->clone());
}

void MimeHeader::copyFrom(const MimeHeader& other) {
  if (&other == this) return;
  clear();
  m_codePage = other.m_codePage;
  m_allowFolding = other.m_allowFolding;
  m_options.m_httpHeader = other.m_options.m_httpHeader;
  m_options.m_mailHeader = other.m_options.m_mailHeader;
  appendClonesFrom(other);
}

void MimeHeader::copyFieldsFrom(const MimeHeader& other) {
  if (&other == this) return;
  clear();
  appendClonesFrom(other);
}

void MimeHeader::appendMissingFieldsFrom(const MimeHeader& other, LogSink*) {
  static const char* const kNeverCopied[] = {"content-type", "content-transfer-encoding", "received",
                                             "message-id",   "content-disposition",       "content-id"};
  for (std::int32_t i = 0; i < other.m_fields.size(); ++i) {
    const MimeField* f = other.fieldAt(i);
    if (!f || hasField(f->m_mfName.getString())) continue;
    bool skip = false;
    for (const char* n : kNeverCopied) skip = skip || f->nameEquals(n);
    if (!skip) appendField(f->clone());
  }
}

void MimeHeader::mergeFieldsFrom(const MimeHeader& other, LogSink* log) {
  if (&other == this) return;
  for (std::int32_t i = 0; i < other.m_fields.size(); ++i)
    if (const MimeField* f = other.fieldAt(i)) setFieldFrom(*f, log);
}
