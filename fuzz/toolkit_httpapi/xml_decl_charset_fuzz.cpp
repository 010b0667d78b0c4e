// The XML declaration's charset scan of the XML-RPC requests over random
// text: whatever it finds must be a piece of the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/httpapi/http_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CharBuilder charset;
  HttpImpl::xmlDeclCharset(text.c_str(), charset);
  const std::string found = charset.getString();
  if (found != "utf-8" && text.find(found) == std::string::npos) std::abort();
  return 0;
}
