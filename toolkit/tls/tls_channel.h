#pragma once
// TlsChannel: the TLS connection a Socket2 holds while its kind is TLS. It
// pairs a TlsEndpoint with the engine and adds what the engine does not do
// itself: the three ways a client channel comes up (upgrading a connected
// socket, connecting and shaking hands at once, shaking hands over an inner
// connection), accepting a client on a listening socket, the check of the
// server's certificate (trust, host name, the caller's requirement), the
// orderly shutdown and the reads into an Output. Everything else forwards
// to the endpoint or the engine.
//
// No lock of its own: the connection object serialises its senders and
// receivers, the endpoint's use count keeps the transport alive while a
// call is inside it, and the engine locks its own state.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"
#include "toolkit/net/socket2_tls_hook.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"

class SysCertsHolder;

class TlsChannel : public ObjectBase, public Socket2TlsChannel {
 public:
  TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;
  ~TlsChannel() override;

  TlsEndpoint& endpoint() override { return m_endpoint; }
  Tls& engine() { return m_tls; }

  bool convertToTls(const CharBuilder& host, TlsSettings& settings, VexmoorSocket& socket, std::uint32_t maxWaitMs,
                    SocketParams& context, LogSink* log) override;
  bool convertToTlsOverTunnel(const CharBuilder& host, TlsSettings& settings, Socket2* inner,
                              std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) override;
  bool connectImplicitSsl(const CharBuilder& host, std::uint32_t port, TlsSettings& settings,
                          std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) override;
  bool scAcceptConnection(TlsSettings& settings, VexmoorSocket& listener, Socket2TlsChannel* listenerChannel,
                          std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) override;
  // True when the close-notify exchange succeeded (or there was nothing
  // to close).
  bool shutdownChannel(bool forceClose, bool exchange, std::uint32_t maxWaitMs, LogSink* log,
                       ProgressMonitor* monitor) override;
  // Ends the transport (300 ms) and resets the engine, saved session too.
  void terminateTls(LogSink* log, bool abortive) override;
  void wipeKeys() override;

  bool setCertChain(SharedCertChain* chain, LogSink* log) override;
  SharedCertChain* certChain() const override { return m_certChain; }
  Certificate* firstChainCert(LogSink* log) override;
  Certificate* getRemoteServerCerts(SysCerts* sysCerts, LogSink* log) override;
  std::int32_t numServerCerts() override { return m_tls.numServerCerts(); }
  Certificate* getServerCert(std::int32_t index, LogSink* log) override;
  bool serverCertVerified() const override { return m_serverCertVerified; }
  void setSslServerCertRequirement(const CharBuilder& name, const CharBuilder& value) override;
  void getSslServerCertRequirement(CharBuilder& nameOut, CharBuilder& valueOut) override;
  std::int32_t numAcceptableCaDns() override { return m_tls.numAcceptableCaDns(); }
  bool getAcceptableCaDn(std::int32_t index, CharBuilder& out) override { return m_tls.getAcceptableCaDn(index, out); }
  void addAcceptableCaDn(const char* dn) override { m_tls.addAcceptableCaDn(dn); }
  // Also records whether this handshake verified the server, and for
  // which host, so that a later connect only resumes what was verified.
  bool getTlsSession(TlsSessionInfo& session) override;

  bool sendApplicationData(const std::uint8_t* data, std::uint32_t length, std::uint32_t maxWaitMs,
                           std::uint32_t& bytesSent, LogSink* log, SocketParams& context) override;
  bool scReceiveBytes(ByteBuffer& out, std::uint32_t maxWaitMs, SocketParams& context, LogSink* log,
                      bool& closeNotify) override;
  void readToOutput(Output& output, std::uint64_t maxBytes, std::uint32_t maxWaitMs, PerfMonitor* perf,
                    bool& outputFailed, std::uint32_t& bytesPerSec, std::uint64_t& totalReceived,
                    SocketParams& context, LogSink* log) override;
  bool sendCloseNotify(std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) override;
  bool initiateRenegotiate(TlsSettings& settings, std::uint32_t maxWaitMs, LogSink* log,
                           SocketParams& context) override;
  bool isRenegotiating() override { return m_tls.renegotiating.load(); }
  bool isConnected(LogSink* log) override { return m_endpoint.isConnected(log); }
  bool pollDataAvailable(SocketParams& context, LogSink* log) override;

  // The checks after a client handshake; public for the tests.
  bool checkServerCert(bool requireVerify, SysCertsHolder* holder, const CharBuilder& host, SocketParams& context,
                       LogSink* log);
  bool checkServerCertRequirement(SocketParams& context, LogSink* log);

 private:
  // Results cleared, the server certificate dropped, any earlier
  // connection ended and the engine reset.
  void commonStart(SocketParams& context, LogSink* log);
  // The server certificate taken from the engine, then checkServerCert and
  // checkServerCertRequirement with the messages of operation n (1 to 3).
  bool serverCertCheck(int n, const CharBuilder& host, TlsSettings& settings, SocketParams& context, LogSink* log);
  bool clientHandshake(const CharBuilder& host, TlsSettings& settings, std::uint32_t maxWaitMs,
                       SocketParams& context, LogSink* log);
  void releaseServerCert();

  SharedCertChain* m_certChain = nullptr;
  TlsEndpoint m_endpoint;
  Tls m_tls;
  bool m_serverCertVerified = false;
  Certificate* m_serverCert = nullptr;
  CharBuilder m_requirementName;
  CharBuilder m_requirementValue;
  // The host of the last client handshake, trimmed.
  CharBuilder m_host;
};
