#pragma once
// The TLS channel a Socket2 holds while its kind is TLS. The channel pairs
// a TlsEndpoint with the TLS engine, which sits above this library: the TLS
// layer defines ks_tls_socket2_channel (toolkit/tls/tls_channel_hook.cpp)
// and its CMake target asks the linker for it, as the character-set layer
// does for core's bridge (toolkit/core/charset_bridge.h); this library
// refers to it weakly. Without the TLS layer linked a Socket2 cannot start
// TLS and says so ("The TLS layer is not linked.").
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class Certificate;
class LogSink;
class Output;
class PerfMonitor;
class ProgressMonitor;
class SharedCertChain;
class Socket2;
class SocketParams;
class SysCerts;
class TlsEndpoint;
class TlsSessionInfo;
class TlsSettings;
class VexmoorSocket;

class Socket2TlsChannel {
 public:
  virtual ~Socket2TlsChannel() = default;

  virtual TlsEndpoint& endpoint() = 0;

  // Establishing and ending the channel.
  virtual bool convertToTls(const CharBuilder& host, TlsSettings& settings, VexmoorSocket& socket,
                            std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) = 0;
  // The inner connection (one reference taken) becomes the endpoint's
  // transport; any connection that moves bytes will do.
  virtual bool convertToTlsOverTunnel(const CharBuilder& host, TlsSettings& settings, Socket2* inner,
                                      std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) = 0;
  virtual bool connectImplicitSsl(const CharBuilder& host, std::uint32_t port, TlsSettings& settings,
                                  std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) = 0;
  virtual bool scAcceptConnection(TlsSettings& settings, VexmoorSocket& listener, Socket2TlsChannel* listenerChannel,
                                  std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) = 0;
  virtual bool shutdownChannel(bool forceClose, bool exchange, std::uint32_t maxWaitMs, LogSink* log,
                               ProgressMonitor* monitor) = 0;
  virtual void terminateTls(LogSink* log, bool abortive) = 0;
  virtual void wipeKeys() = 0;

  // Certificates.
  virtual bool setCertChain(SharedCertChain* chain, LogSink* log) = 0;
  virtual SharedCertChain* certChain() const = 0;
  // No new reference.
  virtual Certificate* firstChainCert(LogSink* log) = 0;
  virtual Certificate* getRemoteServerCerts(SysCerts* sysCerts, LogSink* log) = 0;
  virtual std::int32_t numServerCerts() = 0;
  // One reference for the caller; null when there is none.
  virtual Certificate* getServerCert(std::int32_t index, LogSink* log) = 0;
  virtual bool serverCertVerified() const = 0;
  virtual void setSslServerCertRequirement(const CharBuilder& name, const CharBuilder& value) = 0;
  virtual void getSslServerCertRequirement(CharBuilder& nameOut, CharBuilder& valueOut) = 0;
  virtual std::int32_t numAcceptableCaDns() = 0;
  virtual bool getAcceptableCaDn(std::int32_t index, CharBuilder& out) = 0;
  virtual void addAcceptableCaDn(const char* dn) = 0;
  // The current session for a later resumption; false when there is none.
  virtual bool getTlsSession(TlsSessionInfo& session) = 0;

  // Data.
  virtual bool sendApplicationData(const std::uint8_t* data, std::uint32_t length, std::uint32_t maxWaitMs,
                                   std::uint32_t& bytesSent, LogSink* log, SocketParams& context) = 0;
  virtual bool scReceiveBytes(ByteBuffer& out, std::uint32_t maxWaitMs, SocketParams& context, LogSink* log,
                              bool& closeNotify) = 0;
  virtual void readToOutput(Output& output, std::uint64_t maxBytes, std::uint32_t maxWaitMs, PerfMonitor* perf,
                            bool& outputFailed, std::uint32_t& bytesPerSec, std::uint64_t& totalReceived,
                            SocketParams& context, LogSink* log) = 0;
  virtual bool sendCloseNotify(std::uint32_t maxWaitMs, SocketParams& context, LogSink* log) = 0;
  virtual bool initiateRenegotiate(TlsSettings& settings, std::uint32_t maxWaitMs, LogSink* log,
                                   SocketParams& context) = 0;
  virtual bool isRenegotiating() = 0;
  virtual bool isConnected(LogSink* log) = 0;
  virtual bool pollDataAvailable(SocketParams& context, LogSink* log) = 0;
};

struct Socket2TlsHook {
  // A new, empty channel; null when out of memory.
  Socket2TlsChannel* (*createChannel)();
};

// The hook of the linked TLS layer, or null.
const Socket2TlsHook* socket2TlsHook();

extern "C" const Socket2TlsHook* ks_tls_socket2_channel();
