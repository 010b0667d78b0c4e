#pragma once
// VexmoorSocket: the toolkit's one wrapper of a Winsock TCP socket, IPv4 or
// IPv6: creation, options, buffer sizes, addresses, the rate monitors and
// throttles of its two directions. SocketSet: a Winsock fd_set of up to 512
// handles between two guard words.
#include <atomic>
#include <cstdint>

#include "platform/ws2_32/win_socket.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/perf_monitor.h"
#include "toolkit/net/bandwidth_throttle.h"

class LogSink;
class Output;
class ProgressMonitor;
class SocketParams;
class SocketSettings;

// Given as a wait: one try without waiting.
inline constexpr std::uint32_t kWaitOnce = 0xABCD0123;

// Set once a connect that preferred IPv6 worked only over IPv4.
extern std::atomic<bool> ipv4FallbackWorked;

// inet_addr accepts it (255.255.255.255 does not count).
bool isNumericIpv4(const char* text);
void logConnectFailReason(std::int32_t reason, LogSink* log);

// The default receiver of data that arrives while a send runs: ignores it.
class SocketCallbackStub {
 public:
  virtual ~SocketCallbackStub() = default;
  virtual bool receiveEarlyData(const std::uint8_t* data, std::uint32_t n, bool& abort, SocketParams& params,
                                LogSink* log);
};

class SocketSet : public NonCopyable {
 public:
  static constexpr std::uint32_t kGuard = 0x3004BC8D;
  static constexpr std::uint32_t kCapacity = WS_FD_SETSIZE;

  SocketSet() = default;
  ~SocketSet() override;

  void clear();
  // False for an invalid handle; a handle already there or a full set
  // leaves the set as it is (true).
  bool add(SOCKET s);
  bool contains(SOCKET s) { return __WSAFDIsSet(s, &set) != 0; }
  std::uint32_t count() const { return set.fd_count; }
  WS_FD_SET* fdSet() { return &set; }

 private:
  std::uint32_t m_guard1 = kGuard;

 public:
  WS_FD_SET set{};

 private:
  std::uint32_t m_guard2 = kGuard;
};

class VexmoorSocket {
 public:
  static constexpr std::uint32_t kTag = 0x4901FB2A;
  static constexpr std::uint32_t kMaxBufferSize = 8388608;

  VexmoorSocket();
  VexmoorSocket(const VexmoorSocket&) = delete;
  VexmoorSocket& operator=(const VexmoorSocket&) = delete;
  virtual ~VexmoorSocket();

  bool takeOverSocket(VexmoorSocket& other);
  std::uint32_t getSerialNumber() const { return serialNumber; }
  void setSerialNumber(std::uint32_t n) { serialNumber = n; }

  bool createSocket_ipv4(const SocketSettings& settings, LogSink* log, bool bindLocally);
  bool createSocket_ipv6(const SocketSettings& settings, LogSink* log, bool bindLocally);
  bool createSocket(const SocketSettings& settings, const WS_ADDRINFOA* entry, LogSink* log, bool bindLocally);
  // Closes the handle at once (nothing while another thread closes it).
  void closeSocketHandle();

  // Connecting.
  bool connectSocket(const CharBuilder& host, std::uint32_t port, SocketSettings& settings, SocketParams& params,
                     LogSink* log);
  bool connect_ipv4(const CharBuilder& host, std::uint32_t port, SocketSettings& settings, SocketParams& params,
                    LogSink* log);
  bool connect_ipv6_or_ipv4(const CharBuilder& host, std::uint32_t port, SocketSettings& settings, bool useCache,
                            bool& fromCache, SocketParams& params, LogSink* log);
  bool connect(SocketSettings& settings, const WS_SOCKADDR* address, int addressLen, SocketParams& params,
               LogSink* log);
  bool normalizeHostname(CharBuilder& host, SocketParams& params, LogSink* log);
  bool waitWriteableMsHB(std::uint32_t maxWaitMs, bool poll, bool forConnect, SocketParams& params, LogSink* log);

  // Sending and receiving; at most one thread sends and one receives.
  bool sockSend(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool capPiece,
                bool noIdleWait, std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log,
                SocketParams& params);
  bool sendText(const CharBuilder& text, std::uint32_t pieceSize, bool noIdleWait, std::uint32_t maxWaitMs,
                LogSink* log, SocketParams& params);
  bool sendBuffer(const ByteBuffer& data, std::uint32_t pieceSize, bool capPiece, bool noIdleWait,
                  std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log, SocketParams& params);
  bool sockRecv(std::uint8_t* buffer, std::uint32_t& length, bool pollOnce, std::uint32_t maxWaitMs,
                SocketParams& params, LogSink* log);
  bool sockRecvN(std::uint8_t* buffer, std::uint32_t& length, bool pollOnce, std::uint32_t maxWaitMs,
                 SocketParams& params, LogSink* log);
  bool sockRecvExact(std::uint8_t* buffer, std::uint32_t length, std::uint32_t maxWaitMs, SocketParams& params,
                     LogSink* log, std::uint32_t& received);
  void receiveToOutput(Output& out, std::uint64_t maxBytes, std::uint32_t pieceSize, PerfMonitor* perf,
                       bool& outputFailed, std::uint32_t& bytesPerSecond, std::uint64_t& totalReceived,
                       std::uint32_t maxWaitMs, SocketParams& params, LogSink* log);
  // Both stop with "Line too long." past kMaxLineRead bytes.
  bool readUntilBlankLine(ByteBuffer& out, std::uint32_t maxWaitMs, LogSink* log, SocketParams& params);
  bool readCrlfLine(ByteBuffer& out, std::uint32_t maxWaitMs, LogSink* log, SocketParams& params);
  bool pollReadable(SocketParams& params, LogSink* log);
  bool waitReadableSocket(std::uint32_t maxWaitMs, SocketParams& params, LogSink* log);
  bool isConnected_recv_peek(LogSink* log);
  bool passiveClose(LogSink* log);
  bool sendFinOnly(LogSink* log);
  bool terminateConnection(bool abortive, std::uint32_t drainWaitMs, ProgressMonitor* monitor, LogSink* log);
  bool checkSocketExists(LogSink* log);
  bool isInvalid() const { return handle == INVALID_SOCKET; }
  bool isListening() const { return listening; }

  // Listening and accepting.
  bool createForListening(SocketSettings& settings, LogSink* log);
  bool bindSysCall(const WS_SOCKADDR* address, int addressLen, bool& inUse, LogSink* log);
  bool bindIpv4(std::uint32_t port, const char* address, bool& inUse, LogSink* log);
  bool bindIpv6(std::uint32_t port, const char* address, bool& inUse, LogSink* log);
  bool bindLocalAddress(bool v6, std::uint32_t port, const char* address, LogSink* log);
  bool listenOnPort(SocketSettings& settings, std::uint32_t& port, int backlog, SocketParams& params, LogSink* log);
  bool listenOnAnyPort(SocketSettings& settings, LogSink* log);
  bool listenOnPortExclusive(SocketSettings& settings, std::uint32_t port, LogSink* log);
  bool listenOnPortRange(SocketSettings& settings, std::uint32_t first, std::uint32_t last, int backlog,
                         std::uint32_t& port, LogSink* log);
  bool acceptNextConnection(VexmoorSocket& into, bool serverSide, std::uint32_t maxWaitMs, SocketParams& params,
                            LogSink* log);
  void adoptAcceptedHandle(SOCKET accepted, bool serverSide, bool v6);

  static constexpr std::uint32_t kMaxLineRead = 65536;

  void setSendBufferSize(std::uint32_t size, LogSink* log);
  void setReceiveBufferSize(std::uint32_t size, LogSink* log);
  void storeSendBufferSize(std::uint32_t size, LogSink* log);
  void storeReceiveBufferSize(std::uint32_t size, LogSink* log);
  void applySendBufferSize(LogSink* log);
  void applyReceiveBufferSize(LogSink* log);
  void applyBufferSizes(LogSink* log);
  void setTcpNoDelay(bool on, LogSink* log);
  bool setKeepAlive(bool on);
  void setReuseAddr(bool on);
  bool setExclusiveAddrUse(bool on);
  void setNonBlocking();
  void logSocketOptions(LogSink* log);

  void resetPerfMon(bool receive, LogSink* log);
  void beginPerformanceChunk(bool receive, LogSink* log);
  void endPerformanceChunk(bool receive, ProgressMonitor* monitor, LogSink* log);
  void forcePerfUpdate(bool receive, ProgressMonitor* monitor, LogSink* log);
  void setUploadLimit(std::int32_t bytesPerSecond) { uploadThrottle.setLimit(bytesPerSecond); }
  void setDownloadLimit(std::int32_t bytesPerSecond) { downloadThrottle.setLimit(bytesPerSecond); }

  bool getLocalAddress(CharBuilder& address, std::int32_t& port, LogSink* log);
  bool getRemoteAddress(CharBuilder& address, std::int32_t& port);

  std::uint32_t tag = kTag;
  // Taken with exchange(true): of two threads that arrive together one
  // passes.
  std::atomic<bool> sending{false};
  std::atomic<bool> receiving{false};
  std::atomic<bool> closing{false};
  std::uint32_t sendBufSize = 262144;
  std::uint32_t recvBufSize = 4194304;
  PerfMonitor receivePerf;
  PerfMonitor sendPerf;
  BandwidthThrottle uploadThrottle;
  BandwidthThrottle downloadThrottle;
  bool connected = false;
  bool listening = false;
  bool finSent = false;
  // Read by a thread that shuts the socket down under another's wait.
  std::atomic<SOCKET> handle{INVALID_SOCKET};
  std::int32_t family = WS_AF_INET;
  std::uint32_t serialNumber;
  std::int32_t lastSendError = 0;
  ByteBuffer receiveScratch;
  CharBuilder connectedAddress;
  bool ipv6Listener = false;
  bool serverSide = false;
  bool perfMonitoring = false;

 private:
  bool createHandle(int af, const SocketSettings& settings, LogSink* log, bool bindLocally, bool v6);
  bool bindLocal(const SocketSettings& settings, bool v6, const char* dataName, LogSink* log);
  void applyBufferSize(bool send, LogSink* log);
  void setBufferSize(bool send, std::uint32_t size, LogSink* log);
  // The destructor's ending: a half close and 10 ms for the peer.
  void terminateGracefully();
  bool readLine(ByteBuffer& out, bool crResets, std::uint32_t maxWaitMs, LogSink* log, SocketParams& params);
  bool drain(std::uint32_t waitMs, LogSink* log);
  bool startListening(int backlog, LogSink* log);
  bool listenOnBoundPort(SocketSettings& settings, std::uint32_t port, bool exclusive, LogSink* log);
  bool closeAfterFailedShutdown(LogSink* log);
  bool getLocalAddressIn(bool v6, CharBuilder& address, std::int32_t& port, LogSink* log);
};
