#pragma once
// Windows Sockets over POSIX sockets. Functions whose Winsock names clash
// with POSIX's live in namespace ws; the rest keep their global names.
// Handles are the descriptors widened to SOCKET; errors are Winsock codes
// (WSAGetLastError, which is the thread's last error). Sends never raise
// SIGPIPE; IPv6 sockets are IPv6-only, as on Windows; select waits with
// poll, so any descriptor number is safe. glibc may define htons and its
// kin as macros: next to the system headers, call them as (ws::htons)(v).
#include <cstdint>

#include "platform/kernel32/win_types.h"

using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WS_AF_UNSPEC = 0;
inline constexpr int WS_AF_INET = 2;
inline constexpr int WS_AF_INET6 = 23;
inline constexpr int WS_SOCK_STREAM = 1;
inline constexpr int WS_SOCK_DGRAM = 2;
inline constexpr int WS_IPPROTO_TCP = 6;
inline constexpr int WS_IPPROTO_UDP = 17;
inline constexpr int WS_IPPROTO_IPV6 = 41;
inline constexpr int WS_SOL_SOCKET = 0xFFFF;
inline constexpr int WS_SO_REUSEADDR = 0x0004;
inline constexpr int WS_SO_KEEPALIVE = 0x0008;
inline constexpr int WS_SO_SNDBUF = 0x1001;
inline constexpr int WS_SO_RCVBUF = 0x1002;
inline constexpr int WS_SO_ERROR = 0x1007;
inline constexpr int WS_SO_EXCLUSIVEADDRUSE = ~WS_SO_REUSEADDR;
inline constexpr int WS_TCP_NODELAY = 0x0001;
inline constexpr int WS_IPV6_V6ONLY = 27;
inline constexpr long WS_FIONBIO = static_cast<long>(0x8004667Eu);
inline constexpr long WS_FIONREAD = 0x4004667F;
inline constexpr int WS_MSG_PEEK = 0x2;
inline constexpr int WS_SD_RECEIVE = 0;
inline constexpr int WS_SD_SEND = 1;
inline constexpr int WS_SD_BOTH = 2;
inline constexpr int WS_AI_PASSIVE = 0x01;
inline constexpr int WS_AI_CANONNAME = 0x02;
inline constexpr int WS_AI_NUMERICHOST = 0x04;
inline constexpr int WS_AI_NUMERICSERV = 0x08;
inline constexpr ULONG WS_INADDR_NONE = 0xFFFFFFFFu;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAEPROCLIM = 10067;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAEPROVIDERFAILEDINIT = 10106;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};
using LPWSADATA = WSADATA*;

struct WS_IN_ADDR {
  std::uint32_t s_addr;  // network order
};
struct WS_SOCKADDR {
  USHORT sa_family;
  char sa_data[14];
};
struct WS_SOCKADDR_IN {
  short sin_family;
  USHORT sin_port;
  WS_IN_ADDR sin_addr;
  char sin_zero[8];
};
struct WS_IN6_ADDR {
  BYTE Byte[16];
};
struct WS_SOCKADDR_IN6 {
  short sin6_family;
  USHORT sin6_port;
  ULONG sin6_flowinfo;
  WS_IN6_ADDR sin6_addr;
  ULONG sin6_scope_id;
};
static_assert(sizeof(WS_SOCKADDR_IN) == 16 && sizeof(WS_SOCKADDR_IN6) == 28);

struct WS_HOSTENT {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

struct WS_ADDRINFOA {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  char* ai_canonname;
  WS_SOCKADDR* ai_addr;
  WS_ADDRINFOA* ai_next;
};

inline constexpr UINT WS_FD_SETSIZE = 512;
struct WS_FD_SET {
  UINT fd_count;
  SOCKET fd_array[WS_FD_SETSIZE];
};
struct WS_TIMEVAL {
  long tv_sec;
  long tv_usec;
};

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);
int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long cmd, ULONG* argp);
int __WSAFDIsSet(SOCKET fd, WS_FD_SET* set);

namespace ws {

SOCKET socket(int af, int type, int protocol);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int connect(SOCKET s, const WS_SOCKADDR* name, int namelen);
int bind(SOCKET s, const WS_SOCKADDR* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, WS_SOCKADDR* addr, int* addrlen);
int getsockname(SOCKET s, WS_SOCKADDR* name, int* namelen);
int getpeername(SOCKET s, WS_SOCKADDR* name, int* namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
// nfds is ignored, as on Windows; a null timeout waits for ever.
int select(int nfds, WS_FD_SET* readfds, WS_FD_SET* writefds, WS_FD_SET* exceptfds, const WS_TIMEVAL* timeout);
// One answer per thread, valid until the thread's next call. Localhost
// names ("localhost", "*.localhost") and dotted literals are answered here
// without the system resolver.
WS_HOSTENT* gethostbyname(const char* name);
// Dotted decimal with four parts (each in decimal, octal or hex), or
// WS_INADDR_NONE.
ULONG inet_addr(const char* cp);
// A per-thread buffer.
char* inet_ntoa(WS_IN_ADDR in);
USHORT htons(USHORT v);
USHORT ntohs(USHORT v);
ULONG htonl(ULONG v);
ULONG ntohl(ULONG v);
// Exported by the in-process "ws2_32.dll" (see RegisterWinsockLibrary);
// localhost names are answered as gethostbyname answers them.
int getaddrinfo(const char* node, const char* service, const WS_ADDRINFOA* hints, WS_ADDRINFOA** res);
void freeaddrinfo(WS_ADDRINFOA* ai);

}  // namespace ws

namespace win {

// Registers "ws2_32.dll" with getaddrinfo, freeaddrinfo and gethostbyname;
// done once by the first WSAStartup.
void RegisterWinsockLibrary();
// How often WSAStartup was called in this process.
int WsaStartupCallCount();
// Winsock's code for an errno value, and for a getaddrinfo result.
int WsaErrorFromErrno(int err);
int WsaErrorFromEai(int eai);

}  // namespace win
