// The readers of the sign-in answers: the EndPoint of a WWW-Authenticate
// challenge, the realm JSON and the SOAP token search, each over the input.
#include <cstdint>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/httpapi/sharepoint_signin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  NullLog log;
  CharBuilder out;
  parseWwwAuthenticateEndpoint(text.c_str(), out);
  federatedTokenUrl(text.c_str(), out, log);
  extractBinarySecurityToken(text.c_str(), out, log);
  return 0;
}
