// A mutated jar document read by loadCookieJar, then a cookie saved into it
// and read back: whatever the jar held, the saved cookie is found again.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/cookie_files.h"
#include "toolkit/http/http_cookie.h"

// Stores the input as a jar in an in-memory map, loads it, saves a fixed cookie through the same
// map and loads again. The first load only has to survive the mutated document, as its result is
// not looked at; the second must return the saved cookie.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  NullLog log;
  HashMap jars;
  jars.putString("example_com.xml", text.getString());
  CookieFiles files;
  std::unique_ptr<CookieJar> before(files.loadCookieJar("memory", &jars, "www.example.com", "/", log));
  HttpCookie cookie;
  // The value holds XML markup characters, so it comes back unchanged only if the jar document
  // escapes them.
  cookie.setNameValue("fz*[1]", "v<&>");
  cookie.setDomain(".example.com");
  cookie.path.setString("/p");
  if (!files.saveCookie("memory", &jars, "www.example.com", cookie, log, nullptr)) std::abort();
  std::unique_ptr<CookieJar> after(files.loadCookieJar("memory", &jars, "www.example.com", "/", log));
  bool found = false;
  // A null jar skips the loop and leaves found false, so a failed reload aborts as a lost cookie
  // does.
  for (std::int32_t i = 0; after && i < after->numCookies(); ++i) {
    const HttpCookie& c = *after->cookieAt(i);
    found = found || (c.name.equalsSb(cookie.name) && c.path.equalsSb(cookie.path) &&
                      c.domain.equalsSb(cookie.domain) && c.value.equals("v<&>"));
  }
  if (!found) std::abort();
  return 0;
}
