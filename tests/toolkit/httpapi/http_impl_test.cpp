#include "toolkit/httpapi/http_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/chain_fixtures.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

struct Http {
  Http() : p(HttpImpl::create()) {}
  ~Http() { ImplBase::releaseChecked(p); }
  HttpImpl* operator->() const { return p; }
  HttpImpl* p;
};

std::string utf8(MultiString& s) { return s.getUtf8(); }

// A pool of plain TCP connections standing in for the engine's pool.
class SocketPool : public HttpConnectionPool {
 public:
  ~SocketPool() override { closeAll(); }
  bool connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return false;
    }
    fds.push_back(fd);
    limits.emplace_back(0, 0);
    return true;
  }
  void closeAll() {
    for (int fd : fds) close(fd);
    fds.clear();
    limits.clear();
  }
  void removeNonConnected(LogSink&) override { ++nonConnectedCalls; }
  void removeAllHttpConnections(bool quick, ProgressMonitor*, LogSink&) override {
    lastQuick = quick;
    ++removeAllCalls;
    closeAll();
  }
  void clearRemovedPerHost() override { ++clearedPerHost; }
  void applyRateLimits(std::uint32_t up, std::uint32_t down) override {
    for (auto& l : limits) l = {up, down};
  }

  std::vector<int> fds;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> limits;
  int nonConnectedCalls = 0, removeAllCalls = 0, clearedPerHost = 0;
  bool lastQuick = false;
};

TEST(HttpImpl, NewObjectDefaults) {
  Http h;
  ASSERT_NE(h.p, nullptr);
  MultiString verb;
  h->get_RedirectVerb(verb);
  EXPECT_EQ(utf8(verb), "GET");
  EXPECT_FALSE(h->get_FetchFromCacheEnabled());
  EXPECT_FALSE(h->get_UpdateCacheEnabled());
  EXPECT_TRUE(h->get_S3UseHttps());
  EXPECT_EQ(std::string(h->AwsEndpoint.getString()), "s3.amazonaws.com");
  EXPECT_EQ(h->signer.signatureVersion, 4);
  EXPECT_EQ(std::string(h->signer.region.getString()), "us-east-1");
  EXPECT_EQ(h->get_DefaultFreshPeriod(), 10080);
  EXPECT_EQ(h->get_FreshnessAlgorithm(), 1);
  EXPECT_EQ(h->get_LmFactor(), 25);
  EXPECT_EQ(h->get_MaxFreshPeriod(), 525600);
  EXPECT_EQ(h->get_MinFreshPeriod(), 30);
  EXPECT_EQ(h->get_UnavailableRetryCount(), 0);
  EXPECT_EQ(h->get_UnavailableRetryWaitMs(), 2000);
  EXPECT_FALSE(h->get_IgnoreNoCache());
  EXPECT_FALSE(h->get_CacheReservedFlag());
}

TEST(HttpImpl, AuthSwitchesAreExclusive) {
  using Get = bool (HttpImpl::*)();
  using Put = void (HttpImpl::*)(bool);
  struct Switch {
    const char* word;
    Get get;
    Put put;
  } switches[] = {
      {"ntlm", &HttpImpl::get_AuthNtlm, &HttpImpl::put_AuthNtlm},
      {"digest", &HttpImpl::get_AuthDigest, &HttpImpl::put_AuthDigest},
      {"basic", &HttpImpl::get_AuthBasic, &HttpImpl::put_AuthBasic},
      {"negotiate", &HttpImpl::get_AuthNegotiate, &HttpImpl::put_AuthNegotiate},
      {"oauth1", &HttpImpl::get_AuthOAuth1, &HttpImpl::put_AuthOAuth1},
  };
  Http fresh;
  for (const Switch& s : switches) EXPECT_FALSE((fresh.p->*s.get)()) << s.word;

  for (const Switch& a : switches) {
    for (const Switch& b : switches) {
      SCOPED_TRACE(std::string(a.word) + " then " + b.word);
      Http h;
      (h.p->*a.put)(true);
      EXPECT_TRUE((h.p->*a.get)());
      EXPECT_EQ(std::string(h->options.AuthMethod.getString()), a.word);
      (h.p->*b.put)(true);
      for (const Switch& c : switches) EXPECT_EQ((h.p->*c.get)(), &c == &b) << c.word;
      // Clearing another switch leaves the set one alone.
      (h.p->*a.put)(false);
      EXPECT_EQ((h.p->*b.get)(), &a != &b);
      if (&a != &b) {
        EXPECT_EQ(std::string(h->options.AuthMethod.getString()), b.word);
      }
      (h.p->*b.put)(false);
      EXPECT_EQ(h->options.AuthMethod.getSize(), 0u);
      EXPECT_FALSE((h.p->*a.get)());
    }
  }
  // The word is compared case-sensitively.
  Http h;
  h->options.AuthMethod.setString("NTLM");
  EXPECT_FALSE(h->get_AuthNtlm());
}

TEST(HttpImpl, ClampTables) {
  struct Row {
    std::int32_t in, out;
  } sizes[] = {{0, 65535}, {-1, 65535}, {1, 300}, {100, 300}, {299, 300}, {300, 300},
               {65536, 65536}, {3000000, 3000000}, {3000001, 3000000}, {2147483647, 3000000}};
  for (const Row& r : sizes) {
    HttpImpl::put_ProcessWideSize(r.in);
    EXPECT_EQ(HttpImpl::get_ProcessWideSize(), r.out) << r.in;
  }
  HttpImpl::put_ProcessWideSize(0);

  Row fresh[] = {{0, 1}, {-7, 1}, {1, 1}, {90, 90}};
  Http h;
  for (const Row& r : fresh) {
    h->put_MaxFreshPeriod(r.in);
    EXPECT_EQ(h->get_MaxFreshPeriod(), r.out) << r.in;
    h->put_MinFreshPeriod(r.in);
    EXPECT_EQ(h->get_MinFreshPeriod(), r.out) << r.in;
  }
}

TEST(HttpImpl, GenTimeStampUsesTheClock) {
  // 2020-03-10 14:05:09 UTC.
  unsigned long long ft = (1583849109ull + 11644473600ull) * 10000000ull;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ft);
  t.dwHighDateTime = static_cast<DWORD>(ft >> 32);
  win::SetTestClock(t, 120);
  Http h;
  MultiString out, log;
  EXPECT_TRUE(h->GenTimeStamp(out));
  EXPECT_EQ(utf8(out), "Tue, 10 Mar 2020 14:05:09 +0000");
  h->getLastErrorText(log);
  EXPECT_NE(utf8(log).find("VexmoorVersion"), std::string::npos);
  h->SleepMs(1000);
  EXPECT_TRUE(h->GenTimeStamp(out));
  EXPECT_EQ(utf8(out), "Tue, 10 Mar 2020 14:05:10 +0000");
  win::ClearTestClock();
}

TEST(HttpImpl, ClearInMemoryCookiesAndDnsCache) {
  Http h;
  h->options.cookieJars.putString("example_com.xml", "<cookies/>");
  EXPECT_TRUE(h->options.cookieJars.contains("example_com.xml"));
  h->ClearInMemoryCookies();
  EXPECT_FALSE(h->options.cookieJars.contains("example_com.xml"));
  h->DnsCacheClear();
  MultiString log;
  h->getLastErrorText(log);
  EXPECT_NE(utf8(log).find("DnsCacheClear"), std::string::npos);
}

TEST(HttpImpl, RateLimitsReachEveryPooledConnection) {
  // A listener whose backlog takes the two connections.
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(srv, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  SocketPool pool;
  ASSERT_TRUE(pool.connectTo(ntohs(addr.sin_port)));
  ASSERT_TRUE(pool.connectTo(ntohs(addr.sin_port)));
  Http h;
  h->setConnectionPool(&pool);
  h->put_MaxUploadRate(5000);
  EXPECT_EQ(h->get_MaxUploadRate(), 5000);
  for (auto& l : pool.limits) EXPECT_EQ(l.first, 5000u);
  h->put_MaxDownloadRate(7000);
  for (auto& l : pool.limits) EXPECT_EQ(l, std::make_pair(5000u, 7000u));
  // dispose closes them and leaves the object usable; again it does nothing.
  h->dispose();
  EXPECT_TRUE(pool.fds.empty());
  EXPECT_FALSE(pool.lastQuick);
  h->dispose();
  h->setConnectionPool(nullptr);
  h->dispose();
  close(srv);
}

class HttpImplClientCert : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CHAIN_FIXTURES(); }
};

int linesIn(const std::filesystem::path& file) {
  std::string text = ks::test::ReadFile(file);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A new client certificate closes every pooled connection; the server on
// the other end sees each close.
TEST_F(HttpImplClientCert, CertificateChangeClosesPooledConnections) {
  std::filesystem::path dir = ks::test::MakeTempDir("close_watch");
  std::filesystem::path script = ks::test::SourceDir() / "tests/toolkit/httpapi/tools/close_watch_server.py";
  ks::test::PeerProcess server({"/usr/bin/python3", script.string(), (dir / "port").string(), (dir / "closed").string()},
                               dir / "server.log");
  int port = ks::test::waitPortFile(dir / "port");
  ASSERT_NE(port, 0);

  const std::string pfxPath = certstoretest::writeDriveFile("httpimpl_client.pfx", chaintest::chainFile("chain.pfx"));
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "QuickDisconnect" : "orderly");
    const int before = linesIn(dir / "closed");
    SocketPool pool;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.connectTo(port));
    Http h;
    if (quick) {
      MultiString opts("QuickDisconnect");
      h->setOptions(opts);
    }
    h->setConnectionPool(&pool);
    ASSERT_TRUE(h->SetSslClientCertPfx(pfxPath.c_str(), chaintest::kPfxPassword));
    EXPECT_TRUE(pool.fds.empty());
    EXPECT_EQ(pool.nonConnectedCalls, 1);
    EXPECT_EQ(pool.removeAllCalls, 1);
    EXPECT_EQ(pool.clearedPerHost, 1);
    EXPECT_EQ(pool.lastQuick, quick);
    // Wait (bounded) for the server to report the three closes.
    for (int i = 0; i < 400 && linesIn(dir / "closed") < before + 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(linesIn(dir / "closed"), before + 3);
  }
}

}  // namespace
