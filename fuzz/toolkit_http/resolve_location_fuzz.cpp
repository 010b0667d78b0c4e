// A redirect location resolved against a current URL: the input is the
// current URL, a NUL and the location (without a NUL, a fixed current
// URL). A URL made here has no dot segments left in its path.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/url_object.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(std::memchr(text, 0, size));
  CharBuilder current, location;
  if (nul) {
    current.appendN(text, static_cast<std::uint32_t>(nul - text));
    location.appendN(nul + 1, static_cast<std::uint32_t>(size - (nul + 1 - text)));
  } else {
    current.append("https://user:pw@host.example:8443/a/b/c?q#f");
    location.appendN(text, static_cast<std::uint32_t>(size));
  }
  NullLog log;
  CharBuilder out;
  if (!resolveLocation(current.getString(), location.getString(), out, &log)) std::abort();
  // Folding a URL made here again changes nothing (an empty current URL or
  // location gives the other one as it is).
  CharBuilder trimmed(location.getString());
  trimmed.trim();
  if (*current.getString() && trimmed.getSize() > 0 && (out.beginsWith("http://") || out.beginsWith("https://"))) {
    CharBuilder again(out);
    foldDotSegments(again);
    if (!again.equalsSb(out)) std::abort();
  }
  CharBuilder joined;
  joinUrlPath(current.getString(), location.getString(), joined);
  return 0;
}
