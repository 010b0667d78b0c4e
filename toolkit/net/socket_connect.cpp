// VexmoorSocket: connecting (name, address choice, the non-blocking connect
// and its wait) and the writability wait that sending shares.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/address_text.h"
#include "toolkit/net/dns_cache.h"
#include "toolkit/net/dns_lookup.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/net/winsock_startup.h"

std::atomic<bool> ipv4FallbackWorked{false};

namespace {

constexpr std::uint32_t kDefaultConnectWaitMs = 21600000;

bool verbose(LogSink* log) { return log && log->verbose(); }
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}
void logInfoV(LogSink* log, const char* text) {
  if (verbose(log)) log->logInfo(text);
}

std::uint32_t connectWait(const SocketSettings& settings) {
  return settings.connectTimeoutMs ? settings.connectTimeoutMs : kDefaultConnectWaitMs;
}

void logConnectTarget(LogSink* log, const char* hostName, const CharBuilder& host, std::uint32_t port,
                      const SocketSettings& settings) {
  if (!verbose(log)) return;
  log->logDataSb(hostName, host);
  log->logDataUint("port", port);
  log->logDataUint("connectTimeoutMs", settings.connectTimeoutMs);
}

bool isLocalHost(const CharBuilder& host) { return host.equalsNoCase("localhost") || host.equals("127.0.0.1"); }

// The reason a failed lookup leaves.
std::int32_t lookupFailReason(bool aborted, bool timedOut) {
  return aborted ? kConnectAborted : timedOut ? kConnectDnsTimeout : kConnectDnsFailed;
}

// Switches the settings' prefer-IPv6 flag for one pass and back.
class PreferIpv6Off {
 public:
  explicit PreferIpv6Off(SocketSettings& s) : m_settings(s), m_saved(s.preferIpv6) { s.preferIpv6 = false; }
  ~PreferIpv6Off() { m_settings.preferIpv6 = m_saved; }

 private:
  SocketSettings& m_settings;
  bool m_saved;
};

}  // namespace

bool isNumericIpv4(const char* text) {
  if (!text) return false;
  return ws::inet_addr(text) != WS_INADDR_NONE;
}

void logConnectFailReason(std::int32_t reason, LogSink* log) {
  if (!log) return;
  const char* text = connectFailReasonText(reason);
  if (text) {
    log->logData("ConnectFailReason", text);
  } else {
    log->logDataInt("ConnectFailReason", reason);
  }
  static const char* const timeoutLines[] = {
      "A few possible causes for a connection timeout are:",
      "- The remote host is not reachable (perhaps a firewall is blocking the connection on the remote end).",
      "- Your ISP is blocking the outbound connection (this is common for SMTP port 25).",
      "- If your timeout is too short, then maybe the server is just too slow to accept the connection."};
  static const char* const rejectedLines[] = {
      "A few possible causes for a connection being rejected are:",
      "- A firewall (software or hardware), such as Windows Firewall, is blocking the connection .",
      "- Nothing is listening at the remote host:port"};
  if (reason == kConnectTimeout) {
    for (const char* l : timeoutLines) log->logError(l);
  } else if (reason == kConnectRejected) {
    for (const char* l : rejectedLines) log->logError(l);
  }
}

bool VexmoorSocket::normalizeHostname(CharBuilder& host, SocketParams& params, LogSink* log) {
  host.trim();
  host.replaceFirst("ftp://", "", false);
  host.replaceFirst("http://", "", false);
  host.replaceFirst("https://", "", false);
  host.removeChar('/');
  host.trim();
  if (host.containsChar(':') && !host.containsChar('.') && host.beginsWith("[")) {
    host.removeChar('[');
    host.removeChar(']');
  }
  if (host.equalsNoCase("localhost")) {
    host.setString("127.0.0.1");
    connectedAddress.setString("127.0.0.1");
  }
  if (host.getSize() == 0) {
    params.connectFailReason = kConnectEmptyHost;
    logErr(log, "Cannot connect, hostname is zero length");
    return false;
  }
  return true;
}

bool VexmoorSocket::connectSocket(const CharBuilder& host, std::uint32_t port, SocketSettings& settings,
                                  SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "connectSocket");
  logConnectTarget(log, "domainOrIpAddress", host, port, settings);
  params.connectFailReason = kConnectOk;
  CharBuilder target;
  target.appendSb(host);
  target.append(":");
  target.appendUInt(port);
  if (params.monitor) params.monitor->progressInfo("SocketConnect", target.getString());

  const bool local = isLocalHost(host);
  bool ok = false;
  if (!addrInfoAvailable() || local) {
    if (settings.preferIpv6 && !local && log)
      log->logInfo("ipv6 functionality is not available for this particular runtime environment.");
    ok = connect_ipv4(host, port, settings, params, log);
  } else {
    bool fromCache = false;
    if (ipv4FallbackWorked.load() && settings.preferIpv6) {
      PreferIpv6Off off(settings);
      ok = connect_ipv6_or_ipv4(host, port, settings, true, fromCache, params, log);
    }
    if (!ok) ok = connect_ipv6_or_ipv4(host, port, settings, true, fromCache, params, log);
    if (!ok && !params.timedOutFlag && fromCache)
      ok = connect_ipv6_or_ipv4(host, port, settings, false, fromCache, params, log);
    if (!ok && settings.preferIpv6 && !params.timedOutFlag) {
      PreferIpv6Off off(settings);
      ok = connect_ipv6_or_ipv4(host, port, settings, false, fromCache, params, log);
      if (ok) ipv4FallbackWorked.store(true);
    }
  }
  if (tag != kTag) return false;
  if (ok) {
    finSent = false;
    if (params.monitor) params.monitor->progressInfo("SocketConnected", target.getString());
  }
  return ok;
}

bool VexmoorSocket::connect_ipv4(const CharBuilder& host, std::uint32_t port, SocketSettings& settings,
                                 SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "connect_ipv4");
  logConnectTarget(log, "hostname", host, port, settings);
  params.clearResults();
  connectedAddress.clear();
  CharBuilder name;
  name.appendSb(host);
  if (!normalizeHostname(name, params, log)) return false;
  if (!checkStartupWSA()) return false;

  WS_SOCKADDR_IN a{};
  a.sin_family = WS_AF_INET;
  a.sin_port = ws::htons(static_cast<USHORT>(port));
  a.sin_addr.s_addr = ws::inet_addr(name.getString());
  if (!isNumericIpv4(name.getString())) {
    CharBuilder text;
    std::uint32_t address = 0;
    bool aborted = false, timedOut = false;
    const DWORD start = GetTickCount();
    const bool found =
        domainLookup_ipv4(name.getString(), settings.connectTimeoutMs, log, params.monitor, text, address, aborted,
                          timedOut);
    if (verbose(log)) log->logElapsedMs("domainLookup_ipv4", start);
    params.aborted = aborted;
    params.timedOutFlag = timedOut;
    connectedAddress.setSb(text);
    if (!found || text.getSize() == 0) {
      params.dnsFailed = true;
      logErr(log, "Cannot get host by name..");
      if (log) log->logDataSb("hostname", name);
      params.connectFailReason = lookupFailReason(aborted, timedOut);
      return false;
    }
    if (address == 0) {
      params.connectFailReason = kConnectDnsFailed;
      params.dnsFailed = true;
      return false;
    }
    if (verbose(log)) log->logDataSb("connectToIpAddress", text);
    a.sin_addr.s_addr = address;
  } else {
    connectedAddress.setSb(name);
  }
  if (!createSocket_ipv4(settings, log, true) || handle == INVALID_SOCKET) {
    params.connectFailReason = kConnectInternalError;
    logErr(log, "Cannot connect, invalid socket");
    return false;
  }
  return connect(settings, reinterpret_cast<const WS_SOCKADDR*>(&a), sizeof a, params, log);
}

bool VexmoorSocket::connect_ipv6_or_ipv4(const CharBuilder& host, std::uint32_t port, SocketSettings& settings,
                                         bool useCache, bool& fromCache, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "connect_ipv6_or_ipv4");
  fromCache = false;
  params.clearResults();
  connectedAddress.clear();
  CharBuilder name;
  name.appendSb(host);
  if (!normalizeHostname(name, params, log)) {
    logErr(log, "Failed to normalize hostname.");
    return false;
  }
  CharBuilder lookupName;
  lookupName.appendSb(name);
  if (useCache) {
    CharBuilder cached;
    fromCache = dnsCacheLookup(name.getString(), cached);
    if (fromCache) lookupName.setSb(cached);
  }
  if (!checkStartupWSA()) {
    logErr(log, "checkStartupWSA failed.");
    return false;
  }
  WS_ADDRINFOA hints{};
  hints.ai_flags = WS_AI_NUMERICSERV;
  hints.ai_family = WS_AF_UNSPEC;
  hints.ai_socktype = WS_SOCK_STREAM;
  std::uint8_t scratch[16];
  bool numeric = true;
  if (parseAddressText(WS_AF_INET, lookupName.getString(), scratch)) {
    logInfoV(log, "This is an IPV4 numeric address.");
    hints.ai_family = WS_AF_INET;
    hints.ai_flags |= WS_AI_NUMERICHOST;
  } else if (parseAddressText(WS_AF_INET6, lookupName.getString(), scratch)) {
    logInfoV(log, "This is an IPV6 numeric address.");
    hints.ai_family = WS_AF_INET6;
    hints.ai_flags |= WS_AI_NUMERICHOST;
  } else {
    numeric = false;
  }

  WS_ADDRINFOA* list = nullptr;
  if (!numeric) {
    logInfoV(log, "Multi-threaded domain to IP address resolution");
    auto* lookup = new (std::nothrow) AddrInfoLookup();
    if (!lookup) {
      params.connectFailReason = kConnectInternalError;
      return false;
    }
    lookup->incRef();
    bool aborted = false, timedOut = false;
    const bool found = lookup->resolveHostname6(lookupName.getString(), port, settings.connectTimeoutMs, log,
                                                params.monitor, hints.ai_family, hints.ai_flags, hints.ai_protocol,
                                                hints.ai_socktype, aborted, timedOut);
    if (found) {
      list = lookup->resultList;
      lookup->resultList = nullptr;
    }
    lookup->decRef();
    if (!found) {
      params.aborted = aborted;
      params.timedOutFlag = timedOut;
      params.dnsFailed = true;
      params.connectFailReason = lookupFailReason(aborted, timedOut);
      logErr(log, "Domain to IP address resolution failed.");
      return false;
    }
  } else {
    logInfoV(log, "Domain to IP address resolution not needed.");
    if (!getAddressInfo(lookupName.getString(), port, &hints, log, &list)) {
      logErr(log, "getAddressInfo failed.");
      params.connectFailReason = kConnectDnsFailed;
      params.dnsFailed = true;
      return false;
    }
  }
  if (!list) {
    logErr(log, "No address info result list.");
    params.connectFailReason = kConnectDnsFailed;
    params.dnsFailed = true;
    return false;
  }
  const WS_ADDRINFOA* entry = nullptr;
  if (settings.preferIpv6) {
    logInfoV(log, "The application prefers IPv6 over IPv4. Looking for IPv6 addresses first...");
    entry = findIpAddrInfo(list, WS_AF_INET6, log);
  }
  if (!entry) entry = findIpAddrInfo(list, WS_AF_INET, log);
  if (!entry && !settings.preferIpv6) {
    logInfoV(log, "No IPv4 address found, checking for IPv6...");
    entry = findIpAddrInfo(list, WS_AF_INET6, log);
  }
  if (!entry) {
    logErr(log, "No IPv4 or IPv6 addresses found.");
    params.connectFailReason = kConnectDnsFailed;
    params.dnsFailed = true;
    freeAddrInfoList(list, log);
    return false;
  }
  const bool v6 = entry->ai_family == WS_AF_INET6;
  logInfoV(log, v6 ? "connecting to IPV6 address..." : "connecting to IPV4 address...");
  if (v6) {
    addressToText(WS_AF_INET6, reinterpret_cast<const WS_SOCKADDR_IN6*>(entry->ai_addr)->sin6_addr.Byte,
                  connectedAddress);
  } else {
    addressToText(WS_AF_INET,
                  reinterpret_cast<const std::uint8_t*>(
                      &reinterpret_cast<const WS_SOCKADDR_IN*>(entry->ai_addr)->sin_addr.s_addr),
                  connectedAddress);
  }
  if (verbose(log)) log->logDataSb("ipAddress", connectedAddress);
  DnsCache::insert(name.getString(), connectedAddress.getString());
  if (!createSocket(settings, entry, log, true) || handle == INVALID_SOCKET) {
    params.connectFailReason = kConnectInternalError;
    logErr(log, "Failed to create socket for connecting.");
    freeAddrInfoList(list, log);
    return false;
  }
  const bool ok = connect(settings, entry->ai_addr, static_cast<int>(entry->ai_addrlen), params, log);
  freeAddrInfoList(list, log);
  return ok;
}

bool VexmoorSocket::connect(SocketSettings& settings, const WS_SOCKADDR* address, int addressLen,
                            SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "connect", verbose(log));
  if (tag != kTag) return false;
  if (handle == INVALID_SOCKET) {
    params.connectFailReason = kConnectInternalError;
    logErr(log, "Cannot connect, invalid socket");
    return false;
  }
  const std::uint32_t waitMs = connectWait(settings);
  setNonBlocking();
  const int rc = ws::connect(handle, address, addressLen);
  if (tag != kTag) return false;
  if (rc != 0) {
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      params.connectFailReason = kConnectRejected;
      reportSocketError(err, &params, log);
      closeSocketHandle();
      return false;
    }
    if (verbose(log)) {
      log->logInfo("Waiting for the connect to complete...");
      log->logDataUint("connectTimeoutMs", waitMs);
    }
    const bool waited = waitWriteableMsHB(waitMs, false, true, params, log);
    if (tag != kTag) return false;
    if (!waited) {
      params.connectFailReason =
          params.aborted ? kConnectAborted : params.timedOutFlag ? kConnectTimeout : kConnectRejected;
      params.logSocketResults("failedWaitToConnect", log);
      closeSocketHandle();
      return false;
    }
    int soError = 0;
    int len = sizeof soError;
    // A broken socket is never reported connected: an unreadable SO_ERROR
    // fails the connect.
    if (ws::getsockopt(handle, WS_SOL_SOCKET, WS_SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
      logErr(log, "Failed to get SO_ERROR on socket.");
      params.connectFailReason = kConnectRejected;
      closeSocketHandle();
      return false;
    }
    if (soError != 0) {
      logErr(log, "getsockopt indicates an error.");
      reportSocketError(soError, nullptr, log);
      params.connectFailReason = kConnectRejected;
      closeSocketHandle();
      return false;
    }
  }
  connected = true;
  finSent = false;
  if (verbose(log)) {
    CharBuilder mine;
    std::int32_t myPort = 0;
    getLocalAddress(mine, myPort, log);
    log->logDataSb("myIP", mine);
    log->logDataInt("myPort", myPort);
  }
  resetPerfMon(true, log);
  resetPerfMon(false, log);
  logInfoV(log, "socket connect successful.");
  return true;
}

bool VexmoorSocket::waitWriteableMsHB(std::uint32_t maxWaitMs, bool poll, bool forConnect, SocketParams& params,
                                      LogSink* log) {
  params.clearResults();
  if (poll) {
    maxWaitMs = 1;
  } else if (maxWaitMs == 0) {
    maxWaitMs = kDefaultConnectWaitMs;
  }
  ProgressMonitor* m = params.monitor;
  if (handle == INVALID_SOCKET) {
    logErr(log, "invalid socket, not ready for writing.");
    params.fatalError = true;
    return false;
  }
  // An asynchronous call without a heartbeat polls every 66 ms.
  std::uint32_t slice = m ? m->heartbeatMs() : 50;
  if (slice == 0 && params.isAsyncCall()) slice = 66;
  if (slice < 50) slice = 50;

  auto logWaitData = [&](std::uint32_t timeoutMs) {
    if (!log) return;
    log->logDataUint("socketNum", static_cast<std::uint32_t>(handle));
    log->logDataUint("timeoutMs", timeoutMs);
    log->logDataBool("bPoll", poll);
    log->logDataBool("bForConnect", forConnect);
  };
  std::uint32_t waited = 0;
  while (waited < maxWaitMs) {
    const std::uint32_t timeoutMs = poll ? 0 : std::min(slice, maxWaitMs - waited);
    SocketSet writable, failed;
    writable.add(handle);
    if (forConnect) failed.add(handle);
    WS_TIMEVAL tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    const int n = ws::select(0, nullptr, writable.fdSet(), forConnect ? failed.fdSet() : nullptr, &tv);
    if (n < 0) {
      // The wait itself failed: the socket is not known to be writable.
      if (log) {
        log->logLastWindowsError();
        log->logDataInt("nfds", 0);
      }
      logWaitData(timeoutMs);
      logErr(log, "Socket select for writeable returned an error;");
      params.fatalError = true;
      return false;
    }
    if (n > 0) {
      if (writable.contains(handle)) return true;
      if (forConnect && failed.contains(handle)) {
        if (log) {
          log->logInfo("Connection attempt failed.");
          log->logDataUint("maxWaitTimeMs", maxWaitMs);
          if (waited < maxWaitMs && waited >= 20000 && waited <= 22000) {
            log->logInfo(
                "The Windows TCP/IP stack has a system wide retry delay and retry count for the initial connection.");
            log->logInfo("The default settings result in an overall 21 second timeout.");
            log->logInfo(
                "If you see this error message 21 seconds after the connection attempt is initiated, it usually "
                "means one of two things:");
            log->logInfo(
                "(1) The server is not there (not listening for connection attempts on the specified IP address and "
                "port).");
            log->logInfo("(2) A firewall is blocking your connection attempt from reaching the server.");
          }
          log->logDataUint("totalMsWaitedSoFar", waited);
        }
        return false;
      }
      if (log) {
        log->logDataInt("nfds", 0);
        log->logDataInt("nStatus", n);
      }
      logWaitData(timeoutMs);
      if (log) log->logInfo("Socket select for writeability returned unexpected result;");
      params.fatalError = true;
      return false;
    }
    if (poll) {
      params.timedOutFlag = true;
      return false;
    }
    waited += timeoutMs;
    if (waited >= maxWaitMs) break;
    if (params.pollAbort(log)) {
      params.aborted = true;
      logErr(log, "socket write aborted by application..");
      return false;
    }
  }
  if (forConnect) {
    logErr(log, "timeout waiting for connect to complete;");
    if (log) log->logDataUint("timeoutMs", maxWaitMs);
  } else {
    logWaitData(maxWaitMs);
    logErr(log, "socket is not ready for writing;");
  }
  params.timedOutFlag = true;
  return false;
}
