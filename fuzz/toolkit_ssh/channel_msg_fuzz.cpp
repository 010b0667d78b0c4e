// processChannelMsg over random payloads on a transport without a socket
// (every reply it tries fails to send). The first byte picks the message
// type and where data goes; the rest is the payload after the type byte.
// A channel's window plus the bytes waiting in its pickups never exceeds
// the window it was opened with.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 40000) return 0;
  SshTransport* t = createSshTransport();
  if (!t) std::abort();
  SshChannel* c = createSshChannel();
  if (!c) std::abort();
  c->m_clientChannelNum = 100;
  c->m_serverChannelNum = 7;
  c->m_clientWinSize = 140000;
  t->m_channels.addChannel(c);
  t->m_keepSessionLog = (data[0] & 0x80) != 0;

  const std::uint32_t type = 91 + data[0] % 11;  // 101 is no channel message
  ByteBuffer payload;
  payload.appendByte(static_cast<std::uint8_t>(type));
  payload.append(data + 1, static_cast<std::uint32_t>(size - 1));
  SshReadContext context;
  ByteBuffer out;
  if (data[0] & 0x40) context.m_pDataOut = &out;
  context.m_stderrToStdout = (data[0] & 0x20) != 0;
  SocketParams sp(nullptr);
  NullLog log;
  const std::int32_t num = SshTransport::channelNumOfMsg(payload);
  t->processChannelMsg(type, num < 0 ? 100 : num, payload, context, sp, log);

  const std::uint64_t held =
      static_cast<std::uint64_t>(c->m_clientWinSize) + c->m_dataPickup.getSize() + c->m_exDataPickup.getSize();
  if (held > c->m_clientInitialWindowSize) std::abort();
  t->decRef();
  return 0;
}
