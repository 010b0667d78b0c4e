#pragma once
// Host-name lookups on worker threads: the caller polls (2 ms for the first
// 200 polls, then 10 ms), asks the abort callback once per heartbeat of
// elapsed time and tests its time-out on every poll. A worker that outlives
// its caller keeps its lookup object alive by reference and its late result
// is dropped with it. Each lookup starts its own thread.
#include <atomic>
#include <cstdint>

#include "platform/ws2_32/win_socket.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/net/winsock_startup.h"

class LogSink;
class MultiString;
class ProgressMonitor;
class SocketParams;

// The system calls a lookup makes; tests put fakes in their place (null
// restores the stand-in's own).
using HostByNameFn = WS_HOSTENT* (*)(const char* name);
void setHostByNameResolver(HostByNameFn fn);
void setAddrInfoResolver(GetAddrInfoFn getaddrinfoFn, FreeAddrInfoFn freeaddrinfoFn);
// Workers still running, caller gone or not.
std::int32_t activeLookupWorkers();

// Removes "http://" and "https://", cuts at the first "/" and ":", trims.
void normalizeHostName(const char* host, CharBuilder& out);

class HostByNameLookup : public SharedObject {
 public:
  bool resolve(const char* hostName, std::uint32_t timeoutMs, LogSink* log, ProgressMonitor* m, CharBuilder& outText,
               std::uint32_t& outAddress, bool& aborted, bool& timedOut);

  CharBuilder host;
  ProgressMonitor* monitor = nullptr;
  CharBuilder resultText;
  std::atomic<bool> inProgress{false};
  std::uint32_t resultAddress = 0;

 private:
  static DWORD worker(LPVOID self);
};

class AddrInfoLookup : public SharedObject {
 public:
  ~AddrInfoLookup() override;
  bool resolveHostname6(const char* hostName, std::uint32_t port, std::uint32_t timeoutMs, LogSink* log,
                        ProgressMonitor* m, std::int32_t family, std::int32_t flags, std::int32_t protocol,
                        std::int32_t socketType, bool& aborted, bool& timedOut);

  std::atomic<bool> inProgress{false};
  ProgressMonitor* monitor = nullptr;
  CharBuilder host;
  std::uint32_t port = 0;
  bool succeeded = false;
  std::int32_t hintFamily = 0, hintFlags = 0, hintProtocol = 0, hintSocketType = 0;
  // Owned until the caller takes it (and sets this to null).
  WS_ADDRINFOA* resultList = nullptr;

 private:
  bool lookupHere(LogSink* log);
  static DWORD worker(LPVOID self);
};

bool domainLookup_ipv4(const char* hostName, std::uint32_t timeoutMs, LogSink* log, ProgressMonitor* m,
                       CharBuilder& outText, std::uint32_t& outAddress, bool& aborted, bool& timedOut);
bool domainLookupIpv4_win32(const char* hostName, std::uint32_t timeoutMs, LogSink* log, ProgressMonitor* m,
                            CharBuilder& outText, std::uint32_t& outAddress, bool& aborted, bool& timedOut);

bool getAddressInfo(const char* hostName, std::uint32_t port, const WS_ADDRINFOA* hints, LogSink* log,
                    WS_ADDRINFOA** result);
const WS_ADDRINFOA* findIpAddrInfo(const WS_ADDRINFOA* list, std::int32_t family, LogSink* log);
void freeAddrInfoList(WS_ADDRINFOA* list, LogSink* log);

// A literal IPv4 address or "localhost" answers at once; otherwise an IPv4
// lookup. Failure sets dnsFailed (and the connect fail reason).
bool dnsLookup(const char* hostName, std::uint32_t timeoutMs, SocketParams& params, LogSink* log, MultiString& out);
