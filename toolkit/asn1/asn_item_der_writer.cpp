// The item writer: universal AsnItems as DER, SET elements in X.690 order.
#include <algorithm>
#include <memory>

#include "toolkit/asn1/asn1_base128.h"
#include "toolkit/asn1/asn_item.h"

namespace {

// The largest length that fits the three octets appendLength writes: 2^24 - 1.
constexpr std::uint32_t kMaxContent = 16777215;
// 524272 bits are 65534 bytes; with the leading unused-bits octet the content is 65535 bytes at
// most, the same ceiling as kMaxOidContent.
constexpr std::uint32_t kMaxBits = 524272;
constexpr std::uint32_t kMaxOidContent = 65535;

// Definite lengths: one octet below 128, else 0x81-0x83 and 1-3 octets.
bool appendLength(ByteBuffer& out, std::uint32_t n) {
  if (n > kMaxContent) return false;
  if (n < 128) return out.appendByte(static_cast<std::uint8_t>(n));
  const int octets = n < 256 ? 1 : n < 65536 ? 2 : 3;
  if (!out.appendByte(static_cast<std::uint8_t>(0x80 | octets))) return false;
  // Most significant octet first: 300 needs two octets and comes out as 82 01 2C.
  for (int i = octets - 1; i >= 0; --i)
    if (!out.appendByte(static_cast<std::uint8_t>(n >> (8 * i)))) return false;
  return true;
}

bool appendElement(ByteBuffer& out, std::uint8_t identifier, const ByteBuffer& content) {
  // The identifier is already in out when appendLength refuses the size, so after a false result
  // the caller has to discard what was added to out.
  return out.appendByte(identifier) && appendLength(out, content.getSize()) && out.appendBuffer(content);
}

// X.690's SET OF order: bytes compared over the shorter length; a longer
// encoding is greater only when its remaining bytes are not all zero.
bool derLess(const ByteBuffer& a, const ByteBuffer& b) {
  const std::uint32_t n = std::min(a.getSize(), b.getSize());
  for (std::uint32_t i = 0; i < n; ++i)
    if (a.getData()[i] != b.getData()[i]) return a.getData()[i] < b.getData()[i];
  // When a is the longer one this loop does not run and the result is false; the sort learns the
  // order from the swapped call. Encodings that differ only in trailing zeros are thus equivalent.
  for (std::uint32_t i = n; i < b.getSize(); ++i)
    if (b.getData()[i] != 0) return true;
  return false;
}

}  // namespace

bool writeDerBoolean(bool value, ByteBuffer& out) {
  return out.appendByte(0x01) && out.appendByte(0x01) && out.appendByte(value ? 0xFF : 0x00);
}

bool writeDerPrimitive(std::uint8_t tagByte, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  if (n > kMaxContent || (!bytes && n)) return false;
  return out.appendByte(tagByte) && appendLength(out, n) && (n == 0 || out.append(bytes, n));
}

bool writeDerBitString(const std::uint8_t* bits, std::uint32_t n, ByteBuffer& out) {
  if (n > kMaxBits || (!bits && n)) return false;
  ByteBuffer content;
  // The first content octet counts the padding bits of the last byte. Bits 1,0,1 give 8 - 3 = 5
  // and then A0, so the element is 03 02 05 A0; no bits give 03 01 00.
  content.appendByte(static_cast<std::uint8_t>(n % 8 ? 8 - n % 8 : 0));
  for (std::uint32_t i = 0; i < n; i += 8) {
    std::uint8_t b = 0;
    for (std::uint32_t j = 0; j < 8; ++j)
      if (i + j < n && bits[i + j]) b |= static_cast<std::uint8_t>(0x80 >> j);
    content.appendByte(b);
  }
  return appendElement(out, 0x03, content);
}

bool writeDerOid(const std::uint32_t* arcs, std::uint32_t count, ByteBuffer& out) {
  if (!arcs || count < 2 || arcs[0] > 3 || (arcs[0] < 2 && arcs[1] > 39)) return false;
  // Inverse of the split in decodeArcs: 1.2 becomes 42 and 2.100 becomes 180. The sum is taken in
  // 64 bits because a large second arc would wrap in 32 and pass the range test as a small value.
  const std::uint64_t first = std::uint64_t{arcs[0]} * 40 + arcs[1];
  if (first > UINT32_MAX) return false;
  ByteBuffer content;
  appendBase128(content, static_cast<std::uint32_t>(first));
  for (std::uint32_t i = 2; i < count; ++i) appendBase128(content, arcs[i]);
  if (content.getSize() > kMaxOidContent) return false;
  return appendElement(out, 0x06, content);
}

void unitsToUtf8(const std::uint16_t* units, std::uint32_t count, std::string& out) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80. ++i
      // consumes the second unit here, so the loop does not see it again.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00u);
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
}

bool writeDerUtf8(const std::uint16_t* units, std::uint32_t count, ByteBuffer& out) {
  if (!units && count) return false;
  // Every unit writes at least one byte.
  if (count > kMaxContent) return false;
  std::string text;
  unitsToUtf8(units, count, text);
  // A unit can take up to three bytes, so passing the count test does not bound the text.
  if (text.size() > kMaxContent) return false;
  ByteBuffer content;
  content.append(text.data(), static_cast<std::uint32_t>(text.size()));
  return appendElement(out, 0x0C, content);
}

bool writeDerConstructed(const AsnItem::ChildList& children, std::uint8_t identifier, ByteBuffer& out) {
  // The length comes before the content in DER, so the children are written to a buffer of their
  // own first. Each child->toDer may come back here for a deeper level.
  ByteBuffer content;
  content.setSecure(true);
  for (const auto& child : children) {
    if (!child) continue;
    if (!child->toDer(content)) return false;
    if (content.getSize() > kMaxContent) return false;
  }
  const bool ok = appendElement(out, identifier, content);
  content.secureClearAndFree();
  return ok;
}

bool writeDerSet(const AsnItem::ChildList& children, ByteBuffer& out) {
  // A set of several children needs a non-null first child and one tag number throughout; a later
  // null child is skipped.
  if (children.size() > 1) {
    if (!children[0]) return false;
    for (const auto& child : children)
      if (child && child->getTag() != children[0]->getTag()) return false;
  }
  std::vector<std::unique_ptr<ByteBuffer>> elements;
  std::uint32_t total = 0;
  for (const auto& child : children) {
    if (!child) continue;
    auto one = std::make_unique<ByteBuffer>();
    one->setSecure(true);
    if (!child->toDer(*one)) return false;
    if (one->isEmpty()) continue;
    total += one->getSize();
    if (total > kMaxContent) return false;
    elements.push_back(std::move(one));
  }
  std::sort(elements.begin(), elements.end(),
            [](const std::unique_ptr<ByteBuffer>& a, const std::unique_ptr<ByteBuffer>& b) { return derLess(*a, *b); });
  ByteBuffer content;
  content.setSecure(true);
  for (const auto& e : elements) content.appendBuffer(*e);
  const bool ok = appendElement(out, 0x31, content);
  content.secureClearAndFree();
  return ok;
}

bool AsnItem::toDer(ByteBuffer& out) const {
  if (m_tagClass != 0) return true;
  if (m_constructed) {
    if (!m_children) return true;
    if (m_tagNumber == 16) return writeDerConstructed(*m_children, 0x30, out);
    if (m_tagNumber == 17) return writeDerSet(*m_children, out);
    return true;
  }
  switch (m_tagNumber) {
    case 1:
      return writeDerBoolean(m_boolean, out);
    case 3:
      return writeDerBitString(m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()), out);
    case 5:
      return out.appendByte(0x05) && out.appendByte(0x00);
    case 6:
      return writeDerOid(m_arcs.data(), static_cast<std::uint32_t>(m_arcs.size()), out);
    case 12:
      return writeDerUtf8(m_units.data(), static_cast<std::uint32_t>(m_units.size()), out);
    // These hold their content octets in m_bytes as they stand, and with class 0 and a tag number
    // below 31 the tag number itself is the identifier octet.
    case 2:
    case 4:
    case 19:
    case 20:
    case 22:
    case 23:
      return writeDerPrimitive(static_cast<std::uint8_t>(m_tagNumber), m_bytes.data(),
                               static_cast<std::uint32_t>(m_bytes.size()), out);
    // Other tags fail, and writeDerConstructed and writeDerSet pass the failure up, so a single
    // such item makes the whole tree around it fail.
    default:
      return false;
  }
}
