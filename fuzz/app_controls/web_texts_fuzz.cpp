// Any text as a web endpoint setting, a query value and a JSON field: a
// parsed endpoint has a non-empty host with no blank, slash or colon, and
// the encoded forms hold only their safe characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/nas_registration.h"
#include "app/web_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  app::WebEndpoint endpoint;
  if (app::ParseWebEndpoint(text, endpoint)) {
    if (endpoint.host.empty() || endpoint.port == 0) std::abort();
    for (char16_t c : endpoint.host)
      if (c <= u' ' || c == u'/' || c == u':') std::abort();
  }
  for (unsigned char c : app::PercentEncode(text))
    if (c <= ' ' || c == '&' || c == '=' || c == '+' || c >= 0x7F) std::abort();
  const std::string json = app::JsonEscape(text);
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c < 0x20) std::abort();
    if (c == '\\') ++i;  // an escape takes the next character with it
    else if (c == '"') std::abort();
  }
  return 0;
}
