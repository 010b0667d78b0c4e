#pragma once
// TlsEndpoint: the byte transport under the TLS engine and the SSH
// transport. It forwards to its raw socket; a few reads first serve bytes
// an earlier read received beyond what it asked for. Every forwarded call
// holds a use of the endpoint (not its lock) while it runs, so a send and a
// receive proceed in parallel and detachTransport waits for them.
//
// The inner connection is a Socket2 tunnelled through SSH (TLS inside an
// SSH channel, SSH inside an SSH tunnel): the endpoint holds one counted
// reference on it, and every forwarded call one more while it runs.
#include <cstdint>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/shared_object.h"

class BandwidthThrottle;
class LogSink;
class ProgressMonitor;
class Socket2;
class SocketParams;
class SshChannel;
class SshReadContext;
class SshTransport;
class VexmoorSocket;

class TlsEndpoint : public UsageCountedLock {
 public:
  static constexpr std::uint32_t kDetachTries = 500;
  static constexpr std::uint32_t kDetachSleepMs = 20;

  TlsEndpoint();
  ~TlsEndpoint() override;

  // Waits (up to 500 x 20 ms) for the calls inside to leave, having shut
  // the raw socket down so that a blocked one returns at once; a call still
  // inside afterwards keeps the socket alive until it leaves.
  void detachTransport();
  bool hasInnerConnection() const { return innerConnection != nullptr; }
  // detachTransport, then the connection (or none) with a reference taken.
  void setInnerConnection(Socket2* connection);
  // A new Socket2 holding the transport as its tunnel (no channel) becomes
  // the inner connection; null for null or when it cannot be made.
  Socket2* wrapSshTransport(SshTransport* transport);
  // The inner connection, cleared without releasing: the caller takes the
  // reference over.
  Socket2* takeInnerConnection();

  // The raw socket, made on first use; the use count is raised until
  // releaseRawSocket. Null when it cannot be created.
  std::shared_ptr<VexmoorSocket> lockRawSocket();
  void releaseRawSocket() { releaseUse(); }
  VexmoorSocket* getOrCreateRawSocket();

  bool tlsSendBytes(const ByteBuffer& data, std::uint32_t pieceSize, bool capPiece, std::uint32_t maxWaitMs,
                    std::uint32_t& bytesSent, LogSink* log, SocketParams& params);
  bool sendBytes(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool capPiece,
                 std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log, SocketParams& params);
  bool recvN(std::uint8_t* memory, std::uint32_t& length, bool pollOnce, std::uint32_t maxWaitMs,
             SocketParams& params, LogSink* log);
  bool tlsRecvN(std::uint32_t count, ByteBuffer& out, std::uint32_t maxWaitMs, SocketParams& params, LogSink* log);
  bool readN_ssh(std::uint32_t count, ByteBuffer& out, bool pollOnce, std::uint32_t maxWaitMs, SocketParams& params,
                 LogSink* log);
  // Until the buffer ends in LF; at most 65,536 bytes ("Line too long.").
  bool readLineLf(ByteBuffer& out, std::uint32_t maxWaitMs, LogSink* log, SocketParams& params);

  bool pollDataAvailable(SocketParams& params, LogSink* log);
  bool waitReadable(std::uint32_t maxWaitMs, SocketParams& params, LogSink* log);
  bool isConnected(LogSink* log);
  bool terminateEndpoint(std::uint32_t maxWaitMs, ProgressMonitor* monitor, LogSink* log, bool abortive);
  bool sendFinOnly(LogSink* log);
  bool checkSocketExists(LogSink* log);
  bool isInvalid();
  void setTcpNoDelay(bool on, LogSink* log);
  bool setKeepAlive(bool on, LogSink* log);
  void setPerfMonitoring(bool on);
  bool getPerfMonitoring();
  void setDownloadLimit(std::int32_t bytesPerSecond);
  void setUploadLimit(std::int32_t bytesPerSecond);
  BandwidthThrottle* downloadThrottle();
  BandwidthThrottle* uploadThrottle();
  bool getLocalAddress(CharBuilder& address, std::int32_t& port, LogSink* log);
  bool getPeerAddress(CharBuilder& address, std::int32_t& port, LogSink* log);

  // The inner connection's channel closed and its tunnel handed over (the
  // caller takes the reference); readContext may be null.
  SshTransport* sshTlsEndpointCloseChannel(SshReadContext* readContext, SocketParams& params, LogSink* log);
  bool sshTlsEndpointCloseTunnel(SocketParams& params, LogSink* log);
  bool openSshChannel(const char* host, std::uint32_t port, SshChannel* channel, SocketParams& params,
                      LogSink* log);
  SshTransport* innerTunnelTransport();
  std::int32_t innerChannelNumber();
  void setInnerChannelNumber(std::int32_t n);
  // How many receives in a row may succeed without bytes before a read
  // through the inner connection gives up ("NumRead = 0").
  static constexpr std::uint32_t kMaxEmptyReceives = 100;

  ByteBuffer pendingReceive;
  Socket2* innerConnection = nullptr;
  std::shared_ptr<VexmoorSocket> rawSocket;
  ByteBuffer readScratch;
  ByteBuffer moveScratch;

 private:
  // The raw socket with a use raised (released by the guard), or null.
  std::shared_ptr<VexmoorSocket> acquire(UseGuard& guard);
  // The inner connection with a use raised (released by the guard) and a
  // reference taken for the caller, or null.
  Socket2* acquireInner(UseGuard& guard);
  // Serves up to count pending bytes into out; returns how many.
  std::uint32_t takePending(std::uint32_t count, ByteBuffer& out);
};
