// VexmoorSocket: binding, the listen family and accepting.
#include <cstring>

#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/net/address_text.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/net/winsock_startup.h"

namespace {

constexpr std::uint32_t kListenRetryMs = 2000;
constexpr std::uint32_t kRetrySleepMs = 100;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

}  // namespace

bool VexmoorSocket::createForListening(SocketSettings& settings, LogSink* log) {
  LogContextGuard ctx(log, "createForListening");
  closeSocketHandle();
  const bool ok = settings.preferIpv6 ? createSocket_ipv6(settings, log, false) : createSocket_ipv4(settings, log, false);
  if (!ok) logErr(log, "Failed to create socket.");
  return ok;
}

bool VexmoorSocket::bindSysCall(const WS_SOCKADDR* address, int addressLen, bool& inUse, LogSink* log) {
  inUse = false;
  if (!address || addressLen <= 0) {
    logErr(log, "Invalid name passed to bindSysCall.");
    return false;
  }
  if (log && log->verbose()) log->logDataHex("bindSockAddr", address, static_cast<std::uint32_t>(addressLen));
  if (ws::bind(handle, address, addressLen) == 0) {
    if (log && log->verbose()) log->logInfo("Socket bind successful.");
    return true;
  }
  const int err = WSAGetLastError();
  inUse = err == WSAEADDRINUSE;
  if (err == WSAEACCES)
    logErr(log, "It may be that another process on this same computer is already listening on the same port.");
  reportSocketError(err, nullptr, log);
  logErr(log, "Socket bind failed.");
  return false;
}

bool VexmoorSocket::bindIpv4(std::uint32_t port, const char* address, bool& inUse, LogSink* log) {
  inUse = false;
  WS_SOCKADDR_IN a{};
  a.sin_family = WS_AF_INET;
  a.sin_port = ws::htons(static_cast<USHORT>(port));
  a.sin_addr.s_addr = (address && *address) ? ws::inet_addr(address) : 0;
  if (!bindSysCall(reinterpret_cast<const WS_SOCKADDR*>(&a), sizeof a, inUse, log)) return false;
  ipv6Listener = false;
  return true;
}

bool VexmoorSocket::bindIpv6(std::uint32_t port, const char* address, bool& inUse, LogSink* log) {
  inUse = false;
  WS_SOCKADDR_IN6 a{};
  a.sin6_family = WS_AF_INET6;
  a.sin6_port = ws::htons(static_cast<USHORT>(port));
  if (address && *address && !parseIpv6Text(address, a.sin6_addr.Byte)) {
    logErr(log, "Invalid IPv6 address");
    if (log) log->logData("ipv6Addr", address);
    return false;
  }
  if (!bindSysCall(reinterpret_cast<const WS_SOCKADDR*>(&a), sizeof a, inUse, log)) return false;
  ipv6Listener = true;
  return true;
}

bool VexmoorSocket::bindLocalAddress(bool v6, std::uint32_t port, const char* address, LogSink* log) {
  bool inUse = false;
  return v6 ? bindIpv6(port, address, inUse, log) : bindIpv4(port, address, inUse, log);
}

bool VexmoorSocket::listenOnPort(SocketSettings& settings, std::uint32_t& port, int backlog, SocketParams& params,
                                 LogSink* log) {
  LogContextGuard ctx(log, "listenOnPort");
  if (!createForListening(settings, log)) return false;
  settings.bindIpAddress.trim();
  const char* address = settings.bindIpAddress.getString();
  const bool v6 = settings.preferIpv6;
  std::uint32_t limit = settings.connectTimeoutMs;
  if (limit == 0 || limit > kListenRetryMs) limit = kListenRetryMs;
  NullLog quiet;
  const DWORD start = GetTickCount();
  bool bound = false;
  for (bool first = true;; first = false) {
    bool inUse = false;
    LogSink* to = first ? log : &quiet;
    bound = v6 ? bindIpv6(port, address, inUse, to) : bindIpv4(port, address, inUse, to);
    if (bound || !inUse || params.pollAbort(log)) break;
    if (GetTickCount() - start >= limit) break;
    Sleep(kRetrySleepMs);
  }
  if (!bound) return false;
  if (port == 0) {
    CharBuilder text;
    std::int32_t chosen = 0;
    if (!getLocalAddressIn(v6, text, chosen, log)) {
      logErr(log, "Failed to get allocated port for listening.");
      return false;
    }
    port = static_cast<std::uint32_t>(chosen);
  }
  if (ws::listen(handle, backlog) != 0) {
    logErr(log, "listen failed.");
    logLastSocketError(nullptr, log);
    return false;
  }
  listening = true;
  return true;
}

bool VexmoorSocket::startListening(int backlog, LogSink* log) {
  if (ws::listen(handle, backlog) != 0) {
    logErr(log, "Failed to listen on socket.");
    closeSocketHandle();
    return false;
  }
  listening = true;
  return true;
}

bool VexmoorSocket::listenOnBoundPort(SocketSettings& settings, std::uint32_t port, bool exclusive, LogSink* log) {
  closeSocketHandle();
  if (!createForListening(settings, log)) return false;
  if (exclusive && !setExclusiveAddrUse(true)) {
    closeSocketHandle();
    return false;
  }
  settings.bindIpAddress.trim();
  if (!bindLocalAddress(settings.preferIpv6, port, settings.bindIpAddress.getString(), log)) {
    if (!exclusive) logErr(log, "Failed to bind socket.");
    closeSocketHandle();
    return false;
  }
  return startListening(1, log);
}

bool VexmoorSocket::listenOnAnyPort(SocketSettings& settings, LogSink* log) {
  return listenOnBoundPort(settings, 0, false, log);
}

bool VexmoorSocket::listenOnPortExclusive(SocketSettings& settings, std::uint32_t port, LogSink* log) {
  return listenOnBoundPort(settings, port, true, log);
}

bool VexmoorSocket::listenOnPortRange(SocketSettings& settings, std::uint32_t first, std::uint32_t last, int backlog,
                                      std::uint32_t& port, LogSink* log) {
  port = 0;
  closeSocketHandle();
  if (!createForListening(settings, log) || !setExclusiveAddrUse(true)) return false;
  if (last < first) std::swap(first, last);
  const std::uint32_t start = R250::randomInRange(first, last);
  NullLog quiet;
  std::uint32_t candidate = start;
  for (std::uint64_t tried = 0; tried <= static_cast<std::uint64_t>(last - first); ++tried) {
    if (bindLocalAddress(settings.preferIpv6, candidate, settings.bindIpAddress.getString(), &quiet)) {
      if (log) log->logDataUint("port", candidate);
      port = candidate;
      return startListening(backlog, log);
    }
    candidate = candidate == last ? first : candidate + 1;
  }
  logErr(log, "Failed to find usable port in range");
  if (log) {
    log->logDataUint("startingPort", first);
    log->logDataUint("endingPort", last);
  }
  return false;
}

bool VexmoorSocket::acceptNextConnection(VexmoorSocket& into, bool isServerSide, std::uint32_t,
                                         SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "acceptNextConnection");
  params.clearResults();
  if (handle == INVALID_SOCKET) {
    logErr(log, "No socket for accepting a connection.");
    return false;
  }
  WS_SOCKADDR_IN6 peer{};
  int len = ipv6Listener ? static_cast<int>(sizeof(WS_SOCKADDR_IN6)) : static_cast<int>(sizeof(WS_SOCKADDR_IN));
  const SOCKET accepted = ws::accept(handle, reinterpret_cast<WS_SOCKADDR*>(&peer), &len);
  if (accepted == INVALID_SOCKET) {
    logLastSocketError(nullptr, log);
    logErr(log, "accept socket call returned INVALID_SOCKET");
    return false;
  }
  into.adoptAcceptedHandle(accepted, isServerSide, ipv6Listener);
  return true;
}

void VexmoorSocket::adoptAcceptedHandle(SOCKET accepted, bool isServerSide, bool v6) {
  closeSocketHandle();
  handle = accepted;
  NullLog quiet;
  applyBufferSizes(&quiet);
  setNonBlocking();
  family = v6 ? WS_AF_INET6 : WS_AF_INET;
  connected = handle != INVALID_SOCKET;
  if (connected) serverSide = isServerSide;
  finSent = false;
}
