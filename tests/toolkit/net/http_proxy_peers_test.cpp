// The CONNECT client against tinyproxy and squid with Basic authentication,
// each tunnelling to an openssl s_server; every peer runs on 127.0.0.1 with
// the test's own configuration and is stopped by its PID.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/http_proxy_client.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

namespace fs = std::filesystem;
using sock_test::freePort;
using sock_test::Peer;
using sock_test::waitAccepting;

constexpr std::uint32_t kWaitMs = 10000;
const char* const kUser = "alice";
const char* const kPassword = "s3cret-Pa55";
// base64 of "alice:s3cret-Pa55".
const char* const kCredential = "YWxpY2U6czNjcmV0LVBhNTU=";

// A TLS 1.2 ClientHello offering ECDHE-ECDSA-AES128-GCM-SHA256 on P-256.
std::string clientHello() {
  std::string body;
  body += std::string("\x03\x03", 2) + std::string(32, '\x5a');
  body += std::string("\x00", 1);                  // no session id
  body += std::string("\x00\x02\xc0\x2b", 4);      // one cipher suite
  body += std::string("\x01\x00", 2);              // no compression
  const std::string extensions = std::string("\x00\x0a\x00\x04\x00\x02\x00\x17", 8) +  // P-256
                                 std::string("\x00\x0b\x00\x02\x01\x00", 6) +          // uncompressed points
                                 std::string("\x00\x0d\x00\x04\x00\x02\x04\x03", 8);   // ECDSA SHA-256
  body += static_cast<char>(extensions.size() >> 8);
  body += static_cast<char>(extensions.size() & 0xff);
  body += extensions;
  std::string handshake = std::string("\x01\x00", 2) + static_cast<char>(body.size() >> 8) +
                          static_cast<char>(body.size() & 0xff) + body;
  return std::string("\x16\x03\x01", 3) + static_cast<char>(handshake.size() >> 8) +
         static_cast<char>(handshake.size() & 0xff) + handshake;
}

// Sends a ClientHello through the tunnel: a TLS server answers with its
// ServerHello (a handshake record whose first message is type 2).
bool tlsServerAnswers(VexmoorSocket& socket) {
  SocketParams context(nullptr);
  const std::string hello = clientHello();
  std::uint32_t sent = 0;
  if (!socket.sockSend(reinterpret_cast<const std::uint8_t*>(hello.data()), static_cast<std::uint32_t>(hello.size()),
                       2048, false, false, kWaitMs, sent, nullptr, context))
    return false;
  std::uint8_t head[6];
  std::uint32_t got = 0;
  return socket.sockRecvExact(head, 6, kWaitMs, context, nullptr, got) && head[0] == 0x16 && head[1] == 3 &&
         head[5] == 2;
}

// Lets the proxy user that squid turns into read and write the folder.
void openToProxyUser(const fs::path& dir) {
  if (geteuid() != 0) return;
  const passwd* proxy = getpwnam("proxy");
  if (!proxy) return;
  for (fs::path p = dir; p != ks::test::TestRoot().parent_path(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) chmod(p.c_str(), st.st_mode | S_IXOTH);
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (chown(entry.path().c_str(), proxy->pw_uid, proxy->pw_gid) != 0) return;
  }
  if (chown(dir.c_str(), proxy->pw_uid, proxy->pw_gid) != 0) return;
}

// One openssl s_server on 127.0.0.1 with a fresh EC certificate.
class TlsServer {
 public:
  TlsServer(const fs::path& dir, int port) : port(port) {
    const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    if (ks::test::runProgram({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                              key},
                             dir / "genpkey.out") != 0 ||
        ks::test::runProgram({"openssl", "req", "-x509", "-new", "-key", key, "-out", cert, "-subj", "/CN=localhost",
                              "-days", "1"},
                             dir / "req.out") != 0)
      return;
    // A port some other program listens on is not this server's.
    if (sock_test::accepting(port)) return;
    m_peer = std::make_unique<Peer>(std::vector<std::string>{"openssl", "s_server", "-accept",
                                                             "127.0.0.1:" + std::to_string(port), "-cert", cert,
                                                             "-key", key, "-quiet"},
                                    dir / ("s_server" + std::to_string(port) + ".out"));
    // One that lost the port to another program has ended by now.
    ready = waitAccepting(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready = ready && m_peer->running();
  }
  int port;
  bool ready = false;

 private:
  std::unique_ptr<Peer> m_peer;
};

// tinyproxy or squid with Basic authentication for kUser.
class BasicProxy {
 public:
  BasicProxy(const std::string& kind, const fs::path& dir) : port(freePort()) {
    const std::string p = std::to_string(port);
    if (kind == "tinyproxy") {
      ks::test::WriteFile(dir / "tinyproxy.conf", "Port " + p + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n" +
                                                      "LogLevel Info\nBasicAuth " + kUser + " " + kPassword + "\n");
      m_peer = std::make_unique<Peer>(
          std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, dir / "tinyproxy.out");
    } else {
      const fs::path squid = dir / "squid";
      fs::create_directories(squid);
      if (ks::test::runProgram({"htpasswd", "-bc", (squid / "users").string(), kUser, kPassword},
                               dir / "htpasswd.out") != 0)
        return;
      const std::string s = squid.string();
      ks::test::WriteFile(squid / "squid.conf",
                          "http_port 127.0.0.1:" + p + "\npid_filename none\ncache_log " + s +
                              "/cache.log\naccess_log stdio:" + s + "/access.log\ncache_store_log none\n" +
                              "coredump_dir " + s + "\ncache deny all\nshutdown_lifetime 0 seconds\n" +
                              "pinger_enable off\n" + "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + s +
                              "/users\nauth_param basic realm test\nacl authed proxy_auth REQUIRED\n" +
                              "http_access allow authed\nhttp_access deny all\n");
      openToProxyUser(squid);
      m_peer = std::make_unique<Peer>(std::vector<std::string>{"squid", "-N", "-f", (squid / "squid.conf").string()},
                                      dir / "squid.out");
    }
    ready = waitAccepting(port);
  }
  int port;
  bool ready = false;

 private:
  std::unique_ptr<Peer> m_peer;
};

struct Outcome {
  bool ok = false;
  std::int32_t failReason = -1;
  std::string log;
};

Outcome connectThrough(int proxyPort, const char* method, const char* password, int targetPort,
                       VexmoorSocket& socket) {
  SocketSettings settings;
  settings.setHostname("127.0.0.1");
  settings.setPort(proxyPort);
  settings.setAuthMethod(MultiString(method));
  settings.setUsername(MultiString(kUser));
  settings.setPassword(MultiString(password));
  RecordingLog log(true);
  log.setVerbose(true);
  SocketParams context(nullptr);
  CharBuilder host("127.0.0.1");
  Outcome o;
  o.ok = HttpProxyClient::httpProxyConnect(true, socket, host, targetPort, kWaitMs, settings, context, &log);
  o.failReason = context.connectFailReason;
  o.log = log.lines;
  return o;
}

class BasicProxies : public ::testing::TestWithParam<const char*> {};

TEST_P(BasicProxies, TunnelToATlsServer) {
  const std::string kind = GetParam();
  if (!ks::test::haveProgram(kind) || !ks::test::haveProgram("openssl") ||
      (kind == "squid" && !ks::test::haveProgram("htpasswd")))
    GTEST_SKIP() << kind << ", openssl or htpasswd (apache2-utils) not found";
  const fs::path dir = ks::test::MakeTempDir("connect_" + kind);
  TlsServer tls(dir, freePort());
  ASSERT_TRUE(tls.ready) << ks::test::ReadFile(dir / "req.out");
  BasicProxy proxy(kind, dir);
  ASSERT_TRUE(proxy.ready) << kind << " did not start";
  // Port 80 is the one a CONNECT without a port does not reach.
  std::unique_ptr<TlsServer> tls80;
  if (geteuid() == 0) tls80 = std::make_unique<TlsServer>(dir, 80);

  struct Case {
    const char* what;
    const char* method;
    const char* password;
    int port;
    bool ok;
    const char* log;
  } cases[] = {
      {"Basic on the first try", "Basic", kPassword, tls.port, true, "info:HTTP proxy connect success|"},
      {"Basic after a 407", "", kPassword, tls.port, true, "info:Re-sending with Basic Authorization header...|"},
      {"a wrong password", "Basic", "wrong", tls.port, false, "info:HTTP proxy connect failed|"},
      {"port 80", "Basic", kPassword, 80, true, "connectRequest=CONNECT 127.0.0.1:80 HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.port == 80 && !(tls80 && tls80->ready)) {
      std::cout << "[ SKIPPED  ] port 80: needs root and port 80 of 127.0.0.1 free for the test's own server\n";
      continue;
    }
    VexmoorSocket socket;
    const Outcome o = connectThrough(proxy.port, c.method, c.password, c.port, socket);
    EXPECT_EQ(o.ok, c.ok) << o.log;
    EXPECT_NE(o.log.find(c.log), std::string::npos) << o.log;
    if (c.ok) {
      EXPECT_TRUE(tlsServerAnswers(socket)) << "the tunnel reaches the TLS server";
    } else if (kind == "squid") {
      EXPECT_EQ(o.failReason, 50) << o.log;
    } else {
      // tinyproxy refuses a wrong password with a 401, no 407 to retry.
      EXPECT_NE(o.log.find("firstLine=HTTP/1.0 401 Unauthorized|error:Non-success CONNECT response.|"),
                std::string::npos)
          << o.log;
    }
    socket.terminateConnection(false, 1000, nullptr, nullptr);
    EXPECT_EQ(o.log.find(kPassword), std::string::npos) << "the password reached the log";
    EXPECT_EQ(o.log.find(kCredential), std::string::npos) << "the credential reached the log";
    EXPECT_NE(o.log.find("Proxy-Authorization: Basic ****\r\n"), std::string::npos) << o.log;
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, BasicProxies, ::testing::Values("tinyproxy", "squid"));

}  // namespace
