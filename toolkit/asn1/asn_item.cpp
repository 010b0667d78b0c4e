// The AsnItem model: kinds, setters and accessors.
#include "toolkit/asn1/asn_item.h"

#include <algorithm>
#include <new>

#include "toolkit/core/mp_util.h"

// Models one ASN.1 element whose payload sits in the member that fits its kind: bytes, arcs,
// units, a flag or a child list. The setters go through setKind, which clears the item first, so
// nothing of an earlier kind survives. The set methods copy the caller's data and the take methods
// move it in. The append methods build children and work only on a constructed item that has a
// child list.
AsnItem* AsnItem::create() { return new (std::nothrow) AsnItem(); }

void AsnItem::clear() {
  m_constructed = 0;
  m_tagClass = 0;
  m_tagNumber = 0;
  m_boolean = false;
  // Zeroed before clear(), which only resets the size and would leave the old bytes in the
  // vector's memory.
  std::fill(m_bytes.begin(), m_bytes.end(), 0);
  m_bytes.clear();
  m_arcs.clear();
  m_units.clear();
  // Destroys the whole subtree, so pointers obtained from getChild are invalid after any setter.
  m_children.reset();
}

void AsnItem::setKind(std::uint32_t tag, bool constructed) {
  clear();
  m_tagNumber = tag;
  m_constructed = constructed ? 1 : 0;
}

void AsnItem::setBoolean(bool value) {
  setKind(1, false);
  m_boolean = value;
}

void AsnItem::setInteger(const std::uint8_t* bytes, std::uint32_t n) {
  setKind(2, false);
  // The input must not point into this item's own bytes, as setKind has just wiped them. Null
  // input gives an empty INTEGER.
  if (bytes && n) m_bytes.assign(bytes, bytes + n);
}

void AsnItem::setBitString(const std::uint8_t* bits, std::uint32_t n) {
  // Refused before setKind, so the item keeps its former kind and value. setInteger and
  // setPrimitive differ: null input there leaves an empty element.
  if (!bits && n) return;
  setKind(3, false);
  // n counts bits, not bytes. Any nonzero input byte is stored as 1, so 0x80 becomes one set bit;
  // takeBitString does no such conversion.
  for (std::uint32_t i = 0; i < n; ++i) m_bytes.push_back(bits[i] ? 1 : 0);
}

void AsnItem::setOctets(const std::uint8_t* bytes, std::uint32_t n) { setString(4, bytes, n); }

void AsnItem::setString(std::uint32_t tag, const std::uint8_t* bytes, std::uint32_t n) {
  if (!bytes && n) return;
  setKind(tag, false);
  if (n) m_bytes.assign(bytes, bytes + n);
}

void AsnItem::setOid(const std::uint32_t* arcs, std::uint32_t count) {
  if (!arcs && count) return;
  setKind(6, false);
  if (count) m_arcs.assign(arcs, arcs + count);
}

void AsnItem::setUtf8(const std::uint16_t* units, std::uint32_t count) {
  if (!units && count) return;
  setKind(12, false);
  if (count) m_units.assign(units, units + count);
}

void AsnItem::setNull() { setKind(5, false); }

void AsnItem::setSequence() { setConstructed(16, 0, true); }

void AsnItem::setSet() { setConstructed(17, 0, true); }

void AsnItem::setConstructed(std::uint32_t tag, std::uint8_t tagClass, bool withList) {
  setKind(tag, true);
  // Has to follow setKind, which resets the class to 0. The mask keeps the two bits that a class
  // number can have.
  m_tagClass = tagClass & 3;
  if (withList) m_children = std::make_unique<ChildList>();
}

void AsnItem::setPrimitive(std::uint32_t tag, std::uint8_t tagClass, const std::uint8_t* bytes, std::uint32_t n) {
  setKind(tag, false);
  m_tagClass = tagClass & 3;
  if (bytes && n) m_bytes.assign(bytes, bytes + n);
}

void AsnItem::takeConstructed(std::uint32_t tag, std::uint8_t tagClass, std::unique_ptr<ChildList> children) {
  setConstructed(tag, tagClass, false);
  // No list is made in the line above because one is supplied here. Null becomes an empty list, so
  // the append methods still work on the item.
  m_children = children ? std::move(children) : std::make_unique<ChildList>();
}

void AsnItem::takePrimitive(std::uint32_t tag, std::uint8_t tagClass, std::vector<std::uint8_t>&& bytes) {
  setKind(tag, false);
  m_tagClass = tagClass & 3;
  m_bytes = std::move(bytes);
}

void AsnItem::takeBitString(std::vector<std::uint8_t>&& bits) {
  setKind(3, false);
  m_bytes = std::move(bits);
}

void AsnItem::takeOid(std::vector<std::uint32_t>&& arcs) {
  setKind(6, false);
  m_arcs = std::move(arcs);
}

void AsnItem::takeRelativeOid(std::vector<std::uint32_t>&& arcs) {
  setKind(13, false);
  m_arcs = std::move(arcs);
}

void AsnItem::takeUtf8(std::vector<std::uint16_t>&& units) {
  setKind(12, false);
  m_units = std::move(units);
}

std::uint32_t AsnItem::getLength() const {
  // Tag numbers name a payload kind only in the universal class, so a tagged item with number 6
  // counts bytes, not arcs.
  if (m_constructed || m_tagClass != 0) return static_cast<std::uint32_t>(m_bytes.size());
  switch (m_tagNumber) {
    case 1:
      // The value lives in m_boolean, not in the byte vector.
      return 0;
    case 6:
    case 13:
      return static_cast<std::uint32_t>(m_arcs.size());
    case 12:
      // Counts UTF-16 units, so a character stored as a surrogate pair counts as 2.
      return static_cast<std::uint32_t>(m_units.size());
    default:
      return static_cast<std::uint32_t>(m_bytes.size());
  }
}

AsnItem* AsnItem::getChild(std::int32_t index) const {
  if (!hasList() || index < 0 || index >= numChildren()) return nullptr;
  // The child stays owned by this item.
  return (*m_children)[static_cast<std::size_t>(index)].get();
}

bool AsnItem::getBignum(mp_int& number) const {
  if (m_bytes.empty()) {
    // The caller must have initialised number. The bytes are read as unsigned, so a single 0xFF
    // loads as 255, not -1.
    mp_zero(&number);
    return true;
  }
  // Always true, as callers expect; a load that fails leaves zero.
  if (mp_from_ubin(&number, m_bytes.data(), m_bytes.size()) != MP_OKAY) mp_zero(&number);
  return true;
}

void AsnItem::getOidText(CharBuilder& out) const {
  if (m_tagClass != 0 || m_constructed || (m_tagNumber != 6 && m_tagNumber != 13)) {
    // Goes into out as text with no error result, so callers must check the kind themselves if
    // they need to tell.
    out.append("NOT AN OID");
    return;
  }
  for (std::size_t i = 0; i < m_arcs.size(); ++i) {
    if (i) out.appendChar('.');
    out.appendUInt(m_arcs[i]);
  }
}

bool AsnItem::appendItem(AsnItem* item) {
  if (!item || !hasList()) return false;
  // The list owns the item from here on; after a false return it still belongs to the caller.
  m_children->emplace_back(item);
  return true;
}

bool AsnItem::appendOctets(const std::uint8_t* bytes, std::uint32_t n) {
  // Null bytes with a length are caught here because setOctets would ignore them and a blank item
  // would be appended.
  if (!hasList() || (!bytes && n)) return false;
  auto item = std::make_unique<AsnItem>();
  item->setOctets(bytes, n);
  m_children->push_back(std::move(item));
  return true;
}

bool AsnItem::appendInteger(const mp_int& number, LogSink& log) {
  if (!hasList()) return false;
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!MpUtil::toUnsignedBytes(number, bytes)) return false;
  std::vector<std::uint8_t> content;
  // A leading zero keeps the value positive in two's complement: 128 is 80 and becomes 00 80,
  // while 127 stays 7F. An empty magnitude becomes the single byte 00.
  if (bytes.isEmpty() || (bytes.getData()[0] & 0x80)) content.push_back(0);
  content.insert(content.end(), bytes.getData(), bytes.getData() + bytes.getSize());
  bytes.secureClearAndFree();
  auto item = std::make_unique<AsnItem>();
  item->setInteger(content.data(), static_cast<std::uint32_t>(content.size()));
  // setInteger made its own copy, so this one is wiped before its memory is released.
  std::fill(content.begin(), content.end(), 0);
  m_children->push_back(std::move(item));
  // The element is already in the list here, so false for a negative number does not mean that
  // nothing was added.
  if (mp_isneg(&number)) {
    log.logInfo("AsnItem: Appending negative number.");
    return false;
  }
  return true;
}

bool AsnItem::appendOid(const OidValue& oid) {
  // An OID without arcs is refused, so no empty OBJECT IDENTIFIER gets into the list.
  if (!hasList() || oid.numArcs() == 0) return false;
  std::vector<std::uint32_t> arcs;
  for (int i = 0; i < oid.numArcs(); ++i) arcs.push_back(static_cast<std::uint32_t>(oid.arcData()[i]));
  auto item = std::make_unique<AsnItem>();
  item->setOid(arcs.data(), static_cast<std::uint32_t>(arcs.size()));
  m_children->push_back(std::move(item));
  return true;
}

bool AsnItem::appendOidText(const char* text) {
  if (!text) return false;
  OidValue oid;
  // Text that does not parse leaves the child list untouched.
  if (!oid.parseDotted(text)) return false;
  return appendOid(oid);
}

bool AsnItem::appendNull() {
  if (!hasList()) return false;
  auto item = std::make_unique<AsnItem>();
  item->setNull();
  m_children->push_back(std::move(item));
  return true;
}
