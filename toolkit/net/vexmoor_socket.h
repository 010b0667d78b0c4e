#pragma once
// VexmoorSocket: the toolkit's one wrapper of a Winsock TCP socket, IPv4 or
// IPv6: creation, options, buffer sizes, addresses, the rate monitors and
// throttles of its two directions. SocketSet: a Winsock fd_set of up to 512
// handles between two guard words.
#include <cstdint>

#include "platform/win_socket.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/perf_monitor.h"
#include "toolkit/net/bandwidth_throttle.h"

class LogSink;
class ProgressMonitor;
class SocketSettings;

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
  // Shuts both directions down and closes the handle.
  void closeSocketHandle();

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
  bool sending = false;
  bool receiving = false;
  bool closing = false;
  std::uint32_t sendBufSize = 262144;
  std::uint32_t recvBufSize = 4194304;
  PerfMonitor receivePerf;
  PerfMonitor sendPerf;
  BandwidthThrottle uploadThrottle;
  BandwidthThrottle downloadThrottle;
  bool connected = false;
  bool listening = false;
  bool finSent = false;
  SOCKET handle = INVALID_SOCKET;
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
  bool getLocalAddressIn(bool v6, CharBuilder& address, std::int32_t& port, LogSink* log);
};
