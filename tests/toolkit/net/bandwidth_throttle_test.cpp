#include "toolkit/net/bandwidth_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/ws2_32/win_socket.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/winsock_startup.h"

namespace {

class Ticks {
 public:
  explicit Ticks(ULONGLONG start) { win::SetTestTickCount(start); }
  Ticks(const Ticks&) = delete;
  Ticks& operator=(const Ticks&) = delete;
  ~Ticks() { win::SetTestTickCount(std::nullopt); }
  static DWORD now() { return GetTickCount(); }
};

class AbortingSink : public ProgressEventSink {
 public:
  void abortCheck(bool* abort) override {
    ++checks;
    *abort = true;
  }
  int checks = 0;
};

TEST(BandwidthThrottle, FirstTransferGoesThenTheSecondWaits) {
  Ticks ticks(100000);
  BandwidthThrottle t;
  t.setLimit(1000);
  EXPECT_FALSE(t.waitForGo(1000, nullptr, nullptr));
  EXPECT_EQ(Ticks::now(), 100000u);  // no sleep
  win::AdvanceTestClock(5);
  EXPECT_FALSE(t.waitForGo(1000, nullptr, nullptr));
  // 2000 bytes at 1000 B/s, minus the 5 ms since the first.
  EXPECT_EQ(Ticks::now(), 100000u + 2000u);
  EXPECT_EQ(t.buckets[0].bytes, 2000u);
}

TEST(BandwidthThrottle, SleepIsCappedAtTenSeconds) {
  Ticks ticks(100000);
  BandwidthThrottle t;
  t.setLimit(1000);
  t.waitForGo(50000, nullptr, nullptr);
  const DWORD before = Ticks::now();
  t.waitForGo(50000, nullptr, nullptr);
  EXPECT_EQ(Ticks::now() - before, 10000u);
}

TEST(BandwidthThrottle, AbortAfterOneSlice) {
  Ticks ticks(100000);
  AbortingSink sink;
  ProgressMonitor monitor(&sink, 100, 100, 0);
  BandwidthThrottle t;
  t.setLimit(1000);
  t.waitForGo(2000, &monitor, nullptr);
  const DWORD before = Ticks::now();
  EXPECT_TRUE(t.waitForGo(1, &monitor, nullptr));
  EXPECT_EQ(Ticks::now() - before, 100u);
  EXPECT_EQ(sink.checks, 1);
  // Without a heartbeat the wait is one sleep, no abort check.
  ProgressMonitor still(&sink, 0, 100, 0);
  BandwidthThrottle u;
  u.setLimit(1000);
  u.waitForGo(2000, &still, nullptr);
  const DWORD start = Ticks::now();
  EXPECT_FALSE(u.waitForGo(1, &still, nullptr));
  EXPECT_EQ(Ticks::now() - start, 2001u);
  EXPECT_EQ(sink.checks, 1);
}

TEST(BandwidthThrottle, NoLimitAndCorrections) {
  Ticks ticks(100000);
  BandwidthThrottle t;
  for (std::int32_t limit : {0, -5}) {
    t.setLimit(limit);
    EXPECT_FALSE(t.waitForGo(1000000, nullptr, nullptr));
    EXPECT_EQ(Ticks::now(), 100000u);
  }
  t.setLimit(1000);
  t.waitForGo(4096, nullptr, nullptr);
  t.adjustLast(100 - 4096);
  EXPECT_EQ(t.buckets[t.lastBucket].bytes, 100u);
  t.adjustLast(-5000);
  EXPECT_EQ(t.buckets[t.lastBucket].bytes, 0u);
  t.adjustLast(7);
  EXPECT_EQ(t.buckets[t.lastBucket].bytes, 7u);
}

TEST(BandwidthThrottle, WindowAndWrap) {
  // Below 5000 ms since start the window measures nothing.
  {
    Ticks ticks(4000);
    BandwidthThrottle t;
    t.buckets[0].startTick = 3500;
    t.buckets[0].bytes = 900;
    std::uint64_t bytes = 1;
    std::uint32_t oldest = 1;
    EXPECT_EQ(t.windowRate(bytes, oldest), 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(oldest, 0u);
  }
  {
    Ticks ticks(100000);
    BandwidthThrottle t;
    t.buckets[0] = {};
    t.buckets[1].startTick = 99000;
    t.buckets[1].bytes = 1000;
    t.buckets[2].startTick = 90000;  // expired
    t.buckets[2].bytes = 5000;
    t.buckets[3].startTick = 99990;
    t.buckets[3].bytes = 1000;
    std::uint64_t bytes = 0;
    std::uint32_t oldest = 0;
    EXPECT_EQ(t.windowRate(bytes, oldest), 2000u);
    EXPECT_EQ(bytes, 2000u);
    EXPECT_EQ(oldest, 99000u);
    EXPECT_EQ(t.buckets[2].startTick, 0u);
    // A span under 20 ms counts as 20.
    BandwidthThrottle u;
    u.buckets[0].startTick = 99995;
    u.buckets[0].bytes = 100;
    EXPECT_EQ(u.windowRate(bytes, oldest), 5000u);
  }
  {
    // The tick count wrapped below the oldest bucket: start over, no wait.
    Ticks ticks(0xFFFFFF00u);
    BandwidthThrottle t;
    t.setLimit(10);
    t.waitForGo(100, nullptr, nullptr);
    win::SetTestTickCount(6000);
    EXPECT_FALSE(t.waitForGo(100, nullptr, nullptr));
    EXPECT_EQ(Ticks::now(), 6000u);
    for (const ThrottleBucket& b : t.buckets) EXPECT_EQ(b.startTick, 0u);
  }
}

// Loopback: a sender throttled to 1,000,000 B/s for 5 s moves 5 MB, within
// 5%.
TEST(BandwidthThrottle, LoopbackRateHoldsTheLimit) {
  ASSERT_TRUE(checkStartupWSA());
  SOCKET server = ws::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  ASSERT_NE(server, INVALID_SOCKET);
  WS_SOCKADDR_IN a{};
  a.sin_family = WS_AF_INET;
  a.sin_addr.s_addr = ws::htonl(0x7F000001);
  ASSERT_EQ(ws::bind(server, reinterpret_cast<WS_SOCKADDR*>(&a), sizeof a), 0);
  int len = sizeof a;
  ASSERT_EQ(ws::getsockname(server, reinterpret_cast<WS_SOCKADDR*>(&a), &len), 0);
  ASSERT_EQ(ws::listen(server, 1), 0);
  SOCKET client = ws::socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  ASSERT_EQ(ws::connect(client, reinterpret_cast<WS_SOCKADDR*>(&a), sizeof a), 0);
  SOCKET peer = ws::accept(server, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);

  std::uint64_t received = 0;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const int n = ws::recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      received += static_cast<std::uint64_t>(n);
    }
  });
  BandwidthThrottle t;
  t.setLimit(1000000);
  static char block[16384] = {};
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    t.waitForGo(sizeof block, nullptr, nullptr);
    const int n = ws::send(client, block, sizeof block, 0);
    ASSERT_GT(n, 0);
    sent += static_cast<std::uint64_t>(n);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ws::shutdown(client, WS_SD_SEND);
  reader.join();
  closesocket(client);
  closesocket(peer);
  closesocket(server);
  EXPECT_EQ(received, sent);
  const double rate = static_cast<double>(sent) / seconds;
  EXPECT_NEAR(rate, 1000000.0, 50000.0) << sent << " bytes in " << seconds << " s";
}

}  // namespace
