// USERAUTH_FAILURE over random payloads: a rejected message leaves no
// method behind.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/string_table.h"
#include "toolkit/ssh/ssh_transport.h"

// Hands the whole input, message type byte included, to the static parser as one payload, so no
// transport or socket is needed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 70000) return 0;
  ByteBuffer payload;
  payload.append(data, static_cast<std::uint32_t>(size));
  NullLog log;
  StringTable methods;
  bool partial = false;
  const bool ok = SshTransport::parseUserAuthFailure(payload, methods, partial, log);
  if (!ok && methods.size() != 0) std::abort();
  // The shortest whole message is 6 bytes: 1 for the type, 4 for a name-list length of zero, 1 for
  // the partial-success flag.
  if (ok && size < 6) std::abort();
  return 0;
}
