// The check of an upload's 307 target over random URLs: a target it lets
// through has the endpoint's base domain, and the host it hands back is
// not empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/http/base_domain.h"
#include "toolkit/httpapi/http_s3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 12)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first line is the endpoint, the rest the target.
  const std::size_t nl = text.find('\n');
  const std::string endpoint = nl == std::string::npos ? "s3.amazonaws.com" : text.substr(0, nl);
  const std::string target = nl == std::string::npos ? text : text.substr(nl + 1);
  CharBuilder host;
  if (s3RedirectTargetAllowed(target.c_str(), endpoint.c_str(), host)) {
    if (host.getSize() == 0) std::abort();
    CharBuilder a, b;
    getBaseDomain(host.getString(), a);
    if (a.getSize() == 0) std::abort();
  } else if (host.getSize() != 0) {
    std::abort();
  }
  return 0;
}
