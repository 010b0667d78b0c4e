// The client handshake, SSL 3.0 to TLS 1.3.
//
// clientHandshake prepares the engine from the caller's settings (SNI name,
// client chain, version policy, the settings copy) and runs
// clientHandshake2, which walks the states in order:
//
//   ClientHello -> ServerHello [-> HelloRetryRequest -> 2nd ClientHello ->
//   ServerHello] -> version check -> resumption (abbreviated: CCS,
//   Finished, our CCS and Finished) | TLS 1.3 (handshake keys, Certificate,
//   CertificateVerify, Finished) | TLS 1.0-1.2 (server flight up to
//   ServerHelloDone, our flight, the server's CCS and Finished).
//
// Every failing step logs its sentence, sends at most one fatal alert and
// stores a ConnectFailReason; the codes of reads and sends are stored only
// when no more precise one is set yet.
#include <cstring>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/address_text.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void info(LogSink* log, const char* text) {
  if (log) log->logInfo(text);
}

void verboseInfo(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

// Keeps the first reason: a step that has already stored a precise code is not overwritten by the
// caller's general one.
void setReasonIfUnset(SocketParams& params, std::int32_t code) {
  if (params.connectFailReason == 0) params.connectFailReason = code;
}

// Writes one string into the result JSON at prefix.member, or at the bare member when the prefix
// is empty. Without a log or a JSON object it does nothing, so callers need not check.
void setResultString(LogSink* log, const CharBuilder& prefix, const char* member, const char* value) {
  if (!log) return;
  JsonObjectImpl* json = logResultJson(*log);
  if (!json) return;
  CharBuilder path;
  if (prefix.getSize()) {
    path.appendSb(prefix);
    path.append(".");
  }
  path.append(member);
  NullLog quiet;
  json->updateString(path.getString(), value, quiet);
}

// A dotted IPv4 address as the platform's parser reads one; the all-ones
// address is its error value and so passes as a name.
bool isIpv4Address(const char* host) {
  std::uint8_t a[4];
  if (!parseIpv4Text(host, a)) return false;
  return !(a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255);
}

bool isBlankOrLineEnd(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The texts go into the caller's settings object, not into the engine's copy. The suite name is
// left empty unless an SSL 3.0 or later version, major number 3, has been negotiated.
void Tls::storeNegotiatedNames(TlsSettings& settings) {
  LockGuard lock(this);
  settings.negotiatedVersion.setString(versionName());
  settings.negotiatedCipherSuite.setString(negotiatedMajor == 3 ? currentSuite.name : "");
}

// Returns false in every case so that callers can return its result. A received type of -1 is what
// peeking at an empty queue gives and is logged as such. Reason 102 replaces a code stored
// earlier.
bool Tls::unexpectedHandshakeMessage(std::int32_t receivedType, std::int32_t expectedType, TlsEndpoint& endpoint,
                                     SocketParams& params, LogSink* log) {
  if (receivedType == -1) {
    logErr(log, "No handshake messages available on the incoming queue.");
  } else {
    logErr(log, "Dequeued unexpected handshake message.");
    logHandshakeMsgType("receivedMsgType", receivedType, log);
  }
  logHandshakeMsgType("expectedMsgType", expectedType, log);
  sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
  params.connectFailReason = 102;
  return false;
}

bool Tls::clientHandshake(bool renegotiate, const char* hostName, TlsEndpoint& endpoint, TlsSettings& settings,
                          std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  LogContextGuard ctx(log, "clientHandshake");
  CharBuilder paramsPath;
  paramsPath.appendSb(resultPrefix);
  paramsPath.append(".params");
  // Set before the handshake starts, together with clearing the negotiated names, so that a failed
  // attempt does not leave the names of an earlier connection in the caller's settings.
  minRsaKeyBits = settings.minRsaKeySize;
  settings.negotiatedVersion.clear();
  settings.negotiatedCipherSuite.clear();

  // An empty or null host clears the SNI name, while "*" keeps the one already set. Another host
  // is trimmed first, so " example.com\r\n" becomes "example.com". An IPv4 address or "localhost"
  // clears the name, as SNI carries DNS names and not address literals.
  const char* host = hostName ? hostName : "";
  if (!*host) {
    sniHostName.clear();
  } else if (std::strcmp(host, "*") != 0) {
    while (isBlankOrLineEnd(static_cast<unsigned char>(*host))) ++host;
    std::size_t n = std::strlen(host);
    while (n > 0 && isBlankOrLineEnd(static_cast<unsigned char>(host[n - 1]))) --n;
    CharBuilder trimmed;
    trimmed.appendN(host, static_cast<std::uint32_t>(n));
    if (isIpv4Address(trimmed.getString()) || std::strcmp(trimmed.getString(), "localhost") == 0)
      sniHostName.clear();
    else
      sniHostName.setString(trimmed.getString());
  }
  if (sniHostName.getSize() == 0 && !settings.sniHostname.isEmpty())
    sniHostName.setString(settings.sniHostname.getUtf8());
  if (sniHostName.getSize()) setResultString(log, paramsPath, "sniHostname", sniHostName.getString());

  SharedCertChain* chain = settings.getClientCertChain();
  if (log && log->verbose()) {
    if (chain)
      chain->logCerts(*log);
    else
      log->logInfo("The client cert chain is NULL.");
  }
  // From here on the handshake uses clientCertChain, the engine's own member, and no longer the
  // settings. It must be filled before the client flight asks it for certificates and the private
  // key.
  cacheClientCerts(chain, log);
  if (clientCertChain && log) clientCertChain->addClientCertChainJson(paramsPath.getString(), *log);
  // Sets the version limits that the ClientHello offers and that the ServerHello is later checked
  // against, so it has to run before clientHandshake2.
  applyVersionPolicy(settings.sslProtocol, paramsPath, log);
  actingAsServer = false;
  lastAlertLevel = 0;
  lastAlertDescription = 0;

  if (!ensureTlsSettings()) return false;
  // Later checks, such as the minimum RSA key size, read this copy, so it must be refreshed before
  // the handshake begins.
  settingsCopy->copyTlsSettingsFrom(settings);
  const bool ok = clientHandshake2(renegotiate, endpoint, settings, idleTimeoutMs, params, log);
  // A failed handshake can leave parsed messages behind; they are dropped here, in one place,
  // instead of on each failing path.
  if (!ok) releaseHandshakeMessages();
  return ok;
}

bool Tls::clientHandshake2(bool renegotiate, TlsEndpoint& endpoint, TlsSettings& settings,
                           std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "clientHandshake2");
  LockGuard lock(this);
  actingAsServer = false;
  handshakeComplete = false;
  // A session reused by an earlier handshake says nothing of this one.
  sessionResumed = false;
  // Messages, transcript and marks of an earlier handshake must be gone before the ClientHello is
  // built. The Finished hashes start with that message, and a leftover byte would make both sides'
  // verify data differ.
  releaseHandshakeMessages();
  transcript.clear();
  transcriptMarkCertVerify = transcriptMarkFinished = transcriptMarkServerHello = 0;
  helloRetrySuite = 0;
  closeNotifyReceived = false;
  params.closeNotifyReceived = false;
  changeCipherSpecReceived = false;
  TlsReadStatus status;
  // The reason is stored after the alert is sent, so it is the one that remains. An alert of 0
  // sends nothing, and a code of 0 leaves the reason untouched.
  const auto fatal = [&](const char* text, std::int32_t alert, std::int32_t code) {
    if (text) logErr(log, text);
    if (alert) sendFatalAlert(params, alert, endpoint, log);
    if (code) params.connectFailReason = code;
    return false;
  };
  // Used where a read or send has failed. The failing call may already have stored a more exact
  // reason, so this code only fills a gap.
  const auto readFailed = [&](std::int32_t code) {
    setReasonIfUnset(params, code);
    return false;
  };
  // The renegotiation data a secure renegotiation must echo.
  ByteBuffer expectedReneg;
  // Taken before the new ClientHello goes out, so it describes the connection being renegotiated.
  // The expected echo is the client's verify data followed by the server's, with TLS 1.2 normally
  // 12 + 12 = 24 bytes.
  const bool secureBefore = renegotiate && secureRenegotiation;
  if (secureBefore) {
    expectedReneg.appendBuffer(savedClientVerifyData);
    expectedReneg.appendBuffer(savedServerVerifyData);
  }

  // 1. ClientHello
  if (!initClientHello(false, settings, params, log))
    return fatal("Failed to build ClientHello", TlsAlertCode::kInternalError, 100);
  if (!sendClientHello(false, renegotiate, endpoint, idleTimeoutMs, params, log)) {
    logErr(log, "Failed to send ClientHello");
    return readFailed(101);
  }

  // 2. ServerHello
  if (!readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log)) return readFailed(103);
  // When the whole flight came in one record, the key exchange parser has
  // taken the ServerHello off the queue already.
  if (!serverHello) serverHello = dequeueServerHello(log);
  // A HelloRequest may cross our ClientHello on the wire. It is dropped and one more read is made
  // for the real answer; if that brings no ServerHello either, the server gets a warning alert and
  // the handshake ends.
  if (!serverHello && isHelloRequestQueued()) {
    HandshakeMsg* request = dequeueAny(log);
    releaseMsg(request);
    if (!readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log)) return readFailed(103);
    serverHello = dequeueServerHello(log);
    if (!serverHello) {
      info(log, "Has waiting HELLO_REQUEST. The server is also trying to renegotiate;");
      sendAlert(TlsAlertLevel::kWarning, TlsAlertCode::kNoRenegotiation, endpoint, idleTimeoutMs, params, log);
      return false;
    }
  }
  if (!serverHello) {
    logErr(log, "Did not receive the ServerHello.");
    return false;
  }
  if (serverHello->majorVersion != 3)
    return fatal("Unexpected major version number received from server.", TlsAlertCode::kUnexpectedMessage, 105);

  // 4. HelloRetryRequest
  if (tls13Enabled && serverHello->helloRetryRequest) {
    LogContextGuard retry(log, "ProcessHelloRetryRequest");
    // RFC 8446 lets the first ClientHello enter the transcript as a hash after a retry. The
    // restart must therefore come before the second ClientHello is built and sent.
    if (!restartHandshakeHash(log)) return fatal(nullptr, TlsAlertCode::kInternalError, 100);
    if (!initClientHello(true, settings, params, log))
      return fatal("Failed to build 2nd TLS 1.3 ClientHello", TlsAlertCode::kInternalError, 100);
    if (!sendClientHello(true, false, endpoint, idleTimeoutMs, params, log)) {
      logErr(log, "Failed to send 2nd TLS 1.3 ClientHello");
      return readFailed(101);
    }
    // The retry request was needed up to here. It is released so that the final ServerHello can
    // take its place and be checked from the version on like a first one.
    releaseMsg(serverHello);
    if (!readHandshakeMessages(status, true, endpoint, params, idleTimeoutMs, log)) return readFailed(103);
    // A TLS 1.3 server may send a ChangeCipherSpec record for compatibility right after its retry
    // request. It carries no message, so the flag is cleared and the read repeated to get the
    // ServerHello.
    if (status.changeCipherSpecReceived) {
      status.changeCipherSpecReceived = false;
      if (!readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log)) return readFailed(109);
    }
    serverHello = dequeueServerHello(log);
    if (!serverHello) {
      logErr(log, "Did not receive the 2nd ServerHello.");
      return false;
    }
    if (serverHello->majorVersion != 3)
      return fatal("Unexpected major version number received from server (2).", TlsAlertCode::kUnexpectedMessage,
                   105);
  }

  // 5. Version
  const std::int32_t minor = serverHello->minorVersion;
  // Minor numbers stand for versions: 0 is SSL 3.0, 1 to 3 are TLS 1.0 to 1.2, and 4 is TLS 1.3.
  // With an exact setting of TLS 1.2, a server answering 2 or 4 is refused.
  if (exactVersion && minor != requestedMaxMinor)
    return fatal("Server did not choose the exact version of SSL/TLS that is required.",
                 TlsAlertCode::kHandshakeFailure, 107);
  if (minor < minMinor)
    return fatal("Server did not choose a high enough version of SSL/TLS.", TlsAlertCode::kHandshakeFailure, 107);
  // Stored after the version checks. The parsers and CertificateVerify choose their formats by
  // these two numbers, so they must be set before the server's flight is handled below.
  negotiatedMajor = serverHello->majorVersion;
  negotiatedMinor = minor;
  storeNegotiatedNames(settings);
  setResultString(log, resultPrefix, "negotiatedTlsVersion", versionName());

  // RFC 5746: an empty renegotiation_info in a first handshake; in a
  // renegotiation of a secure connection, the saved verify data.
  if (minor != 4) {
    // TLS 1.3 has no renegotiation and skips this check. In a first handshake a missing extension
    // passes, but a present one must be empty. In a renegotiation of a secure connection it must
    // be there and equal the saved bytes, which ties the new handshake to the old one.
    const bool present = serverHello->renegotiationInfo != 0;
    const ByteBuffer& data = serverHello->renegotiationData;
    bool renegOk = true;
    if (!renegotiate)
      renegOk = !present || data.getSize() == 0;
    else if (secureBefore)
      renegOk = present && data.getSize() == expectedReneg.getSize() &&
                tlsSameBytes(data.getData(), expectedReneg.getData(), data.getSize());
    if (!renegOk)
      return fatal("The server's renegotiation_info is not the expected one.", TlsAlertCode::kHandshakeFailure, 102);
  }

  // 6. Resumption: only below TLS 1.3, only for an offered non-empty id
  // the server echoed.
  TlsSessionInfo* session = params.resumeTlsSession ? params.tlsSessionToResume : nullptr;
  if (session) {
    const ByteBuffer& offered = session->sessionId;
    const ByteBuffer& echoed = serverHello->sessionId;
    // An empty offered id matches nothing, even when the server's id is empty too; otherwise a
    // server that simply assigns no id would seem to resume the session.
    const bool same = offered.getSize() != 0 && offered.getSize() == echoed.getSize() &&
                      std::memcmp(offered.getData(), echoed.getData(), offered.getSize()) == 0;
    if (same && minor <= 3) {
      info(log, "Server will allow for re-using the session.");
      sessionResumed = true;
      bool fullFollows = false;
      // Three outcomes: failure, a finished abbreviated handshake, or fullFollows, where the
      // server echoed the id but continues with a full handshake. In the last case the next queued
      // message must be its Certificate.
      if (!finishClientHandshakeForReuse(status, endpoint, settings, idleTimeoutMs, params, fullFollows, log))
        return false;
      if (!fullFollows) return true;
      if (peekHandshakeMsgType() != TlsHandshakeType::kCertificate)
        return fatal(nullptr, TlsAlertCode::kUnexpectedMessage, 102);
      info(log, "Server sent certificates.  Apparently it is not going to re-use the session.");
      // Taken back because the full handshake now runs after all. The held certificates are
      // released to make room for those the server is sending.
      sessionResumed = false;
      releaseMsg(serverCerts);
    } else {
      info(log, "Server will NOT allow for re-using the session.");
    }
  }

  // 7. TLS 1.3 handshake keys
  if (tls13Enabled && negotiatedMajor == 3 && negotiatedMinor == 4) {
    LogContextGuard early(log && log->verbose() ? log : nullptr, "compute_early_traffic_secret");
    const auto keyFail = [&](const char* text) {
      return fatal(text, TlsAlertCode::kHandshakeFailure, 127);
    };
    // The suite number is split into its two wire bytes for the lookup: 0x1301 becomes 0x13 and
    // 0x01. Null means the server named a suite that is not in the table.
    const TlsCipherSuite* row = findCipherSuiteById(static_cast<std::uint8_t>(serverHello->cipherSuite >> 8),
                                                    static_cast<std::uint8_t>(serverHello->cipherSuite));
    if (!row) return keyFail("Unable to find cipher suite indicated in ServerHello.");
    const std::int32_t h = row->prfHashId();
    // The order is that of the TLS 1.3 key schedule, in which the handshake secret builds on the
    // early secret. Both use the hash of the chosen suite.
    if (!DeriveEarlySecret(h, log)) return keyFail("Failed to derive early secret.");
    if (!DeriveHandshakeSecret(h, log)) return keyFail("Failed to handshake secret.");
    bool derived = false;
    {
      LogContextGuard keys(log, "DeriveTls13Keys");
      // The traffic secrets below are derived from what premasterSecret holds once
      // DeriveHandshakeSecret has run. A buffer shorter than one hash output, 32 bytes for
      // SHA-256, cannot be that secret.
      if (premasterSecret.getSize() < Hasher::outputLength(h)) {
        logErr(log, "Expected the premaster secret to be available at this point.");
      } else {
        // TLS 1.3 uses a full 12-byte IV with GCM, whereas TLS 1.2 splits those bytes into a fixed
        // and an explicit part. The row's fixed length therefore does not apply to GCM here.
        const std::int32_t ivLength = row->mode == TlsCipherMode::kGcm ? 12 : row->fixedIvLength;
        bool ok;
        {
          LogContextGuard c(log, "DeriveClientHandshakeSecret");
          ok = deriveSecretToBuffer(h, -1, premasterSecret, "c hs traffic", true, tls13ClientHandshakeSecret, log);
        }
        if (ok) {
          LogContextGuard s(log, "DeriveServerHandshakeSecret");
          ok = deriveSecretToBuffer(h, -1, premasterSecret, "s hs traffic", true, tls13ServerHandshakeSecret, log);
        }
        // The chain stops at the first failure, so derived is true only when both secrets, both
        // keys and both IVs are in place. Each side's key and IV come from that side's own secret.
        derived = ok &&
                  deriveLabelToBuffer(tls13ClientKey, row->keyLength, tls13ClientHandshakeSecret, "key", h, log) &&
                  deriveLabelToBuffer(tls13ServerKey, row->keyLength, tls13ServerHandshakeSecret, "key", h, log) &&
                  deriveLabelToBuffer(tls13ClientIv, ivLength, tls13ClientHandshakeSecret, "iv", h, log) &&
                  deriveLabelToBuffer(tls13ServerIv, ivLength, tls13ServerHandshakeSecret, "iv", h, log);
      }
    }
    if (!derived) return keyFail("Failed to compute TLS13 keys.");
    if (tlsTestSecretHook && clientHello) {
      tlsTestSecretHook("CLIENT_HANDSHAKE_TRAFFIC_SECRET", clientHello->random, tls13ClientHandshakeSecret);
      tlsTestSecretHook("SERVER_HANDSHAKE_TRAFFIC_SECRET", clientHello->random, tls13ServerHandshakeSecret);
    }
    // Must happen before the next read: in TLS 1.3, what the server sends after its ServerHello is
    // encrypted under these keys.
    if (!installTls13KeysAndIvs(log)) return keyFail("Failed to install TLS13 keys after ServerHello.");
    if (!readHandshakeMessages(status, true, endpoint, params, idleTimeoutMs, log)) return readFailed(109);
    // One ChangeCipherSpec may precede the encrypted messages. The flag is cleared before reading
    // on, so that if it is set again a second one has arrived.
    if (status.changeCipherSpecReceived) {
      status.changeCipherSpecReceived = false;
      if (!readHandshakeMessages(status, true, endpoint, params, idleTimeoutMs, log)) return readFailed(109);
      // A second ChangeCipherSpec is no compatibility record.
      if (status.changeCipherSpecReceived)
        return fatal("Received a second ChangeCipherSpec in TLS 1.3.", TlsAlertCode::kUnexpectedMessage, 102);
    }
  }

  // 8. TLS 1.3 server authentication
  if (negotiatedMajor == 3 && negotiatedMinor == 4)
    return tls13_server_cert(status, endpoint, settings, idleTimeoutMs, params, log);

  // 9. Server flight up to ServerHelloDone
  using namespace TlsHandshakeType;
  if (!hasQueuedHandshakeMsg() && !readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log))
    return readFailed(109);
  // One record can hold several handshake messages, so the network is read only when the queue is
  // empty. Reading regardless could wait for data the server has no reason to send.
  const auto readMore = [&] {
    return hasQueuedHandshakeMsg() || readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log);
  };
  // The blocks from here to ServerHelloDone take optional messages in their fixed order, and one
  // that is absent is passed over. An out-of-order message fails at the end: if CertificateRequest
  // came before ServerKeyExchange, the latter would still be at the front when ServerHelloDone is
  // expected.
  if (peekHandshakeMsgType() == kCertificate) {
    LogContextGuard c(log, "handleServerCert");
    releaseMsg(serverCerts);
    serverCerts = dequeueCertificate(log);
    if (!serverCerts)
      return fatal("Expected server certificates, but did not receive it.", TlsAlertCode::kUnexpectedMessage, 102);
    // Checked as soon as the certificates are known, before the client sends its own certificate
    // or key exchange to this server.
    if (!checkPinSet(endpoint, settings, params, log)) return false;
    if (!readMore()) return readFailed(109);
  }
  if (peekHandshakeMsgType() == kCertificateStatus) {
    LogContextGuard c(log, "handleCertificateStatus");
    HandshakeMsg* statusMsg = dequeueAny(log);
    releaseMsg(statusMsg);
    info(log, "Received certificate status.");
    if (!readMore()) return readFailed(109);
  }
  if (peekHandshakeMsgType() == kServerKeyExchange) {
    LogContextGuard c(log, "handleServerKeyExchange");
    releaseMsg(serverKeyExchange);
    serverKeyExchange = dequeueServerKeyExchange(log);
    if (!serverKeyExchange)
      return fatal("Expected ServerKeyExchange message, but did not receive it.", TlsAlertCode::kUnexpectedMessage,
                   102);
    if (!readMore()) return readFailed(109);
  }
  if (peekHandshakeMsgType() == kCertificateRequest) {
    LogContextGuard c(log, "handleCertificateRequest");
    releaseMsg(certificateRequest);
    certificateRequest = dequeueCertificateRequest(log);
    if (!certificateRequest)
      return fatal("Expected ServerCertificateRequest message, but did not receive it.",
                   TlsAlertCode::kUnexpectedMessage, 102);
    if (!readMore()) return readFailed(109);
  }
  if (peekHandshakeMsgType() != kServerHelloDone) {
    logErr(log, "Expected ServerHelloDone, but did not receive it.");
    logHandshakeMsgType("nextHandshakeMessageType", peekHandshakeMsgType(), log);
    return fatal(nullptr, TlsAlertCode::kUnexpectedMessage, 102);
  }
  releaseMsg(serverHelloDone);
  serverHelloDone = dequeueAny(log);
  if (!serverHelloDone) return fatal("Internal ServerHelloDone error.", TlsAlertCode::kInternalError, 102);

  // 10. Client flight, written at once when it is complete
  ByteBuffer flight;
  // Ends the hold on every return from here on. The flight buffer is local, and the engine must
  // not keep a pointer to it after this function ends. Declared after the buffer, the guard is
  // destroyed first.
  struct EndHold {
    Tls& engine;
    ~EndHold() { engine.holdFlight(nullptr); }
  } endHold{*this};
  holdFlight(&flight);
  const std::int32_t numCerts = clientCertChain ? clientCertChain->numCerts() : 0;
  if (log && log->verbose()) log->logDataInt("numClientCerts", numCerts);
  // A client that was asked for a certificate must answer even without one, so the empty message
  // is sent. An unrequested Certificate would break the message order, hence the outer test.
  if (certificateRequest) {
    if (numCerts > 0) {
      info(log, "Sending client-side certificate(s)...");
      if (!sendClientCertificates(endpoint, idleTimeoutMs, params, log)) {
        logErr(log, "Failed to send client certificate.");
        return readFailed(110);
      }
    } else {
      info(log, "Sending 0-length certificate (this is normal).");
      if (!sendClientCertificates(endpoint, idleTimeoutMs, params, log)) {
        logErr(log, "Failed to send 0-length certificate.");
        return readFailed(110);
      }
    }
  } else {
    verboseInfo(log, "No client certificate required by the server.");
  }
  // A default that buildClientKeyExchange can replace when a more fitting alert exists.
  std::int32_t kxAlert = TlsAlertCode::kInternalError;
  if (!buildClientKeyExchange(log, &kxAlert)) return fatal("Failed to build ClientKeyExchange", kxAlert, 100);
  info(log, "Sending ClientKeyExchange...");
  if (!sendClientKeyExchange(endpoint, idleTimeoutMs, params, log)) {
    logErr(log, "Failed to send ClientKeyExchange");
    return readFailed(111);
  }
  verboseInfo(log, "Sent ClientKeyExchange message.");
  // Has to stand before CertificateVerify, whose SSL 3.0 form hashes the master secret, and before
  // derive_keys.
  if (!computeMasterSecret(log)) return fatal(nullptr, TlsAlertCode::kInternalError, 100);
  // An empty Certificate has no key to prove, so CertificateVerify follows only when a certificate
  // was really sent.
  if (certificateRequest && numCerts > 0) {
    info(log, "Sending CertificateVerify...");
    NullLog quiet;
    ByteBuffer keyDer;
    keyDer.setSecure(true);
    Certificate* windowsCert = nullptr;
    bool notExportable = false;
    if (!clientCertChain->getPrivateKeyEx(0, keyDer, &windowsCert, notExportable, log ? *log : quiet) ||
        (keyDer.getSize() == 0 && !windowsCert))
      return fatal("Failed to get certificate's private key for sending the CertificateVerify",
                   TlsAlertCode::kInternalError, 112);
    // Passes either the DER key or the Windows certificate, not both; a key in DER form wins.
    // sendCertificateVerify tells the two cases apart by the empty buffer.
    if (!sendCertificateVerify(keyDer, keyDer.getSize() ? nullptr : windowsCert, endpoint, idleTimeoutMs, params,
                               log)) {
      logErr(log, "Failed to send client certificate verify message.");
      return readFailed(113);
    }
  }
  info(log, "Sending ChangeCipherSpec...");
  // Goes out under the old protection, as it announces the switch. The new keys are put into use
  // only after it, and Finished is then the first message they protect.
  if (!sendChangeCipherSpec(endpoint, idleTimeoutMs, params, log)) {
    logErr(log, "Failed to send ChangeCipherSpec");
    return readFailed(114);
  }
  info(log, "Sent ChangeCipherSpec message.");
  if (!derive_keys(endpoint, params, true, log)) return fatal("Failed to derive keys.", 0, 100);
  info(log, "Derived keys.");
  // Switches the sending direction alone. The server has not changed its keys yet, so the
  // receiving side waits for its ChangeCipherSpec further down.
  activatePendingWrite();
  info(log, "Installed new outgoing security params.");
  if (!buildFinished(endpoint, params, true, log)) return fatal("Failed to build client Finished message", 0, 100);
  info(log, "Sending FINISHED message..");
  // sendFinished adds the last message to the held flight, and sendHeldFlight then writes
  // everything since the hold began. The order matters, since the server answers only after it has
  // the complete flight.
  if (!sendFinished(true, endpoint, idleTimeoutMs, params, log) ||
      !sendHeldFlight(endpoint, idleTimeoutMs, params, log)) {
    logErr(log, "Failed to send client Finished message.");
    return readFailed(115);
  }
  info(log, "Sent FINISHED message..");

  // 11. The server's ChangeCipherSpec and Finished
  if (status.changeCipherSpecReceived)
    return fatal("Should not have received the ChangeCipherSpec yet...", TlsAlertCode::kUnexpectedMessage, 100);
  if (!readHandshakeMessages(status, true, endpoint, params, idleTimeoutMs, log)) return readFailed(109);
  if (!status.changeCipherSpecReceived)
    return fatal("Did not receive the expected ChangeCipherSpec (3)", TlsAlertCode::kUnexpectedMessage, 102);
  // From the server's ChangeCipherSpec on, its records use the new keys. Switching before the next
  // read is needed to decrypt its Finished.
  activatePendingRead();
  if (!readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log)) return readFailed(109);
  if (peekHandshakeMsgType() != kFinished) {
    logErr(log, "Expected FINISHED message from server, but received something else.");
    logHandshakeMsgType("handshakeMessageType", peekHandshakeMsgType(), log);
    return fatal(nullptr, TlsAlertCode::kUnexpectedMessage, 102);
  }
  info(log, "Dequeue the FINISHED message...");
  releaseMsg(serverFinished);
  serverFinished = dequeueFinished(log);
  if (!serverFinished) return fatal("Bad FINISHED message from server.", TlsAlertCode::kUnexpectedMessage, 102);
  std::uint8_t expected[TlsFinished::kMaxVerifyData];
  std::uint32_t expectedLength = 0;
  // Computes what the server should have sent, from this side's own transcript and master secret.
  // A match shows that both sides saw the same messages and hold the same secret.
  if (!calc_finished(endpoint, params, false, false, log, expected, &expectedLength))
    return fatal("Failed to calculate expected FINISHED verify data.", 0, 100);
  // The lengths are compared first, so the byte comparison runs over data that both sides really
  // have: a Finished that is too short fails here instead of being compared in part.
  if (expectedLength != serverFinished->verifyDataLength ||
      !tlsSameBytes(expected, serverFinished->verifyData, expectedLength))
    return fatal("Verify data in Server FINISHED message is invalid (2).", TlsAlertCode::kHandshakeFailure, 116);
  info(log, "Handshake completed successfully.");
  // Set only after the server's Finished has matched. Messages still queued at this point are
  // logged and do not fail the handshake.
  handshakeComplete = true;
  if (hasQueuedHandshakeMsg()) logHandshakeQueue(log);
  // Keeps the verify data of this handshake; a later renegotiation builds its expected echo from
  // the saved values.
  saveSecureRenegInfo(true, log);
  return true;
}

bool Tls::tls13_server_cert(TlsReadStatus& status, TlsEndpoint& endpoint, TlsSettings& settings,
                            std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  using namespace TlsHandshakeType;
  // Takes a queued message if there is one and reads otherwise, because the server may pack its
  // whole flight into one record. Reason 109 is stored only if the read left none.
  const auto readNext = [&] {
    if (hasQueuedHandshakeMsg() || readHandshakeMessages(status, false, endpoint, params, idleTimeoutMs, log))
      return true;
    setReasonIfUnset(params, 109);
    return false;
  };
  if (!readNext()) return false;
  // Unlike in the older versions, none of the three messages handled here may be missing:
  // Certificate, CertificateVerify and Finished must come in this order, and anything else at the
  // front of the queue ends the handshake with reason 102.
  if (peekHandshakeMsgType() != kCertificate)
    return unexpectedHandshakeMessage(peekHandshakeMsgType(), kCertificate, endpoint, params, log);
  {
    LogContextGuard ctx(log, "tls13_server_cert");
    releaseMsg(serverCerts);
    serverCerts = dequeueCertificate(log);
    if (!serverCerts) {
      logErr(log, "Expected server certificates, but did not receive it.");
      sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
      params.connectFailReason = 102;
      return false;
    }
  }
  // The pin is checked on the certificates just taken from the queue, before the signature made
  // with their key is looked at.
  if (!checkPinSet(endpoint, settings, params, log)) return false;
  if (!readNext()) return false;
  if (peekHandshakeMsgType() != kCertificateVerify)
    return unexpectedHandshakeMessage(peekHandshakeMsgType(), kCertificateVerify, endpoint, params, log);
  // Needs the certificates stored above, since the signature has to match the key of the server's
  // certificate. It must pass before Finished is handled.
  if (!tls13ProcessCertificateVerify("TLS 1.3, server CertificateVerify", endpoint, params, log)) return false;
  if (!readNext()) return false;
  if (peekHandshakeMsgType() != kFinished)
    return unexpectedHandshakeMessage(peekHandshakeMsgType(), kFinished, endpoint, params, log);
  if (!tls13ProcessFinished(endpoint, idleTimeoutMs, params, log)) return false;
  // Reached only when the pin check, the signature and Finished have all passed. No renegotiation
  // data is saved, because TLS 1.3 has no renegotiation.
  handshakeComplete = true;
  if (hasQueuedHandshakeMsg()) logHandshakeQueue(log);
  return true;
}
