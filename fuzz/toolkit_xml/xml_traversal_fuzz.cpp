// Random walk states and tag paths over a fixed document: a few steps of the
// depth-first walk from the state, then the tag-path lookups, content tests,
// collectors, decoders, additions and removals, with the input as path,
// pattern and tag list. Afterwards the handle counts must still add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_impl.h"

namespace {

constexpr const char* kDoc =
    "<root><a k=\"v\">A0<a1/><a2><a3/></a2></a><item>i0</item><b/><item>i1</item>"
    "<g><e k=\"value\">deep</e><x>x0</x><x>x1</x></g></root>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return 0;
  NullLog quiet;
  CharBuilder doc(kDoc);
  if (!xml->loadXml(doc, true, quiet)) std::abort();
  MultiString state(text.c_str());
  for (int i = 0; i < 16; ++i) xml->NextInTraversal2(state);
  XmlImpl* found = xml->findChild(text.c_str());
  xml->numChildrenHavingTag(text.c_str());
  if (XmlImpl* w = xml->getChildWithAttr(text.c_str(), "k", "*")) ImplBase::releaseChecked(w);
  xml->HasChildWithTag(text.c_str());
  xml->HasChildWithTagAndContent(text.c_str(), "deep");
  xml->ChildContentMatches(text.c_str(), text.c_str(), false);
  MultiString value;
  xml->GetChildAttrValue(text.c_str(), "k", value);
  xml->AccumulateTagContent(text.c_str(), text.c_str(), value);
  CharBuilder decoded;
  xml->getChildContentQp(text.c_str(), decoded);
  ByteBuffer bytes;
  xml->getChildContentBase64(text.c_str(), bytes);
  xml->takeChildContent(text.c_str(), decoded);
  if (XmlImpl* added = xml->FindOrAddNewChild(text.c_str())) ImplBase::releaseChecked(added);
  xml->NewChild2(text.c_str(), "n");
  xml->RemoveChild(text.c_str());
  if (found) {
    if (!found->currentNode()->root()->handleCountsConsistent()) std::abort();
    ImplBase::releaseChecked(found);
  }
  if (!xml->currentNode()->root()->handleCountsConsistent()) std::abort();
  ImplBase::releaseChecked(xml);
  return 0;
}
