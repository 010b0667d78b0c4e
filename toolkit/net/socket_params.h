#pragma once
// SocketParams: the context of one network operation. The caller builds it,
// hands it down through every layer, and reads afterwards why the
// operation ended; every primitive clears the results when it starts.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/io/progress_monitor.h"

class LogSink;
class SocketCallbackStub;
class TlsSessionInfo;  // the TLS engine's saved session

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
  // 100 to 127: the TLS handshakes. Those set after a failed read or send
  // are stored only while no code is set, so that a deeper one survives.
  kConnectTlsInternalError = 100,
  kConnectTlsClientHelloNotSent = 101,
  kConnectTlsUnexpectedMessage = 102,
  kConnectTlsServerHelloNotRead = 103,
  kConnectNoServerCert = 104,
  kConnectTlsBadMajorVersion = 105,
  kConnectServerCertInvalid = 106,
  kConnectTlsVersionRefused = 107,
  kConnectServerCertRequirement = 108,
  kConnectTlsHandshakeNotRead = 109,
  kConnectTlsClientCertNotSent = 110,
  kConnectTlsClientKeyExchangeNotSent = 111,
  kConnectTlsNoClientCertKey = 112,
  kConnectTlsCertVerifyNotSent = 113,
  kConnectTlsChangeCipherSpecNotSent = 114,
  kConnectTlsClientFinishedNotSent = 115,
  kConnectTlsBadFinished = 116,
  kConnectTlsNoVersionAgreed = 117,
  kConnectTlsServerHelloNotBuilt = 118,
  kConnectTlsNoClientHello = 119,
  kConnectTlsFirstFlightNotSent = 120,
  kConnectTlsClientCertRejected = 121,
  kConnectTlsCertificateUrlFailed = 122,
  kConnectTlsClientKeyExchangeFailed = 123,
  kConnectTlsClientCertVerifyFailed = 124,
  kConnectTlsSsl2Refused = 125,
  kConnectTlsPinSetMismatch = 126,
  kConnectTls13KeysFailed = 127,
};

// The text logged for a reason, or null for one logged as its number (the
// TLS codes but 104, 106 and 108 are logged as numbers).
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
  TlsSessionInfo* tlsSessionToResume = nullptr;
  std::int32_t socketErrorClass = kNoError;
  std::int32_t connectFailReason = kConnectOk;
  bool dnsFailed = false;
  CharBuilder proxyResponseHeader;
  bool reportTimeouts = true;
  bool viaProxy = false;
  CharBuilder connectedHost;
  std::uint32_t connectedPort = 0;
};
