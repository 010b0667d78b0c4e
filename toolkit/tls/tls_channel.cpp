/*
 * Brings up, uses and tears down a TLS connection over a TCP socket or an inner connection, as
 * client or server. Each way of starting first ends the earlier connection, then gives m_endpoint
 * a transport, lets m_tls shake hands over it and, as a client, judges the server's certificate.
 * Application data afterwards passes through m_tls, which is handed m_endpoint on each call.
 * m_serverCert, m_serverCertVerified and m_host carry the outcome of a client handshake to the
 * certificate getters and to getTlsSession, so a new client start drops the certificate and the
 * verified flag before shaking hands.
 */
#include "toolkit/tls/tls_channel.h"

#include <cstring>

#include "platform/kernel32/win_time.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/output.h"
#include "toolkit/io/perf_monitor.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/tls/tls_host_match.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

// Milliseconds, passed to each endpoint termination below, the destructor's included.
constexpr std::uint32_t kTerminateWaitMs = 300;

// False for a null log, so code guarded by verbose(log) may use log without a further null check.
bool verbose(LogSink* log) { return log && log->verbose(); }

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logInfo(LogSink* log, const char* text) {
  if (log) log->logInfo(text);
}

void progress(SocketParams& context, const char* name, const char* value) {
  if (context.monitor) context.monitor->progressInfo(name, value);
}

void logConnectionClosed(SocketParams& context, LogSink* log) {
  if (log) log->logDataInt("connectionClosed", context.connectionClosed ? 1 : 0);
}

// Indexed by serverCertCheck with n - 1. The number in the text tells which path failed: 1 is
// convertToTls, 2 is convertToTlsOverTunnel and 3 is connectImplicitSsl.
const char* const kVerifyFailed[] = {"Server certificate verification failed. (1)",
                                     "Server certificate verification failed. (2)",
                                     "Server certificate verification failed. (3)"};
const char* const kRequirementFailed[] = {"Server certificate did not have the user-specified requirement. (1)",
                                          "Server certificate did not have the user-specified requirement. (2)",
                                          "Server certificate did not have the user-specified requirement. (3)"};

}  // namespace

TlsChannel::TlsChannel() = default;

// Key material is cleared before the endpoint is terminated, since that step may wait. The second
// wipe clears anything written to the engine's secrets in the meantime. A local NullLog is used
// because no caller's log exists here.
TlsChannel::~TlsChannel() {
  wipeKeys();
  releaseServerCert();
  if (m_certChain) m_certChain->decRef();
  m_certChain = nullptr;
  NullLog quiet;
  m_endpoint.terminateEndpoint(kTerminateWaitMs, nullptr, &quiet, false);
  wipeKeys();
}

// Clears the secrets under the engine's own lock and leaves the transport and the handshake
// settings alone, so it can be called apart from terminateTls.
void TlsChannel::wipeKeys() {
  LockGuard lock(&m_tls);
  m_tls.premasterSecret.secureClear();
  m_tls.masterSecret.secureClear();
  m_tls.keyShareX25519Private.secureClear();
  m_tls.keyShareP256Private.secureClear();
  for (ByteBuffer* b : {&m_tls.tls13ClientHandshakeSecret, &m_tls.tls13ServerHandshakeSecret, &m_tls.tls13ClientKey,
                        &m_tls.tls13ServerKey, &m_tls.tls13ClientIv, &m_tls.tls13ServerIv,
                        &m_tls.tls13ClientFinishedKey, &m_tls.tls13ServerFinishedKey})
    b->secureClear();
  secureZero(m_tls.tls13EarlySecret, sizeof m_tls.tls13EarlySecret);
  m_tls.pendingAppData.secureClear();
  // The offset indexes pendingAppData and must go back to zero with it; pollDataAvailable compares
  // the two to decide whether decrypted bytes are waiting.
  m_tls.pendingAppDataOffset = 0;
}

// Gives up the one reference the channel holds and nulls the pointer, so a second call does
// nothing.
void TlsChannel::releaseServerCert() {
  if (m_serverCert) m_serverCert->decRef();
  m_serverCert = nullptr;
}

// The transport ends before the engine is reset, so the engine's state is not cleared while the
// endpoint is still being shut down.
void TlsChannel::terminateTls(LogSink* log, bool abortive) {
  m_endpoint.terminateEndpoint(kTerminateWaitMs, nullptr, log, abortive);
  m_tls.reset(true, false, log);
}

// Passing null removes the chain. Changing the chain also ends the current connection, so a
// handshake made with the old chain does not live on beside the new one.
bool TlsChannel::setCertChain(SharedCertChain* chain, LogSink* log) {
  // Taking the new reference before dropping the old one matters when the same chain is set again:
  // otherwise its count could reach zero and the chain be gone before it is stored.
  if (chain) chain->incRef();
  if (m_certChain) m_certChain->decRef();
  m_certChain = chain;
  terminateTls(log, false);
  return true;
}

Certificate* TlsChannel::firstChainCert(LogSink* log) {
  if (!m_certChain) return nullptr;
  NullLog quiet;
  return m_certChain->certAt(0, log ? *log : quiet);
}

// Must run before a new transport is attached, because terminateTls ends whatever m_endpoint holds
// at that moment.
void TlsChannel::commonStart(SocketParams& context, LogSink* log) {
  context.clearResults();
  releaseServerCert();
  m_serverCertVerified = false;
  terminateTls(log, false);
}

// Sessions and the host check ---------------------------------------------

bool TlsChannel::getTlsSession(TlsSessionInfo& session) {
  // When the engine has no session to save, the verification fields of the caller's object are
  // left untouched.
  if (!m_tls.saveSessionInfo(session)) return false;
  session.serverVerified = m_serverCertVerified;
  // The host is written only for a verified server. Otherwise the field is emptied, so a host left
  // from an earlier use of the object cannot satisfy the comparison in clientHandshake.
  session.verifiedHost.setString(m_serverCertVerified ? m_host.getString() : "");
  return true;
}

bool TlsChannel::clientHandshake(const CharBuilder& host, TlsSettings& settings, std::uint32_t maxWaitMs,
                                 SocketParams& context, LogSink* log) {
  // TLS 1.3 is switched on by the text EnableTls13 in the log's option text, in any letter case.
  // With a null log it is off.
  m_tls.tls13Enabled = log && log->optionText().containsNoCase("EnableTls13");
  m_host.setString(host.getString());
  m_host.trim();
  // With verification on, only a session verified for this very host is
  // offered: resuming skips the certificate checks.
  const bool offered = context.resumeTlsSession;
  // For example, a session verified for "a.example" is still offered when the host is "A.EXAMPLE",
  // but not for "b.example", nor when serverVerified is false. With requireSslCertVerify off, the
  // session is offered without this test.
  TlsSessionInfo* session = context.tlsSessionToResume;
  if (offered && session && settings.requireSslCertVerify &&
      !(session->serverVerified && session->verifiedHost.equalsNoCase(m_host.getString()))) {
    logInfo(log, "Not resuming a TLS session that was not verified for this host.");
    context.resumeTlsSession = false;
  }
  const bool ok = m_tls.clientHandshake(false, m_host.getString(), m_endpoint, settings, maxWaitMs, context, log);
  // The flag was turned off only for this handshake. Restoring it leaves the caller's request
  // unchanged for later connects with the same context.
  context.resumeTlsSession = offered;
  return ok;
}

// Callers end the channel when this returns false. The user's requirement is checked even when
// requireSslCertVerify is off, since checkServerCert then simply succeeds.
bool TlsChannel::serverCertCheck(int n, const CharBuilder& host, TlsSettings& settings, SocketParams& context,
                                 LogSink* log) {
  releaseServerCert();
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  // Index 0 is the server's own certificate, which TLS sends first. If the engine holds none,
  // m_serverCert stays null and both checks below treat that as a failure, except that
  // checkServerCert passes when verification is off.
  if (m_tls.numServerCerts() > 0) m_serverCert = Certificate::createCountedFromX509(m_tls.getServerCert(0, log), sink);
  if (!checkServerCert(settings.requireSslCertVerify, &settings, host, context, log)) {
    logErr(log, kVerifyFailed[n - 1]);
    return false;
  }
  if (!checkServerCertRequirement(context, log)) {
    logErr(log, kRequirementFailed[n - 1]);
    return false;
  }
  return true;
}

// Trust is checked before the host name, and m_serverCertVerified becomes true only after both
// succeed. Skipping verification returns true but leaves the flag as it was, so a true result
// alone does not mean the server was verified.
bool TlsChannel::checkServerCert(bool requireVerify, SysCertsHolder* holder, const CharBuilder& host,
                                 SocketParams& context, LogSink* log) {
  LogContextGuard ctx(log, "checkServerCert");
  if (!requireVerify) {
    if (verbose(log)) {
      log->logInfo("Not verifying server certificate...");
      log->logInfo("Set the RequireSslCertVerify property to enable verification.");
    }
    return true;
  }
  if (!m_serverCert) {
    logErr(log, "No server certificate is available.");
    context.connectFailReason = kConnectNoServerCert;
    m_endpoint.terminateEndpoint(kTerminateWaitMs, nullptr, log, false);
    return false;
  }
  if (verbose(log)) log->logInfo("Verifying server certificate...");
  m_serverCertVerified = false;
  // The holder supplies the certificates to validate against; serverCertCheck passes the
  // TlsSettings object itself in this role.
  if (!m_tls.validateServerCerts(holder, log)) {
    logErr(log, "SSL server certificate verification failed.");
    context.connectFailReason = kConnectServerCertInvalid;
    return false;
  }
  NullLog quiet;
  CharBuilder name;
  name.setString(host.getString());
  name.trim();
  // A valid chain only proves that the certificate was issued by a trusted party. This step ties
  // it to the host the caller meant to reach, using a trimmed copy of the name.
  if (!tlsCertMatchesHost(*m_serverCert, name.getString(), quiet)) {
    logErr(log, "Server certificate does not match the hostname.");
    if (log) log->logDataSb("hostname", name);
    context.connectFailReason = kConnectServerCertInvalid;
    return false;
  }
  if (verbose(log)) log->logInfo("Server certificate is verified.");
  m_serverCertVerified = true;
  return true;
}

// The name is stored lower-case and trimmed, so " SubjectCN " becomes "subjectcn", the spelling
// the table in checkServerCertRequirement uses. The value is kept exactly as given. An empty name
// or value removes the whole requirement.
void TlsChannel::setSslServerCertRequirement(const CharBuilder& name, const CharBuilder& value) {
  if (name.getSize() == 0 || value.getSize() == 0) {
    m_requirementName.clear();
    m_requirementValue.clear();
    return;
  }
  m_requirementName.setString(name.getString());
  m_requirementName.toLowerCase();
  m_requirementName.trim();
  m_requirementValue.setString(value.getString());
}

void TlsChannel::getSslServerCertRequirement(CharBuilder& nameOut, CharBuilder& valueOut) {
  nameOut.setString(m_requirementName.getString());
  valueOut.setString(m_requirementValue.getString());
}

// Compares one field of the server's certificate with the stored value. A missing certificate
// fails even when no requirement is set, because that test comes first.
bool TlsChannel::checkServerCertRequirement(SocketParams& context, LogSink* log) {
  LogContextGuard ctx(log, "checkServerCertRequirement");
  if (!m_serverCert) {
    context.connectFailReason = kConnectNoServerCert;
    logErr(log, "No server cert.");
    return false;
  }
  if (m_requirementName.getSize() == 0 || m_requirementValue.getSize() == 0) return true;
  if (log) {
    log->logDataSb("reqName", m_requirementName);
    log->logDataSb("reqValue", m_requirementValue);
  }
  struct Row {
    const char* name;
    const char* failure;
    const char* dataLine;
  };
  // The calls below pick the getter by a row's position, so reordering these rows means changing
  // the kRows indexes there too. The first two rows read a whole distinguished name, the last two
  // just its CN part.
  static const Row kRows[] = {{"subjectdn", "Failed to get subject DN", "subjectDN"},
                              {"issuerdn", "Failed to get issuer DN", "issuerDN"},
                              {"subjectcn", "Failed to get subject CN", "subjectCN"},
                              {"issuercn", "Failed to get issuer CN", "issuerCN"}};
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (m_requirementName.equals(r.name)) row = &r;
  if (!row) return true;
  NullLog quiet;
  MultiString part;
  bool got = false;
  if (row == &kRows[0]) got = m_serverCert->getSubjectDN(part, quiet);
  if (row == &kRows[1]) got = m_serverCert->getIssuerDN(part, quiet);
  if (row == &kRows[2]) got = m_serverCert->getSubjectPart("CN", part, quiet);
  if (row == &kRows[3]) got = m_serverCert->getIssuerPart("CN", part, quiet);
  if (!got) {
    logErr(log, row->failure);
    context.connectFailReason = kConnectServerCertRequirement;
    return false;
  }
  const char* wanted = m_requirementValue.getString();
  // A UTF-8 byte order mark at the start of the wanted value is skipped, as the certificate's text
  // is compared without one: EF BB BF followed by "example" is compared as "example". A value
  // shorter than three bytes stops strncmp at its terminator.
  if (std::strncmp(wanted, "\xEF\xBB\xBF", 3) == 0) wanted += 3;
  const char* have = part.getUtf8();
  // The comparison is byte for byte, so letter case, spacing and, for a whole DN, the order of its
  // parts all count.
  if (!have || std::strcmp(have, wanted) != 0) {
    logErr(log, "SSL server requirement does not match.");
    if (log) log->logData(row->dataLine, have ? have : "");
    context.connectFailReason = kConnectServerCertRequirement;
    return false;
  }
  logInfo(log, "SSL server cert matches the requirement.");
  return true;
}

// Creates a new counted object on each call, independent of m_serverCert. An index for which the
// engine has no certificate gives null.
Certificate* TlsChannel::getServerCert(std::int32_t index, LogSink* log) {
  X509Cert* x509 = m_tls.getServerCert(index, log);
  if (!x509) return nullptr;
  NullLog quiet;
  return Certificate::createCountedFromX509(x509, log ? *log : quiet);
}

// Copies the certificates the server sent into sysCerts, if given, and returns the channel's own
// m_serverCert. No reference is added for the caller, and the pointer is null when no client check
// has stored a certificate.
Certificate* TlsChannel::getRemoteServerCerts(SysCerts* sysCerts, LogSink* log) {
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  if (sysCerts) {
    LogContextGuard ctx(&sink, "getRemoteServerCerts");
    const std::int32_t n = m_tls.numServerCerts();
    for (std::int32_t i = 0; i < n; ++i) {
      // The holder serves only to obtain the certificate and is deleted in the same pass. A
      // certificate that cannot be wrapped is skipped and the rest are still added.
      CertHolder* holder = CertHolder::newFromX509Cert(m_tls.getServerCert(i, &sink), sink);
      if (!holder) continue;
      if (Certificate* cert = holder->getCertificate(sink)) sysCerts->addCertificate_2(cert, sink);
      delete holder;
    }
  }
  return m_serverCert;
}

// Establishing the channel -------------------------------------------------

bool TlsChannel::convertToTls(const CharBuilder& host, TlsSettings& settings, VexmoorSocket& socket,
                              std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) {
  LogContextGuard ctx(log, "convertToTls", verbose(log));
  context.clearResults();
  // Read before the socket is taken over, and it decides both the handshake role and whether a
  // certificate is checked afterwards.
  const bool serverSide = socket.serverSide;
  // Refused before commonStart, so the earlier connection and the caller's socket are both left as
  // they were.
  if (serverSide && !m_certChain) {
    logErr(log, "No server certificate has been specified.");
    context.connectFailReason = kConnectNoServerCert;
    return false;
  }
  commonStart(context, log);
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (!raw) {
    logErr(log, "No socket connection.");
    return false;
  }
  // Has to follow commonStart, which would otherwise end the connection just taken over.
  raw->takeOverSocket(socket);
  progress(context, "SslHandshake", "Starting");
  if (serverSide) {
    if (!m_tls.serverHandshake(false, false, settings, m_endpoint, maxWaitMs, context, m_certChain, log)) {
      logErr(log, "Server handshake failed. (1)");
      logConnectionClosed(context, log);
      terminateTls(log, false);
      return false;
    }
  } else if (!clientHandshake(host, settings, maxWaitMs, context, log)) {
    logErr(log, "Client handshake failed. (1)");
    logConnectionClosed(context, log);
    // The socket was taken over: what the caller closes afterwards is no
    // longer it, so a failed handshake closes it here.
    terminateTls(log, false);
    return false;
  }
  progress(context, "SslHandshake", "Finished");
  if (!serverSide) {
    // A resumed handshake carries no server certificate, so serverCertCheck would fail for lack of
    // one; the verdict of the original session is used instead.
    if (m_tls.wasSessionReused()) {
      // Offered only when verified for this host (clientHandshake).
      m_serverCertVerified = settings.requireSslCertVerify;
      if (verbose(log)) log->logInfo("No server certificate to check because this session was re-used.");
    } else if (!serverCertCheck(1, host, settings, context, log)) {
      terminateTls(log, false);
      return false;
    }
  }
  if (verbose(log)) log->logInfo("Secure Channel Established.");
  return true;
}

bool TlsChannel::convertToTlsOverTunnel(const CharBuilder& host, TlsSettings& settings, Socket2* inner,
                                        std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) {
  if (!isValidObject()) return false;
  commonStart(context, log);
  // Attached after commonStart, so ending the earlier connection does not act on the new inner
  // connection.
  m_endpoint.setInnerConnection(inner);
  progress(context, "SslHandshake", "Starting");
  const bool ok = clientHandshake(host, settings, maxWaitMs, context, log);
  if (!isValidObject()) return false;
  if (!ok) {
    logErr(log, "Client handshake failed. (2)");
    // The channel under a half-made handshake closes; the tunnel stays in
    // the inner connection for the connection object to take back.
    terminateTls(log, false);
    return false;
  }
  progress(context, "SslHandshake", "Finished");
  if (!serverCertCheck(2, host, settings, context, log)) {
    terminateTls(log, false);
    return false;
  }
  logInfo(log, "Secure Channel through SSH Established.");
  return true;
}

bool TlsChannel::connectImplicitSsl(const CharBuilder& host, std::uint32_t port, TlsSettings& settings,
                                    std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) {
  if (!isValidObject()) return false;
  LogContextGuard ctx(log, "connectImplicitSsl");
  commonStart(context, log);
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (!raw) {
    logErr(log, "No socket connection.");
    return false;
  }
  // maxWaitMs is not passed here; it limits the handshake, while the connect takes its parameters
  // from settings and context.
  const bool connected = raw->connectSocket(host, port, settings, context, log);
  // The object is tested again after each long call, before any member is used. If it is no longer
  // valid, the method returns without logging or teardown.
  if (!isValidObject()) return false;
  if (!connected) {
    if (verbose(log)) log->logError("pmConnect failed.");
    return false;
  }
  progress(context, "SslHandshake", "Starting");
  m_tls.ensureSecurityParams(log);
  const bool ok = clientHandshake(host, settings, maxWaitMs, context, log);
  if (!isValidObject()) return false;
  if (!ok) {
    logErr(log, "Client handshake failed. (3)");
    logConnectionClosed(context, log);
    terminateTls(log, false);
    return false;
  }
  progress(context, "SslHandshake", "Finished");
  if (!serverCertCheck(3, host, settings, context, log)) {
    terminateTls(log, false);
    return false;
  }
  if (verbose(log)) log->logInfo("SSL/TLS Channel Established.");
  return true;
}

bool TlsChannel::scAcceptConnection(TlsSettings& settings, VexmoorSocket& listener,
                                    Socket2TlsChannel* listenerChannel, std::uint32_t maxWaitMs,
                                    SocketParams& context, LogSink* log) {
  LogContextGuard ctx(log, "scAcceptConnection");
  context.clearResults();
  // The certificate chain comes from the listening channel, not from this one, whose m_certChain
  // is neither read nor changed. It is borrowed for the handshake without taking a reference.
  SharedCertChain* chain = listenerChannel ? listenerChannel->certChain() : nullptr;
  if (!chain) {
    logErr(log, "No server certificate has been specified.");
    context.connectFailReason = kConnectNoServerCert;
    return false;
  }
  m_endpoint.terminateEndpoint(kTerminateWaitMs, nullptr, log, false);
  m_tls.reset(true, false, log);
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (!raw) {
    logErr(log, "No socket connection.");
    return false;
  }
  // The accepted connection lands in this channel's raw socket; the listener itself stays with its
  // owner. Nothing was accepted on failure, so there is no handshake to undo.
  if (!listener.acceptNextConnection(*raw, true, maxWaitMs, context, log)) return false;
  progress(context, "SslHandshake", "Starting");
  const bool ok = m_tls.serverHandshake(false, false, settings, m_endpoint, maxWaitMs, context, chain, log);
  if (!ok) logErr(log, "Server handshake failed.");
  progress(context, "TlsHandshake", ok ? "Finished" : "Failed");
  if (!ok) m_endpoint.terminateEndpoint(kTerminateWaitMs, nullptr, log, false);
  return ok;
}

bool TlsChannel::shutdownChannel(bool forceClose, bool exchange, std::uint32_t maxWaitMs, LogSink* log,
                                 ProgressMonitor* monitor) {
  LogContextGuard ctx(log, "shutdownChannel");
  // An inner connection is used as it stands, so no raw socket is fetched for it. Without one, a
  // missing or invalid socket means there is nothing to close and counts as success.
  VexmoorSocket* raw = m_endpoint.hasInnerConnection() ? nullptr : m_endpoint.getOrCreateRawSocket();
  if (!m_endpoint.hasInnerConnection() && (!raw || raw->isInvalid())) return true;
  SocketParams context(monitor);
  bool result = true;
  if (exchange) {
    if (verbose(log)) log->logInfo("sending close notify...");
    if (!m_tls.sendCloseNotify(m_endpoint, maxWaitMs, context, log)) {
      logErr(log, "Failed to send SSL/TLS close notify.");
      result = false;
    }
  }
  // The FIN goes out after our close notify, because nothing can be sent once it is out. Receiving
  // still works, so the peer's close notify can be read below.
  if (forceClose) m_endpoint.sendFinOnly(log);
  if (exchange) {
    if (verbose(log)) log->logInfo("reading SSL/TLS close notify...");
    NullLog quiet;
    // Peers often close without answering, so the engine's messages about this read reach the
    // caller's log only when it is verbose.
    result = m_tls.readCloseNotify(m_endpoint, maxWaitMs, context, verbose(log) ? log : &quiet);
    if (!result && verbose(log)) log->logError("Did not receive SSL/TLS close notify (this is common and not an error).");
  }
  if (forceClose) {
    if (verbose(log)) log->logInfo("(bForceClose) socket shutdown..");
    terminateTls(log, false);
  }
  return result;
}

// Data ---------------------------------------------------------------------

bool TlsChannel::sendApplicationData(const std::uint8_t* data, std::uint32_t length, std::uint32_t maxWaitMs,
                                     std::uint32_t& bytesSent, LogSink* log, SocketParams& context) {
  // The count reported is either zero or the full length, never a part. A null pointer or zero
  // length succeeds without sending anything.
  bytesSent = 0;
  if (length == 0 || !data) return true;
  if (!m_tls.sendApplicationData(data, length, m_endpoint, maxWaitMs, context, log)) return false;
  bytesSent = length;
  return true;
}

bool TlsChannel::scReceiveBytes(ByteBuffer& out, std::uint32_t maxWaitMs, SocketParams& context, LogSink* log,
                                bool& closeNotify) {
  LogContextGuard ctx(log, "scReceiveBytes", verbose(log));
  closeNotify = false;
  // Cleared first so that a close notify from an earlier receive is not reported again through
  // this context. Both outputs then follow the engine's flag, whether or not the receive
  // succeeded.
  context.closeNotifyReceived = false;
  bool renegotiated = false;
  const bool ok = m_tls.receiveApplicationData(m_endpoint, out, maxWaitMs, false, renegotiated, context, log);
  closeNotify = m_tls.closeNotifyReceived;
  if (closeNotify) context.closeNotifyReceived = true;
  return ok;
}

// Reads until the peer closes, a receive or write fails, the limit is reached or the application
// aborts. There is no return value: the caller looks at outputFailed and the context.
// totalReceived is added to, not reset, and includes bytes whose write failed.
void TlsChannel::readToOutput(Output& output, std::uint64_t maxBytes, std::uint32_t maxWaitMs, PerfMonitor* perf,
                              bool& outputFailed, std::uint32_t& bytesPerSec, std::uint64_t& totalReceived,
                              SocketParams& context, LogSink* log) {
  if (verbose(log)) log->logInfo("s2_ReadMax2Output...");
  outputFailed = false;
  bytesPerSec = 0;
  std::uint64_t count = 0;
  std::uint32_t start = GetTickCount();
  const bool perfOn = perf && context.monitor;
  if (perfOn) perf->beginPerformanceChunk(log);
  ByteBuffer scratch;
  for (;;) {
    bool renegotiated = false;
    const bool ok = m_tls.receiveApplicationData(m_endpoint, scratch, maxWaitMs, false, renegotiated, context, log);
    const bool closed = m_tls.closeNotifyReceived;
    const std::uint32_t n = scratch.getSize();
    // Received bytes are written before closed and ok are looked at, so data that arrives together
    // with a close notify or an error still reaches the output.
    if (n) {
      totalReceived += n;
      if (perfOn) perf->updatePerformance(n, context.monitor, log);
      if (!output.writeBytes(scratch.getData(), n, &context, log)) {
        logErr(log, "Failed to write to SSL/TLS output.");
        outputFailed = true;
        break;
      }
      count += n;
      const std::uint32_t now = GetTickCount();
      if (now > start) {
        // Average rate since start: 500000 bytes in 250 ms give 500000 * 1000 / 250 = 2000000
        // bytes per second. The product is computed in 64 bits. If no tick has passed, the earlier
        // rate stays, which avoids dividing by zero.
        bytesPerSec = static_cast<std::uint32_t>(count * 1000 / (now - start));
      } else if (now < start) {
        // GetTickCount wraps to zero after about 49.7 days of system uptime. The measurement then
        // starts afresh, as the unsigned difference is only taken when now is the larger.
        start = now;
        count = 0;
      }
      scratch.clear();
      // Zero means no limit. The test follows a whole chunk, so the limit can be passed: with
      // maxBytes 1000 and chunks of 600, reading stops at 1200.
      if (maxBytes && count >= maxBytes) break;
    }
    if (closed || !ok) break;
    if (context.checkAbort(log)) {
      context.aborted = true;
      logErr(log, "SSL/TLS read aborted by application callback.");
      break;
    }
  }
  if (perfOn) perf->endPerformanceChunk(context.monitor, log);
}

bool TlsChannel::sendCloseNotify(std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) {
  return m_tls.sendCloseNotify(m_endpoint, maxWaitMs, context, log);
}

bool TlsChannel::initiateRenegotiate(TlsSettings& settings, std::uint32_t maxWaitMs, LogSink* log,
                                     SocketParams& context) {
  return m_tls.initiateRenegotiate(m_endpoint, settings, maxWaitMs, log, context);
}

bool TlsChannel::pollDataAvailable(SocketParams& context, LogSink* log) {
  // Bytes the engine already decrypted count as available.
  {
    LockGuard lock(&m_tls);
    // With 100 bytes buffered and an offset of 40, 60 are still unread and the answer is true. At
    // offset 100 the endpoint is asked instead, after the lock has been released so the poll does
    // not hold up the engine.
    if (m_tls.pendingAppData.getSize() > static_cast<std::uint32_t>(m_tls.pendingAppDataOffset)) return true;
  }
  return m_endpoint.pollDataAvailable(context, log);
}
