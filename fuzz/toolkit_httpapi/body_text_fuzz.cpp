// A response body of random bytes under a random Content-Type: the first
// input byte picks the type's length, the rest is split between the type
// and the body. The text of a binary body is its raw bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_response_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  std::size_t typeLen = data[0] % 64;
  if (typeLen > size - 1) typeLen = size - 1;
  std::string type(reinterpret_cast<const char*>(data + 1), typeLen);
  for (char& c : type)
    if (c == '\r' || c == '\n' || c == 0) c = ' ';

  HttpResponseImpl* r = HttpResponseImpl::create();
  if (!r) return 0;
  NullLog log;
  std::string head = "HTTP/1.1 200 OK\r\n";
  if (!(data[0] & 0x80)) head += "Content-Type: " + type + "\r\n";
  head += "\r\n";
  r->getResult().responseHeader.loadResponseHeader(head.c_str(), log);
  r->bodyBuffer().append(data + 1 + typeLen, static_cast<std::uint32_t>(size - 1 - typeLen));
  MultiString text;
  r->bodyToText(text, log);
  MultiString full;
  r->get_FullMime(full);
  ImplBase::releaseChecked(r);
  return 0;
}
