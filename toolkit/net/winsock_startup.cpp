#include "toolkit/net/winsock_startup.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/kernel32/win_library.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"

namespace {

std::atomic<bool> g_startupPending{true};
std::mutex g_startupLock;

std::mutex g_ws2Lock;
HMODULE g_ws2Module = nullptr;
bool g_ws2LoadFailed = false;
std::atomic<GetAddrInfoFn> g_getaddrinfo{nullptr};
std::atomic<FreeAddrInfoFn> g_freeaddrinfo{nullptr};
std::atomic<bool> g_addrInfoAvailable{false};

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

const char* startupErrorText(int code) {
  switch (code) {
    case WSASYSNOTREADY: return "The underlying network subsystem is not ready for network communication.";
    case WSAVERNOTSUPPORTED:
      return "The version of Windows Sockets support requested is not provided by this particular Windows Sockets "
             "implementation.";
    case WSAEINPROGRESS: return "A blocking Windows Sockets 1.1 operation is in progress.";
    case WSAEPROCLIM: return "Limit on the number of tasks supported by the Windows Sockets implementation has been reached.";
    case WSAEFAULT: return "The lpWSAData is not a valid pointer.";
    default: return nullptr;
  }
}

struct SocketErrorText {
  std::int32_t code;
  const char* text;
};

constexpr SocketErrorText kSocketErrors[] = {
    {10093, "WSANOTINITIALISED A successful WSAStartup must occur before using this function."},
    {10035, "WSAEWOULDBLOCK The socket would block."},
    {10053, "WSAECONNABORTED An established connection was aborted by the software in your host machine."},
    {10050, "WSAENETDOWN The network subsystem or the associated service provider has failed."},
    {10047, "WSAEAFNOSUPPORT The specified address family is not supported."},
    {10057, "WSAENOTCONN A request to send or receive data was disallowed because the socket is not connected."},
    {10036,
     "WSAEINPROGRESS A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a "
     "callback function."},
    {10024, "WSAEMFILE No more socket descriptors are available."},
    {10055, "WSAENOBUFS No buffer space is available. The socket cannot be created."},
    {10043, "WSAEPROTONOSUPPORT The specified protocol is not supported."},
    {10041, "WSAEPROTOTYPE The specified protocol is the wrong type for this socket."},
    {10044, "WSAESOCKTNOSUPPORT The specified socket type is not supported in this address family."},
    {10051, "WSAENETUNREACH A socket operation was attempted to an unreachable network."},
    {10060,
     "WSAETIMEDOUT A connection attempt failed because the connected party did not properly respond after a period of "
     "time, or established connection failed because connected host has failed to respond."},
    {10061, "WSAECONNREFUSED No connection could be made because the target machine actively refused it."},
    {10054, "WSAECONNRESET An existing connection was forcibly closed by the remote host."},
    {10048,
     "WSAEADDRINUSE Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10013, "WSAEACCES An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10022, "WSAEINVAL An invalid argument was supplied."},
    {10049, "WSAEADDRNOTAVAIL Cannot assign requested address."},
    {10106, "WSAEPROVIDERFAILEDINIT The requested service provider could not be loaded or initialized."},
    {11001, "WSAHOST_NOT_FOUND No such host is known."},
    {11004, "WSANO_DATA The requested name is valid, but no data of the requested type was found."},
};

}  // namespace

bool negotiateWsaStartup(WsaStartupFn startup, LogSink* log) {
  WSADATA data;
  int rc = startup(0x0909, &data);
  if (rc == WSAVERNOTSUPPORTED) {
    int major = 5, minor = 2;
    for (;;) {
      if (--minor < 0) {
        minor = 9;
        --major;
      }
      if (major == 0) break;
      rc = startup(static_cast<WORD>(major + 256 * minor), &data);
      if (rc != WSAVERNOTSUPPORTED) break;
    }
    if (rc == 0 && log) {
      char text[64];
      std::snprintf(text, sizeof text, "Using ws2_32.dll version %d,%d", major, minor);
      log->logData("ws2_32_DLL_Version", text);
    }
  }
  if (rc != 0) {
    if (const char* t = startupErrorText(rc)) {
      logErr(log, t);
    } else if (log) {
      char text[48];
      std::snprintf(text, sizeof text, "WSAStartup error: 0x%x", static_cast<unsigned>(rc));
      log->logError(text);
    }
  }
  return rc == 0;
}

bool startupWSA(LogSink* log) {
  if (!g_startupPending.load()) return true;
  std::lock_guard<std::mutex> hold(g_startupLock);
  // A thread that waited here finds the attempt made.
  if (!g_startupPending.load()) return true;
  const bool ok = negotiateWsaStartup(&WSAStartup, log);
  g_startupPending.store(false);
  loadWs2Functions(log);
  return ok;
}

bool checkStartupWSA() {
  if (!g_startupPending.load()) return true;
  NullLog discard;
  return startupWSA(&discard);
}

bool loadWs2Functions(LogSink* log) {
  std::lock_guard<std::mutex> hold(g_ws2Lock);
  if (g_ws2LoadFailed) return false;
  if (g_ws2Module) return true;
  HMODULE module = LoadLibraryA("ws2_32.dll");
  if (!module) {
    g_ws2LoadFailed = true;
    if (log) log->logLastWindowsError();
    logErr(log, "Failed to load ws2_32.dll");
    return false;
  }
  g_ws2Module = module;
  auto find = [&](const char* name, const char* missing) {
    FARPROC p = GetProcAddress(module, name);
    if (!p) {
      if (log) log->logLastWindowsError();
      logErr(log, missing);
    }
    return p;
  };
  FARPROC gai = find("getaddrinfo", "Failed to find getaddrinfo function in ws2_32.dll");
  FARPROC fai = find("freeaddrinfo", "Failed to find freeaddrinfo function in ws2_32.dll");
  find("gethostbyname", "Failed to find gethostbyname function in ws2_32.dll");
  if (gai) g_getaddrinfo.store(win::ProcAs<GetAddrInfoFn>(gai));
  if (fai) g_freeaddrinfo.store(win::ProcAs<FreeAddrInfoFn>(fai));
  g_addrInfoAvailable.store(gai && fai);
  return true;
}

GetAddrInfoFn getaddrinfoFunction() { return g_getaddrinfo.load(); }
FreeAddrInfoFn freeaddrinfoFunction() { return g_freeaddrinfo.load(); }
bool addrInfoAvailable() { return g_addrInfoAvailable.load(); }

void reportSocketError(std::int32_t code, SocketParams* params, LogSink* log) {
  if (params) {
    params->socketErrorClass = SocketParams::kOtherError;
    if (code == WSAEWOULDBLOCK) params->socketErrorClass = SocketParams::kWouldBlock;
    if (code == WSAECONNABORTED) params->socketErrorClass = SocketParams::kAborted;
    if (code == WSAECONNRESET) params->socketErrorClass = SocketParams::kReset;
  }
  if (code == 0) {
    if (log && log->verbose()) log->logInfo("No socket error. (errno=0)");
    return;
  }
  if (!log) return;
  for (const SocketErrorText& e : kSocketErrors) {
    if (e.code != code) continue;
    log->logData("SocketError", e.text);
    switch (code) {
      case WSAEWOULDBLOCK:
        log->logInfo("A non-blocking socket had no room or no data at that moment; the operation is retried.");
        break;
      case WSAECONNABORTED:
        log->logInfo("The connection was aborted on this side, often by a time-out or a firewall.");
        break;
      case WSAECONNRESET: log->logInfo("The peer closed the connection abruptly."); break;
      case WSANO_DATA:
        log->logInfo("WSANO_DATA typically indicates a problem with DNS -- possibly a missing CNAME record for the host.");
        break;
      case WSAEPROVIDERFAILEDINIT: startupWSA(log); break;
      default: break;
    }
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "Error 0x%x", static_cast<unsigned>(code));
  log->logData("SocketError", text);
  log->logError("Check to make sure the connection is not blocked by a firewall or anti-virus port filtering.");
}

std::int32_t logLastSocketError(SocketParams* params, LogSink* log) {
  const std::int32_t code = WSAGetLastError();
  reportSocketError(code, params, log);
  return code;
}
