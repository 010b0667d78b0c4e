// The item decoder and der_to_xml on arbitrary bytes. Whatever converts is
// XML that loads, and its DER (xml_to_der) settles after one pass: the
// second conversion writes the same elements as the third, so no content
// can change the structure that a later reading sees. (Texts may still
// change: a T61String is read in the ANSI code page and written in T.61.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/asn1/asn_item.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// DER to XML text and back to DER; false when a step does not convert.
bool pass(const ByteBuffer& der, std::string& xmlText, ByteBuffer& back, ObjectArray* external) {
  NullLog log;
  CharBuilder text;
  if (!der_to_xml(der, true, false, text, external, log)) return false;
  xmlText.assign(text.getString(), text.getSize());
  XmlImpl* xml = XmlImpl::create();
  if (!xml) std::abort();
  if (!xml->loadXml(text, false, log)) std::abort();
  const bool ok = xml_to_der(*xml, back, log, external);
  ImplBase::releaseChecked(xml);
  return ok;
}

// The markup alone, text left out.
std::string elementsOf(const std::string& xml) {
  std::string out;
  bool inTag = false;
  for (char c : xml) {
    if (c == '<') inTag = true;
    if (inTag) out += c;
    if (c == '>') inTag = false;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  NullLog log;
  const auto n = static_cast<std::uint32_t>(size);
  bool abort = false;
  std::uint32_t consumed = 0;
  auto items = decodeAsnConstructed(data, n, false, 1, size & 1, abort, consumed, log);
  if (items && consumed > n) std::abort();
  std::uint32_t used = 0;
  delete decodeAsn(data, n, used, log);

  ByteBuffer der;
  der.append(data, n);
  ObjectArray external;
  std::string first, second, third;
  ByteBuffer back1, back2, back3;
  if (pass(der, first, back1, &external) && pass(back1, second, back2, &external) &&
      pass(back2, third, back3, &external)) {
    if (elementsOf(second) != elementsOf(third)) std::abort();
  }
  external.deleteAll();
  return 0;
}
