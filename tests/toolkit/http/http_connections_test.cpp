// The connection pool: keys, idle limits with the tick wrap, eviction,
// saved TLS sessions and counted connections.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

class TickScope {
 public:
  explicit TickScope(unsigned long long start) { win::SetTestTickCount(start); }
  ~TickScope() { win::SetTestTickCount(std::nullopt); }
};

CharBuilder cb(const char* s) {
  CharBuilder b;
  b.append(s);
  return b;
}

// A found connection as openHttpConnection leaves it: host and port set.
HttpConnection* take(HttpConnections& pool, SocketSettings& settings, const char* host, int port, bool tls,
                     bool forceNew = false) {
  VexmoorLog log;
  HttpConnection* conn = pool.findAddHttpConn(cb(host), port, tls, forceNew, nullptr, settings, log);
  if (conn && conn->host.getSize() == 0) {
    conn->host.append(host);
    conn->port = port;
    conn->tls = tls;
  }
  return conn;
}

TEST(HttpConnections, ReuseNeedsTheSameTlsFlagHostPortAndProxy) {
  TickScope tick(1000);
  struct Case {
    const char* host;
    int port;
    bool tls;
    const char* proxy;
    bool reused;
  } cases[] = {
      {"127.0.0.1", 8080, false, "", true},      {"127.0.0.1", 8080, true, "", false},
      {"127.0.0.1", 8081, false, "", false},     {"127.0.0.2", 8080, false, "", false},
      {"127.0.0.1", 8080, false, "127.0.0.9:3128", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port) + (c.tls ? " tls" : "") + " " + c.proxy);
    HttpConnections pool;
    SocketSettings direct;
    HttpConnection* first = take(pool, direct, "127.0.0.1", 8080, false);
    ASSERT_NE(first, nullptr);
    SocketSettings settings;
    if (*c.proxy) settings.setHostAndPort(c.proxy);
    HttpConnection* again = take(pool, settings, c.host, c.port, c.tls);
    EXPECT_EQ(again == first, c.reused);
    EXPECT_EQ(pool.numConnections(), c.reused ? 1 : 2);
    first->release();
    again->release();
  }
}

TEST(HttpConnections, HostIsComparedWithoutCase) {
  TickScope tick(1000);
  HttpConnections pool;
  SocketSettings settings;
  HttpConnection* a = take(pool, settings, "example.test", 80, false);
  HttpConnection* b = take(pool, settings, "EXAMPLE.Test", 80, false);
  EXPECT_EQ(a, b);
  a->release();
  b->release();
}

TEST(HttpConnections, IdleLimitAndTickWrap) {
  struct Case {
    const char* host;
    unsigned long long start;
    unsigned long long later;  // the tick of the second lookup
    bool reused;
  } cases[] = {
      {"127.0.0.1", 1000, 1000 + 90000, true},
      {"127.0.0.1", 1000, 1000 + 90001, false},
      {"bucket.s3.amazonaws.com", 1000, 1000 + 20000, true},
      {"bucket.s3.amazonaws.com", 1000, 1000 + 20001, false},
      // The 32-bit counter wrapped: counted again from now, not idle.
      {"127.0.0.1", 0xFFFFFF00ull, 0x100000010ull, true},
      {"127.0.0.1", 5000, 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.later - c.start));
    TickScope tick(c.start);
    HttpConnections pool;
    SocketSettings settings;
    HttpConnection* first = take(pool, settings, c.host, 80, false);
    win::SetTestTickCount(c.later);
    HttpConnection* again = take(pool, settings, c.host, 80, false);
    EXPECT_EQ(again == first, c.reused);
    EXPECT_EQ(pool.numConnections(), 1);
    first->release();
    again->release();
  }
}

TEST(HttpConnections, WrappedTickRestartsTheCount) {
  TickScope tick(0xFFFFFF00ull);
  HttpConnections pool;
  SocketSettings settings;
  HttpConnection* first = take(pool, settings, "127.0.0.1", 80, false);
  win::SetTestTickCount(0x100000010ull);  // low 32 bits: 0x10
  HttpConnection* again = take(pool, settings, "127.0.0.1", 80, false);
  ASSERT_EQ(first, again);
  EXPECT_EQ(again->lastUsedTick, 0x10u);
  // From the restart on, the usual limit counts.
  win::SetTestTickCount(0x100000010ull + 90001);
  HttpConnection* third = take(pool, settings, "127.0.0.1", 80, false);
  EXPECT_NE(third, first);
  first->release();
  again->release();
  third->release();
}

TEST(HttpConnections, EleventhHostEvictsTheLeastRecentlyUsed) {
  TickScope tick(1000);
  HttpConnections pool;
  SocketSettings settings;
  HttpConnection* conns[10];
  for (int i = 0; i < 10; ++i) {
    conns[i] = take(pool, settings, ("127.0.0." + std::to_string(i + 1)).c_str(), 80, false);
    win::AdvanceTestClock(1);
  }
  // Using the first again makes the second the oldest.
  HttpConnection* firstAgain = take(pool, settings, "127.0.0.1", 80, false);
  EXPECT_EQ(firstAgain, conns[0]);
  HttpConnection* eleventh = take(pool, settings, "127.0.0.11", 80, false);
  EXPECT_EQ(pool.numConnections(), 10);
  for (int i = 0; i < pool.numConnections(); ++i) EXPECT_NE(pool.connectionAt(i), conns[1]);
  EXPECT_EQ(pool.connectionAt(9), eleventh);
  // The evicted connection is still ours to use: it lives until released.
  EXPECT_EQ(conns[1]->connTag, HttpConnection::kConnTag);
  EXPECT_EQ(conns[1]->host.getString(), std::string("127.0.0.2"));
  for (HttpConnection* c : conns) c->release();
  firstAgain->release();
  eleventh->release();
}

TEST(HttpConnections, MaximumZeroNeverEvictsNorReorders) {
  TickScope tick(1000);
  HttpConnections pool;
  pool.setMaxConnections(0);
  SocketSettings settings;
  for (int i = 0; i < 12; ++i) take(pool, settings, ("127.0.0." + std::to_string(i + 1)).c_str(), 80, false)->release();
  EXPECT_EQ(pool.numConnections(), 12);
  take(pool, settings, "127.0.0.1", 80, false)->release();
  EXPECT_EQ(pool.connectionAt(0)->host.getString(), std::string("127.0.0.1"));
  // Lowering the maximum below the count evicts nothing (the test is for
  // equality).
  pool.setMaxConnections(5);
  take(pool, settings, "127.0.0.99", 80, false)->release();
  EXPECT_EQ(pool.numConnections(), 13);
}

TEST(HttpConnections, ForceNewReplacesAFreshMatch) {
  TickScope tick(1000);
  HttpConnections pool;
  SocketSettings settings;
  HttpConnection* first = take(pool, settings, "127.0.0.1", 80, false);
  HttpConnection* forced = take(pool, settings, "127.0.0.1", 80, false, true);
  EXPECT_NE(first, forced);
  EXPECT_EQ(pool.numConnections(), 1);
  EXPECT_EQ(pool.connectionAt(0), forced);
  first->release();
  forced->release();
}

TEST(HttpConnections, RemovalsAndDomainClose) {
  TickScope tick(1000);
  HttpConnections pool;
  SocketSettings settings;
  VexmoorLog log;
  take(pool, settings, "a.test", 80, false)->release();
  take(pool, settings, "a.test", 8080, false)->release();
  take(pool, settings, "b.test", 80, false)->release();
  HttpConnection* unopened = pool.findAddHttpConn(cb("c.test"), 80, false, false, nullptr, settings, log);
  unopened->release();
  EXPECT_EQ(pool.numConnections(), 4);
  pool.removeNonConnected(log);
  EXPECT_EQ(pool.numConnections(), 3);
  pool.closeConnectionForDomain(cb("A.TEST"), settings, log);
  ASSERT_EQ(pool.numConnections(), 2);
  EXPECT_EQ(pool.connectionAt(0)->port, 8080);  // only the first match goes
  pool.removeAllHttpConnections(true, nullptr, log);
  EXPECT_EQ(pool.numConnections(), 0);
}

TEST(HttpConnections, SavedTlsSessionsGoBackToTheirHostAtMostSixteen) {
  TickScope tick(1000);
  HttpConnections pool;
  pool.setMaxConnections(0);
  SocketSettings settings;
  VexmoorLog log;
  for (int i = 0; i < 17; ++i) {
    HttpConnection* c = take(pool, settings, ("h" + std::to_string(i) + ".test").c_str(), 443, true);
    c->tlsSession = new TlsSessionInfo();
    c->tlsSession->sessionId.append(reinterpret_cast<const std::uint8_t*>(&i), 1);
    c->release();
  }
  pool.removeAllHttpConnections(false, nullptr, log);
  EXPECT_EQ(pool.numSavedTlsSessions(), 16);
  // The oldest (h0) was pushed out.
  HttpConnection* h0 = pool.findAddHttpConn(cb("h0.test"), 443, true, false, nullptr, settings, log);
  EXPECT_EQ(h0->tlsSession, nullptr);
  HttpConnection* h5 = pool.findAddHttpConn(cb("H5.test"), 443, true, false, nullptr, settings, log);
  ASSERT_NE(h5->tlsSession, nullptr);
  EXPECT_EQ(h5->tlsSession->sessionId.getSize(), 1u);
  EXPECT_EQ(h5->tlsSession->sessionId.getData()[0], 5);
  EXPECT_EQ(pool.numSavedTlsSessions(), 15);
  // A plain connection takes no session.
  HttpConnection* plain = pool.findAddHttpConn(cb("h6.test"), 80, false, false, nullptr, settings, log);
  EXPECT_EQ(plain->tlsSession, nullptr);
  EXPECT_EQ(pool.numSavedTlsSessions(), 15);
  h0->release();
  h5->release();
  plain->release();
  pool.clearSavedTlsSessions(nullptr);
  EXPECT_EQ(pool.numSavedTlsSessions(), 0);
}

TEST(HttpConnections, SharedPoolOnThreads) {
  // Lookups, evictions and removals from several threads on one pool; each
  // thread keeps its connections past their eviction and lets go later.
  HttpConnections pool;
  SocketSettings settings;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&pool, &settings, t] {
      NullLog log;
      std::vector<HttpConnection*> held;
      for (int i = 0; i < 500; ++i) {
        HttpConnection* c =
            pool.findAddHttpConn(cb(("h" + std::to_string(i % 13) + ".test").c_str()), 80 + t, i % 2 == 0, i % 7 == 0,
                                 nullptr, settings, log);
        if (c) held.push_back(c);
        if (i % 50 == 0) pool.removeNonConnected(log);
        if (i % 97 == 0) pool.closeConnectionForDomain(cb("h3.test"), settings, log);
        if (held.size() > 20) {
          for (HttpConnection* h : held) {
            EXPECT_EQ(h->connTag, HttpConnection::kConnTag);
            h->release();
          }
          held.clear();
        }
      }
      for (HttpConnection* h : held) h->release();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(pool.numConnections(), HttpConnections::kDefaultMaxConnections);
  NullLog log;
  pool.removeAllHttpConnections(true, nullptr, log);
  EXPECT_EQ(pool.numConnections(), 0);
}

TEST(HttpConnections, InvalidConnectionReport) {
  VexmoorLog log;
  EXPECT_FALSE(reportInvalidHttpConnection(7, log));
  CharBuilder t;
  log.getText(t);
  std::string text = t.getString();
  EXPECT_NE(text.find("Invalid HTTP connection object found."), std::string::npos);
  EXPECT_NE(text.find("calledFrom"), std::string::npos);
}

}  // namespace
