#include "platform/ws2_32/win_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_library.h"

#undef htons
#undef ntohs
#undef htonl
#undef ntohl

namespace {

std::atomic<int> g_startupCalls{0};

int failWsa(int code) {
  SetLastError(static_cast<DWORD>(code));
  return SOCKET_ERROR;
}

int failErrno() { return failWsa(win::WsaErrorFromErrno(errno)); }

bool validFd(SOCKET s) { return s != INVALID_SOCKET && s <= static_cast<SOCKET>(std::numeric_limits<int>::max()); }

int fdOf(SOCKET s) { return static_cast<int>(s); }

int hostFamily(int af) {
  switch (af) {
    case WS_AF_UNSPEC: return AF_UNSPEC;
    case WS_AF_INET: return AF_INET;
    case WS_AF_INET6: return AF_INET6;
    default: return -1;
  }
}

int winFamily(int af) {
  switch (af) {
    case AF_UNSPEC: return WS_AF_UNSPEC;
    case AF_INET: return WS_AF_INET;
    case AF_INET6: return WS_AF_INET6;
    default: return af;
  }
}

// Winsock's address layouts match the host's but for the IPv6 family number.
bool toHostAddress(const WS_SOCKADDR* in, int len, sockaddr_storage& out, socklen_t& outLen) {
  if (!in || len < static_cast<int>(sizeof(USHORT))) return false;
  std::memset(&out, 0, sizeof out);
  if (in->sa_family == WS_AF_INET) {
    if (len < static_cast<int>(sizeof(WS_SOCKADDR_IN))) return false;
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    const auto* w = reinterpret_cast<const WS_SOCKADDR_IN*>(in);
    a->sin_family = AF_INET;
    a->sin_port = w->sin_port;
    a->sin_addr.s_addr = w->sin_addr.s_addr;
    outLen = sizeof(sockaddr_in);
    return true;
  }
  if (in->sa_family == WS_AF_INET6) {
    if (len < static_cast<int>(sizeof(WS_SOCKADDR_IN6))) return false;
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    const auto* w = reinterpret_cast<const WS_SOCKADDR_IN6*>(in);
    a->sin6_family = AF_INET6;
    a->sin6_port = w->sin6_port;
    a->sin6_flowinfo = w->sin6_flowinfo;
    std::memcpy(&a->sin6_addr, w->sin6_addr.Byte, 16);
    a->sin6_scope_id = w->sin6_scope_id;
    outLen = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Copies a host address into the caller's buffer; false when it is too small.
bool toWinAddress(const sockaddr_storage& in, WS_SOCKADDR* out, int* outLen) {
  if (!out || !outLen) return true;
  if (in.ss_family == AF_INET) {
    if (*outLen < static_cast<int>(sizeof(WS_SOCKADDR_IN))) return false;
    const auto* a = reinterpret_cast<const sockaddr_in*>(&in);
    WS_SOCKADDR_IN w{};
    w.sin_family = WS_AF_INET;
    w.sin_port = a->sin_port;
    w.sin_addr.s_addr = a->sin_addr.s_addr;
    std::memcpy(out, &w, sizeof w);
    *outLen = sizeof w;
    return true;
  }
  if (in.ss_family == AF_INET6) {
    if (*outLen < static_cast<int>(sizeof(WS_SOCKADDR_IN6))) return false;
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&in);
    WS_SOCKADDR_IN6 w{};
    w.sin6_family = WS_AF_INET6;
    w.sin6_port = a->sin6_port;
    w.sin6_flowinfo = a->sin6_flowinfo;
    std::memcpy(w.sin6_addr.Byte, &a->sin6_addr, 16);
    w.sin6_scope_id = a->sin6_scope_id;
    std::memcpy(out, &w, sizeof w);
    *outLen = sizeof w;
    return true;
  }
  return false;
}

bool mapOption(int level, int optname, int& hostLevel, int& hostName) {
  if (level == WS_SOL_SOCKET) {
    hostLevel = SOL_SOCKET;
    switch (optname) {
      case WS_SO_REUSEADDR: hostName = SO_REUSEADDR; return true;
      case WS_SO_KEEPALIVE: hostName = SO_KEEPALIVE; return true;
      case WS_SO_SNDBUF: hostName = SO_SNDBUF; return true;
      case WS_SO_RCVBUF: hostName = SO_RCVBUF; return true;
      case WS_SO_ERROR: hostName = SO_ERROR; return true;
      default: return false;
    }
  }
  if (level == WS_IPPROTO_TCP && optname == WS_TCP_NODELAY) {
    hostLevel = IPPROTO_TCP;
    hostName = TCP_NODELAY;
    return true;
  }
  if (level == WS_IPPROTO_IPV6 && optname == WS_IPV6_V6ONLY) {
    hostLevel = IPPROTO_IPV6;
    hostName = IPV6_V6ONLY;
    return true;
  }
  return false;
}

bool isLocalhostName(const char* name) {
  std::string n(name);
  for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (!n.empty() && n.back() == '.') n.pop_back();
  static const char kSuffix[] = ".localhost";
  const std::size_t sl = sizeof kSuffix - 1;
  return n == "localhost" || (n.size() > sl && n.compare(n.size() - sl, sl, kSuffix) == 0);
}

struct HostEntStore {
  std::string name;
  std::uint32_t address = 0;
  char* addrList[2] = {};
  char* aliases[1] = {};
  WS_HOSTENT entry{};
};

WS_ADDRINFOA* newAddrInfo(int family, int socktype, int protocol, const sockaddr* addr, socklen_t len) {
  auto* ai = new WS_ADDRINFOA{};
  ai->ai_family = winFamily(family);
  ai->ai_socktype = socktype;
  ai->ai_protocol = protocol;
  sockaddr_storage st{};
  std::memcpy(&st, addr, len);
  auto* w = reinterpret_cast<WS_SOCKADDR*>(new WS_SOCKADDR_IN6{});
  int wl = sizeof(WS_SOCKADDR_IN6);
  toWinAddress(st, w, &wl);
  ai->ai_addr = w;
  ai->ai_addrlen = static_cast<std::size_t>(wl);
  return ai;
}

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  g_startupCalls.fetch_add(1);
  if (!lpWSAData) return WSAEFAULT;
  const BYTE major = static_cast<BYTE>(wVersionRequested & 0xFF);
  const BYTE minor = static_cast<BYTE>(wVersionRequested >> 8);
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  // Version 2.2 is the newest; a higher request is answered with it.
  const WORD granted = (major > 2 || (major == 2 && minor >= 2)) ? 0x0202 : wVersionRequested;
  lpWSAData->wVersion = granted;
  lpWSAData->wHighVersion = 0x0202;
  std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "WinSock 2.0");
  std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
  win::RegisterWinsockLibrary();
  return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

int closesocket(SOCKET s) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  return ::close(fdOf(s)) == 0 ? 0 : failErrno();
}

int ioctlsocket(SOCKET s, long cmd, ULONG* argp) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  if (!argp) return failWsa(WSAEFAULT);
  if (cmd == WS_FIONBIO) {
    const int flags = ::fcntl(fdOf(s), F_GETFL);
    if (flags < 0) return failErrno();
    const int want = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fdOf(s), F_SETFL, want) == 0 ? 0 : failErrno();
  }
  if (cmd == WS_FIONREAD) {
    int n = 0;
    if (::ioctl(fdOf(s), FIONREAD, &n) != 0) return failErrno();
    *argp = static_cast<ULONG>(n);
    return 0;
  }
  return failWsa(WSAEINVAL);
}

int __WSAFDIsSet(SOCKET fd, WS_FD_SET* set) {
  if (!set) return 0;
  for (UINT i = 0; i < set->fd_count && i < WS_FD_SETSIZE; ++i) {
    if (set->fd_array[i] == fd) return 1;
  }
  return 0;
}

namespace ws {

SOCKET socket(int af, int type, int protocol) {
  const int family = hostFamily(af);
  if (family <= 0) {
    failWsa(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int hostType = type == WS_SOCK_STREAM ? SOCK_STREAM : type == WS_SOCK_DGRAM ? SOCK_DGRAM : -1;
  if (hostType < 0) {
    failWsa(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  const int fd = ::socket(family, hostType | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    failErrno();
    return INVALID_SOCKET;
  }
  if (family == AF_INET6) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  return static_cast<SOCKET>(fd);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  if (!optval || optlen < static_cast<int>(sizeof(int))) return failWsa(WSAEFAULT);
  if (level == WS_SOL_SOCKET && optname == WS_SO_EXCLUSIVEADDRUSE) {
    // Linux binds exclusively unless SO_REUSEADDR is set: exclusive use is
    // SO_REUSEADDR off; turning it off leaves the address alone.
    int on = 0;
    std::memcpy(&on, optval, sizeof on);
    if (on) {
      const int off = 0;
      if (::setsockopt(fdOf(s), SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) != 0) return failErrno();
    }
    return 0;
  }
  int hl = 0, hn = 0;
  if (!mapOption(level, optname, hl, hn)) return failWsa(WSAENOPROTOOPT);
  int v = 0;
  std::memcpy(&v, optval, sizeof v);
  return ::setsockopt(fdOf(s), hl, hn, &v, sizeof v) == 0 ? 0 : failErrno();
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  if (!optval || !optlen || *optlen < static_cast<int>(sizeof(int))) return failWsa(WSAEFAULT);
  int hl = 0, hn = 0;
  if (!mapOption(level, optname, hl, hn)) return failWsa(WSAENOPROTOOPT);
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fdOf(s), hl, hn, &v, &len) != 0) return failErrno();
  if (hn == SO_ERROR) v = win::WsaErrorFromErrno(v);
  // Linux reports twice the buffer size it was asked for; Windows the size.
  if (hl == SOL_SOCKET && (hn == SO_SNDBUF || hn == SO_RCVBUF)) v /= 2;
  std::memcpy(optval, &v, sizeof v);
  *optlen = sizeof v;
  return 0;
}

int connect(SOCKET s, const WS_SOCKADDR* name, int namelen) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  sockaddr_storage a;
  socklen_t len = 0;
  if (!toHostAddress(name, namelen, a, len)) return failWsa(WSAEFAULT);
  if (::connect(fdOf(s), reinterpret_cast<sockaddr*>(&a), len) == 0) return 0;
  // A non-blocking connect under way is WSAEWOULDBLOCK on Windows.
  if (errno == EINPROGRESS) return failWsa(WSAEWOULDBLOCK);
  return failErrno();
}

int bind(SOCKET s, const WS_SOCKADDR* name, int namelen) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  sockaddr_storage a;
  socklen_t len = 0;
  if (!toHostAddress(name, namelen, a, len)) return failWsa(WSAEFAULT);
  return ::bind(fdOf(s), reinterpret_cast<sockaddr*>(&a), len) == 0 ? 0 : failErrno();
}

int listen(SOCKET s, int backlog) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  return ::listen(fdOf(s), backlog) == 0 ? 0 : failErrno();
}

SOCKET accept(SOCKET s, WS_SOCKADDR* addr, int* addrlen) {
  if (!validFd(s)) {
    failWsa(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  const int fd = ::accept4(fdOf(s), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    failErrno();
    return INVALID_SOCKET;
  }
  if (!toWinAddress(a, addr, addrlen)) {
    ::close(fd);
    failWsa(WSAEFAULT);
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int getsockname(SOCKET s, WS_SOCKADDR* name, int* namelen) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  if (!name || !namelen) return failWsa(WSAEFAULT);
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fdOf(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return failErrno();
  return toWinAddress(a, name, namelen) ? 0 : failWsa(WSAEFAULT);
}

int getpeername(SOCKET s, WS_SOCKADDR* name, int* namelen) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  if (!name || !namelen) return failWsa(WSAEFAULT);
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fdOf(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return failErrno();
  return toWinAddress(a, name, namelen) ? 0 : failWsa(WSAEFAULT);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  if (len < 0 || (!buf && len > 0)) return failWsa(WSAEFAULT);
  const ssize_t n = ::send(fdOf(s), buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL);
  return n < 0 ? failErrno() : static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  if (len < 0 || (!buf && len > 0)) return failWsa(WSAEFAULT);
  if (flags & ~WS_MSG_PEEK) return failWsa(WSAEOPNOTSUPP);
  const ssize_t n = ::recv(fdOf(s), buf, static_cast<std::size_t>(len), (flags & WS_MSG_PEEK) ? MSG_PEEK : 0);
  return n < 0 ? failErrno() : static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  if (!validFd(s)) return failWsa(WSAENOTSOCK);
  const int h = how == WS_SD_RECEIVE ? SHUT_RD : how == WS_SD_SEND ? SHUT_WR : how == WS_SD_BOTH ? SHUT_RDWR : -1;
  if (h < 0) return failWsa(WSAEINVAL);
  return ::shutdown(fdOf(s), h) == 0 ? 0 : failErrno();
}

int select(int, WS_FD_SET* readfds, WS_FD_SET* writefds, WS_FD_SET* exceptfds, const WS_TIMEVAL* timeout) {
  std::vector<pollfd> fds;
  struct Slot {
    WS_FD_SET* set;
    short events;
  } slots[3] = {{readfds, POLLIN}, {writefds, POLLOUT}, {exceptfds, POLLPRI}};
  for (const Slot& sl : slots) {
    if (!sl.set) continue;
    if (sl.set->fd_count > WS_FD_SETSIZE) return failWsa(WSAEINVAL);
    for (UINT i = 0; i < sl.set->fd_count; ++i) {
      if (!validFd(sl.set->fd_array[i])) return failWsa(WSAENOTSOCK);
      fds.push_back({fdOf(sl.set->fd_array[i]), sl.events, 0});
    }
  }
  if (fds.empty()) return failWsa(WSAEINVAL);
  int ms = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return failWsa(WSAEINVAL);
    const long long total = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    ms = total > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(total);
  }
  int r;
  do {
    r = ::poll(fds.data(), fds.size(), ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return failErrno();
  std::size_t k = 0;
  int ready = 0;
  for (const Slot& sl : slots) {
    if (!sl.set) continue;
    UINT kept = 0;
    const UINT n = sl.set->fd_count;
    for (UINT i = 0; i < n; ++i, ++k) {
      const pollfd& p = fds[k];
      if (p.revents & POLLNVAL) return failWsa(WSAENOTSOCK);
      bool hit = false;
      if (sl.events == POLLIN) hit = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      // A handle asked for both writability and errors (a pending connect)
      // reports a failure in the error set only, as Winsock does.
      const bool failed = (p.revents & (POLLERR | POLLHUP)) != 0;
      if (sl.events == POLLOUT)
        hit = (p.revents & POLLOUT) != 0 && !(failed && exceptfds && __WSAFDIsSet(sl.set->fd_array[i], exceptfds));
      if (sl.events == POLLOUT && !hit && failed && !(exceptfds && __WSAFDIsSet(sl.set->fd_array[i], exceptfds)))
        hit = true;
      if (sl.events == POLLPRI) hit = (p.revents & POLLPRI) != 0 || failed;
      if (hit) sl.set->fd_array[kept++] = sl.set->fd_array[i];
    }
    sl.set->fd_count = kept;
    ready += static_cast<int>(kept);
  }
  return ready;
}

WS_HOSTENT* gethostbyname(const char* name) {
  thread_local HostEntStore store;
  if (!name) {
    failWsa(WSAEFAULT);
    return nullptr;
  }
  std::uint32_t address = 0;
  in_addr literal{};
  if (isLocalhostName(name)) {
    address = ::htonl(INADDR_LOOPBACK);
  } else if (::inet_pton(AF_INET, name, &literal) == 1) {
    address = literal.s_addr;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || !res) {
      failWsa(win::WsaErrorFromEai(rc));
      return nullptr;
    }
    address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
  }
  store.name = name;
  store.address = address;
  store.addrList[0] = reinterpret_cast<char*>(&store.address);
  store.addrList[1] = nullptr;
  store.aliases[0] = nullptr;
  store.entry.h_name = store.name.data();
  store.entry.h_aliases = store.aliases;
  store.entry.h_addrtype = WS_AF_INET;
  store.entry.h_length = 4;
  store.entry.h_addr_list = store.addrList;
  return &store.entry;
}

ULONG inet_addr(const char* cp) {
  if (!cp) return WS_INADDR_NONE;
  in_addr a{};
  // inet_aton takes the same forms as Windows (decimal, octal, hex parts).
  if (::inet_aton(cp, &a) == 0) return WS_INADDR_NONE;
  return a.s_addr;
}

char* inet_ntoa(WS_IN_ADDR in) {
  thread_local char buf[16];
  const auto* b = reinterpret_cast<const BYTE*>(&in.s_addr);
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

USHORT htons(USHORT v) { return static_cast<USHORT>((v >> 8) | (v << 8)); }
USHORT ntohs(USHORT v) { return htons(v); }
ULONG htonl(ULONG v) { return __builtin_bswap32(v); }
ULONG ntohl(ULONG v) { return htonl(v); }

int getaddrinfo(const char* node, const char* service, const WS_ADDRINFOA* hints, WS_ADDRINFOA** res) {
  if (!res) return WSAEFAULT;
  *res = nullptr;
  addrinfo h{};
  if (hints) {
    h.ai_family = hostFamily(hints->ai_family);
    if (h.ai_family < 0) return WSAEAFNOSUPPORT;
    h.ai_socktype = hints->ai_socktype == WS_SOCK_DGRAM ? SOCK_DGRAM : hints->ai_socktype == WS_SOCK_STREAM ? SOCK_STREAM : 0;
    h.ai_protocol = hints->ai_protocol;
    h.ai_flags = (hints->ai_flags & WS_AI_PASSIVE ? AI_PASSIVE : 0) | (hints->ai_flags & WS_AI_NUMERICHOST ? AI_NUMERICHOST : 0) |
                 (hints->ai_flags & WS_AI_NUMERICSERV ? AI_NUMERICSERV : 0);
  }
  const int port = service ? std::atoi(service) : 0;
  if (node && isLocalhostName(node)) {
    // Answered here, as the system's hosts file would, without a resolver.
    WS_ADDRINFOA* head = nullptr;
    WS_ADDRINFOA** tail = &head;
    const int types[] = {h.ai_socktype ? h.ai_socktype : SOCK_STREAM};
    for (int family : {AF_INET6, AF_INET}) {
      if (h.ai_family != AF_UNSPEC && h.ai_family != family) continue;
      sockaddr_storage st{};
      socklen_t len;
      if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&st);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<USHORT>(port));
        a->sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        len = sizeof *a;
      } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&st);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<USHORT>(port));
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
      }
      for (int t : types) {
        *tail = newAddrInfo(family, t == SOCK_DGRAM ? WS_SOCK_DGRAM : WS_SOCK_STREAM,
                            h.ai_protocol ? h.ai_protocol : (t == SOCK_DGRAM ? WS_IPPROTO_UDP : WS_IPPROTO_TCP),
                            reinterpret_cast<sockaddr*>(&st), len);
        tail = &(*tail)->ai_next;
      }
    }
    *res = head;
    return head ? 0 : WSAHOST_NOT_FOUND;
  }
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(node, service, hints ? &h : nullptr, &list);
  if (rc != 0) {
    const int code = win::WsaErrorFromEai(rc == EAI_SYSTEM ? 0 : rc);
    SetLastError(static_cast<DWORD>(code));
    return code;
  }
  WS_ADDRINFOA* head = nullptr;
  WS_ADDRINFOA** tail = &head;
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    *tail = newAddrInfo(p->ai_family, p->ai_socktype == SOCK_DGRAM ? WS_SOCK_DGRAM : WS_SOCK_STREAM, p->ai_protocol,
                        p->ai_addr, p->ai_addrlen);
    tail = &(*tail)->ai_next;
  }
  ::freeaddrinfo(list);
  *res = head;
  return head ? 0 : WSANO_DATA;
}

void freeaddrinfo(WS_ADDRINFOA* ai) {
  while (ai) {
    WS_ADDRINFOA* next = ai->ai_next;
    delete reinterpret_cast<WS_SOCKADDR_IN6*>(ai->ai_addr);
    delete[] ai->ai_canonname;
    delete ai;
    ai = next;
  }
}

}  // namespace ws

namespace win {

void RegisterWinsockLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterInProcessLibrary(u"ws2_32.dll", {LibraryExport("getaddrinfo", &ws::getaddrinfo),
                                             LibraryExport("freeaddrinfo", &ws::freeaddrinfo),
                                             LibraryExport("gethostbyname", &ws::gethostbyname)});
  });
}

int WsaStartupCallCount() { return g_startupCalls.load(); }

int WsaErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

int WsaErrorFromEai(int eai) {
  switch (eai) {
    case 0: return 0;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    default: return WSAHOST_NOT_FOUND;
  }
}

}  // namespace win
