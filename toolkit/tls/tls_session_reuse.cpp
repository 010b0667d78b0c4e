// The abbreviated handshake of a resumed session, the pin check of the
// server's public key, and what the connection object asks of the engine
// after a handshake.
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// Keeps the more exact code a nested call may have stored: if a read already set 102, a later 109
// is dropped.
void setReasonIfUnset(SocketParams& params, std::int32_t code) {
  if (params.connectFailReason == 0) params.connectFailReason = code;
}

}  // namespace

// Runs the resumed handshake in its fixed order: the server's ChangeCipherSpec and Finished come
// first, then the client's. A true result has two meanings, so the caller must look at
// fullHandshakeFollows: when it is set, no keys were derived and the full handshake still has to
// be run.
bool Tls::finishClientHandshakeForReuse(TlsReadStatus& status, TlsEndpoint& endpoint, TlsSettings&,
                                        std::uint32_t idleTimeoutMs, SocketParams& params, bool& fullHandshakeFollows,
                                        LogSink* log) {
  LogContextGuard ctx(log, "finishClientHandshakeForReuse");
  LockGuard lock(this);
  fullHandshakeFollows = false;
  TlsSessionInfo* session = params.tlsSessionToResume;
  if (!session) {
    params.connectFailReason = 100;
    logErr(log, "No session info.");
    return false;
  }
  // An abbreviated handshake carries no Certificate message, so the certificates saved with the
  // session stand in for it. getCerts returns a counted reference, which serverCerts now owns.
  releaseMsg(serverCerts);
  serverCerts = session->getCerts();
  if (!status.changeCipherSpecReceived) {
    if (!readHandshakeMessages(status, true, endpoint, params, idleTimeoutMs, log)) {
      setReasonIfUnset(params, 109);
      return false;
    }
    // The read succeeded but brought no ChangeCipherSpec, which means the server did not take up
    // the session. That is no error, so connectFailReason stays untouched.
    if (!status.changeCipherSpecReceived) {
      fullHandshakeFollows = true;
      return true;
    }
  }
  // appendBuffer adds to what is there, so the old secret has to go first. The session keeps its
  // own copy, and derive_keys needs the secret in place.
  masterSecret.secureClear();
  masterSecret.appendBuffer(session->masterSecret);
  if (!derive_keys(endpoint, params, true, log)) {
    params.connectFailReason = 100;
    logErr(log, "Failed to derive keys.");
    return false;
  }
  if (log) log->logInfo("Derived keys.");
  // The server's Finished arrives under the new keys, so the read side must switch before the next
  // read.
  activatePendingRead();
  if (!readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log)) {
    setReasonIfUnset(params, 109);
    return false;
  }
  if (peekHandshakeMsgType() != TlsHandshakeType::kFinished) {
    logErr(log, "Expected FINISHED message from server, but received something else.");
    logHandshakeMsgType("handshakeMessageType", peekHandshakeMsgType(), log);
    params.connectFailReason = 102;
    return false;
  }
  if (log) log->logInfo("Dequeue the FINISHED message...");
  releaseMsg(serverFinished);
  serverFinished = dequeueFinished(log);
  if (!serverFinished) {
    logErr(log, "Bad FINISHED message from server.");
    params.connectFailReason = 102;
    return false;
  }
  std::uint8_t expected[TlsFinished::kMaxVerifyData];
  std::uint32_t expectedLength = 0;
  if (!calc_finished(endpoint, params, false, false, log, expected, &expectedLength)) {
    logErr(log, "Failed to calculate expected FINISHED verify data.");
    params.connectFailReason = 100;
    return false;
  }
  // The lengths are compared first, so the byte comparison covers exactly the length both sides
  // agree on.
  if (expectedLength != serverFinished->verifyDataLength ||
      !tlsSameBytes(expected, serverFinished->verifyData, expectedLength)) {
    logErr(log, "Verify data in Server FINISHED message is invalid (1).");
    params.connectFailReason = 116;
    return false;
  }
  if (log) {
    log->logInfo("Server's FINISHED verify data is OK.");
    log->logInfo("Sending ChangeCipherSpec...");
  }
  // Our ChangeCipherSpec and Finished leave in one write.
  ByteBuffer flight;
  // Detaches the buffer on every return below. As endHold is declared after flight, it is
  // destroyed before it, and the engine never keeps a pointer to a dead buffer.
  struct EndHold {
    Tls& engine;
    ~EndHold() { engine.holdFlight(nullptr); }
  } endHold{*this};
  holdFlight(&flight);
  // ChangeCipherSpec still goes out under the old write state. Only after it may
  // activatePendingWrite switch keys, so that Finished is the first message under the new ones.
  if (!sendChangeCipherSpec(endpoint, idleTimeoutMs, params, log)) {
    logErr(log, "Failed to send ChangeCipherSpec");
    setReasonIfUnset(params, 114);
    return false;
  }
  if (log) log->logInfo("Sent ChangeCipherSpec message.");
  activatePendingWrite();
  if (log) log->logInfo("Installed new outgoing security params.");
  if (!buildFinished(endpoint, params, true, log)) {
    logErr(log, "Failed to build client Finished message");
    params.connectFailReason = 100;
    return false;
  }
  if (log) log->logInfo("Sending FINISHED message..");
  // With the flight held, sendFinished alone does not complete the step; sendHeldFlight then
  // writes both messages. A failure of either one gives 115 unless a reason is already set.
  if (!sendFinished(true, endpoint, idleTimeoutMs, params, log) ||
      !sendHeldFlight(endpoint, idleTimeoutMs, params, log)) {
    setReasonIfUnset(params, 115);
    logErr(log, "Failed to send client Finished message.");
    return false;
  }
  if (log) {
    log->logInfo("Sent FINISHED message..");
    log->logInfo("Handshake completed successfully.");
  }
  handshakeComplete = true;
  saveSecureRenegInfo(true, log);
  return true;
}

// An empty pin set passes, but only once server certificates exist; without them the result is
// false, with no alert and no reason code. Just the certificate at index 0 is matched, so a pin
// for an issuer further up does not help.
bool Tls::checkPinSet(TlsEndpoint& endpoint, TlsSettings& settings, SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  if (!serverCerts) return false;
  const bool verbose = log && log->verbose();
  const char* pins = settings.tlsPinSet.getUtf8();
  if (!pins || !*pins) {
    if (verbose) log->logInfo("The TlsPinSet is empty.");
    return true;
  }
  if (verbose) log->logData("tlsPinSet", pins);
  X509Cert* first = serverCerts->certAt(0, log);
  if (!first) {
    logErr(log, "No server certificate.");
    sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, endpoint, log);
    params.connectFailReason = 102;
    return false;
  }
  NullLog quiet;
  if (first->matchesPinSet(pins, log ? *log : quiet)) return true;
  logErr(log, "Server certificate does not match any SPKI fingerprints in the TlsPinSet");
  sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, endpoint, log);
  params.connectFailReason = 126;
  return false;
}

bool Tls::wasSessionReused() {
  LockGuard lock(this);
  return sessionResumed;
}

std::int32_t Tls::numClientCerts() {
  LockGuard lock(this);
  return clientCerts ? clientCerts->numCerts() : 0;
}

X509Cert* Tls::getClientCert(std::int32_t index, LogSink* log) {
  LockGuard lock(this);
  return clientCerts ? clientCerts->certAt(index, log) : nullptr;
}

// Looks only at the first certificate of the chain. A key that cannot be fetched counts as not
// exportable, so true also covers a failed lookup; no chain or an empty one gives false. The key
// bytes land in a secure scratch buffer and are not passed on.
bool Tls::hasNonExportablePrivateKey(LogSink* log) {
  LockGuard lock(this);
  if (!clientCertChain || clientCertChain->numCerts() == 0) return false;
  NullLog quiet;
  ByteBuffer keyDer;
  keyDer.setSecure(true);
  Certificate* cert = nullptr;
  bool notExportable = false;
  if (!clientCertChain->getPrivateKeyEx(0, keyDer, &cert, notExportable, log ? *log : quiet)) return true;
  return notExportable;
}
