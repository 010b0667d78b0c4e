// The charset decoding of a downloaded text over random bytes. The first
// line names the charset, the rest is the body.
#include <cstdint>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string charset = nl == std::string::npos ? "utf-8" : input.substr(0, nl);
  ByteBuffer body;
  const std::size_t from = nl == std::string::npos ? 0 : nl + 1;
  body.append(input.data() + from, static_cast<std::uint32_t>(input.size() - from));
  MultiString out;
  HttpImpl::decodeDownloadedText(body, charset.c_str(), out);
  out.getUtf8();
  // The common names over the same bytes.
  for (const char* name : {"utf-8", "windows-1252", "iso-8859-1", "utf-16le", "shift_jis", "\"UTF-8\""}) {
    MultiString text;
    HttpImpl::decodeDownloadedText(body, name, text);
    text.getUtf8();
  }
  return 0;
}
