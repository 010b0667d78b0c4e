// The reader's parsers over random payloads: the first byte picks the
// banner, global request, extended data (data or length only) or the
// group of a group exchange; the rest is the payload. A parser never reads
// past the payload, and an accepted group lies within the sizes taken.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  ByteBuffer payload;
  payload.append(data + 1, static_cast<std::uint32_t>(size - 1));
  NullLog log;
  std::uint32_t pos = 0;
  switch (data[0] % 5) {
    case 0: {
      CharBuilder message, language;
      parseUserAuthBanner(payload, pos, message, language, log);
      break;
    }
    case 1: {
      CharBuilder name;
      bool wantReply = false;
      parseGlobalRequest(payload, pos, name, wantReply, log);
      break;
    }
    case 2:
    case 3: {
      ByteBuffer out;
      out.append("x", 1);
      std::uint32_t recipient = 0, code = 0, length = 0;
      const bool lengthOnly = data[0] % 5 == 3;
      if (parseExtendedData(payload, pos, recipient, code, length, lengthOnly, out) && !lengthOnly &&
          out.getSize() != 1 + length)
        std::abort();
      break;
    }
    default: {
      SshTransport* t = createSshTransport();
      if (!t) std::abort();
      t->m_allowLegacyAlgorithms = (data[0] & 0x80) != 0;
      if (t->readGexGroup(payload, log)) {
        const int bits = t->m_dh.p().bitCount();
        if (bits < (t->m_allowLegacyAlgorithms ? 1024 : 2048) || bits > 8192) std::abort();
      }
      t->decRef();
      return 0;
    }
  }
  if (pos > payload.getSize()) std::abort();
  return 0;
}
