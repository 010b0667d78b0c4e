// A URL split by crackUrl and loaded into a UrlObject, then put back
// together: the normalised form, the OAuth base URL, the base domain.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/base_domain.h"
#include "toolkit/http/url_object.h"

// Runs one text through the URL splitter, the URL object and the helpers that rebuild or reduce a
// URL. The splitter has to accept any text and yield a usable port, while the object may refuse
// it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));

  NullLog log;
  CharBuilder host, login, password, path, query, fragment;
  std::int32_t port = 0;
  bool ipv6 = false;
  if (!crackUrl(text.getString(), host, port, login, password, path, query, fragment, ipv6, &log)) std::abort();
  if (port <= 0 || port > 65535) std::abort();

  UrlObject url;
  if (url.loadUrl(text.getString(), &log)) {
    if (url.host.getSize() == 0 || url.path.getSize() == 0) std::abort();
    // The kept text holds no credentials.
    if (url.login.getSize() > 0 && url.password.getSize() > 0) {
      // Login "u" and password "p" give "//u:p@".
      CharBuilder credentials("//");
      credentials.appendSb(url.login);
      credentials.appendChar(':');
      credentials.appendSb(url.password);
      credentials.appendChar('@');
      // The single '@' rules out a second copy, say in the query, that could rightly stay in the
      // kept URL.
      if (url.url.contains(credentials.getString()) && text.contains(credentials.getString()) &&
          text.countChar('@') == 1)
        std::abort();
    }
    CharBuilder pathAndQuery;
    url.getPathAndQuery(pathAndQuery);
  }
  CharBuilder out;
  normalizeUrl(text.getString(), out);
  buildOAuthBaseUrl(text.getString(), out);
  getBaseDomain(host.getString(), out);
  getBaseDomainOfUrl(text.getString(), out);
  isKnownTld(host.getString());
  // Edits the text in place, so it follows the calls that need the input unchanged.
  foldDotSegments(text);
  return 0;
}
