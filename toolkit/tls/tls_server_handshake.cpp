// The server handshake, SSL 3.0 to TLS 1.2, always full and without a
// session id:
//
//   [HelloRequest ->] ClientHello -> version -> ServerHello .. ServerHelloDone
//   -> [Certificate] -> ClientKeyExchange -> [CertificateVerify] -> CCS ->
//   Finished -> our CCS and Finished.
//
// Secure renegotiation (RFC 5746) is enforced: a first ClientHello's
// renegotiation_info must be empty, a renegotiating one must carry the
// client's last verify data, and a client that signalled neither the
// extension nor the SCSV is never renegotiated.
#include <cstring>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void info(LogSink* log, const char* text) {
  if (log) log->logInfo(text);
}

// Keeps the first reason recorded, so a more exact cause set by a lower layer survives the general
// code of the step that failed.
void setReasonIfUnset(SocketParams& params, std::int32_t code) {
  if (params.connectFailReason == 0) params.connectFailReason = code;
}

}  // namespace

// Wraps serverHandshake2 with what must hold around it whatever its result: the certificate chain
// is taken over, old results are cleared, the progress monitor is paused and restored, and the
// transcript is wiped. A null chain keeps the one already held, which renegotiation relies on.
bool Tls::serverHandshake(bool renegotiation, bool clientStarted, TlsSettings& settings, TlsEndpoint& endpoint,
                          std::uint32_t timeoutMs, SocketParams& params, SharedCertChain* chain, LogSink* log) {
  LockGuard lock(this);
  LogContextGuard ctx(log, "serverHandshake");
  if (chain && chain != serverCertChain) {
    // The new chain gains its reference before the old one is given up, and the test above skips a
    // chain that is already held, so its count is not raised twice.
    chain->incRef();
    if (serverCertChain) serverCertChain->decRef();
    serverCertChain = chain;
  }
  // Cleared up front so that a failed handshake does not leave the names of an earlier one;
  // serverHandshake2 fills them in once the suite is chosen.
  settings.negotiatedVersion.clear();
  settings.negotiatedCipherSuite.clear();
  CharBuilder paramsPath;
  paramsPath.appendSb(resultPrefix);
  paramsPath.append(".params");
  applyVersionPolicy(settings.sslProtocol, paramsPath, log);
  actingAsServer = true;
  ProgressMonitor* monitor = params.monitor;
  // The earlier state is remembered because the caller may have paused the monitor itself; it must
  // not come back running in that case.
  const bool wasPaused = monitor ? monitor->paused : false;
  if (monitor) monitor->paused = true;
  const bool ok =
      serverHandshake2(renegotiation, renegotiation && !clientStarted, endpoint, settings, timeoutMs, params, log);
  if (monitor) monitor->paused = wasPaused;
  // Runs after success and failure alike. The marks are reset together with the bytes they belong
  // to.
  transcript.secureClear();
  transcriptMarkCertVerify = transcriptMarkFinished = 0;
  return ok;
}

// Starts a renegotiation from whichever role this engine has. As a client it runs clientHandshake;
// as a server it first requires a completed handshake and a peer that supports secure
// renegotiation, then calls serverHandshake with clientStarted false, so a HelloRequest goes out
// first.
bool Tls::initiateRenegotiate(TlsEndpoint& endpoint, TlsSettings& settings, std::uint32_t timeoutMs, LogSink* log,
                              SocketParams& params) {
  LockGuard lock(this);
  LogContextGuard ctx(log, "initiateRenegotiate");
  if (!actingAsServer) return clientHandshake(true, "*", endpoint, settings, timeoutMs, params, log);
  if (!handshakeComplete || !secureRenegotiation) {
    // Without RFC 5746 a renegotiation could be spliced onto another
    // connection's prefix.
    logErr(log, "The client does not support secure renegotiation; not renegotiating.");
    return false;
  }
  return serverHandshake(true, false, settings, endpoint, timeoutMs, params, nullptr, log);
}

// Runs the numbered steps in protocol order, and each step relies on the state the ones before it
// left. Most steps read until a message is queued, check its type with peekHandshakeMsgType and
// pass it to its handler. Any failure returns false at once, with connectFailReason telling the
// caller which step it was.
bool Tls::serverHandshake2(bool renegotiation, bool sendHelloRequest, TlsEndpoint& endpoint, TlsSettings& settings,
                           std::uint32_t timeoutMs, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "serverHandshake2");
  LockGuard lock(this);
  using namespace TlsHandshakeType;
  // A null text, a zero alert or a zero code skips that part. Zero alert is passed after
  // svrChooseProtocolVersion, for example, which has already sent its own. Unlike readFailed, this
  // overwrites a reason already set.
  const auto fatal = [&](const char* text, std::int32_t alert, std::int32_t code) {
    if (text) logErr(log, text);
    if (alert) sendFatalAlert(params, alert, endpoint, log);
    if (code) params.connectFailReason = code;
    return false;
  };
  const auto readFailed = [&](std::int32_t code) {
    setReasonIfUnset(params, code);
    return false;
  };

  // 1. A fresh handshake state; a queued ClientHello keeps its transcript bytes.
  actingAsServer = true;
  handshakeComplete = false;
  lastAlertLevel = 0;
  lastAlertDescription = 0;
  closeNotifyReceived = false;
  params.closeNotifyReceived = false;
  changeCipherSpecReceived = false;
  // When the client started the renegotiation its hello is already queued and its bytes are in the
  // transcript. Clearing them would leave the two sides with different Finished values.
  if (peekHandshakeMsgType() != kClientHello) {
    transcript.secureClear();
    transcriptMarkCertVerify = transcriptMarkFinished = transcriptMarkServerHello = 0;
  }
  releaseHandshakeMessages();
  TlsReadStatus status;

  // 2. HelloRequest
  if (sendHelloRequest) {
    info(log, "Sending HelloRequest...");
    ByteBuffer request;
    // A HelloRequest is four zero bytes: message type 0 and a 24-bit length of 0. It is not added
    // to the transcript, because TLS leaves it out of the handshake hashes.
    request.appendUInt32BE(0);
    if (!sendHandshakeMessages(request, negotiatedMajor, negotiatedMinor, endpoint, timeoutMs, params, log)) {
      logErr(log, "Failed to send HelloRequest.");
      return false;
    }
  }

  // 3. ClientHello
  if (log) log->logDataBool("bInitialHandshake", !renegotiation);
  if (!svrReadClientHello(!renegotiation, endpoint, timeoutMs, params, log)) {
    logErr(log, "Failed to receive ClientHello.");
    return readFailed(119);
  }

  // 4. Version
  if (!svrChooseProtocolVersion(endpoint, timeoutMs, params, log))
    return fatal("Unable to agree on a TLS protocol version.", 0, 117);

  // 5. ServerHello
  if (!buildServerHello(settings, log)) return fatal(nullptr, serverHelloAlert, 118);

  // 6. Settings
  if (!ensureTlsSettings()) return fatal(nullptr, TlsAlertCode::kInternalError, 100);
  // The caller may pass the engine's own copy, as a renegotiation can; copying an object onto
  // itself is avoided.
  if (settingsCopy.get() != &settings) settingsCopy->copyTlsSettingsFrom(settings);
  // The names go into the caller's settings and, after the copy above, into the engine's, so both
  // report this handshake's result.
  storeNegotiatedNames(settings);
  storeNegotiatedNames(*settingsCopy);

  // 7. First flight
  {
    ByteBuffer flight;
    flight.setSecure(true);
    if (!compileToServerHelloDone(flight, log)) return fatal(nullptr, TlsAlertCode::kInternalError, 100);
    // The flight must enter the transcript before any reply is read, since the hashes cover the
    // messages in the order they were exchanged.
    addToTranscript(flight, log);
    if (!sendHandshakeMessages(flight, negotiatedMajor, negotiatedMinor, endpoint, timeoutMs, params, log))
      return readFailed(120);
    info(log, "Sent handshake messages up to and including ServerHelloDone.");
  }

  // 8. The client's flight
  if (!readHandshakeMessages(status, false, endpoint, params, timeoutMs, log)) return readFailed(109);

  // 9. Its certificate
  if (peekHandshakeMsgType() == kCertificate) {
    LogContextGuard c(log, "handleClientCert");
    if (!svrProcessCertificate(endpoint, &settings, params, log)) return fatal(nullptr, 0, 121);
    // The certificate message has been consumed, so the next one, the ClientKeyExchange, has to be
    // read before step 11 can look at it.
    if (!readHandshakeMessages(status, false, endpoint, params, timeoutMs, log)) return readFailed(109);
  } else if (peekHandshakeMsgType() == kCertificateUrl) {
    LogContextGuard c(log, "handleClientCertUrl");
    if (!svrProcessCertificateUrl(endpoint, params, log)) return fatal(nullptr, 0, 122);
    if (!readHandshakeMessages(status, false, endpoint, params, timeoutMs, log)) return readFailed(109);
  }
  // A client may answer the request with an empty Certificate message, so the count decides and
  // not the arrival of the message. Steps 10 and 12 both use the result.
  const bool sentCerts = clientCerts && clientCerts->numCerts() > 0;

  // 10. A required certificate
  if (!sentCerts && acceptableCaNames && acceptableCaNames->size() > 0)
    return fatal("The server requires a valid client cert, but the client provided none.", 0, 121);

  // 11. ClientKeyExchange
  if (peekHandshakeMsgType() != kClientKeyExchange)
    return fatal("Expected to receive the ClientKeyExchange message.", TlsAlertCode::kUnexpectedMessage, 102);
  if (!svrProcessClientKeyExchange(endpoint, params, log)) return fatal(nullptr, 0, 123);

  // 12. CertificateVerify, which a client that sent a certificate must send.
  if (!readHandshakeMessages(status, true, endpoint, params, timeoutMs, log)) return readFailed(109);
  // A queued message here can only be a CertificateVerify. An empty queue means the client went
  // straight on, which is acceptable if it sent no certificate; step 13 then requires the
  // ChangeCipherSpec.
  if (hasQueuedHandshakeMsg()) {
    if (peekHandshakeMsgType() != kCertificateVerify)
      return fatal("Expected the client's CertificateVerify.", TlsAlertCode::kUnexpectedMessage, 102);
    if (!svrProcessCertificateVerify(endpoint, params, log)) return fatal(nullptr, 0, 124);
    if (!readHandshakeMessages(status, true, endpoint, params, timeoutMs, log)) return readFailed(109);
  } else if (sentCerts) {
    return fatal("The client sent a certificate but no CertificateVerify.", TlsAlertCode::kUnexpectedMessage, 102);
  }

  // 13. ChangeCipherSpec
  if (!status.changeCipherSpecReceived)
    return fatal("Did not receive the expected ChangeCipherSpec", TlsAlertCode::kUnexpectedMessage, 102);
  info(log, "ChangeCipherSpec has been received.");
  // The keys must exist before the read side switches, because the client's Finished already
  // arrives protected by them. The write side keeps its old state until our own ChangeCipherSpec
  // has been produced in step 15.
  if (!derive_keys(endpoint, params, false, log)) return fatal("Failed to derive keys.", 0, 100);
  activatePendingRead();
  info(log, "Installed new incoming security params.");

  // 14. The client's Finished
  if (!readHandshakeMessages(status, false, endpoint, params, timeoutMs, log)) {
    logErr(log, "Failed to read the HANDSHAKE_FINISHED message.");
    return readFailed(109);
  }
  if (peekHandshakeMsgType() != kFinished) {
    logErr(log, "Expected FINISHED message from client, but received something else.");
    logHandshakeMsgType("handshakeMessageType", peekHandshakeMsgType(), log);
    return fatal(nullptr, TlsAlertCode::kUnexpectedMessage, 102);
  }
  // Gives up the Finished of an earlier handshake before the pointer is replaced.
  releaseMsg(clientFinished);
  clientFinished = dequeueFinished(log);
  if (!clientFinished) return fatal(nullptr, TlsAlertCode::kUnexpectedMessage, 102);
  std::uint8_t expected[TlsFinished::kMaxVerifyData];
  std::uint32_t expectedLength = 0;
  // Our own calculation of what the client should have sent; a match shows that both sides saw the
  // same handshake and hold the same master secret.
  if (!calc_finished(endpoint, params, false, true, log, expected, &expectedLength))
    return fatal("Failed to calculate expected FINISHED verify data.", 0, 100);
  // The lengths are compared first, so the byte comparison runs over a size both values have.
  if (expectedLength != clientFinished->verifyDataLength ||
      !tlsSameBytes(expected, clientFinished->verifyData, expectedLength))
    return fatal("Verify data in client FINISHED message is invalid.", TlsAlertCode::kHandshakeFailure, 116);

  // 15. Our ChangeCipherSpec and Finished, written at once.
  {
    ByteBuffer answer;
    // Ends the hold on every way out of the block, early returns included. It is declared after
    // answer and so destroyed before it, which keeps the engine from holding a pointer to a dead
    // buffer.
    struct EndHold {
      Tls& engine;
      ~EndHold() { engine.holdFlight(nullptr); }
    } endHold{*this};
    // From here the records collect in answer, and sendHeldFlight writes them together once the
    // Finished is there.
    holdFlight(&answer);
    info(log, "Sending ChangeCipherSpec...");
    if (!sendChangeCipherSpec(endpoint, timeoutMs, params, log)) {
      logErr(log, "Failed to send ChangeCipherSpec");
      return readFailed(114);
    }
    // Must stand between the two messages: the ChangeCipherSpec goes out under the old write
    // state, the Finished under the new one.
    activatePendingWrite();
    if (!buildFinished(endpoint, params, false, log)) return fatal("Failed to build server Finished message", 0, 100);
    if (!sendFinished(false, endpoint, timeoutMs, params, log) ||
        !sendHeldFlight(endpoint, timeoutMs, params, log)) {
      logErr(log, "Failed to send server Finished message.");
      return readFailed(114);
    }
  }

  // 16. Done
  info(log, "Handshake completed successfully.");
  // Set after both Finished messages are done and cleared at the start of each run, so a failed
  // renegotiation leaves it false and initiateRenegotiate refuses to start another as a server.
  handshakeComplete = true;
  saveSecureRenegInfo(false, log);
  return true;
}

// Obtains the ClientHello, from the queue if one is waiting and from the connection otherwise,
// stores it in clientHello and applies the renegotiation rules for a first or a repeated
// handshake. Its own rejections send their alert here, so serverHandshake2 adds just a failure
// reason.
bool Tls::svrReadClientHello(bool initial, TlsEndpoint& endpoint, std::uint32_t timeoutMs, SocketParams& params,
                             LogSink* log) {
  LockGuard lock(this);
  TlsReadStatus status;
  if (peekHandshakeMsgType() != TlsHandshakeType::kClientHello &&
      !readHandshakeMessages(status, false, endpoint, params, timeoutMs, log))
    return false;
  // A ChangeCipherSpec has no place before the hellos, as no keys have been agreed for it to
  // switch to.
  if (status.changeCipherSpecReceived) {
    logErr(log, "Received ChangeCipherSpec while trying to read ClientHello.");
    sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
    return false;
  }
  // Replaces the hello of an earlier handshake. The reneg reference below points into the new one
  // and is valid as long as that message is.
  releaseMsg(clientHello);
  clientHello = dequeueClientHello(log);
  if (!clientHello) {
    logErr(log, "Expected ClientHello but did not receive it.");
    sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
    return false;
  }
  const ByteBuffer& reneg = clientHello->renegotiationData;
  if (initial) {
    // RFC 5746: a first hello's renegotiated_connection is empty.
    if (clientHello->sentRenegotiationInfo && reneg.getSize() != 0) {
      logErr(log, "Initial ClientHello carries non-empty renegotiation data.");
      sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, endpoint, log);
      return false;
    }
  } else {
    // This chain just logs what was found; the decision is made by match below.
    if (!clientHello->sentRenegotiationInfo) {
      info(log, "Client does not support the secure renegotiation_info extension.");
    } else if (reneg.getSize() == savedClientVerifyData.getSize() &&
               tlsSameBytes(reneg.getData(), savedClientVerifyData.getData(), reneg.getSize())) {
      info(log, "Client renegotiation verify data is correct.");
    }
    // All conditions must hold. The SCSV is refused because RFC 5746 forbids it in a renegotiating
    // hello, and empty data is refused because two empty buffers would otherwise compare as equal.
    // Sizes are checked before the bytes.
    const bool match = clientHello->sentRenegotiationInfo && !clientHello->offersRenegotiationScsv &&
                       reneg.getSize() == savedClientVerifyData.getSize() && reneg.getSize() != 0 &&
                       tlsSameBytes(reneg.getData(), savedClientVerifyData.getData(), reneg.getSize());
    if (!match) {
      logErr(log, "Client renegotiation verify data does not match.");
      if (log) {
        log->logDataUint("receivedVerifyDataSize", reneg.getSize());
        log->logDataHex("receivedVerifyData", reneg.getData(), reneg.getSize());
        log->logDataHex("savedClientVerifyData", savedClientVerifyData.getData(), savedClientVerifyData.getSize());
        log->logDataHex("savedServerVerifyData", savedServerVerifyData.getData(), savedServerVerifyData.getSize());
      }
      // Going on would let a man in the middle splice his own handshake
      // in front of the client's.
      sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, endpoint, log);
      return false;
    }
  }
  info(log, "Received ClientHello!");
  return true;
}

// Settles negotiatedMajor and negotiatedMinor from the client's offer and the version policy,
// before buildServerHello picks a suite that fits them. Each refusal sends its own alert, which is
// why the caller passes none.
bool Tls::svrChooseProtocolVersion(TlsEndpoint& endpoint, std::uint32_t, SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  if (!clientHello) {
    logErr(log, "No ClientHello available.");
    sendFatalAlert(params, TlsAlertCode::kInternalError, endpoint, log);
    return false;
  }
  // SSL 3.0 and TLS 1.0 to 1.2 all share major version 3; the minor number tells them apart.
  if (clientHello->majorVersion != 3) {
    logErr(log, "Unexpected SSL/TLS major version number.");
    sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, endpoint, log);
    return false;
  }
  const std::int32_t clientMinor = clientHello->minorVersion;
  // Shared by both policies; name and value tell the log which limit the client missed.
  const auto tooLow = [&](const char* name, std::int32_t value) {
    logErr(log, "Server requires higher TLS version than what client can accept.");
    if (log) {
      log->logDataInt(name, value);
      log->logDataInt("clientMaxMinorVersion", clientMinor);
    }
    sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, endpoint, log);
    return false;
  };
  if (exactVersion) {
    // The hello states the client's highest version, so a higher one is fine: with an exact minor
    // of 2, a client offering 3 gets 2 and one offering 1 is refused.
    if (clientMinor < requestedMaxMinor) return tooLow("reqMinorVersion", requestedMaxMinor);
    negotiatedMajor = 3;
    negotiatedMinor = requestedMaxMinor;
  } else {
    // With minMinor 2, a client whose highest minor is 1 is turned away here.
    if (clientMinor < minMinor) return tooLow("minMinorVersion", minMinor);
    negotiatedMajor = 3;
    negotiatedMinor = clientMinor;
  }
  // RFC 7507: a client that fell back below what we speak was pushed there.
  const std::int32_t highest = requestedMaxMinor > 3 ? 3 : requestedMaxMinor;
  // With highest at 3, a client that sends the SCSV and offers 3.2 is refused, while one offering
  // 3.3 passes. The negotiated version was already stored above, but returning false ends the
  // handshake.
  if (clientHello->offersFallbackScsv && clientMinor < highest) {
    logErr(log, "Client sent TLS_FALLBACK_SCSV below our highest version.");
    sendFatalAlert(params, TlsAlertCode::kInappropriateFallback, endpoint, log);
    return false;
  }
  return true;
}
