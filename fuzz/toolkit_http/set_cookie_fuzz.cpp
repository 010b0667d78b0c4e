// Set-Cookie values (after a first line naming the request host) read into
// cookies: a kept cookie always goes back to the host that set it, and the
// jar builds its Cookie value from them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/mime_header.h"

// Splits the input into a host line and cookie lines, wraps each cookie line as a Set-Cookie field
// and parses the block as an HTTP header. The cookies found there are checked against the host and
// put in a jar, which then builds the Cookie value for the same host.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 13)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  const std::string host = input.substr(0, lineEnd == std::string::npos ? input.size() : lineEnd);
  std::string fields;
  // Input "h\na=1\nb=2" gives host "h" and two fields, "a=1" and "b=2". Without a newline the
  // whole input is the host and the loop doesn't run.
  for (std::size_t from = lineEnd == std::string::npos ? input.size() : lineEnd + 1; from < input.size();) {
    const std::size_t end = input.find('\n', from);
    fields += "Set-Cookie: " + input.substr(from, (end == std::string::npos ? input.size() : end) - from) + "\r\n";
    from = end == std::string::npos ? input.size() : end + 1;
  }
  CharBuilder hostText, fieldText;
  hostText.appendN(host.data(), static_cast<std::uint32_t>(host.size()));
  fieldText.appendN(fields.data(), static_cast<std::uint32_t>(fields.size()));

  NullLog log;
  MimeHeader header;
  header.m_options.m_httpHeader = true;
  header.loadMimeHeaderText(fieldText.getString(), nullptr, 0, CharBuilder(), &log);
  ObjectArray cookies;
  cookies.ownsElements = 1;
  getCookies(header, cookies, hostText.getString(), log);
  CookieJar jar;
  for (std::int32_t i = 0; i < cookies.size(); ++i) {
    const HttpCookie& c = *static_cast<HttpCookie*>(cookies.at(i));
    // An empty host is left out, as there is then no host to match.
    if (*hostText.getString() && !c.matchesRequest(hostText.getString(), nullptr, log)) std::abort();
    c.isExpired(log);
    jar.addOrUpdate(c);
  }
  // Updating may replace an entry, so the jar can hold fewer cookies than the array but not more.
  if (jar.numCookies() > cookies.size()) std::abort();
  CharBuilder value;
  jar.buildCookieHeaderValue(hostText.getString(), true, "/", value, log);
  jar.logJar(log);
  return 0;
}
