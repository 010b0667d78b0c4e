// A Digest challenge read as auth-params and answered: the parser must
// stop at the end of any text, and a value it accepts must give an answer
// whose own parameters read back (no value may end its quoted string).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_auth.h"

namespace {

bool fixedRandom(std::uint32_t n, ByteBuffer& out, LogSink&) { return out.appendFill(0x5a, n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));

  DigestChallenge challenge;
  std::string error;
  const bool parsed = challenge.parse(text.getString(), error);
  if (!parsed && error.empty()) std::abort();

  NullLog log;
  CharBuilder out;
  const bool answered = calcDigestAuthHeader("user", "pass", "GET", "/p?q", text.getString(), out, log, fixedRandom);
  if (answered && !parsed) std::abort();
  if (!answered) {
    if (out.getSize() != 0) std::abort();
    return 0;
  }
  DigestChallenge answer;
  if (!answer.parse(out.getString(), error)) std::abort();
  const std::string* realm = answer.value("realm");
  const std::string* nonce = answer.value("nonce");
  const std::string* response = answer.value("response");
  if (!realm || !nonce || !response || response->size() != 32) std::abort();
  const std::string* theirs = challenge.value("realm");
  if (*realm != (theirs ? *theirs : std::string())) std::abort();
  if (std::strchr(out.getString(), '\r') || std::strchr(out.getString(), '\n')) {
    // Only a challenge value with a line break can bring one.
    if (!std::strchr(text.getString(), '\r') && !std::strchr(text.getString(), '\n')) std::abort();
  }
  return 0;
}
