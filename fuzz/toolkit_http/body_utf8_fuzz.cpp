// A response body made UTF-8 text: the first line of the input is the
// Content-Type value, the rest the body. The body must end empty and the
// text hold no NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_post_process.h"
#include "toolkit/http/http_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nl = std::memchr(bytes, '\n', size);
  const std::size_t typeLen = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes) : 0;
  std::string type(bytes, typeLen);
  for (char& c : type)
    if (c == '\r' || c == '\0') c = ' ';
  NullLog log;
  HttpResult response;
  const std::string header = "HTTP/1.1 200 OK\r\n" + (nl ? "Content-Type: " + type + "\r\n" : std::string()) + "\r\n";
  response.responseHeader.loadResponseHeader(header.c_str(), log);
  ByteBuffer body;
  const std::size_t from = nl ? typeLen + 1 : 0;
  body.append(data + from, static_cast<std::uint32_t>(size - from));
  CharBuilder text;
  if (!convertResponseBodyToUtf8(body, response, text, log)) std::abort();
  if (body.getSize() != 0) std::abort();
  if (std::strlen(text.getString()) != text.getSize()) std::abort();
  return 0;
}
