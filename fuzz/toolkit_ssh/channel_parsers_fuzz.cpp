// The channel parsers over random payloads: the first byte picks the
// OPEN_CONFIRMATION reader, the OPEN_FAILURE reader, parseDisconnect,
// parseExitSignal or encodeTerminalModes (the rest read as "name=value"
// lines). The terminal modes always end with their end byte, five bytes
// per known mode before it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  ByteBuffer payload;
  payload.append(data + 1, static_cast<std::uint32_t>(size - 1));
  NullLog log;
  switch (data[0] % 5) {
    case 0: {
      SshChannel c;
      SshTransport::parseOpenConfirmation(payload, c, log);
      break;
    }
    case 1: {
      std::uint32_t code = 0;
      CharBuilder text;
      SshTransport::parseOpenFailure(payload, code, text, log);
      break;
    }
    case 2: {
      std::uint32_t code = 0;
      CharBuilder text;
      SshTransport::parseDisconnect(payload, code, text, log);
      break;
    }
    case 3: {
      SshChannel c;
      if (SshTransport::parseExitSignal(payload, c, log) && !c.m_receivedExitSignal) std::abort();
      break;
    }
    default: {
      const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
      ObjectArray names;
      names.ownsElements = 1;
      IntArray values;
      std::uint32_t known = 0;
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        names.appendString(name.c_str());
        values.push(eq == std::string::npos ? 0 : std::atoi(line.c_str() + eq + 1));
        if (SshTransport::isTerminalModeName(name.c_str())) ++known;
        start = end + 1;
      }
      ByteBuffer out;
      SshTransport::encodeTerminalModes(names, values, out);
      if (out.getSize() != 5 * known + 1 || out.lastByte() != 0) std::abort();
      break;
    }
  }
  return 0;
}
