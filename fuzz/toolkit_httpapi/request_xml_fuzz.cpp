// loadFromXml over random text, then the renderings of what it built: a
// task form from another process is outside input.
#include <cstdint>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_request_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 15)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  HttpRequestImpl* r = HttpRequestImpl::create();
  if (!r) return 0;
  r->loadFromXml(text.c_str());
  // The task form's extra elements around the input, so they are reached.
  const std::string wrapped = "<httpRequest><verb>POST</verb>" + text + "<itemExtras><extra>" + text +
                              "</extra></itemExtras></httpRequest>";
  r->loadFromXml(wrapped.c_str());
  MultiString out;
  r->ToXml(out);
  r->GenerateRequestText(out);
  CharBuilder task;
  NullLog log;
  r->toTaskXml(task, log);
  HttpRequestImpl* again = HttpRequestImpl::create();
  if (again) {
    again->loadFromXml(task.getString());
    ImplBase::releaseChecked(again);
  }
  ImplBase::releaseChecked(r);
  return 0;
}
