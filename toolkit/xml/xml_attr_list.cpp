/*
 * Keeps attributes packed in m_text, with two entries in m_lengths per attribute; positions are
 * not stored but summed from the lengths, so every edit has to change both together. New pairs
 * pass through append or appendSb, which apply the name flags, and end in appendPair, the one
 * place that adds a pair. Lookups by index return pointers into m_text, which a later edit may
 * move or overwrite. Nothing here locks, so callers that share a list have to serialise its use.
 */
#include "toolkit/xml/xml_attr_list.h"

#include <cstring>
#include <new>

#include "toolkit/core/cstring_utils.h"
#include "toolkit/xml/xml_names.h"

namespace {

// The reference an attribute value byte is written as, or null for itself.
const char* attrEscape(unsigned char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '>': return "&gt;";
    case '<': return "&lt;";
    case '\'': return "&apos;";
    // An XML reader turns a raw tab, LF or CR inside an attribute value into a blank; written as
    // references they survive the round trip.
    case '\t': return "&#x9;";
    case '\n': return "&#xA;";
    case '\r': return "&#xD;";
    default: return nullptr;
  }
}

// Lookup built at compile time so that ordinary bytes cost one test. It has to list exactly the
// cases of attrEscape: a byte marked here without a case there would hand a null text to append.
struct EscapeTable {
  bool escaped[256] = {};
  constexpr EscapeTable() {
    for (unsigned char c : {'"', '&', '>', '<', '\'', '\t', '\n', '\r'}) escaped[c] = true;
  }
};
constexpr EscapeTable kEscapes;

// Length up to the first NUL, at most n; a null pointer counts as empty.
std::uint32_t textLength(const char* s, std::uint32_t n) { return s ? static_cast<std::uint32_t>(strnlen(s, n)) : 0; }

}  // namespace

// Copies unescaped stretches in one go; run is the start of the stretch not yet written. For "a<b"
// the loop writes "a" and "&lt;" at i = 1 and sets run to 2, and the last line writes "b". On
// failure, out may already hold part of the value.
bool appendXmlAttrValue(CharBuilder& out, const char* value, std::uint32_t length) {
  std::uint32_t run = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (!kEscapes.escaped[c]) continue;
    if (!out.appendN(value + run, i - run) || !out.append(attrEscape(c))) return false;
    run = i + 1;
  }
  return out.appendN(value + run, length - run);
}

XmlAttrList* XmlAttrList::create() { return new (std::nothrow) XmlAttrList(); }

// This operator new is noexcept, so a null result skips the constructor and is returned as it is.
XmlAttrList* XmlAttrList::createIn(XmlArena* arena) { return new (arena) XmlAttrList(); }

// With id="7" and x="yy" the text is "id7xyy" and the lengths are 2, 1, 1, 2; entry 3, the value
// of x, starts at 2 + 1 + 1 = 4. The cost grows with the index, so loops over the whole list keep
// a running offset instead.
std::uint32_t XmlAttrList::offsetOf(std::int32_t entry) const {
  std::uint32_t offset = 0;
  const std::int32_t* lengths = m_lengths.data();
  for (std::int32_t k = 0; k < entry; ++k) offset += static_cast<std::uint32_t>(lengths[k]);
  return offset;
}

const char* XmlAttrList::nameAt(std::int32_t index, std::uint32_t& length) const {
  if (index < 0 || index >= count()) return nullptr;
  length = static_cast<std::uint32_t>(m_lengths.data()[2 * index]);
  return m_text.getString() + offsetOf(2 * index);
}

const char* XmlAttrList::valueAt(std::int32_t index, std::uint32_t& length) const {
  if (index < 0 || index >= count()) return nullptr;
  length = static_cast<std::uint32_t>(m_lengths.data()[2 * index + 1]);
  return m_text.getString() + offsetOf(2 * index + 1);
}

bool XmlAttrList::reserve(std::uint32_t textBytes, std::int32_t pairs) {
  // Each pair takes two lengths, with room for at least four pairs: 3 pairs reserve 8 entries, 6
  // reserve 12. A list that already has room for lengths keeps it.
  if (m_lengths.capacity() == 0 && !m_lengths.reserve(pairs > 4 ? 2 * pairs : 8, 8)) return false;
  return m_text.expand(textBytes);
}

bool XmlAttrList::appendPair(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t length) {
  if (m_lengths.capacity() == 0) m_lengths.reserve(8, 8);
  // Room for the text is secured before any length is pushed, and a name length whose partner
  // fails is popped again. Lengths therefore stay in pairs and never describe bytes that are not
  // there.
  if (!m_text.expand(nameLength + length) || !m_lengths.push(static_cast<std::int32_t>(nameLength))) return false;
  if (!m_lengths.push(static_cast<std::int32_t>(length))) {
    m_lengths.pop();
    return false;
  }
  m_text.appendN(name, nameLength);
  m_text.appendN(value, length);
  return true;
}

bool XmlAttrList::append(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t length) {
  nameLength = textLength(name, nameLength);
  if (nameLength == 0) return true;
  // Without flags the name can be stored straight from the caller's buffer. Otherwise it is copied
  // first, because remove needs a NUL-terminated name.
  if (!m_lowercaseNames && !m_removeDuplicates) return appendPair(name, nameLength, value, textLength(value, length));
  CharBuilder sb;
  return sb.appendN(name, nameLength) && appendSb(sb, value, length);
}

bool XmlAttrList::appendSb(const CharBuilder& name, const char* value, std::uint32_t length) {
  const std::uint32_t nameLength = textLength(name.getString(), name.getSize());
  if (nameLength == 0) return true;
  value = value ? value : "";
  length = textLength(value, length);
  if (!m_lowercaseNames) {
    // Removing before appending means the newest value wins and moves to the end: a=1 b=2 followed
    // by a=3 gives b=2 a=3.
    if (m_removeDuplicates) remove(name.getString());
    return appendPair(name.getString(), nameLength, value, length);
  }
  CharBuilder lowered;
  if (!lowered.appendN(name.getString(), nameLength)) return false;
  toLowerLatin1InPlace(lowered.getString());
  // Duplicates are looked up by the lowered name, so adding "ID" replaces a stored "id".
  if (m_removeDuplicates) remove(lowered.getString());
  return appendPair(lowered.getString(), lowered.getSize(), value, length);
}

bool XmlAttrList::emit(CharBuilder& out) const {
  const char* text = m_text.getString();
  const std::int32_t* lengths = m_lengths.data();
  std::uint32_t offset = 0;
  for (std::int32_t i = 0; i < count(); ++i) {
    const auto nameLength = static_cast<std::uint32_t>(lengths[2 * i]);
    const auto valueLength = static_cast<std::uint32_t>(lengths[2 * i + 1]);
    if (!out.appendChar(' ') || !out.appendN(text + offset, nameLength) || !out.appendTwoChars('=', '"') ||
        !appendXmlAttrValue(out, text + offset + nameLength, valueLength) || !out.appendChar('"'))
      return false;
    offset += nameLength + valueLength;
  }
  return true;
}

bool XmlAttrList::getName(std::int32_t index, CharBuilder& out) const {
  out.clear();
  std::uint32_t n = 0;
  const char* p = nameAt(index, n);
  return p && out.appendN(p, n);
}

bool XmlAttrList::getValueAt(std::int32_t index, CharBuilder& out) const {
  out.clear();
  std::uint32_t n = 0;
  const char* p = valueAt(index, n);
  return p && out.appendN(p, n);
}

bool XmlAttrList::getNameValue(std::int32_t index, CharBuilder& name, CharBuilder& value) const {
  // Cleared up front because a failing getName skips getValueAt, which would leave an old value in
  // place.
  value.clear();
  return getName(index, name) && getValueAt(index, value);
}

std::int32_t XmlAttrList::find(const char* name) const {
  if (!name) return -1;
  const std::uint32_t wanted = static_cast<std::uint32_t>(std::strlen(name));
  const char* text = m_text.getString();
  const std::int32_t* lengths = m_lengths.data();
  std::uint32_t offset = 0;
  for (std::int32_t i = 0; i < count(); ++i) {
    const auto n = static_cast<std::uint32_t>(lengths[2 * i]);
    // Comparing lengths first keeps "id" from matching "idx" and keeps memcmp within the stored
    // name.
    if (n == wanted && std::memcmp(text + offset, name, n) == 0) return i;
    offset += n + static_cast<std::uint32_t>(lengths[2 * i + 1]);
  }
  return -1;
}

bool XmlAttrList::getValue(const char* name, CharBuilder& out) const {
  out.clear();
  const std::int32_t i = find(name);
  return i >= 0 && getValueAt(i, out);
}

bool XmlAttrList::hasWithValue(const char* name, const char* value) const {
  const std::int32_t i = find(name);
  if (i < 0) return false;
  std::uint32_t n = 0;
  const char* v = valueAt(i, n);
  if (!value) value = "";
  return std::strlen(value) == n && std::memcmp(v, value, n) == 0;
}

bool XmlAttrList::valueMatches(const char* name, bool caseSensitiveName, const char* pattern) const {
  if (!name) return false;
  CharBuilder value;
  for (std::int32_t i = 0; i < count(); ++i) {
    std::uint32_t n = 0;
    const char* stored = nameAt(i, n);
    // The search goes on after a matching name whose value does not fit, since a wildcard name,
    // another case or a duplicate may match further on.
    if (!xmlNameMatches(stored, n, name, !caseSensitiveName)) continue;
    if (!getValueAt(i, value)) return false;
    if (wildcardMatch(value.getString(), pattern ? pattern : "", true)) return true;
  }
  return false;
}

// Works byte by byte on A-Z and 0xC0-0xDF, so lengths and offsets stay valid. Names that become
// equal here are both kept, whatever the duplicate flag says; find then reports the first.
void XmlAttrList::lowercaseNames() {
  char* text = m_text.getString();
  const std::int32_t* lengths = m_lengths.data();
  std::uint32_t offset = 0;
  for (std::int32_t i = 0; i < count(); ++i) {
    const auto n = static_cast<std::uint32_t>(lengths[2 * i]);
    for (std::uint32_t k = 0; k < n; ++k) {
      auto c = static_cast<unsigned char>(text[offset + k]);
      if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF)) text[offset + k] = static_cast<char>(c + 0x20);
    }
    offset += n + static_cast<std::uint32_t>(lengths[2 * i + 1]);
  }
}

void XmlAttrList::removeAt(std::int32_t index) {
  const std::uint32_t offset = offsetOf(2 * index);
  const auto n = static_cast<std::uint32_t>(m_lengths.at(2 * index) + m_lengths.at(2 * index + 1));
  char* text = m_text.getString();
  std::memmove(text + offset, text + offset + n, m_text.getSize() - offset - n);
  m_text.truncateTo(m_text.getSize() - n);
  // The value's length goes first; removing the name's length first would shift the value's entry
  // down by one.
  m_lengths.removeAt(2 * index + 1);
  m_lengths.removeAt(2 * index);
}

bool XmlAttrList::remove(const char* name) {
  bool removed = false;
  // Each removal shifts the later indexes, so the search starts afresh until no such name is left.
  for (std::int32_t i = find(name); i >= 0; i = find(name)) {
    removeAt(i);
    removed = true;
  }
  return removed;
}

void XmlAttrList::removeAll() {
  m_lengths.clear();
  m_text.clearAndFree();
}

bool XmlAttrList::setValueAt(std::int32_t index, const CharBuilder& value) {
  if (index < 0 || index >= count()) return false;
  const std::uint32_t offset = offsetOf(2 * index + 1);
  const auto oldLength = static_cast<std::uint32_t>(m_lengths.at(2 * index + 1));
  const std::uint32_t newLength = textLength(value.getString(), value.getSize());
  const char* text = m_text.getString();
  const std::uint32_t size = m_text.getSize();
  const std::uint32_t tail = size - offset - oldLength;
  // A value that is no longer than the old one is written in place, then the tail is pulled up
  // behind it. This order is sound because the new bytes stay inside the old value and cannot
  // touch the tail.
  if (newLength <= oldLength) {
    char* at = m_text.getString() + offset;
    std::memcpy(at, value.getString(), newLength);
    std::memmove(at + newLength, at + oldLength, tail);
    m_text.truncateTo(size - (oldLength - newLength));
  } else {
    // A longer value is assembled aside and swapped in only when complete, so running out of
    // memory leaves the list unchanged. Setting "7" to "42" in "id7xyy" keeps 2 bytes, adds 2 and
    // copies a tail of 3, giving "id42xyy".
    CharBuilder rebuilt;
    if (!rebuilt.expand(size - oldLength + newLength) || !rebuilt.appendN(text, offset) ||
        !rebuilt.appendN(value.getString(), newLength) || !rebuilt.appendN(text + offset + oldLength, tail))
      return false;
    m_text.takeFrom(rebuilt);
  }
  m_lengths.data()[2 * index + 1] = static_cast<std::int32_t>(newLength);
  return true;
}
