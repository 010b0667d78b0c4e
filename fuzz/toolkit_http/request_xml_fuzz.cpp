// The XML form of a request model read back: any document loads without
// a crash, and what was read writes and reads again to the same model.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Two models match only when their scalar fields, alternate body and parameters all agree. Order
// counts too: the same parameters in another order are a mismatch.
bool sameModel(HttpRequestModel& a, HttpRequestModel& b) {
  if (!a.verb.equalsSb(b.verb) || !a.path.equalsSb(b.path) || !a.contentType.equalsSb(b.contentType) ||
      !a.charset.equalsSb(b.charset) || a.sendCharset != b.sendCharset || a.numParams() != b.numParams() ||
      !a.reqData.altBody.equals(b.reqData.altBody))
    return false;
  // The counts were compared above, so one index is valid for both lists.
  for (std::int32_t i = 0; i < a.numParams(); ++i) {
    HttpRequestItem* x = a.reqData.itemAt(i);
    HttpRequestItem* y = b.reqData.itemAt(i);
    if (!x || !y || !x->data.equals(y->data) || x->stream != y->stream || x->strUtf8 != y->strUtf8) return false;
  }
  return true;
}

}  // namespace

// Two stages: the text is parsed and read into a model, then that model is written to a fresh
// element and read into a second one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));

  NullLog log;
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return 0;
  HttpRequestModel first;
  // The result of fromXml is ignored, so an empty or partly filled model also goes through the
  // round trip below.
  if (xml->loadXml(text, true, log)) first.fromXml(*xml, log);
  ImplBase::releaseChecked(xml);

  XmlImpl* out = XmlImpl::create();
  if (!out) return 0;
  out->setTag("request");
  // A refusal to write is accepted, but whatever was written has to load and match.
  if (first.toXml(*out, log)) {
    HttpRequestModel second;
    if (!second.fromXml(*out, log)) std::abort();
    if (!sameModel(first, second)) std::abort();
  }
  ImplBase::releaseChecked(out);
  return 0;
}
