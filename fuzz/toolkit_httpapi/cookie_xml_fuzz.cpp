// SetCookieXml and GetCookieXml on the in-memory store with a random domain
// and jar text: a stored jar reads back as given, and a refused domain
// stores nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  std::size_t domainLen = data[0] % 64;
  if (domainLen > size - 1) domainLen = size - 1;
  std::string domain(reinterpret_cast<const char*>(data + 1), domainLen);
  std::string xml(reinterpret_cast<const char*>(data + 1 + domainLen), size - 1 - domainLen);
  domain = domain.c_str();  // the texts end at a NUL, as a caller's do
  xml = xml.c_str();
  HttpImpl* h = HttpImpl::create();
  if (!h) return 0;
  MultiString d, x, dir, out;
  d.setUtf8(domain.c_str());
  x.setUtf8(xml.c_str());
  dir.setUtf8((data[0] & 0x80) ? "Memory" : "");
  h->put_CookieDir(dir);
  const bool stored = h->SetCookieXml(d, x);
  const bool read = h->GetCookieXml(d, out);
  if (stored != read) std::abort();
  if (read && std::strcmp(out.getUtf8(), x.getUtf8()) != 0) std::abort();
  h->decRef();
  return 0;
}
