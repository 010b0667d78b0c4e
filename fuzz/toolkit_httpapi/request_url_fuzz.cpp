// setFromUrlNoLog over random URLs: the path and the query's parameters,
// then their form-encoded rendering.
#include <cstdint>
#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_request_impl.h"

// Loads the input into one request object several times and reads its parameters and renderings in
// between.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  const std::string url(reinterpret_cast<const char*>(data), size);
  HttpRequestImpl* r = HttpRequestImpl::create();
  if (!r) return 0;
  r->setFromUrlNoLog(url.c_str(), false);
  // The fixed prefix puts the input behind a '?', so it reaches the query parsing even when it
  // doesn't look like a URL.
  r->setFromUrlNoLog(("http://h.example/p?" + url).c_str(), false);
  MultiString out;
  r->GetUrlEncodedParams(out);
  for (int i = 0; i < r->get_NumParams(); ++i) {
    r->GetParamName(i, out);
    r->GetParamValue(i, out);
  }
  r->GenerateRequestText(out);
  r->setFromUrlNoLog(url.c_str(), true);
  ImplBase::releaseChecked(r);
  return 0;
}
