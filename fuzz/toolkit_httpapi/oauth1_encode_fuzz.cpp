// The OAuth 1.0a parameter encoding and a whole HMAC signature over random
// bytes: the encoding holds unreserved bytes and upper-case %XX only and
// decodes back; a URI and a parameter of random bytes sign without fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/http/oauth1_params.h"

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string enc = oauth1Encode(in.data(), static_cast<std::uint32_t>(in.size()));
  std::string back;
  for (std::size_t i = 0; i < enc.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(enc[i]);
    if (c == '%') {
      if (i + 2 >= enc.size()) std::abort();
      const int hi = hex(enc[i + 1]), lo = hex(enc[i + 2]);
      if (hi < 0 || lo < 0) std::abort();
      back += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      if (!unreserved(c)) std::abort();
      back += static_cast<char>(c);
    }
  }
  if (back != in) std::abort();

  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  const std::string uri = in.substr(0, cut), value = in.substr(cut);
  OAuth1Params p;
  p.requestMethod.setString("POST");
  p.baseStringUri.setString(uri.c_str());
  p.addParam("v", value.c_str());
  p.consumerKey.setString("ck");
  p.consumerSecret.setString(value.c_str());
  p.signatureMethod.setString((size & 1) ? "HMAC-SHA256" : "HMAC-SHA1");
  NullLog log;
  if (!p.oauth1_generate(log) || p.signature.getSize() == 0) std::abort();
  return 0;
}
