// Opening a connection: reuse, host normalisation, the port warnings, the
// proxy and tunnel decision, and what becomes of a kept TLS session.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/http/exchange_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

using http_test::RawResponder;
using http_test::Reply;

std::string textOf(VexmoorLog& log) {
  CharBuilder t;
  log.getText(t);
  return t.getString();
}

TEST(ConnectionOpen, HostIsNormalisedAndTheConnectionReused) {
  RawResponder server({Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, false}});
  for (const char* given : {"HTTP://127.0.0.1/", "https://127.0.0.1", "127.0.0.1:1", " 127.0.0.1\t\r\n"}) {
    SCOPED_TRACE(given);
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    SocketParams params(nullptr);
    VexmoorLog log;
    ASSERT_TRUE(conn.openHttpConnection(options, settings, CharBuilder(given), server.port(), false, false, params,
                                        log))
        << textOf(log);
    EXPECT_STREQ(conn.getHost().getString(), "127.0.0.1");
    EXPECT_EQ(conn.getPort(), server.port());
    EXPECT_TRUE(conn.freshConnection);
    EXPECT_NE(textOf(log).find("HTTP connection succeeded."), std::string::npos);
    VexmoorLog again;
    ASSERT_TRUE(conn.openHttpConnection(options, settings, CharBuilder(given), server.port(), false, false, params,
                                        again));
    EXPECT_FALSE(conn.freshConnection);
    EXPECT_NE(textOf(again).find("Using existing connection."), std::string::npos);
    conn.quickCloseHttpConnection(nullptr, again, true);
    EXPECT_EQ(conn.getHost().getSize(), 0u);
  }
}

TEST(ConnectionOpen, PortWarningsDoNotStopTheConnect) {
  struct Case {
    bool tls;
    int port;
    const char* warning;
  } cases[] = {
      {true, 80, "SSL on port 80 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is for SSL."},
      {false, 443,
       "No SSL on port 443 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is for SSL."},
  };
  for (const Case& c : cases) {
    HttpConnection conn;
    HttpOptions options;
    options.ReadTimeoutMs = 2000;
    SocketSettings settings;
    SocketParams params(nullptr);
    VexmoorLog log;
    conn.openHttpConnection(options, settings, CharBuilder("127.0.0.1"), c.port, c.tls, false, params, log);
    const std::string t = textOf(log);
    EXPECT_NE(t.find(c.warning), std::string::npos) << t;
    // The connect was tried all the same.
    EXPECT_NE(t.find("Opening connection directly to HTTP server."), std::string::npos);
  }
}

TEST(ConnectionOpen, ProxyTunnelDecision) {
  struct Case {
    const char* method;
    bool tls;
    bool tunnel;
  } cases[] = {
      {"basic", false, false}, {"", false, false},         {"NTLM", false, true},
      {"digest", false, true}, {"Negotiate", false, true}, {"basic", true, true},
  };
  RawResponder proxy({Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, false}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.tls ? " tls" : ""));
    HttpConnection conn;
    HttpOptions options;
    options.ReadTimeoutMs = 2000;
    SocketSettings settings;
    settings.setHostname("127.0.0.1");
    settings.setPort(proxy.port());
    settings.setAuthMethod(MultiString(c.method));
    SocketParams params(nullptr);
    VexmoorLog log;
    log.setVerbose(true);
    const bool ok =
        conn.openHttpConnection(options, settings, CharBuilder("target.test"), 8080, c.tls, false, params, log);
    const std::string t = textOf(log);
    EXPECT_NE(t.find("Opening connection through an HTTP proxy."), std::string::npos);
    EXPECT_EQ(options.proxyTunnel, c.tunnel);
    EXPECT_EQ(conn.viaConnectTunnel, c.tunnel);
    EXPECT_EQ(t.find("Using a CONNECT tunnel...") != std::string::npos, c.tunnel);
    if (!c.tunnel) {
      // The plain proxy takes the request itself.
      EXPECT_TRUE(ok) << t;
      EXPECT_NE(t.find("Connecting to the HTTP proxy without using a CONNECT tunnel."), std::string::npos);
      EXPECT_STREQ(conn.getHost().getString(), "target.test");
    }
  }
}

TEST(ConnectionOpen, AFailedTlsConnectDropsTheKeptSession) {
  RawResponder server({Reply{{"not tls at all"}, true, false}});
  HttpConnection conn;
  conn.tlsSession = new TlsSessionInfo();
  const std::uint8_t id[] = {1, 2, 3};
  conn.tlsSession->sessionId.append(id, 3);
  HttpOptions options;
  options.ReadTimeoutMs = 2000;
  SocketSettings settings;
  SocketParams params(nullptr);
  VexmoorLog log;
  EXPECT_FALSE(conn.openHttpConnection(options, settings, CharBuilder("127.0.0.1"), server.port(), true, false,
                                       params, log));
  EXPECT_EQ(conn.tlsSession, nullptr);
  // The offer does not outlive the connect.
  EXPECT_FALSE(params.resumeTlsSession);
  EXPECT_EQ(params.tlsSessionToResume, nullptr);
  EXPECT_EQ(conn.getHost().getSize(), 0u);
}

}  // namespace
