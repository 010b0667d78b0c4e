// A received response header read by loadResponseHeader (and as a cached
// header), then asked what the request flows ask of it.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/http_result.h"

// Loads the input as a response header and checks the state left by both outcomes, then runs the
// auth, charset, redirect and cookie queries on it. The queries also run after a refused load, so
// they have to cope with a header that holds nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  NullLog log;
  HttpResult result;
  HttpResponseHeader& h = result.responseHeader;
  if (h.loadResponseHeader(text.getString(), log)) {
    if (!h.statusLine.beginsWith("HTTP")) std::abort();
    if (h.statusText.containsChar('\r') || h.statusText.containsChar('\n')) std::abort();
    if (h.contentLength < 0 || (!h.hasContentLength && h.contentLength != 0)) std::abort();
  } else if (h.statusCode != 0 || h.numFields() != 0 || h.hasContentLength) {
    // A refused text has to leave the header as empty as a new one.
    std::abort();
  }
  CharBuilder out, location, url;
  h.getProxyAuthMethod(out, log);
  h.getNtlmChallenge(out);
  h.getCharset(out);
  result.isConnectionClose();
  result.getRedirectUrl("https://h.example:8443/a/b?q=1", location, url, log);
  ObjectArray cookies;
  // Set before getCookies fills the array, so that the array frees the cookies.
  cookies.ownsElements = 1;
  h.getCookies(cookies, "www.example.com", log);
  h.getFullHeader(out, 65001, log);
  // Comes last because it loads over the header that the queries above read.
  if (h.loadCachedHeader(text.getString(), log) && h.statusCode != 200) std::abort();
  return 0;
}
