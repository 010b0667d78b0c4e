#include "toolkit/core/name_value_list.h"

#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/url_encoding.h"

namespace {

// A null or empty text makes no builder.
CharBuilder* builderFor(const char* text) { return text && *text ? CharBuilder::createNewStr(text) : nullptr; }

bool sameName(const NameValuePair* pair, const char* name) {
  return pair && strCompare(pair->name(), name) == 0;
}

void lowerAsciiLetters(CharBuilder& sb) {
  char* p = sb.getString();
  for (std::uint32_t i = 0; i < sb.getSize(); ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = char(p[i] + 32);
}

}  // namespace

NameValuePair::NameValuePair(const char* name, const char* value)
    : m_name(builderFor(name)), m_value(builderFor(value)) {}

NameValuePair::~NameValuePair() {
  CharBuilder::deleteObject(m_name);
  CharBuilder::deleteObject(m_value);
}

NameValuePair* NameValuePair::createEmpty() { return new (std::nothrow) NameValuePair(); }

NameValuePair* NameValuePair::create(const char* name, const char* value) {
  NameValuePair* pair = new (std::nothrow) NameValuePair(name, value);
  // A text that could not be copied would read as empty: no pair at all.
  if (pair && ((name && *name && !pair->m_name) || (value && *value && !pair->m_value))) {
    delete pair;
    return nullptr;
  }
  return pair;
}

const char* NameValuePair::name() const { return m_name ? m_name->getString() : ""; }
const char* NameValuePair::value() const { return m_value ? m_value->getString() : ""; }

CharBuilder* NameValuePair::nameSb() {
  if (!m_name) m_name = CharBuilder::createNew();
  return m_name;
}

CharBuilder* NameValuePair::valueSb() {
  if (!m_value) m_value = CharBuilder::createNew();
  return m_value;
}

bool NameValuePair::setValue(const char* text) {
  if (m_value) return m_value->setString(text);
  if (!text || !*text) return true;
  m_value = CharBuilder::createNewStr(text);
  return m_value != nullptr;
}

bool ObjectArray::appendNameValue(const char* name, const char* value) {
  NameValuePair* pair = NameValuePair::create(name, value);
  if (!pair) return false;
  if (append(pair)) return true;
  delete pair;
  return false;
}

bool findPairValue(const ObjectArray& pairs, const char* name, CharBuilder& out) {
  out.clearAndFree();
  for (std::int32_t i = 0; i < pairs.size(); ++i) {
    const auto* pair = dynamic_cast<const NameValuePair*>(pairs.at(i));
    if (sameName(pair, name)) return out.append(pair->value());
  }
  return false;
}

NameValueList::NameValueList() { m_pairs.ownsElements = 1; }

NameValueList::~NameValueList() = default;

NameValueList* NameValueList::createNew() { return new (std::nothrow) NameValueList(); }

bool NameValueList::add(const char* name, const char* value, bool allowDuplicates) {
  if (!name) return false;
  if (!allowDuplicates) removeByName(name, true);
  return m_pairs.appendNameValue(name, value);
}

const NameValuePair* NameValueList::pairAt(std::int32_t index) const {
  return static_cast<const NameValuePair*>(m_pairs.at(index));
}

std::int32_t NameValueList::indexOf(const char* name) const {
  if (!name) return -1;
  for (std::int32_t i = 0; i < m_pairs.size(); ++i)
    if (sameName(pairAt(i), name)) return i;
  return -1;
}

bool NameValueList::removeByName(const char* name, bool all) {
  if (!name) return false;
  for (std::int32_t i = 0; i < m_pairs.size();) {
    if (!sameName(pairAt(i), name)) {
      ++i;
      continue;
    }
    ObjectBase::checkedDelete(m_pairs.removeAt(i));
    if (!all) break;
  }
  return true;
}

bool NameValueList::getValue(const char* name, CharBuilder& out) const {
  const std::int32_t i = indexOf(name);
  return i >= 0 && out.append(pairAt(i)->value());
}

bool NameValueList::getNth(std::int32_t index, CharBuilder& nameOut, CharBuilder& valueOut) const {
  const NameValuePair* pair = index >= 0 && index < m_pairs.size() ? pairAt(index) : nullptr;
  return pair && nameOut.append(pair->name()) && valueOut.append(pair->value());
}

bool NameValueList::copyFrom(const NameValueList& other) {
  if (&other == this) return true;
  clear();
  for (std::int32_t i = 0; i < other.size(); ++i) {
    const NameValuePair* pair = other.pairAt(i);
    if (!pair || !add(pair->name(), pair->value(), true)) return false;
  }
  return true;
}

void NameValueList::sort(bool ascending) { m_pairs.sort(ascending ? 10 : 11, *this); }

std::int32_t NameValueList::compare(std::int32_t kind, const void* slotA, const void* slotB) {
  if (!slotA || !slotB) return 0;
  const auto* a = *static_cast<const NameValuePair* const*>(slotA);
  const auto* b = *static_cast<const NameValuePair* const*>(slotB);
  if (!a || !b) return 0;
  if (kind == 10) return strCompare(a->name(), b->name());
  if (kind == 11) return -strCompare(a->name(), b->name());
  return 0;
}

bool NameValueList::parseQuery(const CharBuilder& text, bool lowerCaseNames) {
  CharBuilderArray pieces;
  pieces.ownsElements = 1;
  const bool split = text.split(pieces, '&', true, true);
  for (std::int32_t i = 0; i < pieces.size(); ++i) {
    CharBuilder* piece = pieces.sbAt(i);
    if (!piece || piece->getSize() == 0) continue;
    const char* s = piece->getString();
    const std::int64_t eq = piece->indexOf("=");
    if (eq == 0) continue;
    NameValuePair* pair = NameValuePair::createEmpty();
    CharBuilder* name = pair ? pair->nameSb() : nullptr;
    bool ok = name && name->appendN(s, eq < 0 ? piece->getSize() : std::uint32_t(eq)) && urlDecodeSb(*name);
    if (ok && lowerCaseNames) lowerAsciiLetters(*name);
    if (ok && eq > 0) {
      CharBuilder* value = pair->valueSb();
      ok = value && value->appendN(s + eq + 1, piece->getSize() - std::uint32_t(eq) - 1) && urlDecodeSb(*value);
    }
    if (!ok || !m_pairs.append(pair)) {
      delete pair;
      return false;
    }
  }
  return split;
}

bool NameValueList::replaceInText(CharBuilder& text) const {
  for (std::int32_t i = 0; i < m_pairs.size(); ++i) {
    const NameValuePair* pair = pairAt(i);
    if (!pair) return false;
    text.replaceAll(pair->name(), pair->value());
  }
  return true;
}
