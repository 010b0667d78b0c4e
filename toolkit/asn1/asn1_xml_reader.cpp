// The XML form of ASN.1 read back into Asn1Node trees.
#include <cstring>
#include <new>

#include "toolkit/asn1/asn1_string_text.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// What one element became: a node, nothing (left out of its parent), or a
// fault that fails the whole conversion.
struct Converted {
  // Converts an XML element and its descendants into an Asn1Node tree. asn1FromXmlText parses the
  // text and passes the root to asn1FromXml, whose Reader carries the log and the external list
  // through the recursion. Reader::element picks the node kind by tag name, and for constructed
  // kinds calls children, which calls element again one level deeper. An element that converts to
  // nothing is left out of its parent, while a fault travels up and discards the whole tree.
  Asn1Node* node = nullptr;
  // Whenever this is set, node is null; asn1FromXml relies on it, as it returns node without
  // looking at the fault.
  bool fault = false;
};

struct Reader {
  LogSink& log;
  ObjectArray* external;

  Converted element(XmlImpl& xml, int depth);
  bool children(XmlImpl& xml, Asn1Node& parent, int depth);
  bool contentBytes(XmlImpl& xml, bool base64, ByteBuffer& out);
};

// Hexadecimal digits pairwise; anything else is skipped.
void decodeHexSkipping(const char* text, ByteBuffer& out) {
  // The first digit of a pair waits here, with -1 for none. "4 1-5" gives the single byte 0x41:
  // the blank and the dash are skipped, and the 5 left without a partner is dropped.
  int high = -1;
  for (const char* p = text; p && *p; ++p) {
    const char c = *p;
    const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.appendByte(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
}

bool Reader::contentBytes(XmlImpl& xml, bool base64, ByteBuffer& out) {
  CharBuilder text;
  xml.getContent(text);
  // With src="ext" the element's text is not the content but its index in the external list. A
  // missing list, an index outside it or an entry that is not a ByteBuffer all end in the same
  // error.
  if (xml.hasAttrWithValue("src", "ext")) {
    const std::int32_t index = text.toInt();
    auto* block = external && index >= 0 && index < external->size()
                      ? dynamic_cast<ByteBuffer*>(external->at(index))
                      : nullptr;
    if (!block) {
      log.logError("External content index is not in the list.");
      log.logDataSb("index", text);
      return false;
    }
    return out.appendBuffer(*block);
  }
  if (base64) return TextCodec::decodeBase64(text.getString(), text.getSize(), out);
  decodeHexSkipping(text.getString(), out);
  return true;
}

bool Reader::children(XmlImpl& xml, Asn1Node& parent, int depth) {
  const std::int32_t count = xml.numChildren();
  for (std::int32_t i = 0; i < count; ++i) {
    XmlImpl* child = xml.getChild(i);
    if (!child) return false;
    Converted c = element(*child, depth + 1);
    // Released before the result is examined, so the early return on a fault does not skip it.
    ImplBase::releaseChecked(child);
    if (c.fault) return false;
    // appendChild takes over the reference that element returned. A null node without a fault just
    // means the child is left out.
    if (c.node) parent.appendChild(c.node);
  }
  return true;
}

Asn1Node* stringNode(std::uint32_t tag, bool (*prepare)(const char*, CharBuilder&), const CharBuilder& text) {
  CharBuilder prepared;
  // Null here only says that the text could not be prepared; the caller decides whether that is a
  // fault.
  if (!prepare(text.getString(), prepared)) return nullptr;
  return Asn1Node::newString(tag, prepared.getString());
}

Converted Reader::element(XmlImpl& xml, int depth) {
  Converted result;
  // The root has depth 1, so with a limit of 64 depth 65 is still converted, which leaves room for
  // a leaf inside 64 constructed levels, and depth 66 is a fault.
  if (depth > kAsn1MaxDepth + 1) {
    log.logError("ASN.1 nesting too deep");
    result.fault = true;
    return result;
  }
  const char* tag = xml.getTag();
  if (!tag) return result;
  auto is = [&](const char* name) { return std::strcmp(tag, name) == 0; };
  const bool sequence = is("sequence");
  if (sequence || is("set")) {
    result.node = sequence ? Asn1Node::newSequence() : Asn1Node::newSet();
  } else if (is("contextSpecific") && xml.hasAttrWithValue("constructed", "1")) {
    const std::int32_t n = xml.getAttrValueInt("tag");
    // A negative tag number leaves the element out and is not a fault.
    if (n < 0) return result;
    result.node = Asn1Node::newContextConstructed(static_cast<std::uint32_t>(n));
  }
  if (result.node) {
    if (!children(xml, *result.node, depth)) {
      // Dropping the parent also lets go of the children already attached, so nothing half built
      // is returned.
      result.node->decRef();
      result.node = nullptr;
      result.fault = true;
    }
    return result;
  }

  CharBuilder text;
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (is("null")) {
    result.node = Asn1Node::newNull();
  } else if (is("bool")) {
    result.node = Asn1Node::newBoolean(xml.getContentInt() != 0);
  } else if (is("int")) {
    xml.getContent(text);
    decodeHexSkipping(text.getString(), bytes);
    // An int without a single pair of hex digits is left out, not written as zero.
    if (bytes.getSize() > 0) result.node = Asn1Node::newUnsignedInteger(bytes.getData(), bytes.getSize());
  } else if (is("bits")) {
    const std::int32_t n = xml.getAttrValueInt("n");
    if (n < 0) {
      log.logError("XML is missing the 'n' attribute that specifies the number of bits in an ASN.1 bitstring.");
      // Although an error is logged, this is not a fault: the bit string is left out and its
      // siblings are still converted.
      return result;
    }
    // BIT STRING content starts with the count of unused bits in its last byte. For n = 12, 12 % 8
    // is 4 and the byte is 8 - 4 = 4, so the text "ABC0" becomes 04 AB C0; for n = 16 it is 0.
    bytes.appendByte(static_cast<std::uint8_t>(n % 8 ? 8 - n % 8 : 0));
    xml.getContent(text);
    decodeHexSkipping(text.getString(), bytes);
    result.node = Asn1Node::newPrimitive(3, true, bytes.getData(), bytes.getSize());
  } else if (is("octets")) {
    if (!contentBytes(xml, true, bytes)) {
      result.fault = true;
      return result;
    }
    result.node = Asn1Node::newOctetString(bytes.getData(), bytes.getSize());
  } else if (is("oid")) {
    xml.getContent(text);
    result.node = Asn1Node::newOid(text.getString());
  } else if (is("ia5") || is("t61") || is("numeric") || is("visible") || is("printable")) {
    xml.getContent(text);
    // For ia5, numeric, visible and printable, text that cannot be prepared gives a null node, so
    // the element is left out without a fault.
    if (is("ia5")) result.node = stringNode(22, toIa5Text, text);
    // Text that T.61 cannot hold fails the whole conversion: left out, the
    // value would silently vanish from its name.
    if (is("t61") && !(result.node = stringNode(20, toT61Bytes, text))) {
      log.logError("Text cannot be written as a T61String.");
      result.fault = true;
    }
    if (is("numeric")) result.node = stringNode(18, toNumericText, text);
    if (is("visible")) result.node = stringNode(26, toVisibleText, text);
    if (is("printable")) result.node = stringNode(19, toPrintableText, text);
  } else if (is("utf8")) {
    xml.getContent(text);
    result.node = Asn1Node::newString(12, text.getString());
  } else if (is("utctime")) {
    xml.getContent(text);
    result.node = Asn1Node::newUtcTime(text.getString());
  } else if (is("contextSpecific")) {
    const std::int32_t n = xml.getAttrValueInt("tag");
    if (n < 0) return result;
    if (!contentBytes(xml, true, bytes)) {
      result.fault = true;
      return result;
    }
    // newContextPrimitive takes ownership of its buffer, so the bytes move from the local one into
    // a heap buffer.
    auto* content = new (std::nothrow) ByteBuffer();
    if (!content) return result;
    content->takeFrom(bytes);
    result.node = Asn1Node::newContextPrimitive(static_cast<std::uint32_t>(n), content);
  } else if (is("universal")) {
    const std::int32_t n = xml.getAttrValueInt("tag");
    // Tag 0 would write end-of-contents octets into the DER.
    if (n <= 0) return result;
    // Only the primitive form reads content; for the constructed one bytes stays empty.
    const bool primitive = !xml.hasAttrWithValue("constructed", "1");
    if (primitive && !contentBytes(xml, true, bytes)) {
      result.fault = true;
      return result;
    }
    result.node = Asn1Node::newPrimitive(static_cast<std::uint32_t>(n), primitive, bytes.getData(), bytes.getSize());
  }
  return result;
}

}  // namespace

Asn1Node* asn1FromXml(XmlImpl& xml, LogSink& log, ObjectArray* external) {
  Reader reader{log, external};
  // The root is entered at depth 1, the base that the nesting limit counts from.
  return reader.element(xml, 1).node;
}

Asn1Node* asn1FromXmlText(const char* text, LogSink& log) {
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return nullptr;
  CharBuilder source(text ? text : "");
  Asn1Node* node = nullptr;
  if (xml->loadXml(source, false, log)) node = asn1FromXml(*xml, log);
  // Runs whether or not the parse succeeded; the node tree has its own reference and goes to the
  // caller.
  ImplBase::releaseChecked(xml);
  return node;
}
