/*
 * Tests the Winsock layer with real loopback sockets: error codes, versions, blocking modes, name
 * lookup and select. Most tests start from a LoopbackPair, which listens, connects and accepts in
 * one thread and closes what is left at the end. Calls report failure through their return value,
 * and WSAGetLastError must be read right after it. Several calls use the same argument for input
 * and output, so sets and lengths are filled again before they are reused.
 */
#include "platform/ws2_32/win_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>

#include "platform/kernel32/win_library.h"

namespace {

// A listening loopback socket and a connected pair.
struct LoopbackPair {
  // INVALID_SOCKET marks a slot the destructor must skip; a test that closes one itself has to put
  // this value back.
  SOCKET server = INVALID_SOCKET, client = INVALID_SOCKET, peer = INVALID_SOCKET;
  // Failures are only noted here, since a constructor can't use the fatal asserts. A test that
  // depends on the pair therefore checks peer.
  explicit LoopbackPair(int af = WS_AF_INET) {
    WSADATA data;
    WSAStartup(0x0202, &data);
    server = ws::socket(af, WS_SOCK_STREAM, 0);
    // The IPv6 address is the larger of the two, so the same storage serves both families. Zeroed,
    // it asks for port 0, which lets the system choose.
    WS_SOCKADDR_IN6 a{};
    int len;
    if (af == WS_AF_INET) {
      auto* a4 = reinterpret_cast<WS_SOCKADDR_IN*>(&a);
      a4->sin_family = WS_AF_INET;
      // The parentheses around the name keep a function-like htonl macro from expanding here.
      a4->sin_addr.s_addr = (ws::htonl)(0x7F000001);
      len = sizeof(WS_SOCKADDR_IN);
    } else {
      a.sin6_family = WS_AF_INET6;
      // Setting the last of the 16 bytes to 1 gives ::1, the IPv6 loopback.
      a.sin6_addr.Byte[15] = 1;
      len = sizeof a;
    }
    EXPECT_EQ(ws::bind(server, reinterpret_cast<WS_SOCKADDR*>(&a), len), 0);
    // Puts the port the system chose into a, which connect needs below.
    EXPECT_EQ(ws::getsockname(server, reinterpret_cast<WS_SOCKADDR*>(&a), &len), 0);
    EXPECT_EQ(ws::listen(server, 2), 0);
    client = ws::socket(af, WS_SOCK_STREAM, 0);
    // Completes before accept is called, because the listening socket queues the connection. That
    // is why one thread is enough.
    EXPECT_EQ(ws::connect(client, reinterpret_cast<WS_SOCKADDR*>(&a), len), 0);
    peer = ws::accept(server, nullptr, nullptr);
  }
  ~LoopbackPair() {
    for (SOCKET s : {server, client, peer})
      if (s != INVALID_SOCKET) closesocket(s);
  }
};

TEST(WinSocket, ErrorCodesFromErrnoAndResolver) {
  const struct {
    int err, want;
  } errnos[] = {{ECONNREFUSED, WSAECONNREFUSED}, {ECONNRESET, WSAECONNRESET}, {EPIPE, WSAECONNRESET},
                {EAGAIN, WSAEWOULDBLOCK},        {EINPROGRESS, WSAEWOULDBLOCK}, {EADDRINUSE, WSAEADDRINUSE},
                {ETIMEDOUT, WSAETIMEDOUT},       {EMFILE, WSAEMFILE},           {ENOTCONN, WSAENOTCONN},
                {EBADF, WSAENOTSOCK},            {0, 0}};
  // Several errno values may share one code: EPIPE and ECONNRESET both become WSAECONNRESET,
  // EAGAIN and EINPROGRESS both WSAEWOULDBLOCK. Zero stays zero.
  for (const auto& c : errnos) EXPECT_EQ(win::WsaErrorFromErrno(c.err), c.want) << c.err;
  EXPECT_EQ(win::WsaErrorFromEai(EAI_NONAME), WSAHOST_NOT_FOUND);
  EXPECT_EQ(win::WsaErrorFromEai(EAI_NODATA), WSANO_DATA);
  EXPECT_EQ(win::WsaErrorFromEai(EAI_AGAIN), WSATRY_AGAIN);
  EXPECT_EQ(win::WsaErrorFromEai(EAI_FAIL), WSANO_RECOVERY);
}

TEST(WinSocket, StartupVersions) {
  WSADATA data;
  // The low byte is the major version and the high byte the minor one. Asking for 9.9 succeeds and
  // settles on 2.2, while 1.0 is too old.
  EXPECT_EQ(WSAStartup(0x0909, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_EQ(WSAStartup(0x0001, &data), WSAVERNOTSUPPORTED);  // 1.0
  EXPECT_EQ(WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(WSAStartup(0x0202, nullptr), WSAEFAULT);
}

TEST(WinSocket, SendToAClosedPeerRaisesNoSignal) {
  LoopbackPair p;
  ASSERT_NE(p.peer, INVALID_SOCKET);
  closesocket(p.peer);
  // Keeps the destructor from closing the same socket again.
  p.peer = INVALID_SOCKET;
  // The process would die of SIGPIPE here without MSG_NOSIGNAL.
  static char block[65536] = {};
  int rc = 0;
  // The first sends may still succeed into the socket buffers before the other end's reset
  // arrives, so it repeats until one fails, at most 100 times.
  for (int i = 0; i < 100 && rc >= 0; ++i) rc = ws::send(p.client, block, sizeof block, 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(WinSocket, NonBlockingReadAndErrors) {
  LoopbackPair p;
  ULONG on = 1;
  // Without this the read below would wait forever, as nothing has been sent yet.
  ASSERT_EQ(ioctlsocket(p.peer, WS_FIONBIO, &on), 0);
  char c;
  EXPECT_EQ(ws::recv(p.peer, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(ws::send(p.client, "ab", 2, 0), 2);
  ULONG pending = 0;
  // Asks again until both bytes are counted, since they may reach the peer a little after send
  // returns.
  for (int i = 0; i < 100 && pending < 2; ++i) ioctlsocket(p.peer, WS_FIONREAD, &pending);
  EXPECT_EQ(pending, 2u);
  EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(ws::socket(7, WS_SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST(WinSocket, Ipv6SocketsAreIpv6Only) {
  WSADATA data;
  WSAStartup(0x0202, &data);
  SOCKET s = ws::socket(WS_AF_INET6, WS_SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  // v starts at 0, so the 1 expected below must come from the call.
  int v = 0, len = sizeof v;
  ASSERT_EQ(ws::getsockopt(s, WS_IPPROTO_IPV6, WS_IPV6_V6ONLY, reinterpret_cast<char*>(&v), &len), 0);
  EXPECT_EQ(v, 1);
  closesocket(s);
  LoopbackPair six(WS_AF_INET6);
  EXPECT_NE(six.peer, INVALID_SOCKET);
  WS_SOCKADDR_IN6 a{};
  len = sizeof a;
  ASSERT_EQ(ws::getpeername(six.client, reinterpret_cast<WS_SOCKADDR*>(&a), &len), 0);
  EXPECT_EQ(a.sin6_family, WS_AF_INET6);
  // The size of an IPv6 socket address: 2 for the family, 2 for the port, 4 of flow data, 16 of
  // address and 4 of scope.
  EXPECT_EQ(len, 28);
}

TEST(WinSocket, ExclusiveBindRefusesASecondBinder) {
  LoopbackPair p;
  WS_SOCKADDR_IN a{};
  int len = sizeof a;
  // Takes the address the pair already listens on, so the bind below is bound to clash.
  ASSERT_EQ(ws::getsockname(p.server, reinterpret_cast<WS_SOCKADDR*>(&a), &len), 0);
  SOCKET other = ws::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  const int on = 1;
  ASSERT_EQ(ws::setsockopt(other, WS_SOL_SOCKET, WS_SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on),
            0);
  EXPECT_EQ(ws::bind(other, reinterpret_cast<WS_SOCKADDR*>(&a), len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  closesocket(other);
}

TEST(WinSocket, NamesAndTheInProcessLibrary) {
  WSADATA data;
  WSAStartup(0x0202, &data);
  EXPECT_EQ(ws::inet_addr("127.0.0.1"), (ws::htonl)(0x7F000001));
  // The last part fills all the bytes that remain, so 1.2.3 means 1.2.0.3.
  EXPECT_EQ(ws::inet_addr("1.2.3"), (ws::htonl)(0x01020003));  // Winsock reads the short forms too
  EXPECT_EQ(ws::inet_addr("nope"), WS_INADDR_NONE);
  EXPECT_STREQ(ws::inet_ntoa(WS_IN_ADDR{(ws::htonl)(0xC0000201)}), "192.0.2.1");
  WS_HOSTENT* he = ws::gethostbyname("LocalHost");
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->h_length, 4);
  std::uint32_t a = 0;
  // Copied out because the list holds plain char pointers, which promise no alignment for a 32-bit
  // read.
  std::memcpy(&a, he->h_addr_list[0], 4);
  EXPECT_EQ(a, (ws::htonl)(0x7F000001));
  EXPECT_EQ(he->h_addr_list[1], nullptr);

  HMODULE m = LoadLibraryA("ws2_32.dll");
  ASSERT_NE(m, nullptr);
  using Gai = int (*)(const char*, const char*, const WS_ADDRINFOA*, WS_ADDRINFOA**);
  using Fai = void (*)(WS_ADDRINFOA*);
  // The functions are called through looked-up pointers, so the library must stay loaded until the
  // last fai.
  auto gai = win::ProcAs<Gai>(GetProcAddress(m, "getaddrinfo"));
  auto fai = win::ProcAs<Fai>(GetProcAddress(m, "freeaddrinfo"));
  ASSERT_TRUE(gai && fai);
  WS_ADDRINFOA hints{};
  hints.ai_family = WS_AF_INET6;
  hints.ai_socktype = WS_SOCK_STREAM;
  WS_ADDRINFOA* res = nullptr;
  ASSERT_EQ(gai("localhost", "8080", &hints, &res), 0);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->ai_family, WS_AF_INET6);
  EXPECT_EQ(res->ai_addrlen, 28u);
  EXPECT_EQ(reinterpret_cast<WS_SOCKADDR_IN6*>(res->ai_addr)->sin6_port, (ws::htons)(8080));
  EXPECT_EQ(res->ai_next, nullptr);
  fai(res);
  res = nullptr;
  hints.ai_family = WS_AF_UNSPEC;
  // The text must already be an address, so no name is looked up; with no family given, the result
  // takes it from the text.
  hints.ai_flags = WS_AI_NUMERICHOST;
  ASSERT_EQ(gai("192.0.2.5", "1", &hints, &res), 0);
  EXPECT_EQ(res->ai_family, WS_AF_INET);
  fai(res);
  FreeLibrary(m);
}

TEST(WinSocket, SelectReportsReadyHandlesOnly) {
  LoopbackPair p;
  WS_FD_SET reads{};
  reads.fd_count = 2;
  reads.fd_array[0] = p.peer;
  reads.fd_array[1] = p.client;
  WS_TIMEVAL zero{0, 0};
  EXPECT_EQ(ws::select(0, &reads, nullptr, nullptr, &zero), 0);
  // select rewrites the set to hold just the ready handles. Nothing was ready, so both must be put
  // in again before the next call.
  EXPECT_EQ(reads.fd_count, 0u);
  ASSERT_EQ(ws::send(p.client, "z", 1, 0), 1);
  reads.fd_count = 2;
  reads.fd_array[0] = p.peer;
  reads.fd_array[1] = p.client;
  WS_TIMEVAL wait{2, 0};
  EXPECT_EQ(ws::select(0, &reads, nullptr, nullptr, &wait), 1);
  EXPECT_EQ(reads.fd_count, 1u);
  EXPECT_TRUE(__WSAFDIsSet(p.peer, &reads));
  EXPECT_FALSE(__WSAFDIsSet(p.client, &reads));
  WS_FD_SET empty{};
  // An empty set leaves nothing to wait for, which Winsock treats as an error and not as a plain
  // timeout.
  EXPECT_EQ(ws::select(0, &empty, nullptr, nullptr, &zero), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(WinSocket, FailedPendingConnectIsReportedAsAnError) {
  WSADATA data;
  WSAStartup(0x0202, &data);
  // A port that was just free: bound, never listening, then closed.
  SOCKET probe = ws::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  WS_SOCKADDR_IN a{};
  a.sin_family = WS_AF_INET;
  a.sin_addr.s_addr = (ws::htonl)(0x7F000001);
  int len = sizeof a;
  ASSERT_EQ(ws::bind(probe, reinterpret_cast<WS_SOCKADDR*>(&a), len), 0);
  // Reads back the port the system chose, which s then tries to reach.
  ASSERT_EQ(ws::getsockname(probe, reinterpret_cast<WS_SOCKADDR*>(&a), &len), 0);
  SOCKET s = ws::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  ULONG on = 1;
  ASSERT_EQ(ioctlsocket(s, WS_FIONBIO, &on), 0);
  if (ws::connect(s, reinterpret_cast<WS_SOCKADDR*>(&a), len) != 0) {
    const int err = WSAGetLastError();
    // A refusal on loopback may be known at once or only after the call returns; both are
    // accepted, and just the pending one goes on to select.
    ASSERT_TRUE(err == WSAEWOULDBLOCK || err == WSAECONNREFUSED) << err;
    if (err == WSAEWOULDBLOCK) {
      WS_FD_SET writes{}, errors{};
      // The handle is in both sets, so a result of 1 with writes empty shows it was reported as an
      // error alone.
      writes.fd_count = errors.fd_count = 1;
      writes.fd_array[0] = errors.fd_array[0] = s;
      WS_TIMEVAL wait{2, 0};
      EXPECT_EQ(ws::select(0, nullptr, &writes, &errors, &wait), 1);
      EXPECT_EQ(writes.fd_count, 0u);
      EXPECT_TRUE(__WSAFDIsSet(s, &errors));
      int soError = 0, optLen = sizeof soError;
      ASSERT_EQ(ws::getsockopt(s, WS_SOL_SOCKET, WS_SO_ERROR, reinterpret_cast<char*>(&soError), &optLen), 0);
      // The stored socket error comes back as a Winsock code, not as the host's errno.
      EXPECT_EQ(soError, WSAECONNREFUSED);
      // Asked for writability alone, the failed handle still wakes the wait.
      writes.fd_count = 1;
      writes.fd_array[0] = s;
      EXPECT_EQ(ws::select(0, nullptr, &writes, nullptr, &wait), 1);
    }
  }
  closesocket(s);
  closesocket(probe);
}

}  // namespace
