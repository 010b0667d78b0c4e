// Alerts in and out, and closing a connection in order.
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"

namespace {

// Reads the peer's alerts, sends our own and shuts the connection down. A fatal alert in either
// direction sets fatalAlertDone, after which sendFatalAlert does nothing, and it terminates the
// endpoint. A close-notify is a warning that leaves the endpoint open, so sendCloseNotify can be
// followed by readCloseNotify to wait for the peer's. Both sending methods go through sendAlert,
// which picks the record version and protects the recorded failure reason.
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

}  // namespace

// Returns null for a code without a name, and logTlsAlert then writes the number instead.
const char* tlsAlertName(std::int32_t description) {
  switch (description) {
    case 0: return "close notify";
    case 10: return "unexpected message";
    case 20: return "bad record mac";
    case 21: return "decryption failed";
    case 22: return "record overflow";
    case 30: return "decompression failure";
    case 40: return "handshake failure";
    case 42: return "bad certificate";
    case 43: return "unsupported certificate";
    case 44: return "certificate revoked";
    case 45: return "certificate expired";
    case 46: return "certificate unknown";
    case 47: return "illegal parameter";
    case 48: return "unknown certificate authority";
    case 49: return "access denied";
    case 50: return "decode error";
    case 51: return "decrypt error";
    case 60: return "export restriction";
    case 70: return "protocol version";
    case 71: return "insufficient security";
    case 80: return "internal error";
    case 90: return "user canceled";
    case 100: return "no renegotiation";
    case 112: return "SNI unrecognized name";
    default: return nullptr;
  }
}

void logTlsAlert(std::int32_t level, std::int32_t description, LogSink* log) {
  // A close-notify is the normal end of a connection, so it is logged in verbose mode only.
  if (!log || (description == TlsAlertCode::kCloseNotify && !log->verbose())) return;
  LogContextGuard ctx(log, "TlsAlert");
  if (level == TlsAlertLevel::kWarning)
    log->logData("level", "warning");
  else if (level == TlsAlertLevel::kFatal)
    log->logData("level", "fatal");
  else
    log->logDataInt("level", level);
  if (const char* name = tlsAlertName(description))
    log->logData("descrip", name);
  else
    log->logDataInt("descrip", description);
}

// True means that the alert was read, not that the connection still works. After a fatal alert it
// returns true as well, so callers must look at status.
bool Tls::processAlert(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus& status, LogSink* log) {
  LogContextGuard ctx(log, "processAlert");
  LockGuard lock(this);
  ByteBuffer alert;
  if (!takeRecordPayload(endpoint, params, alert, log)) return false;
  // An alert is one level byte and one description byte. A record that holds a part of one, or two
  // together, is refused.
  if (alert.getSize() != 2) {
    logErr(log, "An alert record must hold two bytes.");
    if (log) log->logDataUint("alertLen", alert.getSize());
    sendFatalAlert(params, TlsAlertCode::kDecodeError, endpoint, log);
    return false;
  }
  lastAlertLevel = alert.byteAt(0);
  lastAlertDescription = alert.byteAt(1);
  logTlsAlert(lastAlertLevel, lastAlertDescription, log);
  // Recorded in three places for three readers: the engine's flag stops later sends and receives,
  // params tells the caller of the connection, and status ends the current read loop.
  if (lastAlertDescription == TlsAlertCode::kCloseNotify) {
    closeNotifyReceived = true;
    params.closeNotifyReceived = true;
    status.closeNotifyReceived = true;
  }
  // The level decides, not the description. A level other than fatal, even an undefined one, is
  // reported as a warning.
  if (lastAlertLevel == TlsAlertLevel::kFatal) {
    // Never answered: the connection ends here.
    fatalAlertDone = true;
    if (endpoint.isConnected(log) && log) log->logInfo("Closing connection in response to fatal SSL/TLS alert.");
    endpoint.terminateEndpoint(300, params.monitor, log, false);
    // Fresh parameters replace the keys of the ended connection in both directions.
    currentRead.reset(TlsSecurityParams::create());
    currentWrite.reset(TlsSecurityParams::create());
    status.fatalAlertReceived = true;
  } else {
    status.warningAlertReceived = true;
  }
  return true;
}

bool Tls::sendAlert(std::int32_t level, std::int32_t description, TlsEndpoint& endpoint,
                    std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "sendAlert");
  if (log && log->verbose()) logTlsAlert(level, description, log);
  // Short waits are raised and 0 is passed on unchanged: the 300 from sendFatalAlert becomes 3000.
  if (idleTimeoutMs != 0 && idleTimeoutMs < 3000) idleTimeoutMs = 3000;
  LockGuard lock(this);
  if (!currentWrite) {
    logErr(log, "No current output security params.");
    return false;
  }
  // An alert ends a held flight: what was held is never sent.
  heldFlight = nullptr;
  // Before a version is agreed the alert goes out as TLS 1.0 records do.
  const bool agreed = negotiatedMajor == 3;
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(description)};
  // The socket clears the failure code of the call; the code of the
  // failure that made this alert must survive it.
  const std::int32_t reason = params.connectFailReason;
  const bool ok = sendRecordUnlocked(bytes, 2, TlsContentType::kAlert, agreed ? negotiatedMajor : 3,
                                     agreed ? negotiatedMinor : 1, endpoint, idleTimeoutMs, params, log);
  // The old reason returns only if the send recorded none. A failure of the send itself leaves its
  // own code in place.
  if (params.connectFailReason == kConnectOk) params.connectFailReason = reason;
  return ok;
}

bool Tls::sendFatalAlert(SocketParams& params, std::int32_t description, TlsEndpoint& endpoint, LogSink* log) {
  LogContextGuard ctx(log, "sendFatalAlert");
  LockGuard lock(this);
  // One fatal alert per connection, and none after the peer's.
  if (fatalAlertDone) return false;
  // Set before sending, so a failure on the way cannot start a second fatal alert.
  fatalAlertDone = true;
  // Without this, TCP could hold back the small alert record to join it with later data, and none
  // follows.
  endpoint.setTcpNoDelay(true, log);
  const bool sent = sendAlert(TlsAlertLevel::kFatal, description, endpoint, 300, params, log);
  if (endpoint.isConnected(log) && log) log->logInfo("Closing connection after sending fatal TLS alert.");
  // The endpoint is closed whether or not the alert went out. The return value tells only about
  // the alert.
  endpoint.terminateEndpoint(300, params.monitor, log, false);
  return sent;
}

// Does not touch fatalAlertDone or close the endpoint, so a fatal alert can still follow.
bool Tls::sendCloseNotify(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "sendCloseNotify");
  LockGuard lock(this);
  endpoint.setTcpNoDelay(true, log);
  return sendAlert(TlsAlertLevel::kWarning, TlsAlertCode::kCloseNotify, endpoint, idleTimeoutMs, params, log);
}

bool Tls::readCloseNotify(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "readCloseNotify");
  LockGuard lock(this);
  TlsReadStatus status;
  while (!status.closeNotifyReceived) {
    if (!readIncomingMessages(false, endpoint, idleTimeoutMs, params, status, log)) {
      // A read can fail after the close-notify has been seen, for instance when the peer closes
      // the socket right behind it. That still counts as success.
      if (status.closeNotifyReceived) return true;
      logErr(log, "Failed to read TLS close-notify");
      return false;
    }
  }
  return true;
}
