/*
 * Checks the listening side of VexmoorSocket: choosing a port, searching a range, keeping an IPv6
 * listener apart from IPv4, and accepting callers. The tests occupy real loopback ports with
 * sockets that are bound but do not listen, then look at the port, the log lines and the time the
 * listen call gives back. A port is held only while its socket is open, so the order in which
 * holders are made, released and made again decides what each step finds. The last test runs many
 * clients on threads and compares the number of open descriptors before and after.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/net/socket_peers.h"

namespace {

using io_test::RecordingLog;
using sock_test::Listener;

using Clock = std::chrono::steady_clock;

// The count includes "." and ".." and the descriptor opendir itself uses, so a single value is too
// high by a constant. Only the difference between two calls means something.
int openHandles() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n;
}

// Compares whole lines and adds 1 for each match, so a message that was repeated shows up as 2 or
// more.
int countLines(const RecordingLog& log, const std::string& line) {
  int n = 0;
  for (const auto& l : log.lines) n += l == line;
  return n;
}

// Settings are not copyable (they hold the proxies' secrets): filled in place.
void loopback(SocketSettings& s, bool v6 = false) {
  s.preferIpv6 = v6;
  // The IPv4 text has blanks at both ends, so listenOnPort is handed an untrimmed address. The
  // range tests overwrite it with the bare form.
  s.bindIpAddress.setString(v6 ? "::1" : " 127.0.0.1 ");
}

TEST(SocketListen, PortZeroAndAPortInUse) {
  Listener first;
  ASSERT_TRUE(first.ok);
  EXPECT_NE(first.port, 0u);
  EXPECT_TRUE(first.socket.listening);
  EXPECT_FALSE(first.socket.ipv6Listener);

  VexmoorSocket second;
  SocketSettings settings;
  loopback(settings);
  SocketParams params(nullptr);
  RecordingLog log;
  // Passed by reference: 0 on entry asks the system to choose and comes back as the chosen port,
  // while a set value, as here, is the port to take.
  std::uint32_t port = first.port;
  const auto t = Clock::now();
  EXPECT_FALSE(second.listenOnPort(settings, port, 5, params, &log));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  // A port in use is not given up at once: the call goes on for about two seconds before it fails.
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 2600);
  // One line for the whole wait, not one for each try.
  EXPECT_EQ(countLines(log, "error:Socket bind failed."), 1) << log.joined();
  EXPECT_FALSE(second.listening);

  RecordingLog endLog;
  endLog.setVerbose(true);
  EXPECT_TRUE(first.socket.terminateConnection(false, 0, nullptr, &endLog));
  EXPECT_TRUE(endLog.has("info:Closed listen socket.")) << endLog.joined();
}

TEST(SocketListen, RangeOfThreeWithTwoTaken) {
  // Three free neighbouring ports, found by binding them.
  std::uint32_t base = 0;
  std::vector<std::unique_ptr<VexmoorSocket>> holders;
  // base stays 0 until three neighbours were bound in one go, which ends the loop. After 50 misses
  // the ASSERT below fails.
  for (int attempt = 0; attempt < 50 && !base; ++attempt) {
    Listener probe;
    ASSERT_TRUE(probe.ok);
    const std::uint32_t p = probe.port;
    // The probe has to let go of p first, or the binding loop would fail on its own port.
    probe.socket.terminateConnection(true, 0, nullptr, nullptr);
    // The third port must still be valid: p = 65533 gives 65535 and fits, p = 65534 gives 65536
    // and is skipped.
    if (p + 2 > 65535) continue;
    // Drops the sockets of an attempt that failed halfway, which frees their ports. After a
    // success the vector therefore holds exactly three, in port order.
    holders.clear();
    bool all = true;
    for (std::uint32_t q = p; q < p + 3 && all; ++q) {
      auto h = std::make_unique<VexmoorSocket>();
      SocketSettings s;
      loopback(s);
      // Binding is enough to make a port taken; the holders do not need to listen.
      all = h->createSocket_ipv4(s, nullptr, false) && h->bindLocalAddress(false, q, "127.0.0.1", nullptr);
      holders.push_back(std::move(h));
    }
    if (all) base = p;
  }
  ASSERT_NE(base, 0u);
  // Free the middle one, keep the other two taken.
  holders[1].reset();
  // The listener of one pass is destroyed at its end, so every further pass also needs the middle
  // port to be free again right away.
  for (int run = 0; run < 5; ++run) {
    VexmoorSocket s;
    SocketSettings settings;
    loopback(settings);
    settings.bindIpAddress.setString("127.0.0.1");
    RecordingLog log;
    std::uint32_t port = 0;
    ASSERT_TRUE(s.listenOnPortRange(settings, base, base + 2, 5, port, &log)) << log.joined();
    // With base and base + 2 held, the middle port is the one possible answer.
    EXPECT_EQ(port, base + 1);
    EXPECT_TRUE(log.has("port=" + std::to_string(base + 1)));
  }
  // Takes the middle port back, so that the whole range is now occupied.
  holders[1] = std::make_unique<VexmoorSocket>();
  SocketSettings s;
  loopback(s);
  ASSERT_TRUE(holders[1]->createSocket_ipv4(s, nullptr, false));
  ASSERT_TRUE(holders[1]->bindLocalAddress(false, base + 1, "127.0.0.1", nullptr));
  VexmoorSocket none;
  SocketSettings settings;
  loopback(settings);
  settings.bindIpAddress.setString("127.0.0.1");
  RecordingLog log;
  // A value that is neither 0 nor in use here, so the 0 expected below proves that a failed search
  // writes to it.
  std::uint32_t port = 7;
  EXPECT_FALSE(none.listenOnPortRange(settings, base, base + 2, 5, port, &log));
  EXPECT_EQ(port, 0u);
  EXPECT_TRUE(log.has("error:Failed to find usable port in range"));
  EXPECT_TRUE(log.has("startingPort=" + std::to_string(base)));
}

TEST(SocketListen, Ipv6ListenerTakesNoIpv4Callers) {
  VexmoorSocket v6;
  SocketSettings settings;
  settings.preferIpv6 = true;
  SocketParams params(nullptr);
  std::uint32_t port = 0;
  // IPv6-only: the same port is still free for IPv4, and nothing listens
  // there. Another program on the machine may hold the IPv4 port the
  // system picked, so a few ports are tried.
  VexmoorSocket blocker;
  SocketSettings plain;
  bool bound = false;
  for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
    // Both sockets of the last attempt are released first, since each may still hold a port.
    v6.closeSocketHandle();
    blocker.closeSocketHandle();
    // listenOnPort filled in the old number; without the reset it would ask for that same port
    // again.
    port = 0;
    ASSERT_TRUE(v6.listenOnPort(settings, port, 5, params, nullptr));
    EXPECT_TRUE(v6.ipv6Listener);
    ASSERT_TRUE(blocker.createSocket_ipv4(plain, nullptr, false));
    // The bound, silent socket keeps other programs off the IPv4 port, so a connect to it is
    // refused unless the IPv6 listener were to take IPv4 callers.
    bound = blocker.bindLocalAddress(false, port, "127.0.0.1", nullptr);
  }
  ASSERT_TRUE(bound);
  VexmoorSocket client;
  CharBuilder host;
  host.setString("127.0.0.1");
  EXPECT_FALSE(client.connectSocket(host, port, plain, params, nullptr));
  EXPECT_EQ(params.connectFailReason, kConnectRejected);
  // An IPv6 caller is accepted with family 23.
  host.setString("::1");
  // Reuses the client and params of the refused connect, so a socket must be able to connect after
  // a failure.
  ASSERT_TRUE(client.connectSocket(host, port, plain, params, nullptr));
  VexmoorSocket accepted;
  ASSERT_TRUE(v6.waitReadableSocket(2000, params, nullptr));
  ASSERT_TRUE(v6.acceptNextConnection(accepted, true, 0, params, nullptr));
  EXPECT_EQ(accepted.family, WS_AF_INET6);
  EXPECT_TRUE(accepted.connected);
  EXPECT_TRUE(accepted.serverSide);

  RecordingLog log;
  // preferIpv6 is still set, so the text is read as an IPv6 address and fails there.
  settings.bindIpAddress.setString("1.2.3.4");
  VexmoorSocket bad;
  port = 0;
  EXPECT_FALSE(bad.listenOnPort(settings, port, 5, params, &log));
  EXPECT_TRUE(log.has("error:Invalid IPv6 address"));
  EXPECT_TRUE(log.has("ipv6Addr=1.2.3.4"));
}

TEST(SocketListen, AcceptWithoutHandleLeavesTheTargetAlone) {
  VexmoorSocket listener, target;
  SocketParams params(nullptr);
  RecordingLog log;
  EXPECT_FALSE(listener.acceptNextConnection(target, false, 0, params, &log));
  EXPECT_TRUE(log.has("error:No socket for accepting a connection."));
  EXPECT_TRUE(target.isInvalid());
  EXPECT_FALSE(target.connected);
}

TEST(SocketListen, ManyClientThreadsLeaveNoHandleOpen) {
  // The backlog of 128 is twice the number of clients, so a full queue does not hold up their
  // connects.
  Listener listener(false, 128);
  ASSERT_TRUE(listener.ok);
  // Taken with the listener already open, so its descriptor is in both counts.
  const int before = openHandles();
  constexpr int kClients = 64;
  for (int round = 0; round < 20; ++round) {
    // Sized up front: each thread fills its own slot and the vector does not grow, so no lock is
    // needed.
    std::vector<std::unique_ptr<VexmoorSocket>> clients(kClients);
    std::vector<std::thread> threads;
    std::atomic<int> connectedCount{0};
    for (int i = 0; i < kClients; ++i) {
      // i is copied because the loop changes it. The rest can be captured by reference because the
      // threads are joined within the round.
      threads.emplace_back([&, i] {
        clients[i] = std::make_unique<VexmoorSocket>();
        SocketSettings settings;
        SocketParams params(nullptr);
        CharBuilder host;
        host.setString("127.0.0.1");
        if (clients[i]->connectSocket(host, listener.port, settings, params, nullptr)) ++connectedCount;
      });
    }
    int accepted = 0;
    std::vector<std::unique_ptr<VexmoorSocket>> servers;
    while (accepted < kClients) {
      auto s = std::make_unique<VexmoorSocket>();
      // accept gives up after 5 s without a caller, so a lost client ends in a failed count and
      // not in a hang.
      if (!listener.accept(*s)) break;
      ++accepted;
      EXPECT_EQ(s->family, WS_AF_INET);
      servers.push_back(std::move(s));
    }
    // Joined before the ASSERTs, which return on failure: destroying a thread that is still
    // joinable ends the whole program.
    for (auto& t : threads) t.join();
    ASSERT_EQ(connectedCount.load(), kClients);
    ASSERT_EQ(accepted, kClients);
    // Closes the server ends only. The client ends go with their vector, so the final count also
    // checks that destroying a connected socket gives its handle back.
    for (auto& s : servers) s->terminateConnection(true, 0, nullptr, nullptr);
  }
  EXPECT_EQ(openHandles(), before);
}

}  // namespace
