// URL-variable substitution and the meta-refresh scan over random text.
// The first line of the input holds name=value pairs separated by '&'
// (the variables), the rest is the URL template and the HTML.
#include <cstdint>
#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string vars = nl == std::string::npos ? "" : input.substr(0, nl);
  const std::string rest = nl == std::string::npos ? input : input.substr(nl + 1);
  static HttpImpl* http = HttpImpl::create();
  if (!http) return 0;
  http->ClearUrlVars();
  std::size_t start = 0;
  while (start <= vars.size()) {
    std::size_t end = vars.find('&', start);
    if (end == std::string::npos) end = vars.size();
    const std::string pair = vars.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    MultiString name, value;
    name.setUtf8(pair.substr(0, eq).c_str());
    value.setUtf8(eq == std::string::npos ? "" : pair.substr(eq + 1).c_str());
    http->SetUrlVar(name, value);
    start = end + 1;
  }
  MultiString url;
  url.setUtf8(rest.c_str());
  http->substituteUrlVars(url);
  MultiString html, found;
  html.setUtf8(rest.c_str());
  http->ExtractMetaRefreshUrl(html, found);
  MultiString path;
  http->GetUrlPath(url, path);
  http->GetDomain(url, path);
  return 0;
}
