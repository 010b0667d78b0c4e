// Random paths over a fixed document, through the path language's every
// entry: the return-command walk (VexmoorPath), the creating walk and the
// tag-path split. The first byte picks I, J, K, the verbose log and the
// creation mode; the rest is the path. Afterwards the handle counts must
// still add up and the document must still be written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_impl.h"
#include "toolkit/xml/xml_parser.h"

namespace {

constexpr const char* kDoc =
    "<root><a k=\"v\">A0</a><item>i0</item><b/><item>i1</item><ds:Signature>s</ds:Signature>"
    "<g><e k=\"value\">deep</e><x>x0</x><x>x1</x><x>x2</x></g><oid>1.2.3</oid><c>a&amp;b</c>"
    "<sequence><contextSpecific tag=\"0\"><oid>1.2.840.113549.1.9.3</oid><set><oid>1.2</oid></set>"
    "</contextSpecific></sequence></root>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return 0;
  NullLog quiet;
  CharBuilder doc(kDoc);
  if (!xml->loadXml(doc, true, quiet)) std::abort();
  xml->setI(options & 3);
  xml->setJ((options >> 2) & 3);
  xml->setK(options & 0x80 ? -1 : 5);
  xml->setVerboseLogging(options & 0x10);

  XmlImpl* other = xml->wrapNode(xml->currentNode()->getChild(1));
  MultiString p(path.c_str()), out;
  xml->VexmoorPath(p, out);
  CharBuilder command;
  if (options & 0x20) xml->navigatePath(path.c_str(), false, true, command, xml->getLog());
  CharBuilder tagPath(path.c_str()), finalTag;
  xml->splitTagPath(xml->currentNode(), tagPath, finalTag, xml->getLog());
  if (!xml->currentNode()->handleCountsConsistent()) std::abort();

  CharBuilder text;
  if (!xml->getXml(options & 0x40, text, quiet)) std::abort();
  XmlTreeNode* again = parseXmlText(text, nullptr, false, false, false);
  if (!again) std::abort();
  delete again->treeInfo();
  ImplBase::releaseChecked(other);
  ImplBase::releaseChecked(xml);
  return 0;
}
