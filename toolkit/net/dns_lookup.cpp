#include "toolkit/net/dns_lookup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/dns_cache.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/winsock_startup.h"

namespace {

std::atomic<HostByNameFn> g_hostByName{nullptr};
std::atomic<GetAddrInfoFn> g_getaddrinfo{nullptr};
std::atomic<FreeAddrInfoFn> g_freeaddrinfo{nullptr};
std::atomic<std::int32_t> g_activeWorkers{0};

constexpr std::uint32_t kFastPolls = 200;
constexpr std::uint32_t kFastPollMs = 2;
constexpr std::uint32_t kSlowPollMs = 10;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logData(LogSink* log, const char* name, const char* value) {
  if (log) log->logData(name, value);
}

void progressInfo(ProgressMonitor* m, const char* name, const char* value) {
  if (m) m->progressInfo(name, value);
}

GetAddrInfoFn addrInfoFn() {
  if (GetAddrInfoFn f = g_getaddrinfo.load()) return f;
  return getaddrinfoFunction();
}

FreeAddrInfoFn freeAddrInfoFn() {
  if (FreeAddrInfoFn f = g_freeaddrinfo.load()) return f;
  return freeaddrinfoFunction();
}

// Sleep until the worker is done, asking the abort callback once per
// heartbeat of slept time and testing the time-out on every poll. Time-outs
// are unsigned differences of tick counts, so a wrapping count cannot
// disable them.
enum class PollEnd { kDone, kAborted, kTimedOut };

PollEnd pollWorker(const std::atomic<bool>& inProgress, ProgressMonitor* m, std::uint32_t timeoutMs, LogSink* log) {
  const std::uint32_t start = GetTickCount();
  const std::uint32_t heartbeat = m ? m->heartbeatMs() : 0;
  std::uint32_t sinceCheck = 0;
  for (std::uint32_t polls = 0; inProgress.load(std::memory_order_acquire); ++polls) {
    const std::uint32_t ms = polls < kFastPolls ? kFastPollMs : kSlowPollMs;
    Sleep(ms);
    sinceCheck += ms;
    if (m && heartbeat && sinceCheck >= heartbeat) {
      sinceCheck = 0;
      if (m->abortCheck(log)) return PollEnd::kAborted;
    }
    if (timeoutMs && GetTickCount() - start > timeoutMs) return PollEnd::kTimedOut;
  }
  return PollEnd::kDone;
}

bool startWorker(LPTHREAD_START_ROUTINE fn, SharedObject* obj) {
  obj->incRef();
  g_activeWorkers.fetch_add(1);
  HANDLE h = CreateThread(nullptr, 0, fn, obj, 0, nullptr);
  if (!h) {
    g_activeWorkers.fetch_sub(1);
    obj->decRef();
    return false;
  }
  CloseHandle(h);
  return true;
}

void finishWorker(SharedObject* obj) {
  obj->decRef();
  g_activeWorkers.fetch_sub(1);
}

bool isDottedQuad(const char* text, std::uint32_t& address) {
  unsigned a, b, c, d;
  char extra;
  if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                 static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
  std::memcpy(&address, bytes, 4);
  return true;
}

}  // namespace

void setHostByNameResolver(HostByNameFn fn) { g_hostByName.store(fn); }

void setAddrInfoResolver(GetAddrInfoFn getaddrinfoFn, FreeAddrInfoFn freeaddrinfoFn) {
  g_getaddrinfo.store(getaddrinfoFn);
  g_freeaddrinfo.store(freeaddrinfoFn);
}

std::int32_t activeLookupWorkers() { return g_activeWorkers.load(); }

void normalizeHostName(const char* host, CharBuilder& out) {
  std::string s = host ? host : "";
  for (const char* scheme : {"http://", "https://"}) {
    const std::size_t at = s.find(scheme);
    if (at != std::string::npos) s.erase(at, std::strlen(scheme));
  }
  const std::size_t cut = s.find_first_of("/:");
  if (cut != std::string::npos) s.resize(cut);
  out.setString(s.c_str());
  out.trim();
}

namespace {

// The normalized name into `host`, announced to the monitor; false (logged)
// when nothing is left of it.
bool takeHostName(const char* hostName, CharBuilder& host, ProgressMonitor* m, LogSink* log) {
  normalizeHostName(hostName, host);
  if (host.getSize() == 0) {
    logErr(log, "Invalid hostname for resolving hostname to IP address.");
    logData(log, "hostname", hostName ? hostName : "");
    return false;
  }
  progressInfo(m, "HostnameResolve", host.getString());
  return true;
}

}  // namespace

// IPv4 -------------------------------------------------------------------------

DWORD HostByNameLookup::worker(LPVOID p) {
  auto* self = static_cast<HostByNameLookup*>(p);
  HostByNameFn fn = g_hostByName.load();
  WS_HOSTENT* he = fn ? fn(self->host.getString()) : ws::gethostbyname(self->host.getString());
  self->resultText.clear();
  // An answer without an address is a failed lookup.
  if (he && he->h_addr_list && he->h_addr_list[0] && he->h_length == 4) {
    std::memcpy(&self->resultAddress, he->h_addr_list[0], 4);
    WS_IN_ADDR a{self->resultAddress};
    self->resultText.append(ws::inet_ntoa(a));
  }
  self->inProgress.store(false, std::memory_order_release);
  finishWorker(self);
  return 0;
}

bool HostByNameLookup::resolve(const char* hostName, std::uint32_t timeoutMs, LogSink* log, ProgressMonitor* m,
                               CharBuilder& outText, std::uint32_t& outAddress, bool& aborted, bool& timedOut) {
  aborted = timedOut = false;
  outText.clear();
  outAddress = 0;
  if (!takeHostName(hostName, host, m, log)) return false;
  logData(log, "dnsCacheLookup", host.getString());
  CharBuilder cached;
  std::uint32_t cachedAddress = 0;
  if (dnsCacheLookup(host.getString(), cached) && isDottedQuad(cached.getString(), cachedAddress)) {
    outText.setSb(cached);
    outAddress = cachedAddress;
    progressInfo(m, "ResolvedToIp", cached.getString());
    logData(log, "dnsCacheHit", cached.getString());
    return true;
  }
  monitor = m;
  inProgress.store(true);
  if (!startWorker(&HostByNameLookup::worker, this)) {
    inProgress.store(false);
    logErr(log, "Failed to start background thread for resolving IPV4 domain name.");
    return false;
  }
  if (log) log->logInfo("Resolving domain name (IPV4)");
  switch (pollWorker(inProgress, m, timeoutMs, log)) {
    case PollEnd::kAborted:
      aborted = true;
      logErr(log, "DNS lookup aborted by application callback");
      return false;
    case PollEnd::kTimedOut: timedOut = true; return false;
    case PollEnd::kDone: break;
  }
  outText.setSb(resultText);
  outAddress = resultAddress;
  if (resultText.getSize() == 0) return false;
  DnsCache::insert(host.getString(), resultText.getString());
  progressInfo(m, "ResolvedToIp", resultText.getString());
  logData(log, "resolvedToIp", resultText.getString());
  return true;
}

bool domainLookupIpv4_win32(const char* hostName, std::uint32_t timeoutMs, LogSink* log, ProgressMonitor* m,
                            CharBuilder& outText, std::uint32_t& outAddress, bool& aborted, bool& timedOut) {
  LogContextGuard ctx(log, "domainLookupIpv4_win32");
  if (!hostName) hostName = "";
  outText.clear();
  outAddress = 0;
  aborted = timedOut = false;
  if (!checkStartupWSA()) return false;

  std::uint32_t remaining = timeoutMs;
  // False when the time-out ran out (logged); otherwise the remaining time
  // shrinks by the attempt's duration.
  auto stillInTime = [&](std::uint32_t started) {
    if (!remaining) return true;
    const std::uint32_t elapsed = GetTickCount() - started;
    if (elapsed >= remaining) {
      timedOut = true;
      logErr(log, "DNS timed out.");
      return false;
    }
    remaining -= elapsed;
    return true;
  };
  auto attempt = [&](const char* context, const char* name) {
    LogContextGuard inner(log, context);
    auto* lookup = new HostByNameLookup;
    lookup->incRef();
    const bool ok = lookup->resolve(name, remaining, log, m, outText, outAddress, aborted, timedOut);
    lookup->decRef();
    return ok && outText.getSize() > 0;
  };

  std::uint32_t started = GetTickCount();
  if (attempt("resolveHostname1", hostName)) return true;
  if (!stillInTime(started)) return false;

  std::string cleaned;
  CharBuilder trimmed(hostName ? hostName : "");
  trimmed.trim();
  for (const char* p = trimmed.getString(); *p; ++p) {
    if (!std::strchr(" \t\r\n'\"<>:/@?", *p)) cleaned += *p;
  }
  if (cleaned.empty()) return false;
  for (char& c : cleaned) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // The cleaned name is tried once; no other name (such as one with "www."
  // in front) is ever made up.
  if (cleaned.size() >= std::strlen(hostName)) return false;
  logData(log, "cleanedHostname", cleaned.c_str());
  started = GetTickCount();
  if (attempt("resolveHostname2", cleaned.c_str())) return true;
  stillInTime(started);
  return false;
}

bool domainLookup_ipv4(const char* hostName, std::uint32_t timeoutMs, LogSink* log, ProgressMonitor* m,
                       CharBuilder& outText, std::uint32_t& outAddress, bool& aborted, bool& timedOut) {
  LogContextGuard ctx(log, "domainLookup_ipv4");
  return domainLookupIpv4_win32(hostName, timeoutMs, log, m, outText, outAddress, aborted, timedOut);
}

// getaddrinfo --------------------------------------------------------------------

bool getAddressInfo(const char* hostName, std::uint32_t port, const WS_ADDRINFOA* hints, LogSink* log,
                    WS_ADDRINFOA** result) {
  LogContextGuard ctx(log, "getAddressInfo");
  if (!checkStartupWSA()) return false;
  if (!hints) {
    logErr(log, "No hints for getaddrinfo.");
    return false;
  }
  if (!result) {
    logErr(log, "No results object for getaddrinfo.");
    return false;
  }
  *result = nullptr;
  GetAddrInfoFn fn = addrInfoFn();
  if (!fn) {
    logErr(log, "No getaddrinfo function.");
    return false;
  }
  const std::string service = std::to_string(port);
  MultiString name;
  name.setUtf8(hostName ? hostName : "");
  int rc = fn(name.getAnsi(), service.c_str(), hints, result);
  // A name the ANSI code page cannot carry is tried once more as utf-8.
  if (rc != 0 && hostName) {
    bool ascii = true;
    for (const char* p = hostName; *p; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
    if (!ascii) rc = fn(hostName, service.c_str(), hints, result);
  }
  if (rc == 0) return true;
  logErr(log, "Failed to get host address info. (3)");
  WSASetLastError(rc);
  const std::int32_t code = logLastSocketError(nullptr, log);
  logData(log, "hostOrIpAddr", hostName);
  if (log) log->logDataUint("port", port);
  if (log && code == WSANO_RECOVERY) log->logInfo("WSANO_RECOVERY: the name server failed for good; check the DNS set-up.");
  if (log) {
    log->logInfo("Versions of Windows earlier than Windows XP are limited to handling IPv4 only");
    log->logInfo(
        "On Windows Server 2003 and Windows XP, IPv6 addresses are returned only if IPv6 is installed on the local "
        "computer.");
  }
  return false;
}

AddrInfoLookup::~AddrInfoLookup() { freeAddrInfoList(resultList, nullptr); }

bool AddrInfoLookup::lookupHere(LogSink* log) {
  WS_ADDRINFOA hints{};
  hints.ai_family = hintFamily;
  hints.ai_flags = hintFlags;
  hints.ai_protocol = hintProtocol;
  hints.ai_socktype = hintSocketType;
  return getAddressInfo(host.getString(), port, &hints, log, &resultList);
}

DWORD AddrInfoLookup::worker(LPVOID p) {
  auto* self = static_cast<AddrInfoLookup*>(p);
  NullLog discard;
  self->succeeded = self->lookupHere(&discard);
  self->inProgress.store(false, std::memory_order_release);
  finishWorker(self);
  return 0;
}

bool AddrInfoLookup::resolveHostname6(const char* hostName, std::uint32_t portNumber, std::uint32_t timeoutMs,
                                      LogSink* log, ProgressMonitor* m, std::int32_t family, std::int32_t flags,
                                      std::int32_t protocol, std::int32_t socketType, bool& aborted, bool& timedOut) {
  LogContextGuard ctx(log, "resolveHostname6");
  aborted = timedOut = false;
  port = portNumber;
  hintFamily = family;
  hintFlags = flags;
  hintProtocol = protocol;
  hintSocketType = socketType;
  if (!takeHostName(hostName, host, m, log)) return false;
  if (!m || m->heartbeatMs() == 0) return lookupHere(log);
  monitor = m;
  inProgress.store(true);
  succeeded = false;
  freeAddrInfoList(resultList, nullptr);
  resultList = nullptr;
  if (!startWorker(&AddrInfoLookup::worker, this)) {
    inProgress.store(false);
    logErr(log, "Failed to start background thread for resolving domain name.");
    return false;
  }
  if (log && log->verbose()) log->logInfo("Resolving domain name (IPV4/IPV6)...");
  switch (pollWorker(inProgress, m, timeoutMs, log)) {
    case PollEnd::kAborted:
      aborted = true;
      logErr(log, "DNS lookup aborted by application callback");
      return false;
    case PollEnd::kTimedOut:
      logErr(log, "Timeout in resolving domain name.");
      timedOut = true;
      return false;
    case PollEnd::kDone: break;
  }
  return succeeded;
}

const WS_ADDRINFOA* findIpAddrInfo(const WS_ADDRINFOA* list, std::int32_t family, LogSink* log) {
  LogContextGuard ctx(log, "findIpAddrInfo", log && log->verbose());
  if (!list) {
    logErr(log, "addrInfo is null");
    return nullptr;
  }
  auto streamLike = [](const WS_ADDRINFOA* a) { return a->ai_socktype == WS_SOCK_STREAM || a->ai_socktype == 0; };
  const struct {
    bool streamOnly, tcpOnly;
  } passes[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& pass : passes) {
    for (const WS_ADDRINFOA* a = list; a; a = a->ai_next) {
      if (a->ai_family != family) continue;
      if (pass.streamOnly ? a->ai_socktype != WS_SOCK_STREAM : !streamLike(a)) continue;
      if (pass.tcpOnly && a->ai_protocol != WS_IPPROTO_TCP) continue;
      return a;
    }
  }
  return nullptr;
}

void freeAddrInfoList(WS_ADDRINFOA* list, LogSink*) {
  if (!list) return;
  if (FreeAddrInfoFn fn = freeAddrInfoFn()) fn(list);
}

// Simple lookup ------------------------------------------------------------------

bool dnsLookup(const char* hostName, std::uint32_t timeoutMs, SocketParams& params, LogSink* log, MultiString& out) {
  LogContextGuard ctx(log, "dnsLookup");
  if (log && log->verbose()) logData(log, "domain", hostName ? hostName : "");
  params.clearResults();
  out.clear();
  CharBuilder name(hostName ? hostName : "");
  name.trim();
  if (name.getSize() == 0) {
    logErr(log, "DNS lookup failed; domain name is empty");
    params.dnsFailed = true;
    params.connectFailReason = kConnectEmptyHost;
    return false;
  }
  std::uint32_t literal = 0;
  if (isDottedQuad(name.getString(), literal) || ws::inet_addr(name.getString()) != WS_INADDR_NONE) {
    out.setUtf8(name.getString());
    return true;
  }
  if (name.equalsNoCase("localhost")) {
    out.setUtf8("127.0.0.1");
    return true;
  }
  if (!checkStartupWSA()) return false;
  CharBuilder text;
  std::uint32_t address = 0;
  bool timedOut = false;
  const bool ok = domainLookup_ipv4(name.getString(), timeoutMs, log, params.monitor, text, address, params.aborted,
                                    timedOut);
  if (timedOut) params.timedOutFlag = true;
  if (ok && text.getSize() > 0) {
    out.setUtf8(text.getString());
    return true;
  }
  logErr(log, "DNS lookup failed.");
  logData(log, "domain", name.getString());
  params.dnsFailed = true;
  params.connectFailReason = params.aborted ? kConnectAborted : timedOut ? kConnectDnsTimeout : kConnectDnsFailed;
  return false;
}
