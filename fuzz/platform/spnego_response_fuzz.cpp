// The server's SPNEGO answer as the stand-in "Negotiate" package reads it:
// any bytes are refused or read, never read past; what was read as a
// response token comes back the same through the writer and the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/secur32/win_spnego.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so a read past the end is seen by the sanitizer.
  std::string input(reinterpret_cast<const char*>(data), size);
  spnego::Response response;
  if (!spnego::readResponse(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), response)) return 0;
  if (response.token.size() > size || response.mic.size() > size) std::abort();
  if (response.negState < spnego::kNoState || response.negState > spnego::kRequestMic) std::abort();
  if (response.hasToken) {
    const std::string again = spnego::responseToken(response.token);
    spnego::Response back;
    if (!spnego::readResponse(reinterpret_cast<const std::uint8_t*>(again.data()), again.size(), back)) std::abort();
    if (!back.hasToken || back.token != response.token || back.negState != spnego::kNoState) std::abort();
  }
  return 0;
}
