/*
 * Keeps the attributes of a PKCS#12 bag and converts them to and from the "Bag Attributes" text
 * placed before a PEM block. When reading, setBagAttributes cuts the text into lines and
 * setBagAttribute stores each one: the friendly name and local key id in their own fields, the
 * others through addSnippet as small XML strings in otherAttributes. exportPemBagAttributes goes
 * the other way and has appendSnippetLine parse each string again. Both directions depend on the
 * same labels and the same snippet layout, so a change to one needs the other.
 */
#include "toolkit/pki/safe_bag_attributes.h"

#include <cstring>
#include <new>

#include "toolkit/core/impl_base.h"
#include "toolkit/asn1/oid_value.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/xml/xml_impl.h"
#include "toolkit/xml/xml_tree.h"

namespace {

// Values under this OID are UTF-16 text and are printed as such; the other snippet attributes are
// printed as hex.
constexpr const char* kCspNameOid = "1.3.6.1.4.1.311.17.1";
constexpr const char* kLocalKeySetOid = "1.3.6.1.4.1.311.17.2";

// A value printed on a line of its own: a line break inside it would start
// another attribute line (or a PEM boundary) when the text is read back.
void appendOneLine(CharBuilder& out, const CharBuilder& value) {
  for (std::uint32_t i = 0; i < value.getSize(); ++i) {
    const char c = value.charAt(i);
    out.appendChar(c == '\r' || c == '\n' ? ' ' : c);
  }
}

// Each byte brings its own leading space, so 01 AB becomes " 01 AB" and callers write nothing
// after the colon.
bool appendHexPairs(CharBuilder& out, const ByteBuffer& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  for (std::uint32_t i = 0; i < bytes.getSize(); ++i) {
    const std::uint8_t b = bytes.byteAt(i);
    if (!out.appendThreeChars(' ', digits[b >> 4], digits[b & 15])) return false;
  }
  return true;
}

// One line for a snippet; false (logged) when the snippet is not an
// attribute.
bool appendSnippetLine(const CharBuilder& snippet, CharBuilder& out, LogSink& log) {
  // The parsed document must be released on each way out below; the node pointers belong to it and
  // are not used afterwards.
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  NullLog quiet;
  bool ok = xml->loadXml(snippet, true, quiet);
  XmlTreeNode* root = ok ? xml->currentNode() : nullptr;
  XmlTreeNode* oidNode = root ? root->getChild(0) : nullptr;
  XmlTreeNode* setNode = root ? root->getChild(1) : nullptr;
  if (!root || !root->tagEquals("sequence") || !oidNode || !oidNode->tagEquals("oid") || !setNode ||
      !setNode->tagEquals("set")) {
    log.logError("Invalid bag attribute XML.");
    log.logDataSb("bagAttrXml", snippet);
    ImplBase::releaseChecked(xml);
    return false;
  }
  CharBuilder oid;
  oidNode->appendContentDecoded(oid);
  oid.trim();
  // A snippet with a blank OID counts as handled: no line is written and nothing is logged.
  if (oid.getSize() == 0) {
    ImplBase::releaseChecked(xml);
    return true;
  }
  out.append("    ");
  if (oid.equals(kLocalKeySetOid))
    out.append("Microsoft Local Key set");
  else if (oid.equals(kCspNameOid))
    out.append("Microsoft CSP Name");
  else
    out.appendSb(oid);
  out.appendChar(':');
  ByteBuffer value;
  // Just the first value of the set is printed. Its content is base64, as addSnippet writes it.
  if (XmlTreeNode* first = setNode->getChild(0)) {
    CharBuilder b64;
    first->appendContentDecoded(b64);
    TextCodec::decodeBase64(b64.getString(), b64.getSize(), value);
  }
  if (value.isEmpty()) {
    out.append(" <No Values>");
  } else if (oid.equals(kCspNameOid)) {
    // The bytes are stored big-endian, so each pair is swapped before the conversion to UTF-8.
    value.byteSwap16();
    CharBuilder text;
    value.utf16ToUtf8(text);
    out.appendChar(' ');
    appendOneLine(out, text);
  } else {
    appendHexPairs(out, value);
  }
  ImplBase::releaseChecked(xml);
  return out.append("\r\n");
}

}  // namespace

// Returns null when memory runs out instead of throwing.
SafeBagAttributes* SafeBagAttributes::create() { return new (std::nothrow) SafeBagAttributes(); }

SafeBagAttributes::~SafeBagAttributes() { otherAttributes.deleteAll(); }

void SafeBagAttributes::clear() {
  friendlyName.clear();
  localKeyId.clear();
  otherAttributes.deleteAll();
}

bool SafeBagAttributes::copyFrom(const SafeBagAttributes& other) {
  // Without this test a self-copy would lose everything, since clear() would empty the source too.
  if (&other == this) return true;
  clear();
  // A failure here or in the loop leaves a partial copy behind, because the old content is already
  // gone.
  if (!friendlyName.appendSb(other.friendlyName) || !localKeyId.appendBuffer(other.localKeyId)) return false;
  for (std::int32_t i = 0; i < other.otherAttributes.size(); ++i) {
    const CharBuilder* sb = other.otherAttributes.sbAt(i);
    if (sb && !otherAttributes.appendString(sb->getString())) return false;
  }
  return true;
}

bool SafeBagAttributes::hasAny() const {
  return friendlyName.getSize() != 0 || !localKeyId.isEmpty() || otherAttributes.size() != 0;
}

// Writes no heading when there is nothing to list. A malformed snippet is logged and left out,
// while the remaining lines are still written and the result stays true.
bool SafeBagAttributes::exportPemBagAttributes(CharBuilder& out, LogSink& log) const {
  if (!hasAny()) return true;
  out.append("Bag Attributes\r\n");
  if (!localKeyId.isEmpty()) {
    out.append("    localKeyID:");
    appendHexPairs(out, localKeyId);
    out.append("\r\n");
  }
  if (friendlyName.getSize() != 0) {
    CharBuilder name(friendlyName);
    name.trim();
    out.append("    friendlyName: ");
    appendOneLine(out, name);
    out.append("\r\n");
  }
  for (std::int32_t i = 0; i < otherAttributes.size(); ++i)
    if (const CharBuilder* sb = otherAttributes.sbAt(i)) appendSnippetLine(*sb, out, log);
  return true;
}

// The text: a "Bag Attributes" line, then "name: value" lines up to the
// next PEM boundary ("---") or an earlier marker that starts another
// section of the PEM preamble.
bool SafeBagAttributes::setBagAttributes(const char* text, LogSink& log) {
  // Null text counts as having no attributes. Existing attributes are not cleared, so the parsed
  // ones are added to them or replace the two single fields.
  if (!text) return true;
  const char* lineEnd = std::strchr(text, '\n');
  CharBuilder first;
  first.appendN(text, lineEnd ? std::uint32_t(lineEnd - text) : std::uint32_t(std::strlen(text)));
  first.trim();
  first.toLowerCase();
  // Trimming removes the CR of a CRLF line end, and lowering the case accepts other spellings of
  // the heading.
  if (!first.equals("bag attributes")) return false;
  const char* p = lineEnd ? lineEnd : text + std::strlen(text);
  while (*p == '\r' || *p == '\n') ++p;
  if (!*p) return true;
  CharBuilder rest(p);
  const std::int64_t boundary = rest.indexOf("---");
  // A heading with nothing after it is accepted above, but attribute lines without a following
  // "---" are refused before any is stored.
  if (boundary < 0) return false;
  std::int64_t end = rest.indexOfNoCase("Key Attributes");
  if (end < 0) end = rest.indexOf("subject=/");
  if (end < 0) end = rest.indexOf("issuer=/");
  // The markers are tried in turn and the first kind found is used, not the earliest. One beyond
  // the boundary belongs to later text: with a marker at 300 and the boundary at 120, the end is
  // 120.
  if (end < 0 || end > boundary) end = boundary;
  rest.truncateTo(std::uint32_t(end));
  if (log.verbose()) log.logDataSb("bagAttributeLines", rest);

  CharBuilderArray lines;
  rest.split(lines, '\n', false, false);
  for (std::int32_t i = 0; i < lines.size(); ++i) {
    CharBuilder* line = lines.sbAt(i);
    if (!line) continue;
    line->trim();
    CharBuilder name, value;
    if (!line->splitAtChar(':', name, value)) continue;
    if (log.verbose()) log.logDataSb("bagAttrLine", *line);
    // The result is ignored on purpose of the loop: one unrecognised or malformed line does not
    // keep the others from being stored.
    setBagAttribute(name.getString(), value.getString(), log);
  }
  lines.deleteAll();
  return true;
}

bool SafeBagAttributes::setBagAttribute(const char* nameText, const char* valueText, LogSink& log) {
  CharBuilder name(nameText ? nameText : "");
  CharBuilder value(valueText ? valueText : "");
  name.trim();
  value.trim();
  if (name.equalsNoCase("localKeyID")) {
    // Cleared before the value is checked, so bad hex leaves the id empty rather than at its old
    // value.
    localKeyId.clear();
    // Undoes the spacing of the export: "01 AB" becomes "01AB".
    value.removeChar(' ');
    if (!value.isHex()) return false;
    return CharBuilder::decodeHexBytes(value.getString(), value.getSize(), localKeyId);
  }
  if (name.equalsNoCase("friendlyName")) return friendlyName.setSb(value);
  if (name.equalsNoCase("Microsoft CSP Name")) {
    // The text becomes UTF-16 big-endian and then hex, the form addSnippet takes: "A" turns into
    // 0041, which is stored as base64 "AEE=".
    MultiString text(value.getString());
    ByteBuffer utf16;
    text.getUtf16BEBytes(false, utf16);
    CharBuilder hex;
    utf16.toHex(hex);
    return addBmpStringAttribute(kCspNameOid, hex.getString(), log);
  }
  if (name.equalsNoCase("Microsoft Local Key set")) return addOctetsAttribute(kLocalKeySetOid, value.getString(), log);
  // A dot marks the name as an OID rather than a label, and the value is then read as hex octets.
  if (name.containsChar('.')) {
    if (!OidValue::isDottedText(name.getString())) {
      log.logError("Bag attribute name is not an object identifier.");
      log.logDataSb("bagAttrName", name);
      return false;
    }
    return addOctetsAttribute(name.getString(), value.getString(), log);
  }
  log.logError("Unrecognized bag attribute.");
  log.logDataSb("bagAttrName", name);
  return false;
}

bool SafeBagAttributes::addBmpStringAttribute(const char* oid, const char* hexValue, LogSink& log) {
  return addSnippet(oid, hexValue, true, log);
}

bool SafeBagAttributes::addOctetsAttribute(const char* oid, const char* hexValue, LogSink& log) {
  return addSnippet(oid, hexValue, false, log);
}

// Builds <sequence><oid>…</oid><set>…</set></sequence>, the layout appendSnippetLine insists on.
// Bad OIDs and bad hex return false before anything is added.
bool SafeBagAttributes::addSnippet(const char* oidText, const char* hexValue, bool bmpString, LogSink& log) {
  CharBuilder oid(oidText ? oidText : "");
  oid.trim();
  // The OID goes into XML text as is.
  if (!OidValue::isDottedText(oid.getString())) return false;
  CharBuilder value(hexValue ? hexValue : "");
  value.trim();
  CharBuilder snippet;
  snippet.append3("<sequence><oid>", oid.getString(), "</oid>");
  // An empty value and the marker that the export prints both become an empty set.
  if (value.getSize() == 0 || value.equalsNoCase("<No Values>")) {
    snippet.append("<set /></sequence>");
  } else {
    // Whitespace goes first because exported hex has a space before each byte, which the hex check
    // should not see.
    value.removeWhitespace();
    if (!value.isHex()) return false;
    ByteBuffer bytes;
    if (!CharBuilder::decodeHexBytes(value.getString(), value.getSize(), bytes)) return false;
    CharBuilder b64;
    if (!TextCodec::encodeBase64(bytes.getData(), bytes.getSize(), b64)) return false;
    // Universal tag 30 is BMPString, marked as primitive; other values are wrapped as octets.
    snippet.append(bmpString ? "<set><universal tag=\"30\" constructed=\"0\">" : "<set><octets>");
    snippet.appendSb(b64);
    snippet.append(bmpString ? "</universal></set></sequence>" : "</octets></set></sequence>");
  }
  if (log.verbose()) log.logDataSb("bagAttrXmlSnippet", snippet);
  return otherAttributes.appendString(snippet.getString());
}
