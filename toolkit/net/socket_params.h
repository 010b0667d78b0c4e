#pragma once
// SocketParams: the context of one network operation. The caller builds it,
// hands it down through every layer, and reads afterwards why the
// operation ended; every primitive clears the results when it starts.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/io/progress_monitor.h"

class LogSink;
class SocketCallbackStub;
class TlsSession;  // the TLS engine's saved session

// Why the last connect failed (logged as "ConnectFailReason").
enum ConnectFailReason : std::int32_t {
  kConnectOk = 0,
  kConnectEmptyHost = 1,
  kConnectDnsFailed = 2,
  kConnectDnsTimeout = 3,
  kConnectAborted = 4,
  kConnectInternalError = 5,
  kConnectTimeout = 6,
  kConnectRejected = 7,
  kConnectProxyFailed = 50,
  kConnectNoServerCert = 104,
  kConnectServerCertInvalid = 106,
  kConnectServerCertRequirement = 108,
};

// The text logged for a reason, or null for one logged as its number.
const char* connectFailReasonText(std::int32_t reason);

class SocketParams : public IoParams {
 public:
  enum ErrorClass : std::int32_t { kNoError = 0, kReset = 1, kAborted = 2, kWouldBlock = 3, kOtherError = 4 };

  explicit SocketParams(ProgressMonitor* m);
  ~SocketParams() override;

  bool channelEofReceived() override { return channelEof; }
  bool hasFailure() override;
  // The log's one-shot abort request sets aborted (and is taken); answers
  // aborted.
  bool checkAbort(LogSink* log) override;
  bool isAborted(LogSink* log) { return checkAbort(log); }
  bool timedOut() override { return timedOutFlag; }
  void setConnectionClosed() override { connectionClosed = true; }
  void setTimedOut() override { timedOutFlag = true; }

  void clearResults();
  bool hasHardFailure() const;
  bool timedOutOnly() const;
  bool isAsyncCall() const;
  // Whether to stop now: the log's abort request (left set), else the
  // monitor's heartbeat-limited abort check. Sets nothing.
  bool pollAbort(LogSink* log);
  // One data line per set flag, named by the caller's tag.
  void logSocketResults(const char* tag, LogSink* log) const;

  std::int32_t connKind = 1;
  SocketCallbackStub* earlyDataSink = nullptr;
  // The field behind timedOut(); the base class owns the name.
  bool timedOutFlag = false;
  bool aborted = false;
  bool fatalError = false;
  bool connectionClosed = false;
  bool sendWouldBlock = false;
  bool channelClosed = false;
  bool channelEof = false;
  bool closeNotifyReceived = false;
  bool resumeTlsSession = false;
  TlsSession* tlsSessionToResume = nullptr;
  std::int32_t socketErrorClass = kNoError;
  std::int32_t connectFailReason = kConnectOk;
  bool dnsFailed = false;
  CharBuilder proxyResponseHeader;
  bool reportTimeouts = true;
  bool viaProxy = false;
  CharBuilder connectedHost;
  std::uint32_t connectedPort = 0;
};
