// GetHeaderFieldAttr over a random header value: the input is the value of
// one field, the attribute names asked for are fixed and taken from it.
#include <cstdint>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_response_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  std::string value(reinterpret_cast<const char*>(data), size);
  for (char& c : value)
    if (c == '\r' || c == '\n' || c == 0) c = ' ';
  HttpResponseImpl* r = HttpResponseImpl::create();
  if (!r) return 0;
  NullLog log;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + value + "\r\nX-Any: " + value + "\r\n\r\n";
  r->getResult().responseHeader.loadResponseHeader(head.c_str(), log);
  MultiString out;
  for (const char* attr : {"charset", "boundary", "name", "", "a"}) {
    r->GetHeaderFieldAttr("Content-Type", attr, out);
    r->GetHeaderFieldAttr("x-any", attr, out);
  }
  std::size_t eq = value.find('=');
  if (eq != std::string::npos) r->GetHeaderFieldAttr("Content-Type", value.substr(0, eq).c_str(), out);
  r->get_Charset(out);
  r->get_NumCookies();
  ImplBase::releaseChecked(r);
  return 0;
}
