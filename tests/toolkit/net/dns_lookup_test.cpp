#include "toolkit/net/dns_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/api/vx_global.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/dns_cache.h"
#include "toolkit/net/socket_params.h"

namespace {

using io_test::RecordingLog;

// The fake resolver: answers 10.9.8.7 for names it knows after an optional
// sleep, refuses the rest, and keeps the names it was asked.
struct FakeResolver {
  static std::mutex lock;
  static std::vector<std::string> asked;
  static std::atomic<int> sleepMs;
  static std::vector<std::string> known;

  static WS_HOSTENT* hostByName(const char* name) {
    {
      std::lock_guard<std::mutex> hold(lock);
      asked.push_back(name);
    }
    if (int ms = sleepMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      for (const auto& k : known) found = found || k == name;
    }
    if (!found) return nullptr;
    thread_local std::uint8_t address[4] = {10, 9, 8, 7};
    thread_local char* list[2] = {reinterpret_cast<char*>(address), nullptr};
    thread_local WS_HOSTENT entry{};
    entry.h_addrtype = WS_AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = list;
    return &entry;
  }

  static int addrInfo(const char* node, const char*, const WS_ADDRINFOA*, WS_ADDRINFOA** res) {
    {
      std::lock_guard<std::mutex> hold(lock);
      asked.push_back(node);
    }
    if (int ms = sleepMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    *res = nullptr;
    return WSAHOST_NOT_FOUND;
  }
};
std::mutex FakeResolver::lock;
std::vector<std::string> FakeResolver::asked;
std::atomic<int> FakeResolver::sleepMs{0};
std::vector<std::string> FakeResolver::known;

// Each test starts with the fake in place, an empty enabled cache, no
// expiry; and ends with no worker left behind.
class Dns : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeResolver::asked.clear();
    FakeResolver::known = {"host.example"};
    FakeResolver::sleepMs = 0;
    setHostByNameResolver(&FakeResolver::hostByName);
    setDnsCacheEnabled(true);
    setDnsCacheTtlMs(0);
    DnsCache::clear();
  }
  void TearDown() override {
    EXPECT_TRUE(workersGone(10000));
    setHostByNameResolver(nullptr);
    setAddrInfoResolver(nullptr, nullptr);
    setDnsCacheEnabled(false);
    setDnsCacheTtlMs(0);
    DnsCache::clear();
    win::SetTestTickCount(std::nullopt);
  }
  static bool workersGone(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      if (activeLookupWorkers() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return activeLookupWorkers() == 0;
  }
  static std::vector<std::string> asked() {
    std::lock_guard<std::mutex> hold(FakeResolver::lock);
    return FakeResolver::asked;
  }
};

class AbortingSink : public ProgressEventSink {
 public:
  void abortCheck(bool* abort) override { *abort = true; }
};

std::string name(int i) { return "n" + std::to_string(i) + ".example"; }

bool hit(const std::string& host) {
  CharBuilder out;
  return DnsCache::lookup(host.c_str(), out);
}

TEST_F(Dns, DisabledCacheMissesButLiteralsAnswer) {
  setDnsCacheEnabled(false);
  DnsCache::insert("a.example", "1.2.3.4");
  CharBuilder out;
  EXPECT_FALSE(DnsCache::lookup("a.example", out));
  EXPECT_TRUE(dnsCacheLookup("192.0.2.9", out));
  EXPECT_STREQ(out.getString(), "192.0.2.9");
  EXPECT_FALSE(dnsCacheLookup("a.example", out));
}

TEST_F(Dns, GenerationsAt801And1601) {
  for (int i = 0; i < 800; ++i) DnsCache::insert(name(i).c_str(), "1.1.1.1");
  EXPECT_EQ(DnsCache::currentCount(), 800u);
  DnsCache::insert(name(800).c_str(), "1.1.1.1");  // the 801st: a second generation
  EXPECT_EQ(DnsCache::currentCount(), 1u);
  for (int i = 0; i <= 800; ++i) EXPECT_TRUE(hit(name(i))) << i;
  for (int i = 801; i < 1600; ++i) DnsCache::insert(name(i).c_str(), "1.1.1.1");
  DnsCache::insert(name(1600).c_str(), "1.1.1.1");  // the 1601st drops the first 800
  for (int i = 0; i < 800; ++i) EXPECT_FALSE(hit(name(i))) << i;
  for (int i = 800; i <= 1600; ++i) EXPECT_TRUE(hit(name(i))) << i;
  // An empty name starts a generation and stores nothing.
  DnsCache::insert("", "1.1.1.1");
  EXPECT_EQ(DnsCache::currentCount(), 0u);
  EXPECT_TRUE(hit(name(1600)));
  EXPECT_FALSE(hit(""));
}

TEST_F(Dns, TimeToLive) {
  win::SetTestTickCount(50000);
  setDnsCacheTtlMs(1000);
  DnsCache::insert("a.example", "1.2.3.4");
  DnsCache::insert("b.example", "1.2.3.5");
  win::AdvanceTestClock(500);
  EXPECT_TRUE(hit("a.example"));
  win::AdvanceTestClock(1000);
  EXPECT_FALSE(hit("a.example"));
  EXPECT_EQ(DnsCache::currentCount(), 1u);  // removed
  setDnsCacheTtlMs(0);
  EXPECT_FALSE(hit("a.example"));
  EXPECT_TRUE(hit("b.example"));  // no expiry with 0
  // A wrapped tick count expires every older entry.
  setDnsCacheTtlMs(1000);
  win::SetTestTickCount(10);
  EXPECT_FALSE(hit("b.example"));
}

TEST_F(Dns, CleanupAndClearEmptyTheCache) {
  DnsCache::insert("a.example", "1.2.3.4");
  ASSERT_TRUE(hit("a.example"));
  VxGlobal global;
  EXPECT_TRUE(global.ClearDnsCache());
  EXPECT_FALSE(hit("a.example"));
  DnsCache::insert("a.example", "1.2.3.4");
  ASSERT_TRUE(hit("a.example"));
  // A finalised random source stays finalised for the process: later tests
  // in this binary still keep secrets.
  registerCleanupStep(CleanupStep::kRandomSource, nullptr);
  cleanupMemory();
  registerCleanupStep(CleanupStep::kRandomSource, &R250::finalize);
  EXPECT_FALSE(hit("a.example"));
  // Made again on the next use.
  DnsCache::insert("a.example", "1.2.3.4");
  EXPECT_TRUE(hit("a.example"));
}

TEST_F(Dns, SchemePortAndPathStripped) {
  HostByNameLookup* lookup = new HostByNameLookup;
  lookup->incRef();
  CharBuilder text;
  std::uint32_t address = 0;
  bool aborted = true, timedOut = true;
  RecordingLog log;
  EXPECT_TRUE(lookup->resolve(" https://host.example:8443/a/b?c ", 0, &log, nullptr, text, address, aborted, timedOut));
  lookup->decRef();
  EXPECT_STREQ(text.getString(), "10.9.8.7");
  EXPECT_FALSE(aborted || timedOut);
  EXPECT_EQ(asked(), std::vector<std::string>{"host.example"});
  EXPECT_TRUE(log.has("resolvedToIp=10.9.8.7"));
  // The answer went into the cache under the bare name.
  CharBuilder cached;
  EXPECT_TRUE(DnsCache::lookup("host.example", cached));
  EXPECT_STREQ(cached.getString(), "10.9.8.7");
  // Now it comes from there.
  HostByNameLookup* again = new HostByNameLookup;
  again->incRef();
  log.lines.clear();
  EXPECT_TRUE(again->resolve("host.example", 0, &log, nullptr, text, address, aborted, timedOut));
  again->decRef();
  EXPECT_TRUE(log.has("dnsCacheHit=10.9.8.7"));
  EXPECT_EQ(asked().size(), 1u);
  const std::uint8_t want[4] = {10, 9, 8, 7};
  EXPECT_EQ(std::memcmp(&address, want, 4), 0);
}

TEST_F(Dns, OnlyTheNamedHostAndItsCleanedFormAreAsked) {
  FakeResolver::known.clear();
  CharBuilder text;
  std::uint32_t address = 0;
  bool aborted = false, timedOut = false;
  RecordingLog log;
  EXPECT_FALSE(domainLookup_ipv4("Ex'ample.com", 0, &log, nullptr, text, address, aborted, timedOut));
  EXPECT_EQ(asked(), (std::vector<std::string>{"Ex'ample.com", "example.com"}));
  EXPECT_TRUE(log.has("cleanedHostname=example.com"));
  FakeResolver::asked.clear();
  EXPECT_FALSE(domainLookup_ipv4("example.com", 0, &log, nullptr, text, address, aborted, timedOut));
  EXPECT_EQ(asked(), std::vector<std::string>{"example.com"});  // never "www.example.com"
}

TEST_F(Dns, SlowResolverTimesOutAndItsLateAnswerIsDropped) {
  FakeResolver::sleepMs = 5000;
  CharBuilder text;
  std::uint32_t address = 0;
  bool aborted = false, timedOut = false;
  RecordingLog log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(domainLookup_ipv4("host.example", 500, &log, nullptr, text, address, aborted, timedOut));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(timedOut);
  EXPECT_FALSE(aborted);
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_TRUE(log.has("error:DNS timed out."));
  EXPECT_EQ(asked().size(), 1u);  // no second attempt once the time is up
  ASSERT_TRUE(workersGone(10000));
  EXPECT_FALSE(hit("host.example"));
  EXPECT_EQ(text.getSize(), 0u);
}

TEST_F(Dns, TimeOutHoldsAcrossATickWrap) {
  win::SetTestTickCount(0xFFFFFFFFull - 100);
  FakeResolver::sleepMs = 3000;
  CharBuilder text;
  std::uint32_t address = 0;
  bool aborted = false, timedOut = false;
  HostByNameLookup* lookup = new HostByNameLookup;
  lookup->incRef();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lookup->resolve("host.example", 300, nullptr, nullptr, text, address, aborted, timedOut));
  lookup->decRef();
  EXPECT_TRUE(timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST_F(Dns, AbortWithinOneHeartbeat) {
  FakeResolver::sleepMs = 3000;
  AbortingSink sink;
  ProgressMonitor monitor(&sink, 100, 100, 0);
  CharBuilder text;
  std::uint32_t address = 0;
  bool aborted = false, timedOut = false;
  RecordingLog log;
  HostByNameLookup* lookup = new HostByNameLookup;
  lookup->incRef();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lookup->resolve("host.example", 0, &log, &monitor, text, address, aborted, timedOut));
  lookup->decRef();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(log.has("error:DNS lookup aborted by application callback"));
}

TEST_F(Dns, ManyLookupsAtOnceLeaveNoThreadBehind) {
  FakeResolver::sleepMs = 3000;
  std::vector<std::thread> callers;
  std::atomic<int> timedOutCount{0};
  for (int i = 0; i < 200; ++i) {
    callers.emplace_back([&] {
      CharBuilder text;
      std::uint32_t address = 0;
      bool aborted = false, timedOut = false;
      HostByNameLookup* lookup = new HostByNameLookup;
      lookup->incRef();
      lookup->resolve("host.example", 100, nullptr, nullptr, text, address, aborted, timedOut);
      lookup->decRef();
      if (timedOut) ++timedOutCount;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(timedOutCount.load(), 200);
  EXPECT_GT(activeLookupWorkers(), 0);
  EXPECT_TRUE(workersGone(15000));
}

TEST_F(Dns, DnsLookupAnswersAndFailures) {
  SocketParams sp(nullptr);
  RecordingLog log;
  MultiString out;
  EXPECT_TRUE(dnsLookup("LOCALHOST", 0, sp, &log, out));
  EXPECT_STREQ(out.getUtf8(), "127.0.0.1");
  EXPECT_TRUE(dnsLookup(" 192.0.2.1 ", 0, sp, &log, out));
  EXPECT_STREQ(out.getUtf8(), "192.0.2.1");
  EXPECT_TRUE(asked().empty());
  EXPECT_FALSE(dnsLookup("  ", 0, sp, &log, out));
  EXPECT_TRUE(log.has("error:DNS lookup failed; domain name is empty"));
  log.lines.clear();
  EXPECT_FALSE(dnsLookup("nowhere.example", 0, sp, &log, out));
  EXPECT_TRUE(sp.dnsFailed);
  EXPECT_EQ(sp.connectFailReason, kConnectDnsFailed);
  EXPECT_TRUE(log.has("error:DNS lookup failed."));
  EXPECT_TRUE(log.has("domain=nowhere.example"));
  EXPECT_TRUE(dnsLookup("host.example", 0, sp, &log, out));
  EXPECT_FALSE(sp.dnsFailed);
  EXPECT_STREQ(out.getUtf8(), "10.9.8.7");
}

TEST_F(Dns, StandInAnswersLocalhostNames) {
  setHostByNameResolver(nullptr);
  CharBuilder text;
  std::uint32_t address = 0;
  bool aborted = false, timedOut = false;
  EXPECT_TRUE(domainLookup_ipv4("api.localhost", 1000, nullptr, nullptr, text, address, aborted, timedOut));
  EXPECT_STREQ(text.getString(), "127.0.0.1");
}

TEST_F(Dns, AddrInfoLookups) {
  // Without a heartbeat on the calling thread, through the stand-in.
  AddrInfoLookup* lookup = new AddrInfoLookup;
  lookup->incRef();
  bool aborted = false, timedOut = false;
  ASSERT_TRUE(lookup->resolveHostname6("http://localhost:80/", 443, 0, nullptr, nullptr, WS_AF_UNSPEC, 0,
                                       WS_IPPROTO_TCP, WS_SOCK_STREAM, aborted, timedOut));
  const WS_ADDRINFOA* v4 = findIpAddrInfo(lookup->resultList, WS_AF_INET, nullptr);
  const WS_ADDRINFOA* v6 = findIpAddrInfo(lookup->resultList, WS_AF_INET6, nullptr);
  ASSERT_TRUE(v4 && v6);
  EXPECT_EQ(reinterpret_cast<const WS_SOCKADDR_IN*>(v4->ai_addr)->sin_port, ws::htons(443));
  lookup->decRef();

  // With a heartbeat on a worker; a slow resolver times out with its line.
  FakeResolver::sleepMs = 2000;
  setAddrInfoResolver(&FakeResolver::addrInfo, nullptr);
  ProgressMonitor monitor(nullptr, 50, 100, 0);
  AddrInfoLookup* slow = new AddrInfoLookup;
  slow->incRef();
  RecordingLog log;
  EXPECT_FALSE(slow->resolveHostname6("far.example", 80, 300, &log, &monitor, WS_AF_UNSPEC, 0, 0, WS_SOCK_STREAM,
                                      aborted, timedOut));
  slow->decRef();
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(log.has("error:Timeout in resolving domain name."));
  // A refused name fails with its lines.
  FakeResolver::sleepMs = 0;
  AddrInfoLookup* refused = new AddrInfoLookup;
  refused->incRef();
  log.lines.clear();
  EXPECT_FALSE(refused->resolveHostname6("no.example", 80, 0, &log, nullptr, WS_AF_UNSPEC, 0, 0, WS_SOCK_STREAM,
                                         aborted, timedOut));
  refused->decRef();
  EXPECT_TRUE(log.has("error:Failed to get host address info. (3)"));
  EXPECT_TRUE(log.has("SocketError=WSAHOST_NOT_FOUND No such host is known."));
  EXPECT_TRUE(log.has("hostOrIpAddr=no.example"));
  // A name outside ASCII is asked in the ANSI form, then as utf-8.
  FakeResolver::asked.clear();
  AddrInfoLookup* wide = new AddrInfoLookup;
  wide->incRef();
  EXPECT_FALSE(wide->resolveHostname6("b\xC3\xBC" "cher.example", 80, 0, nullptr, nullptr, WS_AF_UNSPEC, 0, 0,
                                      WS_SOCK_STREAM, aborted, timedOut));
  wide->decRef();
  const std::vector<std::string> names = asked();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "b\xC3\xBC" "cher.example");
}

TEST(FindIpAddrInfo, PrefersStreamOverTcp) {
  WS_ADDRINFOA d{}, c{}, b{}, a{};
  a = {0, WS_AF_INET, WS_SOCK_STREAM, 0, 0, nullptr, nullptr, &b};
  b = {0, WS_AF_INET6, WS_SOCK_STREAM, WS_IPPROTO_TCP, 0, nullptr, nullptr, &c};
  c = {0, WS_AF_INET, 0, WS_IPPROTO_TCP, 0, nullptr, nullptr, &d};
  d = {0, WS_AF_INET, WS_SOCK_STREAM, WS_IPPROTO_TCP, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(findIpAddrInfo(&a, WS_AF_INET, nullptr), &d);
  EXPECT_EQ(findIpAddrInfo(&a, WS_AF_INET6, nullptr), &b);
  d.ai_next = nullptr;
  c.ai_next = nullptr;  // only a (stream, protocol 0), b and c (type 0, TCP)
  EXPECT_EQ(findIpAddrInfo(&a, WS_AF_INET, nullptr), &c);
  b.ai_next = nullptr;
  EXPECT_EQ(findIpAddrInfo(&a, WS_AF_INET, nullptr), &a);
  RecordingLog log;
  EXPECT_EQ(findIpAddrInfo(nullptr, WS_AF_INET, &log), nullptr);
  EXPECT_TRUE(log.has("error:addrInfo is null"));
}

}  // namespace
