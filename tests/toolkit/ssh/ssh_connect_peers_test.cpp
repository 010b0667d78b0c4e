// Connecting to OpenSSH's sshd on 127.0.0.1 and exchanging version lines:
// directly, through SOCKS4 and SOCKS5 (ssh -D logged in to the same sshd)
// and through an HTTP CONNECT proxy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;

enum class Route { kDirect, kSocks4, kSocks5, kHttpConnect };

const char* routeName(Route r) {
  switch (r) {
    case Route::kDirect: return "direct";
    case Route::kSocks4: return "SOCKS4";
    case Route::kSocks5: return "SOCKS5";
    case Route::kHttpConnect: return "HTTP CONNECT";
  }
  return "?";
}

// One sshd, its SOCKS forwarder and the CONNECT proxy for the whole
// program, made when the first test needs them.
struct Peers {
  Peers() : sshd("sshd_connect"), socks(sshd), proxy("connect_proxy.py", "connect_proxy") {}
  // The members are built in the order they are declared and the forwarder logs in to sshd, so
  // sshd must stay above socks. They are destroyed in reverse order, which ends the forwarder
  // before the server it uses.
  ssh_test::Sshd sshd;
  ssh_test::SshSocks socks;
  ssh_test::PythonPeer proxy;
};

// The static is built by the first call and lives until the program ends. The tests therefore
// share one sshd log and one list of proxy records, and both still hold the entries of earlier
// tests.
Peers& peers() {
  static Peers p;
  return p;
}

// Gives "(none)" both when the log yields no JSON object and when the object has no string at the
// path, so a failed comparison prints something readable.
std::string resultString(LogSink& log, const char* path) {
  JsonObjectImpl* json = logResultJson(log);
  CharBuilder out;
  NullLog quiet;
  if (!json || !json->stringOf(path, out, quiet)) return "(none)";
  return out.getString();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SshConnectPeers : public ::testing::TestWithParam<Route> {};

TEST_P(SshConnectPeers, VersionExchangeWithSshd) {
  Peers& p = peers();
  SKIP_UNLESS_READY(p.sshd);
  SocketSettings settings;
  const Route route = GetParam();
  if (route == Route::kSocks4 || route == Route::kSocks5) {
    SKIP_UNLESS_READY(p.socks);
    settings.setSocksVersion(route == Route::kSocks4 ? 4 : 5);
    MultiString host("127.0.0.1");
    settings.setSocksHostname(host);
    settings.setSocksPort(p.socks.port());
  } else if (route == Route::kHttpConnect) {
    SKIP_UNLESS_READY(p.proxy);
    // For the CONNECT route the settings name the proxy, while the transport's own m_hostname and
    // m_port further down name the SSH server to be reached through it.
    settings.setHostname("127.0.0.1");
    settings.setPort(p.proxy.port());
  }
  const std::string target = "127.0.0.1 port " + std::to_string(p.sshd.port());
  // Earlier tests may have left the same line in the shared log, so only a growing count shows
  // that this connection was tunnelled.
  const size_t tunnelledBefore = count(p.sshd.log(), "target " + target);
  // The count taken now is also the index of the next record: with two records present, record(2)
  // will be the one this test causes.
  const size_t proxiedBefore = p.proxy.records().size();

  SshTransport* t = createSshTransport();
  ASSERT_NE(t, nullptr);
  // Drops the reference from createSshTransport on every way out, including the early returns that
  // a failing ASSERT makes.
  std::unique_ptr<SshTransport, void (*)(SshTransport*)> release(t, [](SshTransport* x) { x->decRef(); });
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(p.sshd.port());
  t->m_idleTimeoutMs = 10000;
  RecordingLog log;
  SocketParams sp(nullptr);
  ASSERT_TRUE(t->sshConnect(settings, sp, log)) << routeName(route) << ": " << log.joined();
  EXPECT_TRUE(log.has("info:Established TCP/IP connection with SSH server"));
  EXPECT_EQ(sp.viaProxy, route != Route::kDirect);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_TRUE(t->m_endpoint.rawSocket);
  // The return value is not looked at. noDelay starts at 0, so a failing call leaves it there and
  // the expectation below fails.
  getsockopt(static_cast<int>(t->m_endpoint.rawSocket->handle.load()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
  EXPECT_NE(noDelay, 0);
  if (route == Route::kHttpConnect) {
    EXPECT_STREQ(sp.connectedHost.getString(), "127.0.0.1");
    EXPECT_EQ(sp.connectedPort, static_cast<std::uint32_t>(p.sshd.port()));
  }
  ASSERT_TRUE(t->exchangeVersions(sp, log)) << routeName(route) << ": " << log.joined();

  const std::string version = t->m_serverVersion.getString();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(version.rfind("SSH-2.0-OpenSSH_", 0), 0u) << version;
  EXPECT_EQ(resultString(log, "serverVersion"), version);
  EXPECT_TRUE(log.has("serverVersion=" + version));
  // OpenSSH from 6 on keeps the new group-exchange request.
  EXPECT_FALSE(t->m_oldGexRequest);

  // sshd saw our own identifier.
  const std::string id = t->m_clientIdentifier.getString();
  EXPECT_EQ(id, std::string("SSH-2.0-Vexmoor_") + toolkitVersionText());
  // substr(8) drops the eight characters "SSH-2.0-", because sshd logs just the software part of
  // the identifier. sshd writes its log from a process of its own, so the line is waited for.
  EXPECT_TRUE(p.sshd.waitForLog("remote software version " + id.substr(8))) << p.sshd.log();
  // And it came the way asked: ssh -D opened a channel to sshd's own port,
  // or the proxy took a CONNECT.
  if (route == Route::kSocks4 || route == Route::kSocks5) {
    EXPECT_GT(count(p.sshd.log(), "target " + target), tunnelledBefore) << p.sshd.log();
  }
  if (route == Route::kHttpConnect) {
    EXPECT_EQ(p.proxy.record(proxiedBefore), "CONNECT 127.0.0.1:" + std::to_string(p.sshd.port()) + " HTTP/1.1");
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, SshConnectPeers,
                         ::testing::Values(Route::kDirect, Route::kSocks4, Route::kSocks5, Route::kHttpConnect),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so the texts of routeName, with the space in "HTTP CONNECT", could
                           // not be used here.
                           switch (info.param) {
                             case Route::kDirect: return std::string("Direct");
                             case Route::kSocks4: return std::string("Socks4");
                             case Route::kSocks5: return std::string("Socks5");
                             case Route::kHttpConnect: return std::string("HttpConnect");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
