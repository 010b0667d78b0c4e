// The application-driven keyboard-interactive exchange. Until it is built,
// reading a keyboard-interactive reply for the application fails with a
// clear error.
#include "toolkit/core/log_sink.h"
#include "toolkit/ssh/ssh_transport.h"

bool SshTransport::getKeyboardAuthResponse(bool, CharBuilder& xml, SocketParams&, LogSink& log) {
  LogContextGuard context(&log, "getKeyboardAuthResponse");
  xml.clear();
  log.logError("The keyboard-interactive exchange with XML prompts is not available on this connection.");
  return false;
}
