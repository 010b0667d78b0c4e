// AsnItem to the XML form of ASN.1: one element per item, no white space
// between elements.
#include <new>

#include "toolkit/asn1/asn_item.h"
#include "toolkit/text/text_codec.h"

namespace {

// Content over this many bytes goes to the caller's external list.
constexpr std::size_t kExternalThreshold = 256;

// Indexed by the two-bit class number, so the order is fixed by the encoding.
const char* const kClassElements[4] = {"universal", "application", "contextSpecific", "private"};

// Text content: '&', '<' and '>' escaped, so that no string an outsider
// put in a certificate can close the element or open another.
void appendEscaped(CharBuilder& out, const char* p, std::size_t n) {
  // run marks the start of the bytes not yet written. For the text a&b the loop writes a and the
  // entity at i = 1 and sets run to 2; the final appendN writes b. Quotes pass unescaped, so this
  // suits element content, not attribute values.
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char* entity = p[i] == '&' ? "&amp;" : p[i] == '<' ? "&lt;" : p[i] == '>' ? "&gt;" : nullptr;
    if (!entity) continue;
    out.appendN(p + run, static_cast<std::uint32_t>(i - run));
    out.append(entity);
    run = i + 1;
  }
  out.appendN(p + run, static_cast<std::uint32_t>(n - run));
}

// Only the content is escaped; name goes out as it is and has to be a valid element name.
void appendElement(CharBuilder& out, const char* name, const char* p, std::size_t n) {
  out.appendChar('<');
  out.append(name);
  out.appendChar('>');
  appendEscaped(out, p, n);
  out.append2("</", name);
  out.appendChar('>');
}

void appendBytesElement(CharBuilder& out, const char* name, const std::vector<std::uint8_t>& bytes) {
  appendElement(out, name, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A first unit U+FEFF or U+FFFE is a byte-order mark; a first unit 0 ends
// the text before it starts.
void appendUnitsAsUtf8(CharBuilder& out, const std::vector<std::uint16_t>& units) {
  if (units.empty() || units[0] == 0) return;
  const std::size_t skip = units[0] == 0xFEFF || units[0] == 0xFFFE ? 1 : 0;
  std::string text;
  text.reserve(units.size());
  // With nothing but a byte-order mark the count is 0 and no text is written.
  unitsToUtf8(units.data() + skip, static_cast<std::uint32_t>(units.size() - skip), text);
  appendEscaped(out, text.data(), text.size());
}

void appendArcs(CharBuilder& out, const std::vector<std::uint32_t>& arcs) {
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    if (i) out.appendChar('.');
    out.appendUInt(arcs[i]);
  }
}

void appendHex(CharBuilder& out, const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = digits[bytes[i] >> 4];
    hex[2 * i + 1] = digits[bytes[i] & 15];
  }
  out.appendN(hex.data(), static_cast<std::uint32_t>(hex.size()));
}

void appendBase64Lines(CharBuilder& out, const std::vector<std::uint8_t>& bytes, std::uint32_t lineLength) {
  TextCodec codec;
  codec.setLineLength(lineLength);
  codec.encodeBase64Lines(bytes.data(), static_cast<std::uint32_t>(bytes.size()), out);
}

// Moves or copies content into a new buffer at the end of the list and
// writes its index; false when the buffer could not be made.
bool appendExternal(CharBuilder& out, std::vector<std::uint8_t>& bytes, ObjectArray& list, bool move) {
  // The index is the size before the append, which is the place the new buffer will take. It is
  // already in out if a later step fails, so on false the XML names an entry that was not added to
  // the list.
  out.appendInt(list.size());
  auto* buffer = new (std::nothrow) ByteBuffer();
  if (!buffer) return false;
  // The buffer is this function's to delete until list.append succeeds.
  if (!buffer->append(bytes.data(), static_cast<std::uint32_t>(bytes.size())) || !list.append(buffer)) {
    delete buffer;
    return false;
  }
  if (move) {
    // The bytes are overwritten before the storage is given up; the swap with an empty vector
    // releases it, where clear would keep the capacity. The item is empty afterwards, so writing
    // it again yields no content.
    std::fill(bytes.begin(), bytes.end(), 0);
    std::vector<std::uint8_t>().swap(bytes);
  }
  return true;
}

}  // namespace

bool AsnItem::toXml(CharBuilder& out, ObjectArray* external, bool move) {
  if (m_tagClass != 0) return toXmlTagged(out, external, move);
  if (m_constructed) {
    if (m_tagNumber != 16 && m_tagNumber != 17) return toXmlTagged(out, external, move);
    const char* name = m_tagNumber == 16 ? "sequence" : "set";
    // ok stands to the right of && in the loop, so children after a failed one are still written
    // and the tags stay balanced. False means that some external buffer could not be made or
    // listed.
    bool ok = true;
    out.appendChar('<');
    out.append(name);
    out.appendChar('>');
    if (m_children)
      for (auto& child : *m_children)
        if (child) ok = child->toXml(out, external, move) && ok;
    out.append2("</", name);
    out.appendChar('>');
    return ok;
  }
  switch (m_tagNumber) {
    case 1:
      out.append(m_boolean ? "<bool>1</bool>" : "<bool>0</bool>");
      return true;
    case 2:
      out.append("<int>");
      if (m_bytes.empty())
        out.append("00");
      else
        appendHex(out, m_bytes);
      out.append("</int>");
      return true;
    case 3: {
      // n is the number of bits, which the hex alone cannot tell: 1,0,1 is packed to A0 and
      // written with n = 3.
      out.append("<bits n=\"");
      out.appendUInt(static_cast<std::uint32_t>(m_bytes.size()));
      if (m_bytes.empty()) {
        out.append("\" />");
        return true;
      }
      out.append("\">");
      std::vector<std::uint8_t> packed((m_bytes.size() + 7) / 8, 0);
      for (std::size_t i = 0; i < m_bytes.size(); ++i)
        if (m_bytes[i]) packed[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
      appendHex(out, packed);
      out.append("</bits>");
      return true;
    }
    case 4: {
      bool ok = true;
      // Exactly 256 bytes still stay inline. Above that the element holds only the index that
      // appendExternal writes.
      if (external && m_bytes.size() > kExternalThreshold) {
        out.append("<octets src=\"ext\">");
        ok = appendExternal(out, m_bytes, *external, move);
      } else {
        out.append("<octets>");
        appendBase64Lines(out, m_bytes, 512);
        // Takes off a line end the encoder may leave, so that the end tag follows the data
        // directly. With no bytes, out ends in the start tag and loses nothing.
        out.trimTrailingCrlf();
      }
      out.append("</octets>");
      return ok;
    }
    case 5:
      out.append("<null />");
      return true;
    case 6:
    case 13: {
      const char* name = m_tagNumber == 6 ? "oid" : "relativeOid";
      out.appendChar('<');
      out.append(name);
      if (m_arcs.empty()) {
        out.append(" />");
        return true;
      }
      out.appendChar('>');
      appendArcs(out, m_arcs);
      out.append2("</", name);
      out.appendChar('>');
      return true;
    }
    case 12:
      out.append("<utf8>");
      appendUnitsAsUtf8(out, m_units);
      out.append("</utf8>");
      return true;
    case 19:
      appendBytesElement(out, "printable", m_bytes);
      return true;
    case 20: {
      // A separate builder, because the conversion works on a whole builder and must not touch the
      // XML already in out. Escaping comes after it, on the final bytes.
      CharBuilder text;
      text.appendN(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::uint32_t>(m_bytes.size()));
      text.ansiToUtf8();
      out.append("<t61>");
      appendEscaped(out, text.getString(), text.getSize());
      out.append("</t61>");
      return true;
    }
    case 22:
      appendBytesElement(out, "ia5", m_bytes);
      return true;
    case 23:
      if (m_bytes.empty()) {
        out.append("<utctime />");
        return true;
      }
      appendBytesElement(out, "utctime", m_bytes);
      return true;
    // Universal tags without an element of their own are written by number.
    default:
      return toXmlTagged(out, external, move);
  }
}

bool AsnItem::toXmlTagged(CharBuilder& out, ObjectArray* external, bool move) {
  const char* name = kClassElements[m_tagClass & 3];
  out.appendChar('<');
  out.append(name);
  out.append(" tag=\"");
  out.appendUInt(m_tagNumber);
  out.append(m_constructed ? "\" constructed=\"1\"" : "\" constructed=\"0\"");
  // A constructed item with no list and one with an empty list look the same in the XML. Returning
  // here also means that m_children is not null in the loop below.
  const bool empty = m_constructed ? !m_children || m_children->empty() : m_bytes.empty();
  if (empty) {
    out.append(" />");
    return true;
  }
  bool ok = true;
  if (m_constructed) {
    out.appendChar('>');
    for (auto& child : *m_children)
      if (child) ok = child->toXml(out, external, move) && ok;
  } else if (external && m_bytes.size() > kExternalThreshold) {
    out.append(" src=\"ext\">");
    ok = appendExternal(out, m_bytes, *external, move);
  } else {
    out.appendChar('>');
    appendBase64Lines(out, m_bytes, 80);
  }
  out.append2("</", name);
  out.appendChar('>');
  return ok;
}
