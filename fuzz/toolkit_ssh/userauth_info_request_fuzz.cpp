// USERAUTH_INFO_REQUEST over random payloads: an accepted request never
// holds more prompts than its payload has room for.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/string_table.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 70000) return 0;
  ByteBuffer payload;
  payload.append(data, static_cast<std::uint32_t>(size));
  NullLog log;
  StringTable prompts;
  bool passwordChange = false;
  const bool ok = SshTransport::parseUserAuthInfoRequest(payload, prompts, passwordChange, log);
  // Each prompt takes a length and an echo byte at least.
  if (static_cast<std::size_t>(prompts.size()) * 5 > size) std::abort();
  if (ok && size < 17) std::abort();
  return 0;
}
