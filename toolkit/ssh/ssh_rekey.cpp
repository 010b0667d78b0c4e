// Key re-exchanges started by the server. Until they are taken, a server
// KEXINIT after the first exchange ends the wait with a clear error.
#include "toolkit/core/log_sink.h"
#include "toolkit/ssh/ssh_transport.h"

bool SshTransport::rekeyStart(const ByteBuffer&, SshReadContext&, SocketParams&, LogSink& log) {
  log.logError("Key re-exchange is not supported on this connection.");
  return false;
}

bool SshTransport::rekeyKexDhGexGroup(const ByteBuffer&, SshReadContext&, SocketParams&, LogSink& log) {
  log.logError("Received unsolicited KEX_DH_GEX_GROUP.");
  return false;
}

bool SshTransport::rekeyKexDhReply(const ByteBuffer&, SshReadContext&, SocketParams&, LogSink& log) {
  log.logError("No key re-exchange awaits a reply.");
  return false;
}

bool SshTransport::rekeyNewKeys(const ByteBuffer&, SshReadContext&, SocketParams&, LogSink& log) {
  log.logError("No key re-exchange awaits NEWKEYS.");
  return false;
}
