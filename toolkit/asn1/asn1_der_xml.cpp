// DER to the XML form and back.
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/asn1/asn_item.h"
#include "toolkit/xml/xml_impl.h"

// Converts DER to XML text and XML back to DER through in-memory trees, and can log the XML form.
// der_to_xml builds AsnItem objects, while xml_to_der builds an Asn1Node and encodes it. Both
// clear their output first, so earlier content is lost even when they fail.
bool der_to_xml(const ByteBuffer& der, bool failOnHeaderError, bool firstOnly, CharBuilder& out,
                ObjectArray* external, LogSink& log) {
  LogContextGuard context(&log, "der_to_xml");
  out.clear();
  const std::uint32_t size = der.getSize();
  // Reserves twice the input size as a first guess; above half the 32-bit range, doubling would
  // wrap.
  out.expand(size > UINT32_MAX / 2 ? size : 2 * size);
  if (size == 0) {
    log.logError("Failed to decode DER -- number of bytes in DER is zero.");
    return false;
  }
  bool abort = false;
  std::uint32_t consumed = 0;
  auto items = decodeAsnConstructed(der.getData(), size, failOnHeaderError, 1, firstOnly, abort, consumed, log);
  if (!items) return false;
  if (items->empty()) {
    log.logError("DER contains no ASN.1 nodes.");
    return false;
  }
  // A truncated element is a fault: no XML for the part before it.
  if (abort) {
    log.logError("DER is truncated.");
    return false;
  }
  if (items->size() == 1) {
    items->front()->toXml(out, external, true);
  } else {
    AsnItem all;
    // Several top-level items are put under a SEQUENCE, tag 16, so that the XML has a single root.
    all.takeConstructed(16, 0, std::move(items));
    all.toXml(out, external, true);
  }
  return true;
}

bool xml_to_der(XmlImpl& xml, ByteBuffer& out, LogSink& log, ObjectArray* external) {
  LogContextGuard context(&log, "xml_to_der");
  out.clear();
  Asn1Node* node = asn1FromXml(xml, log, external);
  if (!node) {
    log.logError("Failed to convert XML to DER.");
    return false;
  }
  // Passing false writes definite lengths even for nodes marked indefinite.
  const bool ok = node->encodeDer(out, false, log);
  node->decRef();
  return ok;
}

bool logDerXml(const ByteBuffer& der, LogSink& log) {
  // Without verbose logging nothing is decoded, and true says nothing about whether the DER is
  // valid.
  if (!log.verbose()) return true;
  CharBuilder text;
  if (!der_to_xml(der, true, false, text, nullptr, log)) return false;
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  bool ok = xml->loadXml(text, false, log);
  if (ok) {
    // The same buffer held the XML that was loaded and now takes the text written back from the
    // parsed document.
    text.clear();
    ok = xml->getXml(false, text, log);
  }
  if (ok) log.logDataSb("der_xml", text);
  ImplBase::releaseChecked(xml);
  return ok;
}
