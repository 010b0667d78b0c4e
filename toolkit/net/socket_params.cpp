#include "toolkit/net/socket_params.h"

#include "toolkit/core/log_sink.h"

const char* connectFailReasonText(std::int32_t reason) {
  switch (reason) {
    case kConnectEmptyHost: return "Empty hostname";
    case kConnectDnsFailed: return "DNS lookup failed";
    case kConnectDnsTimeout: return "DNS timeout";
    case kConnectAborted: return "App aborted in event callback";
    case kConnectInternalError: return "Internal error";
    case kConnectTimeout: return "Timeout";
    case kConnectRejected: return "Connection rejected";
    case kConnectNoServerCert: return "No server certificate";
    case kConnectServerCertInvalid: return "Server certificate validation failed";
    case kConnectServerCertRequirement: return "App-defined server certificate requirements failure";
    default: return nullptr;
  }
}

SocketParams::SocketParams(ProgressMonitor* m) : IoParams(m) { kind = 1; }

SocketParams::~SocketParams() {
  clearResults();
  earlyDataSink = nullptr;
  tlsSessionToResume = nullptr;
  monitor = nullptr;
}

bool SocketParams::hasFailure() { return timedOutFlag || hasHardFailure(); }

bool SocketParams::checkAbort(LogSink* log) {
  if (log && log->abortCurrent) {
    aborted = true;
    log->abortCurrent = 0;
  }
  return aborted;
}

void SocketParams::clearResults() {
  timedOutFlag = aborted = fatalError = connectionClosed = false;
  sendWouldBlock = channelClosed = channelEof = dnsFailed = false;
  socketErrorClass = kNoError;
  connectFailReason = kConnectOk;
}

bool SocketParams::hasHardFailure() const { return aborted || fatalError || connectionClosed || dnsFailed; }

bool SocketParams::timedOutOnly() const { return timedOutFlag && !hasHardFailure(); }

bool SocketParams::isAsyncCall() const { return monitor && monitor->isAsyncCall(); }

bool SocketParams::pollAbort(LogSink* log) {
  if (log && log->abortCurrent) return true;
  return monitor && monitor->abortCheck(log);
}

void SocketParams::logSocketResults(const char* tag, LogSink* log) const {
  if (!log) return;
  const struct {
    bool set;
    const char* text;
  } lines[] = {
      {timedOutFlag && reportTimeouts, "Socket operation timeout."},
      {aborted, "Socket operation aborted by application."},
      {connectionClosed, "Socket connection closed."},
      {fatalError, "Socket fatal error."},
      {channelEof, "SSH channel EOF."},
      {channelClosed, "SSH channel closed."},
      {sendWouldBlock, "Socket send would block on poll."},
  };
  for (const auto& l : lines) {
    if (l.set) log->logData(tag, l.text);
  }
}
