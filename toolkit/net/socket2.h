#pragma once
// Socket2: the connection object of the network stack. It is plain TCP over
// its own raw socket, connected directly or through a SOCKS4, SOCKS5 or
// HTTP CONNECT proxy, or a listener that accepts such connections; it is at
// once an Output, a DataSource and a ReadableEndpoint, so the toolkit's
// copies, compression and read-until-match run on it unchanged.
//
// TLS (kind 2) runs through a TlsChannel that the TLS layer supplies
// (socket2_tls_hook.h), made when a connection first needs it; while the
// kind is TLS the channel's endpoint holds the live socket and rawSocket
// lies idle. Kind 3 carries the stream in a direct-tcpip channel of an SSH
// tunnel (socket2_ssh.cpp): the tunnel is one counted reference to an SSH
// transport, reached through the SSH layer's hook (socket2_ssh_hook.h);
// several connections may share one tunnel, each with its own channel.
//
// Locks: a send takes sendLock, a receive receiveLock; where both are
// needed sendLock comes first. Connecting, closing and the forwarders take
// no lock: the caller does not run them alongside a send or a receive.
#include <cstdint>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/readable_endpoint.h"
#include "toolkit/net/socket2_ssh_hook.h"
#include "toolkit/net/vexmoor_socket.h"

class AsymKey;
class BandwidthThrottle;
class Certificate;
class LogSink;
class MultiString;
class PerfMonitor;
class ProgressMonitor;
class SocketParams;
class SharedCertChain;
class Socket2TlsChannel;
class SocketSettings;
class SshReadContext;
class SshTransport;
class SysCerts;
class TlsSessionInfo;
class TlsSettings;

// Asked after every chunk of sendOnSocketFromSource; false stops the send.
class SendContinueCheck {
 public:
  virtual ~SendContinueCheck() = default;
  virtual bool shouldContinue(SocketParams& context, LogSink* log);
};

class Socket2 : public Output, public DataSource, public ReadableEndpoint, public SharedObject {
 public:
  static constexpr std::int32_t kPlainTcp = 1;
  static constexpr std::int32_t kTls = 2;
  static constexpr std::int32_t kSshTunnel = 3;
  static constexpr std::int32_t kSocketOutputKind = 5;
  static constexpr std::uint32_t kDefaultMaxWaitMs = 30000;

  // No references yet: the keeper takes the first one.
  static Socket2* create();
  ~Socket2() override;

  // Closing ----------------------------------------------------------------
  bool close(bool forceClose, bool sendCloseNotify, std::uint32_t maxWaitMs, LogSink* log, ProgressMonitor* monitor,
             bool abortive);
  // With a discarding log, not abortive, waiting at most 100 ms.
  bool closeWithNullLog(bool forceClose, bool sendCloseNotify, std::uint32_t maxWaitMs, ProgressMonitor* monitor);

  // Connecting -------------------------------------------------------------
  // Through SOCKS when the settings name a version, else through HTTP
  // CONNECT when the connection needs it, else directly.
  bool socket2Connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                      std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);
  bool connect2(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                SocketParams& context, LogSink* log);
  bool startTls(const CharBuilder& host, SocketSettings& settings, std::uint32_t maxWaitMs, SocketParams& context,
                LogSink* log);
  bool socks4Connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                     SocketParams& context, LogSink* log);
  bool socks5Connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                     SocketParams& context, LogSink* log);
  void logConnectionType(LogSink* log);
  bool ConvertFromTls(std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);
  // An SSH tunnel for this connection with a reference of its own (none:
  // plain TCP).
  bool setSshTunnel(SshTransport* transport, std::int32_t channelNum, LogSink* log);

  // SSH tunnels --------------------------------------------------------------
  // The connection becomes a tunnel to the SSH server (kind 3, no channel);
  // the server's host key is checked by sshHostKeys.
  bool sshTunnel(const CharBuilder& host, std::uint32_t port, SocketSettings& settings, LogSink* log,
                 SocketParams& context);
  // A failure that leaves the connection up keeps the tunnel for another try.
  bool sshAuthenticatePw(MultiString& user, MultiString& password, LogSink* log, SocketParams& context);
  bool sshAuthenticatePk(MultiString& user, const AsymKey& key, LogSink* log, SocketParams& context);
  // A direct-tcpip channel to host:port becomes this connection's, closing
  // the one it had. readContext may be null: one from the tunnel's idle
  // time-out.
  bool sshOpenChannel(const CharBuilder& host, std::uint32_t port, std::uint32_t maxPacketSize,
                      SshReadContext* readContext, SocketParams& context, LogSink* log);
  // The channel goes; the tunnel stays.
  bool sshCloseChannel(SshReadContext* readContext, SocketParams& context, LogSink* log);
  bool sshCloseTunnel(SocketParams& context, LogSink* log);
  // A new connection on the same tunnel, holding one reference for the
  // caller and none of this one's channel; null when this is no tunnel.
  Socket2* cloneForNewSshChannel(LogSink* log);
  // The last holder of the transport sends DISCONNECT first.
  void releaseSshTransport(SocketParams& context, LogSink* log);
  // Whatever the connection is closes without SSH messages.
  void closeTunnelConnection(LogSink* log);
  // Takes the caller's reference over.
  void setSshTransport(SshTransport* transport, std::int32_t channelNum);
  // A lost tunnel: released without messages.
  void dropSshTransport();
  // The transport, cleared without releasing (the caller takes it over).
  SshTransport* detachSshTransport();

  // Listening and accepting ------------------------------------------------
  bool listenOnAnyPort(SocketSettings& settings, LogSink* log);
  bool listenOnPortRange(SocketSettings& settings, std::uint32_t firstPort, std::uint32_t lastPort, int backlog,
                         std::uint32_t& portOut, LogSink* log);
  bool listenOnPortExclusive(SocketSettings& settings, std::uint32_t port, LogSink* log);
  bool listenOnPort(SocketSettings& settings, std::uint32_t& portInOut, int backlog, SocketParams& context,
                    LogSink* log);
  // A new connection holding one reference for the caller, or null.
  Socket2* acceptNextConnectionHB(bool tls, SocketSettings& settings, std::uint32_t maxWaitMs,
                                  SocketParams& context, LogSink* log);
  bool waitForIncoming(std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);

  // Sending ----------------------------------------------------------------
  // Every send stores the kind in the context's connKind first.
  // The Output slot: pieces of 4096 bytes within the connection's maxWaitMs;
  // a time-out after a partial send under 1500 ms sends the rest once more.
  bool writeToSink(const std::uint8_t* data, std::uint32_t length, IoParams* io, LogSink* log) override;
  bool sendBytes(const ByteBuffer& buffer, std::uint32_t pieceSize, bool noIdleWait, std::uint32_t maxWaitMs,
                 std::uint32_t& bytesSent, LogSink* log, SocketParams& context);
  bool sendBytes2(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool noIdleWait,
                  std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log, SocketParams& context);
  // A nonzero wait below 3000 ms becomes 3000.
  bool sendBytesAll(const std::uint8_t* data, std::uint32_t length, std::uint32_t maxWaitMs, LogSink* log,
                    SocketParams& context);
  bool sendBytesTimed(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize,
                      std::uint32_t maxWaitMs, LogSink* log, SocketParams& context);
  bool sendString(const CharBuilder& text, std::uint32_t pieceSize, std::uint32_t maxWaitMs,
                  std::uint32_t& bytesSent, LogSink* log, SocketParams& context);
  // Chunks of chunkSize (0: 65535; 4000 to 2,000,000) read from the source
  // and sent; the rate, totals and percentage are kept in 64 bits.
  bool sendOnSocketFromSource(DataSource& source, std::uint32_t chunkSize, std::uint32_t maxWaitMs, LogSink* log,
                              SocketParams& context, PerfMonitor* perfMonitor, bool reportProgress,
                              std::uint32_t& bytesPerSec, std::uint64_t& totalSent, std::uint64_t totalExpected,
                              std::uint32_t& percentDone, ByteBuffer* lastBytes, SendContinueCheck* continueCheck);
  // A zlib stream (78 9C, level 6) of everything the source yields.
  bool sendZlibOnSocketFromSource(DataSource& source, std::uint32_t maxWaitMs, LogSink* log, IoParams* context);

  // Receiving --------------------------------------------------------------
  // Appends at most maxBytes to buffer.
  bool receiveBytes2a(ByteBuffer& buffer, std::uint32_t maxBytes, std::uint32_t maxWaitMs, SocketParams& context,
                      LogSink* log);
  // The ReadableEndpoint slot; maxWaitMs 0 fails at once when no data is
  // waiting, and otherwise waits up to 30000 ms.
  bool receiveBytes(ByteBuffer* buffer, std::uint32_t maxBytes, std::uint32_t maxWaitMs, bool* eofOut, IoParams* io,
                    LogSink* log) override;
  ByteQueue* pendingBuffer() override { return &pendingReceive; }
  bool isConnected(LogSink* log) override { return isConnected(true, log); }
  bool isConnected(bool checkChannel, LogSink* log);

  // The DataSource slots: 4096-byte receives; readSource keeps what its
  // caller did not take for the next call.
  bool readSource(void* dest, std::uint32_t maxBytes, std::uint32_t* bytesOut, bool* endOut, IoParams* io,
                  std::uint32_t maxWaitMs, LogSink* log) override;
  bool readSourceDb(ByteBuffer* buffer, bool* endOut, IoParams* io, std::uint32_t maxBytes, std::uint32_t maxWaitMs,
                    LogSink* log) override;
  bool endOfStream() override { return !isConnected(true, nullptr); }

  bool receiveUntilSize(ByteBuffer& buffer, std::uint32_t size, std::uint32_t maxBytesPerRead,
                        std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);
  void receiveToOutput(Output& output, std::uint64_t maxBytes, std::uint32_t pieceSize, PerfMonitor* perf,
                       bool& outputFailed, std::uint32_t& bytesPerSec, std::uint64_t& totalReceived,
                       std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);
  // Up to and including the match; the bytes after it stay pending. The
  // charset defaults to "ansi". An empty match fails at once.
  bool receiveUntilMatchStr(const CharBuilder& matchText, CharBuilder& resultText, const char* charset,
                            std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);
  bool receiveUntilMatchSb(CharBuilder& matchBytes, CharBuilder& result, std::uint32_t maxWaitMs,
                           SocketParams& context, LogSink* log);
  bool receiveUntilMatchBytes(const ByteBuffer* match, const ByteBuffer* altMatch, ByteBuffer& buffer,
                              std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);

  void takePending(ByteBuffer& buffer);
  void copyPending(ByteBuffer& buffer);
  bool pushPending(const std::uint8_t* data, std::uint32_t length);
  std::uint32_t numPending();
  bool pollDataAvailable(SocketParams& context, LogSink* log);

  bool waitForRenegotiation(std::uint32_t maxWaitMs, SocketParams& context, LogSink* log);
  bool socket2_tlsRenegotiate(SocketSettings& settings, std::uint32_t maxWaitMs, LogSink* log,
                              SocketParams& context);

  // Forwarders (to the live socket) ---------------------------------------
  void logSocketOptions(LogSink* log) { liveSocket().logSocketOptions(log); }
  void setReceiveBufferSize(std::uint32_t n, LogSink* log) { liveSocket().setReceiveBufferSize(n, log); }
  void setSendBufferSize(std::uint32_t n, LogSink* log) { liveSocket().setSendBufferSize(n, log); }
  void storeSendBufferSize(std::uint32_t n, LogSink* log) { liveSocket().storeSendBufferSize(n, log); }
  void storeReceiveBufferSize(std::uint32_t n, LogSink* log) { liveSocket().storeReceiveBufferSize(n, log); }
  void setTcpNoDelay(bool on, LogSink* log);
  bool setKeepAlive(bool on) { return liveSocket().setKeepAlive(on); }
  void setReuseAddr(bool on) { liveSocket().setReuseAddr(on); }
  void setDownloadLimit(std::int32_t bytesPerSec) { liveSocket().setDownloadLimit(bytesPerSec); }
  void setUploadLimit(std::int32_t bytesPerSec) { liveSocket().setUploadLimit(bytesPerSec); }
  BandwidthThrottle* downloadThrottle() { return &liveSocket().downloadThrottle; }
  BandwidthThrottle* uploadThrottle() { return &liveSocket().uploadThrottle; }
  // The live socket's flag and rawSocket's.
  void setPerfMonitoring(bool on) {
    liveSocket().perfMonitoring = on;
    rawSocket.perfMonitoring = on;
  }
  bool perfMonitoring() const { return liveSocket().perfMonitoring; }
  void resetPerfMon(bool receive, LogSink* log) { liveSocket().resetPerfMon(receive, log); }
  void beginPerformanceChunk(bool receive, LogSink* log) { liveSocket().beginPerformanceChunk(receive, log); }
  void endPerformanceChunk(bool receive, ProgressMonitor* m, LogSink* log) {
    liveSocket().endPerformanceChunk(receive, m, log);
  }
  void forcePerfUpdate(bool receive, ProgressMonitor* m, LogSink* log) { liveSocket().forcePerfUpdate(receive, m, log); }
  bool getPeerAddress(CharBuilder& address, std::int32_t& port) { return liveSocket().getRemoteAddress(address, port); }
  bool getLocalAddress(CharBuilder& address, std::int32_t& port, LogSink* log) {
    return liveSocket().getLocalAddress(address, port, log);
  }
  bool getConnectedHostName(CharBuilder& out);
  bool isSocketInvalid() const { return liveSocket().isInvalid(); }
  bool checkSocketExists(LogSink* log) { return liveSocket().checkSocketExists(log); }
  void setRawSocketSerialNumber(std::uint32_t n) { liveSocket().setSerialNumber(n); }
  // Through a tunnel also the SSH transport's idle time-out.
  void setMaxWaitMs(std::uint32_t ms);
  std::uint32_t getMaxWaitMs() const { return maxWaitMs; }
  // TLS inside a tunnel: the inner connection's.
  std::int32_t sshChannelNumber() const;
  void setSshChannelNumber(std::int32_t n);
  bool isTls() const { return kind == kTls; }
  bool isTlsOutsideTunnel() const { return kind == kTls && !tunnelTransport(); }
  bool hasSshTransport() const { return sshTransport != nullptr; }
  bool isRenegotiating() const;
  // Through a tunnel the socket under the SSH transport; the TLS endpoint's
  // socket while the kind is TLS (for TLS inside a tunnel, the one under
  // the tunnel); else rawSocket. The socket options, throttles, performance
  // monitors and addresses go to it.
  VexmoorSocket* getRawSocketObject();
  VexmoorSocket& liveSocket() const;
  // The tunnel: this connection's own, else (kind TLS) the one under the
  // TLS channel's inner connection; null without one.
  SshTransport* tunnelTransport() const;
  // The TLS channel runs through an SSH channel: its endpoint holds the
  // inner connection that holds the tunnel.
  bool tlsUnderTunnel() const;
  bool isListening() const { return rawSocket.isListening(); }
  bool getNoDelayWanted() const { return noDelayWanted; }
  std::int32_t connectionKind() const { return kind; }
  bool dnsLookup(const CharBuilder& host, std::uint32_t maxWaitMs, SocketParams& context, LogSink* log,
                 MultiString& out);

  // TLS ---------------------------------------------------------------------
  // The requirement and the acceptable-CA list live in the TLS channel,
  // which they create; the queries answer 0, false or null without one.
  bool setSslServerCertRequirement(const CharBuilder& name, const CharBuilder& value);
  bool getSslServerCertRequirement(CharBuilder& nameOut, CharBuilder& valueOut);
  std::int32_t numAcceptableCaDns() const;
  bool getAcceptableCaDn(std::int32_t i, CharBuilder& out);
  bool addAcceptableCaDn(const CharBuilder& dn);
  // The chain this side presents as a TLS server (or client), whatever the
  // kind; false without the TLS layer.
  bool setCertChain(SharedCertChain* chain, LogSink* log);
  // No new reference.
  Certificate* firstChainCert(LogSink* log);
  // The server's certificates of the last handshake: the count, the i-th
  // (one reference for the caller), and all of them added to a set (the
  // server's own certificate returned, no new reference).
  std::int32_t numServerCerts() const;
  Certificate* getServerCert(std::int32_t i, LogSink* log);
  Certificate* getRemoteServerCerts(SysCerts* sysCerts, LogSink* log);
  bool serverCertVerified() const;
  // The current TLS session for a later resumption, with whether it was
  // verified and for which host; false when the kind is not TLS.
  bool getTlsSession(TlsSessionInfo& session);
  // The TLS channel, made on first use; null without the TLS layer (logged).
  Socket2TlsChannel* tlsChannelFor(LogSink* log);

  CriticalSection receiveLock;
  CriticalSection sendLock;
  CriticalSection pendingLock;
  ByteQueue pendingReceive;
  ByteBuffer readAhead;
  VexmoorSocket rawSocket;
  std::unique_ptr<Socket2TlsChannel> tlsChannel;
  bool noDelayWanted = false;
  std::uint32_t maxWaitMs = kDefaultMaxWaitMs;
  SshTransport* sshTransport = nullptr;
  std::int32_t sshChannelNum = -1;
  std::int32_t kind = kPlainTcp;
  SshTunnelHostKeys sshHostKeys;

 private:
  Socket2();
  // Invalid-object report and false when the shared tag is wrong.
  bool checkValid() const;
  void applyBandwidthLimits(const SocketSettings& settings);
  bool socksConnect(int version, const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                    SocketParams& context, LogSink* log);
  // The handshake over this connection's tunnel channel: the tunnel moves
  // into an inner connection under the TLS channel, whatever the result.
  bool startTlsInTunnel(const CharBuilder& host, TlsSettings& tlsSettings, Socket2TlsChannel& channel,
                        SocketParams& context, LogSink* log);
  // The inner connection of TLS inside a tunnel goes and the engine resets.
  void endTlsUnderTunnel();
  // The socket a listener listens on: the TLS endpoint's for kind 2.
  VexmoorSocket* listeningSocket();
  // Under receiveLock: up to and including the first of the two matches.
  bool receiveUntilMatch(const std::uint8_t* match, std::uint32_t matchLength, const std::uint8_t* altMatch,
                         std::uint32_t altLength, ByteBuffer& out, std::uint32_t perRead, std::uint32_t waitMs,
                         SocketParams& context, LogSink* log);
  bool sendRestOnce(const std::uint8_t* data, std::uint32_t length, std::uint32_t& sent, std::uint32_t pieceSize,
                    std::uint32_t wait, LogSink* log, SocketParams& context);

 public:
  // The channel's halves of the sends and receives (socket2_ssh.cpp).
  bool sshChannelSend(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool noIdleWait,
                      std::uint32_t waitMs, bool setIdleTimeout, SocketParams& context, LogSink* log);
  bool sshChannelReceive(ByteBuffer& buffer, std::uint32_t waitMs, SocketParams& context, LogSink* log);
  bool sshTunnelConnected(bool checkChannel, LogSink* log);
  void sshCloseQuietly();
};

// The connection's log text of a transport that does not exist yet.
void logNotAvailable(const char* what, LogSink* log);
