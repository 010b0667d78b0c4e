#include "toolkit/net/vexmoor_socket.h"

#include <atomic>
#include <cstring>

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/address_text.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/winsock_startup.h"

namespace {

std::atomic<std::uint32_t> g_serialCounter{1};

constexpr std::uint32_t kBufferStep = 4096;

bool verbose(LogSink* log) { return log && log->verbose(); }

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// A 0/1 option; false without a handle, whatever the system answers else.
bool setFlagOption(SOCKET handle, int level, int name, bool on) {
  if (handle == INVALID_SOCKET) return false;
  const int v = on ? 1 : 0;
  ws::setsockopt(handle, level, name, reinterpret_cast<const char*>(&v), sizeof v);
  return true;
}

// The text and port of an address that getsockname or getpeername filled.
void describeAddress(const WS_SOCKADDR_IN6& a, CharBuilder& address, std::int32_t& port) {
  if (a.sin6_family == WS_AF_INET6) {
    ipv6ToText(a.sin6_addr.Byte, address);
    port = ws::ntohs(a.sin6_port);
    return;
  }
  const auto* a4 = reinterpret_cast<const WS_SOCKADDR_IN*>(&a);
  address.append(ws::inet_ntoa(a4->sin_addr));
  port = ws::ntohs(a4->sin_port);
}

}  // namespace

// SocketSet ------------------------------------------------------------------

SocketSet::~SocketSet() { m_guard1 = m_guard2 = 0; }

void SocketSet::clear() {
  if (m_guard1 != kGuard || m_guard2 != kGuard) reportAssertFailure(0x3004);
  set.fd_count = 0;
}

bool SocketSet::add(SOCKET s) {
  if (s == INVALID_SOCKET || static_cast<std::intptr_t>(s) < 0) return false;
  if (set.fd_count >= kCapacity || contains(s)) return true;
  set.fd_array[set.fd_count++] = s;
  return true;
}

// VexmoorSocket -----------------------------------------------------------------

VexmoorSocket::VexmoorSocket() : serialNumber(g_serialCounter.fetch_add(1)) {
  receivePerf.mode = PerfMonitor::kReceive;
  sendPerf.mode = PerfMonitor::kSend;
  checkStartupWSA();
}

VexmoorSocket::~VexmoorSocket() {
  terminateGracefully();
  tag = 0;
}

void VexmoorSocket::terminateGracefully() {
  if (handle == INVALID_SOCKET) return;
  NullLog discard;
  terminateConnection(false, 10, nullptr, &discard);
}

bool VexmoorSocket::takeOverSocket(VexmoorSocket& other) {
  if (&other == this) return true;
  terminateGracefully();
  perfMonitoring = other.perfMonitoring;
  family = other.family;
  handle = other.handle.load();
  lastSendError = other.lastSendError;
  connected = other.connected;
  serverSide = other.serverSide;
  connectedAddress.setSb(other.connectedAddress);
  recvBufSize = other.recvBufSize;
  sendBufSize = other.sendBufSize;
  other.connected = false;
  other.finSent = false;
  other.handle = INVALID_SOCKET;
  NullLog discard;
  applyBufferSizes(&discard);
  return true;
}

bool VexmoorSocket::bindLocal(const SocketSettings& settings, bool v6, const char* dataName, LogSink* log) {
  if (settings.bindIpAddress.getSize() == 0 && settings.bindPort == 0) return true;
  if (log) {
    log->logData(dataName, settings.bindIpAddress.getString());
    if (settings.bindPort) log->logDataUint("bindPort", settings.bindPort);
  }
  std::uint8_t addr[16] = {};
  const char* text = settings.bindIpAddress.getString();
  bool ok = settings.bindIpAddress.getSize() == 0 || parseAddressText(v6 ? WS_AF_INET6 : WS_AF_INET, text, addr);
  if (ok) {
    if (v6) {
      WS_SOCKADDR_IN6 a{};
      a.sin6_family = WS_AF_INET6;
      a.sin6_port = ws::htons(static_cast<USHORT>(settings.bindPort));
      std::memcpy(a.sin6_addr.Byte, addr, 16);
      ok = ws::bind(handle, reinterpret_cast<WS_SOCKADDR*>(&a), sizeof a) == 0;
    } else {
      WS_SOCKADDR_IN a{};
      a.sin_family = WS_AF_INET;
      a.sin_port = ws::htons(static_cast<USHORT>(settings.bindPort));
      std::memcpy(&a.sin_addr.s_addr, addr, 4);
      ok = ws::bind(handle, reinterpret_cast<WS_SOCKADDR*>(&a), sizeof a) == 0;
    }
  }
  if (!ok) {
    logErr(log, "Failed to bind to local IP address");
    closeSocketHandle();
  }
  return ok;
}

bool VexmoorSocket::createHandle(int af, const SocketSettings& settings, LogSink* log, bool bindLocally, bool v6) {
  if (!checkStartupWSA()) return false;
  closeSocketHandle();
  if (v6) {
    if (log) log->logInfo("Creating IPv6 socket...");
  }
  handle = ws::socket(af, WS_SOCK_STREAM, 0);
  int firstError = handle == INVALID_SOCKET ? WSAGetLastError() : 0;
  if (handle == INVALID_SOCKET) {
    if (firstError == WSAEINVAL) {
      if (log) log->logInfo("Retry with IPPROTO_TCP explicitly specified...");
      handle = ws::socket(af, WS_SOCK_STREAM, WS_IPPROTO_TCP);
    } else if (firstError == WSAEINPROGRESS && !v6) {
      Sleep(20);
      handle = ws::socket(af, WS_SOCK_STREAM, 0);
      if (handle == INVALID_SOCKET) {
        Sleep(20);
        handle = ws::socket(af, WS_SOCK_STREAM, WS_IPPROTO_TCP);
      }
    }
  }
  if (handle == INVALID_SOCKET) {
    if (firstError != WSANOTINITIALISED) {
      logLastSocketError(nullptr, log);
      logErr(log, v6 ? "Failed to create TCP socket (AF_INET6 / SOCK_STREAM)"
                     : "Failed to create TCP socket (AF_INET / SOCK_STREAM)");
    } else if (startupWSA(log)) {
      handle = ws::socket(af, WS_SOCK_STREAM, 0);
      if (handle == INVALID_SOCKET) {
        logLastSocketError(nullptr, log);
        logErr(log, v6 ? "Failed to create TCP socket (AF_INET6/SOCK_STREAM)"
                       : "Failed to create TCP socket (AF_INET/SOCK_STREAM)");
      }
    } else {
      logErr(log, v6 ? "startupWSA failed (D)" : "startupWSA failed (B)");
    }
  }
  family = af;
  if (handle == INVALID_SOCKET) return false;
  if (!settings.sendBufferSystemDefault) applySendBufferSize(log);
  if (!settings.recvBufferSystemDefault) applyReceiveBufferSize(log);
  if (bindLocally && !bindLocal(settings, v6, v6 ? "bindIpAddr2" : "bindIpAddr1", log)) return false;
  return true;
}

bool VexmoorSocket::createSocket_ipv4(const SocketSettings& settings, LogSink* log, bool bindLocally) {
  LogContextGuard ctx(log, "createSocket_ipv4", verbose(log));
  return createHandle(WS_AF_INET, settings, log, bindLocally, false);
}

bool VexmoorSocket::createSocket_ipv6(const SocketSettings& settings, LogSink* log, bool bindLocally) {
  LogContextGuard ctx(log, "createSocket_ipv6", verbose(log));
  return createHandle(WS_AF_INET6, settings, log, bindLocally, true);
}

bool VexmoorSocket::createSocket(const SocketSettings& settings, const WS_ADDRINFOA* entry, LogSink* log,
                                 bool bindLocally) {
  LogContextGuard ctx(log, "createSocket", verbose(log));
  if (!checkStartupWSA()) return false;
  if (!entry) {
    logErr(log, "NULL pointer passed to createSocket_ipv6");
    return false;
  }
  closeSocketHandle();
  handle = ws::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
  if (handle == INVALID_SOCKET) {
    const int af = (entry->ai_family == WS_AF_INET || entry->ai_family == WS_AF_INET6) ? entry->ai_family : WS_AF_INET;
    handle = ws::socket(af, WS_SOCK_STREAM, WS_IPPROTO_TCP);
  }
  if (handle == INVALID_SOCKET && log) {
    log->logDataInt("ai_family", entry->ai_family);
    log->logDataInt("ai_socktype", entry->ai_socktype);
    log->logDataInt("ai_protocol", entry->ai_protocol);
    if (logLastSocketError(nullptr, log) == WSAEINVAL)
      log->logInfo("An invalid argument here can mean the program runs from a network share that blocks sockets.");
  }
  family = entry->ai_family;
  if (!settings.sendBufferSystemDefault) applySendBufferSize(log);
  if (!settings.recvBufferSystemDefault) applyReceiveBufferSize(log);
  if (handle == INVALID_SOCKET) return false;
  if (bindLocally && !bindLocal(settings, entry->ai_family == WS_AF_INET6, "bindIpAddr3", log)) return false;
  return true;
}

void VexmoorSocket::applyBufferSize(bool send, LogSink* log) {
  std::uint32_t& size = send ? sendBufSize : recvBufSize;
  if (handle == INVALID_SOCKET || size < kBufferStep || size > kMaxBufferSize) return;
  size -= size % kBufferStep;
  if (verbose(log)) {
    log->logInfo(send ? "Setting SO_SNDBUF size" : "Setting SO_RCVBUF size");
    log->logDataUint(send ? "sendBufSize" : "recvBufSize", size);
  }
  const int v = static_cast<int>(size);
  ws::setsockopt(handle, WS_SOL_SOCKET, send ? WS_SO_SNDBUF : WS_SO_RCVBUF, reinterpret_cast<const char*>(&v),
                 sizeof v);
}

void VexmoorSocket::applySendBufferSize(LogSink* log) { applyBufferSize(true, log); }
void VexmoorSocket::applyReceiveBufferSize(LogSink* log) { applyBufferSize(false, log); }

void VexmoorSocket::applyBufferSizes(LogSink* log) {
  applyReceiveBufferSize(log);
  applySendBufferSize(log);
}

void VexmoorSocket::setBufferSize(bool send, std::uint32_t size, LogSink* log) {
  std::uint32_t& stored = send ? sendBufSize : recvBufSize;
  if (size == stored || size < kBufferStep) return;
  stored = size > kMaxBufferSize ? kMaxBufferSize : size - size % kBufferStep;
  applyBufferSize(send, log);
}

void VexmoorSocket::setSendBufferSize(std::uint32_t size, LogSink* log) {
  if (tag != kTag) {
    logErr(log, "Internal error: Socket object already deleted.");
    reportAssertFailure(0x4901);
    return;
  }
  setBufferSize(true, size, log);
}

void VexmoorSocket::setReceiveBufferSize(std::uint32_t size, LogSink* log) { setBufferSize(false, size, log); }

void VexmoorSocket::storeSendBufferSize(std::uint32_t size, LogSink* log) {
  if (size == sendBufSize) return;
  sendBufSize = size;
  if (size) applySendBufferSize(log);
}

void VexmoorSocket::storeReceiveBufferSize(std::uint32_t size, LogSink* log) {
  if (size == recvBufSize) return;
  recvBufSize = size;
  if (size) applyReceiveBufferSize(log);
}

void VexmoorSocket::setTcpNoDelay(bool on, LogSink* log) {
  if (handle == INVALID_SOCKET) return;
  if (verbose(log)) log->logInfo(on ? "Turning on TCP_NODELAY." : "Turning off TCP_NODELAY.");
  setFlagOption(handle, WS_IPPROTO_TCP, WS_TCP_NODELAY, on);
}

bool VexmoorSocket::setKeepAlive(bool on) { return setFlagOption(handle, WS_SOL_SOCKET, WS_SO_KEEPALIVE, on); }

void VexmoorSocket::setReuseAddr(bool on) { setFlagOption(handle, WS_SOL_SOCKET, WS_SO_REUSEADDR, on); }

bool VexmoorSocket::setExclusiveAddrUse(bool on) { return setFlagOption(handle, WS_SOL_SOCKET, WS_SO_EXCLUSIVEADDRUSE, on); }

void VexmoorSocket::setNonBlocking() {
  if (handle == INVALID_SOCKET) return;
  ULONG on = 1;
  ioctlsocket(handle, WS_FIONBIO, &on);
}

void VexmoorSocket::logSocketOptions(LogSink* log) {
  if (!log || handle == INVALID_SOCKET) return;
  LogContextGuard ctx(log, "socketOptions");
  const struct {
    int level, name;
    const char* text;
  } options[] = {{WS_SOL_SOCKET, WS_SO_SNDBUF, "SO_SNDBUF"},
                 {WS_SOL_SOCKET, WS_SO_RCVBUF, "SO_RCVBUF"},
                 {WS_IPPROTO_TCP, WS_TCP_NODELAY, "TCP_NODELAY"},
                 {WS_SOL_SOCKET, WS_SO_KEEPALIVE, "SO_KEEPALIVE"}};
  for (const auto& o : options) {
    int v = 0, len = sizeof v;
    if (ws::getsockopt(handle, o.level, o.name, reinterpret_cast<char*>(&v), &len) == 0) log->logDataInt(o.text, v);
  }
}

void VexmoorSocket::resetPerfMon(bool receive, LogSink* log) { (receive ? receivePerf : sendPerf).reset(log); }

void VexmoorSocket::beginPerformanceChunk(bool receive, LogSink* log) {
  (receive ? receivePerf : sendPerf).beginPerformanceChunk(log);
}

void VexmoorSocket::endPerformanceChunk(bool receive, ProgressMonitor* monitor, LogSink* log) {
  (receive ? receivePerf : sendPerf).endPerformanceChunk(monitor, log);
}

void VexmoorSocket::forcePerfUpdate(bool receive, ProgressMonitor* monitor, LogSink* log) {
  if (!perfMonitoring || !monitor) return;
  (receive ? receivePerf : sendPerf).forcePerfUpdate(monitor, log);
}

bool VexmoorSocket::getLocalAddressIn(bool v6, CharBuilder& address, std::int32_t& port, LogSink* log) {
  LogContextGuard ctx(log, v6 ? "vx_getsockname_ipv6" : "vx_getsockname_ipv4");
  address.clear();
  port = 0;
  if (handle == INVALID_SOCKET) {
    logErr(log, "Cannot get socket name: INVALID_SOCKET.");
    return false;
  }
  WS_SOCKADDR_IN6 a{};
  int len = v6 ? static_cast<int>(sizeof(WS_SOCKADDR_IN6)) : static_cast<int>(sizeof(WS_SOCKADDR_IN));
  if (ws::getsockname(handle, reinterpret_cast<WS_SOCKADDR*>(&a), &len) != 0) {
    logErr(log, v6 ? "Failed to getsockname ipv6" : "Failed to getsockname");
    logLastSocketError(nullptr, log);
    return false;
  }
  describeAddress(a, address, port);
  return true;
}

bool VexmoorSocket::getLocalAddress(CharBuilder& address, std::int32_t& port, LogSink* log) {
  return getLocalAddressIn(family != WS_AF_INET, address, port, log);
}

bool VexmoorSocket::getRemoteAddress(CharBuilder& address, std::int32_t& port) {
  address.clear();
  port = 0;
  if (handle == INVALID_SOCKET) return false;
  WS_SOCKADDR_IN6 a{};
  int len = family == WS_AF_INET6 ? static_cast<int>(sizeof(WS_SOCKADDR_IN6)) : static_cast<int>(sizeof(WS_SOCKADDR_IN));
  if (ws::getpeername(handle, reinterpret_cast<WS_SOCKADDR*>(&a), &len) != 0) return false;
  describeAddress(a, address, port);
  return true;
}
