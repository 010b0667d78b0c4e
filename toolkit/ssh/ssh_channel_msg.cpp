// Channel messages handed on by the reader. Until channels carry data, a
// channel message ends the wait with a clear error.
#include "toolkit/core/log_sink.h"
#include "toolkit/ssh/ssh_transport.h"

bool SshTransport::processChannelMsg(std::uint32_t, std::int32_t channelNum, ByteBuffer&, SshReadContext&,
                                     SocketParams&, LogSink& log) {
  log.logError("Channel messages are not processed on this connection.");
  log.logDataInt("channelNum", channelNum);
  return false;
}
