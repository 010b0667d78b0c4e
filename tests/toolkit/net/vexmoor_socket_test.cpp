/*
 * Checks the socket class, the set of handles passed to select, and the start-up and error
 * reporting of the Winsock layer. Sockets are created for IPv4 or IPv6 from a settings object,
 * their options are read back from the system, and a connection is moved from one object to
 * another. The version negotiation runs against a fake start-up function, so its order of attempts
 * can be recorded. The last socket tests use many sockets at once, first from 8 threads and then
 * with 2000 handles held open.
 */
#include "toolkit/net/vexmoor_socket.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/winsock_startup.h"

namespace {

using io_test::RecordingLog;

TEST(VexmoorSocket, SerialNumbersFollowEachOther) {
  // The numbers come from a counter shared by all sockets, so `b` directly follows `a` as long as
  // no other thread creates one in between.
  VexmoorSocket a;
  VexmoorSocket b;
  EXPECT_EQ(b.getSerialNumber(), a.getSerialNumber() + 1);
  EXPECT_GE(a.getSerialNumber(), 1u);
  EXPECT_EQ(a.receivePerf.mode, PerfMonitor::kReceive);
  EXPECT_EQ(a.sendPerf.mode, PerfMonitor::kSend);
}

TEST(VexmoorSocket, BufferSizeRules) {
  VexmoorSocket s;
  const struct {
    std::uint32_t size, want;
  } sends[] = {{10000, 8192}, {20000000, 8388608}, {4095, 8388608}, {0, 8388608}, {8192 + 4096, 12288}};
  // Sizes are rounded down to a multiple of 4096: 10000 becomes 2 * 4096 = 8192. Above 8388608 the
  // size is capped there, and below 4096, where rounding would give 0, the same 8388608 is used.
  // The last row leaves 12288 in the object, which the socket created below must then carry.
  for (const auto& c : sends) {
    s.setSendBufferSize(c.size, nullptr);
    EXPECT_EQ(s.sendBufSize, c.want) << c.size;
  }
  // The store methods keep a number as it is given, and creating the socket is what rounds it:
  // 5000 becomes 4096. The field then shows the size really applied.
  s.storeReceiveBufferSize(5000, nullptr);
  EXPECT_EQ(s.recvBufSize, 5000u);
  SocketSettings settings;
  settings.recvBufferSystemDefault = false;
  ASSERT_TRUE(s.createSocket_ipv4(settings, nullptr, false));
  EXPECT_EQ(s.recvBufSize, 4096u);  // applied rounded down, and stored so
  int v = 0, len = sizeof v;
  // Asks the system and not the object, so this proves that the stored sizes reached the socket.
  ASSERT_EQ(ws::getsockopt(s.handle, WS_SOL_SOCKET, WS_SO_SNDBUF, reinterpret_cast<char*>(&v), &len), 0);
  EXPECT_EQ(v, 12288);
  ASSERT_EQ(ws::getsockopt(s.handle, WS_SOL_SOCKET, WS_SO_RCVBUF, reinterpret_cast<char*>(&v), &len), 0);
  EXPECT_EQ(v, 4096);
  // Sizes past 8 MiB stored unchanged are never applied.
  s.storeSendBufferSize(9000000, nullptr);
  EXPECT_EQ(s.sendBufSize, 9000000u);
  // A wrong tag marks the object as deleted. The setter must notice it, log an error and leave the
  // size alone. The tag is put back afterwards so that the destructor meets a valid object.
  s.tag = 0;
  RecordingLog log;
  s.setSendBufferSize(65536, &log);
  EXPECT_TRUE(log.has("error:Internal error: Socket object already deleted."));
  EXPECT_EQ(s.sendBufSize, 9000000u);
  s.tag = VexmoorSocket::kTag;
}

TEST(VexmoorSocket, OptionsAndAddresses) {
  VexmoorSocket s;
  // Without a handle there is nothing to set an option on, so both calls fail.
  EXPECT_FALSE(s.setKeepAlive(true));
  EXPECT_FALSE(s.setExclusiveAddrUse(true));
  CharBuilder text;
  // Starts at 7 so that the 0 below shows that the failed call resets the port.
  std::int32_t port = 7;
  RecordingLog log;
  EXPECT_FALSE(s.getLocalAddress(text, port, &log));
  EXPECT_TRUE(log.has("error:Cannot get socket name: INVALID_SOCKET."));
  EXPECT_EQ(port, 0);
  SocketSettings settings;
  settings.bindIpAddress.append("127.0.0.1");
  // The last argument asks for a bind to the address in the settings. No port was chosen, so the
  // system picks one, which is why only a port above 0 is expected below.
  ASSERT_TRUE(s.createSocket_ipv4(settings, &log, true));
  EXPECT_TRUE(log.has("bindIpAddr1=127.0.0.1"));
  EXPECT_TRUE(s.setKeepAlive(true));
  log.setVerbose(true);
  s.setTcpNoDelay(true, &log);
  EXPECT_TRUE(log.has("info:Turning on TCP_NODELAY."));
  log.lines.clear();
  s.logSocketOptions(&log);
  EXPECT_TRUE(log.has("TCP_NODELAY=1"));
  EXPECT_TRUE(log.has("SO_KEEPALIVE=1"));
  ASSERT_TRUE(s.getLocalAddress(text, port, &log));
  EXPECT_STREQ(text.getString(), "127.0.0.1");
  EXPECT_GT(port, 0);
  // The socket is bound but not connected, so it has a local address and no remote one.
  EXPECT_FALSE(s.getRemoteAddress(text, port));

  VexmoorSocket six;
  SocketSettings v6;
  v6.bindIpAddress.append("::1");
  ASSERT_TRUE(six.createSocket_ipv6(v6, nullptr, true));
  EXPECT_EQ(six.family, WS_AF_INET6);
  ASSERT_TRUE(six.getLocalAddress(text, port, nullptr));
  EXPECT_STREQ(text.getString(), "::1");

  VexmoorSocket bad;
  SocketSettings wrong;
  // 300 does not fit into one part of an IPv4 address, so the bind fails. The handle must be
  // invalid afterwards, which shows that a half-prepared socket is not kept.
  wrong.bindIpAddress.append("300.1.1.1");
  log.lines.clear();
  EXPECT_FALSE(bad.createSocket_ipv4(wrong, &log, true));
  EXPECT_TRUE(log.has("error:Failed to bind to local IP address"));
  EXPECT_EQ(bad.handle, INVALID_SOCKET);
}

TEST(VexmoorSocket, TakeOverMovesTheConnection) {
  VexmoorSocket from, to;
  SocketSettings settings;
  ASSERT_TRUE(from.createSocket_ipv6(settings, nullptr, false));
  from.connected = true;
  from.sendBufSize = 16384;
  from.recvBufSize = 32768;
  from.connectedAddress.append("::1");
  // Saved before the move, because `from` gives up its handle.
  const SOCKET h = from.handle;
  // One object at most may own the handle, or it would be closed twice. The source is therefore
  // left invalid and unconnected, while the family, buffer sizes and address go along with the
  // connection.
  EXPECT_TRUE(to.takeOverSocket(from));
  EXPECT_EQ(from.handle, INVALID_SOCKET);
  EXPECT_FALSE(from.connected);
  EXPECT_EQ(to.handle, h);
  EXPECT_EQ(to.family, WS_AF_INET6);
  EXPECT_TRUE(to.connected);
  EXPECT_EQ(to.sendBufSize, 16384u);
  EXPECT_EQ(to.recvBufSize, 32768u);
  EXPECT_STREQ(to.connectedAddress.getString(), "::1");
  // The serial number names the object and not the connection, so it does not move.
  EXPECT_NE(to.getSerialNumber(), from.getSerialNumber());
}

TEST(VexmoorSocket, SocketSetRules) {
  SocketSet set;
  EXPECT_FALSE(set.add(INVALID_SOCKET));
  EXPECT_TRUE(set.add(5));
  // Adding a handle again succeeds without taking a second place.
  EXPECT_TRUE(set.add(5));
  EXPECT_EQ(set.count(), 1u);
  // Offers kCapacity + 10 further handles to a set that already holds 5. Those past the capacity
  // are not stored although add() still returns true, so count() or contains() tells whether a
  // handle is really in the set.
  for (SOCKET s = 6; s < 6 + SocketSet::kCapacity + 10; ++s) EXPECT_TRUE(set.add(s));
  EXPECT_EQ(set.count(), SocketSet::kCapacity);
  EXPECT_TRUE(set.contains(5));
  set.clear();
  EXPECT_EQ(set.count(), 0u);
}

// Stands in for the system's start-up function. negotiateWsaStartup takes a plain function
// pointer, so the fake has to keep its record in static members. They outlive a call, and the test
// resets both before a new negotiation.
class StartupCalls {
 public:
  static int fake(WORD version, LPWSADATA) {
    tried.push_back(version);
    return version == answerAt ? 0 : WSAVERNOTSUPPORTED;
  }
  static std::vector<WORD> tried;
  static WORD answerAt;
};
std::vector<WORD> StartupCalls::tried;
WORD StartupCalls::answerAt = 0;

TEST(WinsockStartup, VersionsStepDown) {
  RecordingLog log;
  StartupCalls::tried.clear();
  // Version 9.9 is the first one tried. When it is accepted there is nothing to step down from and
  // nothing is logged.
  StartupCalls::answerAt = 0x0909;
  EXPECT_TRUE(negotiateWsaStartup(&StartupCalls::fake, &log));
  EXPECT_EQ(StartupCalls::tried.size(), 1u);
  EXPECT_TRUE(log.lines.empty());

  StartupCalls::tried.clear();
  // The major version is in the low byte and the minor in the high byte, so 2.2 is 2 + 256 * 2 =
  // 514. After 9.9 the attempts go on with 5.1, 5.0 and then 4.9.
  StartupCalls::answerAt = static_cast<WORD>(2 + 256 * 2);
  EXPECT_TRUE(negotiateWsaStartup(&StartupCalls::fake, &log));
  ASSERT_GE(StartupCalls::tried.size(), 3u);
  EXPECT_EQ(StartupCalls::tried[1], 5 + 256 * 1);
  EXPECT_EQ(StartupCalls::tried[2], 5 + 256 * 0);
  EXPECT_EQ(StartupCalls::tried[3], 4 + 256 * 9);
  EXPECT_EQ(log.lines, std::vector<std::string>{"ws2_32_DLL_Version=Using ws2_32.dll version 2,2"});

  log.lines.clear();
  StartupCalls::tried.clear();
  StartupCalls::answerAt = 0xFFFF;  // never
  EXPECT_FALSE(negotiateWsaStartup(&StartupCalls::fake, &log));
  // 5.1 and 5.0 are 2 attempts, and the majors 4 down to 1 with the minors 9 down to 0 are 40
  // more. The last one, 1.0, has the value 1.
  EXPECT_EQ(StartupCalls::tried.size(), 1u + 42u);  // 9.9, then 5.1 down to 1.0
  EXPECT_EQ(StartupCalls::tried.back(), 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"error:The version of Windows Sockets support requested is not "
                                                "provided by this particular Windows Sockets implementation."});
}

TEST(WinsockStartup, AttemptedOncePerProcess) {
  VexmoorSocket first;
  // Read after the first socket exists, since creating one may trigger the start-up. From here on
  // the number must not change, whatever else asks for the start-up.
  const int calls = win::WsaStartupCallCount();
  EXPECT_LE(calls, 1);
  VexmoorSocket second;
  EXPECT_TRUE(checkStartupWSA());
  EXPECT_TRUE(startupWSA(nullptr));
  EXPECT_EQ(win::WsaStartupCallCount(), calls);
  EXPECT_TRUE(addrInfoAvailable());
  EXPECT_TRUE(loadWs2Functions(nullptr));
}

TEST(WinsockStartup, ReportSocketErrorTexts) {
  // `first` holds the leading log lines, and further lines may follow them. The error class sorts
  // the codes: 10054, 10053 and 10035 have classes of their own and the other codes here share 4.
  // An unknown code is printed in hexadecimal, so 12345 appears as 0x3039.
  const struct {
    std::int32_t code;
    std::int32_t errorClass;
    std::vector<std::string> first;
  } cases[] = {
      {10035, 3, {"SocketError=WSAEWOULDBLOCK The socket would block."}},
      {10053, 2, {"SocketError=WSAECONNABORTED An established connection was aborted by the software in your host machine."}},
      {10054, 1, {"SocketError=WSAECONNRESET An existing connection was forcibly closed by the remote host."}},
      {10061, 4, {"SocketError=WSAECONNREFUSED No connection could be made because the target machine actively refused it."}},
      {11004, 4,
       {"SocketError=WSANO_DATA The requested name is valid, but no data of the requested type was found.",
        "info:WSANO_DATA typically indicates a problem with DNS -- possibly a missing CNAME record for the host."}},
      {11001, 4, {"SocketError=WSAHOST_NOT_FOUND No such host is known."}},
      {12345, 4,
       {"SocketError=Error 0x3039",
        "error:Check to make sure the connection is not blocked by a firewall or anti-virus port filtering."}},
      {10106, 4, {"SocketError=WSAEPROVIDERFAILEDINIT The requested service provider could not be loaded or initialized."}},
  };
  for (const auto& c : cases) {
    SocketParams sp(nullptr);
    RecordingLog log;
    reportSocketError(c.code, &sp, &log);
    EXPECT_EQ(sp.socketErrorClass, c.errorClass) << c.code;
    // Guards the loop below, which would otherwise index past the end of a shorter log.
    ASSERT_GE(log.lines.size(), c.first.size()) << c.code;
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(log.lines[i], c.first[i]) << c.code;
  }
  RecordingLog log;
  // Code 0 means no error and is reported in verbose mode only. The null params show that the
  // error class is optional.
  reportSocketError(0, nullptr, &log);
  EXPECT_TRUE(log.lines.empty());
  log.setVerbose(true);
  reportSocketError(0, nullptr, &log);
  EXPECT_EQ(log.lines, std::vector<std::string>{"info:No socket error. (errno=0)"});
}

// Sockets made, configured and closed on 8 threads at once.
TEST(VexmoorSocketThreads, CreatedAndClosedConcurrently) {
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  // One vector for each thread, so the pushes need no lock. They are merged after the joins, when
  // no thread writes any more.
  std::vector<std::uint32_t> serials[8];
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      SocketSettings settings;
      for (int i = 0; i < 50; ++i) {
        // Created inside the loop, so the socket is closed at the end of a pass while other
        // threads are creating theirs.
        VexmoorSocket s;
        serials[t].push_back(s.getSerialNumber());
        if ((i % 2 ? s.createSocket_ipv6(settings, nullptr, false) : s.createSocket_ipv4(settings, nullptr, false))) {
          s.setTcpNoDelay(true, nullptr);
          s.setSendBufferSize(65536, nullptr);
          ++made;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 50 sockets, with IPv4 and IPv6 taking turns.
  EXPECT_EQ(made.load(), 400);
  std::vector<std::uint32_t> all;
  for (auto& v : serials) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // Sorting puts equal numbers side by side, so finding no equal neighbours means that there are
  // no duplicates at all.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // no serial twice
}

// Handles above 1023 go through select: 2000 sockets held open.
TEST(VexmoorSocket, HandlesAbove1023InEveryWait) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlim_t want = 2300;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) GTEST_SKIP() << "hard open-file limit below " << want;
  // Keeps the soft limit as it was found, to be put back at the end for the tests that follow in
  // the same process.
  const rlimit saved = lim;
  if (lim.rlim_cur < want) {
    lim.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  {
    SocketSettings settings;
    settings.sendBufferSystemDefault = settings.recvBufferSystemDefault = true;
    std::vector<std::unique_ptr<VexmoorSocket>> held;
    for (int i = 0; i < 2000; ++i) {
      held.push_back(std::make_unique<VexmoorSocket>());
      ASSERT_TRUE(held.back()->createSocket_ipv4(settings, nullptr, false)) << i;
    }
    // A listening socket and a connection among the high numbers.
    VexmoorSocket listener;
    SocketSettings local;
    local.bindIpAddress.append("127.0.0.1");
    ASSERT_TRUE(listener.createSocket_ipv4(local, nullptr, true));
    // Makes sure that the test reaches its subject: with a lower handle the waits below would
    // prove nothing about high numbers.
    ASSERT_GT(listener.handle, 1023u);
    ASSERT_EQ(ws::listen(listener.handle, 4), 0);
    CharBuilder text;
    std::int32_t port = 0;
    ASSERT_TRUE(listener.getLocalAddress(text, port, nullptr));
    VexmoorSocket client;
    ASSERT_TRUE(client.createSocket_ipv4(settings, nullptr, false));
    // A connect on a non-blocking socket may return before the connection stands, with
    // WSAEWOULDBLOCK. Both outcomes are accepted, and the wait for writability tells when it is
    // done.
    client.setNonBlocking();
    WS_SOCKADDR_IN a{};
    a.sin_family = WS_AF_INET;
    a.sin_port = ws::htons(static_cast<USHORT>(port));
    a.sin_addr.s_addr = ws::htonl(0x7F000001);
    const int rc = ws::connect(client.handle, reinterpret_cast<WS_SOCKADDR*>(&a), sizeof a);
    EXPECT_TRUE(rc == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
    SocketSet writable;
    writable.add(client.handle);
    WS_TIMEVAL tv{5, 0};
    EXPECT_EQ(ws::select(0, nullptr, writable.fdSet(), nullptr, &tv), 1);
    // select leaves the ready handles in the set, so the result of 1 has to be matched by this
    // handle.
    EXPECT_TRUE(writable.contains(client.handle));
    SocketSet readable;
    readable.add(listener.handle);
    EXPECT_EQ(ws::select(0, readable.fdSet(), nullptr, nullptr, &tv), 1);
    SOCKET peer = ws::accept(listener.handle, nullptr, nullptr);
    // `peer` is a bare handle without an object to close it, hence the closesocket at the end of
    // the block.
    ASSERT_NE(peer, INVALID_SOCKET);
    EXPECT_GT(peer, 1023u);
    ASSERT_EQ(ws::send(client.handle, "x", 1, 0), 1);
    SocketSet data;
    data.add(peer);
    EXPECT_EQ(ws::select(0, data.fdSet(), nullptr, nullptr, &tv), 1);
    char c = 0;
    EXPECT_EQ(ws::recv(peer, &c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
    // Nothing more to read: a zero wait answers 0.
    SocketSet none;
    none.add(peer);
    WS_TIMEVAL zero{0, 0};
    EXPECT_EQ(ws::select(0, none.fdSet(), nullptr, nullptr, &zero), 0);
    closesocket(peer);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
