#include "toolkit/net/socks_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/dns_lookup.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

namespace fs = std::filesystem;
using sock_test::Peer;
using sock_test::freePort;
using sock_test::lines;
using sock_test::openHandles;
using sock_test::waitAccepting;
using sock_test::waitPortFile;
constexpr std::uint32_t kWaitMs = 10000;

// The scripted SOCKS responder of peers/socks_responder.py.
class Responder : public sock_test::ScriptedPeer {
 public:
  explicit Responder(const std::string& name) : ScriptedPeer("socks_responder.py", name) {}
};

struct Proxy {
  SocketSettings settings;
  explicit Proxy(int port, int version = 5) {
    MultiString host("127.0.0.1");
    settings.setSocksHostname(host);
    settings.setSocksPort(port);
    settings.setSocksVersion(version);
  }
  void credentials(const char* user, const char* password) {
    settings.setSocksUsername(MultiString(user));
    MultiString pw(password);
    settings.setSocksPassword(pw);
  }
};

struct Result {
  bool ok;
  CharBuilder bound;
  std::int32_t boundPort = -1;
  std::string log;
};

Result socks5(Proxy& proxy, VexmoorSocket& socket, const char* target, int port) {
  Result r{};
  RecordingLog log(true);
  log.setVerbose(true);
  SocketParams context(nullptr);
  CharBuilder host(target);
  r.ok = SocksClient::socks5Connect(socket, host, port, kWaitMs, proxy.settings, r.bound, r.boundPort, context, &log);
  r.log = log.lines;
  return r;
}

TEST(SocksClient, Socks5UserNameAndPassword) {
  Responder responder("socks5_auth");
  ASSERT_NE(responder.port(), 0);
  Proxy proxy(responder.port());
  proxy.credentials("alice", "pw");
  struct Case {
    const char* what;
    const char* config;
    bool ok;
    const char* sent;  // what the responder got, hex
    const char* log;   // the log must hold this
  } cases[] = {
      {"success, a dotted name as type 3", "mode=socks5\nmethod=2\nauth=0\nreply=05000001c0a8010a0050\n", true,
       "05020002" "0105616c69636502" "7077" "05010003" "0e7461726765742e6578616d706c65" "1f90",
       "info:SOCKS5 server selected username/password authentication.|"},
      {"rejected", "mode=socks5\nmethod=2\nauth=1\n", false, "05020002" "0105616c69636502" "7077",
       "error:SOCKS5 server rejected username/password|username=alice|"},
      {"no acceptable method", "mode=socks5\nmethod=255\n", false, "05020002",
       "error:No acceptable SOCKS5 methods|method=255|"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    responder.configure(c.config);
    VexmoorSocket socket;
    const Result r = socks5(proxy, socket, "target.example", 8080);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
    if (!c.ok) {
      EXPECT_EQ(socket.handle, INVALID_SOCKET) << "a failed exchange terminates the socket";
    }
    socket.terminateConnection(false, 1000, nullptr, nullptr);
    EXPECT_EQ(responder.record(n++), c.sent);
  }

  // A user name alone offers no authentication; a proxy that asks for it
  // anyway gets no empty password.
  Proxy userOnly(responder.port());
  userOnly.settings.setSocksUsername(MultiString("alice"));
  responder.configure("mode=socks5\nmethod=2\nauth=0\n");
  VexmoorSocket socket;
  const Result r = socks5(userOnly, socket, "target.example", 8080);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.log.find("error:SOCKS5 password is empty.|"), std::string::npos) << r.log;
  EXPECT_EQ(responder.record(n++), "050100");
}

TEST(SocksClient, Socks5FieldsOver255BytesAreRefusedBeforeAnyByteLeaves) {
  Responder responder("socks5_long");
  ASSERT_NE(responder.port(), 0);
  responder.configure("mode=socks5\nmethod=2\nauth=0\nreply=05000001000000000000\n");
  const std::string b255(255, 'u'), b256(256, 'u'), longName = std::string(252, 'n') + ".com";
  struct Case {
    std::string user, password, target;
    const char* error;  // null: the field fits
  } cases[] = {
      {b256, "pw", "t.example", "error:SOCKS5 username is too long.|"},
      {"alice", b256, "t.example", "error:SOCKS5 password is too long.|"},
      {"alice", "pw", longName + "x", "error:SOCKS5 target hostname is too long.|"},
      {b255, b255, longName.substr(1), nullptr},
  };
  size_t connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "255 bytes each");
    Proxy proxy(responder.port());
    proxy.credentials(c.user.c_str(), c.password.c_str());
    VexmoorSocket socket;
    const Result r = socks5(proxy, socket, c.target.c_str(), 80);
    EXPECT_EQ(r.ok, c.error == nullptr) << r.log;
    if (c.error) {
      EXPECT_NE(r.log.find(c.error), std::string::npos) << r.log;
      EXPECT_TRUE(socket.isInvalid()) << "no connection to the proxy";
    } else {
      socket.terminateConnection(false, 1000, nullptr, nullptr);
      const std::string got = responder.record(connections++);
      EXPECT_EQ(got.substr(8, 4), "01ff") << "a length byte of 255";
    }
  }
  // Only the fitting case reached the responder: nothing left for the others.
  EXPECT_EQ(responder.records().size(), connections);
}

TEST(SocksClient, Socks5RepliesReadExactlyAndCutShort) {
  Responder responder("socks5_replies");
  ASSERT_NE(responder.port(), 0);
  Proxy proxy(responder.port());
  struct Case {
    const char* what;
    std::string reply;  // hex
    bool ok;
    const char* bound;
    std::int32_t port;
    // The error for a reply cut after k bytes, by the last part it reaches.
    std::vector<std::pair<size_t, const char*>> cuts;
  } cases[] = {
      {"IPv4", "05000001c0a8010a1f90", true, "192.168.1.10", 8080,
       {{4, "Failed to receive response from SOCKS5 server.."},
        {8, "Failed to receive IPv4 address from SOCKS5 server."},
        {10, "Failed to receive port reply from SOCKS5 server."}}},
      {"name", "0500000309686f73742e746573740050", true, "host.test", 80,
       {{4, "Failed to receive response from SOCKS5 server.."},
        {5, "Failed to receive domain name length from SOCKS5 server."},
        {14, "Failed to receive domain name from SOCKS5 server."},
        {16, "Failed to receive port reply from SOCKS5 server."}}},
      {"IPv6", "0500000400000000000000000000000000000001abcd", true, "", 0xABCD,
       {{4, "Failed to receive response from SOCKS5 server.."},
        {20, "Failed to receive IPv6 address from SOCKS5 server."},
        {22, "Failed to receive port reply from SOCKS5 server."}}},
      {"unknown type", "0500000201020304", false, "", 0, {}},
      {"refused", "05050001000000000000", false, "", 0, {}},
  };
  size_t connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole reply, with bytes after it that belong to the tunnel.
    responder.configure("mode=socks5\nmethod=0\nreply=" + c.reply + "\nafter=TUNNEL\n");
    VexmoorSocket socket;
    Result r = socks5(proxy, socket, "10.1.2.3", 443);
    EXPECT_EQ(r.ok, c.ok) << r.log;
    EXPECT_STREQ(r.bound.getString(), c.bound);
    if (c.ok) {
      EXPECT_EQ(r.boundPort, c.port);
      std::uint8_t tunnel[6];
      std::uint32_t got = 0;
      SocketParams context(nullptr);
      ASSERT_TRUE(socket.sockRecvExact(tunnel, 6, kWaitMs, context, nullptr, got));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(tunnel), 6), "TUNNEL") << "the client read past its reply";
    } else {
      EXPECT_NE(r.log.find(c.reply.substr(2, 2) == "05" ? "error:SOCKS5 server rejected connection request|status=5|"
                                                        : "error:Invalid response from SOCKS5 server|"),
                std::string::npos)
          << r.log;
      EXPECT_EQ(socket.handle, INVALID_SOCKET);
    }
    socket.terminateConnection(false, 1000, nullptr, nullptr);
    EXPECT_EQ(responder.record(connections++).substr(0, 26), "050100" "050100010a0102" "0301bb");

    // Cut short at every byte: false with the text of the part it stopped in.
    const size_t total = c.reply.size() / 2;
    for (size_t k = 0; c.ok && k < total; ++k) {
      SCOPED_TRACE(k);
      responder.configure("mode=socks5\nmethod=0\nreply=" + c.reply + "\ncut=" + std::to_string(k) + "\n");
      VexmoorSocket cut;
      r = socks5(proxy, cut, "10.1.2.3", 443);
      EXPECT_FALSE(r.ok);
      const char* expected = nullptr;
      for (const auto& [end, text] : c.cuts) {
        if (k < end) {
          expected = text;
          break;
        }
      }
      ASSERT_NE(expected, nullptr);
      EXPECT_NE(r.log.find(std::string("error:") + expected + "|"), std::string::npos) << r.log;
      EXPECT_EQ(cut.handle, INVALID_SOCKET) << "the socket is terminated";
      EXPECT_EQ(r.boundPort, 0);
      responder.record(connections++);
    }
  }
}

Result socks4(Proxy& proxy, VexmoorSocket& socket, const char* target, int port, CharBuilder& ipText) {
  Result r{};
  RecordingLog log(true);
  SocketParams context(nullptr);
  CharBuilder host(target);
  r.ok = SocksClient::socks4Connect(socket, host, port, kWaitMs, proxy.settings, ipText, context, &log);
  r.log = log.lines;
  return r;
}

TEST(SocksClient, Socks4RequestAndRefusal) {
  Responder responder("socks4");
  ASSERT_NE(responder.port(), 0);
  struct Case {
    const char* what;
    const char* user;
    const char* reply;
    bool ok;
    const char* sent;
    const char* log;
  } cases[] = {
      {"granted, empty user id", "", "005a000000000000", true, "04011f907f00000100", ""},
      {"granted with a user id", "bob", "005a000000000000", true, "04011f907f000001626f6200", ""},
      {"denied", "", "005b000000000000", false, "04011f907f00000100",
       "error:SOCKS4 connect request denied.|resultCode=91|"},
      {"reply cut short", "", "005a0000", false, "04011f907f00000100",
       "error:Failed to receive reply to SOCKS4 connect request.|"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A short reply is followed by the responder's close, not by a wait.
    const std::string reply(c.reply);
    responder.configure("mode=socks4\nreply=" + reply + "\n" +
                        (reply.size() < 16 ? "cut=" + std::to_string(reply.size() / 2) + "\n" : ""));
    Proxy proxy(responder.port(), 4);
    proxy.settings.setSocksUsername(MultiString(c.user));
    VexmoorSocket socket;
    CharBuilder ipText;
    const Result r = socks4(proxy, socket, "127.0.0.1", 8080, ipText);
    EXPECT_EQ(r.ok, c.ok) << r.log;
    EXPECT_STREQ(ipText.getString(), "127.0.0.1");
    EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
    if (!c.ok && std::string(c.reply).size() == 16) {
      EXPECT_NE(socket.handle, INVALID_SOCKET) << "SOCKS4 leaves the socket to its caller";
    }
    socket.terminateConnection(false, 1000, nullptr, nullptr);
    EXPECT_EQ(responder.record(n++), c.sent);
  }
}

// A name without a dot is looked up here first; one that does not resolve
// goes to the proxy as a name (type 3). The resolver is a fake that knows no
// name, so nothing leaves this machine.
TEST(SocksClient, Socks5UnresolvedSingleLabelGoesAsAName) {
  Responder responder("socks5_single_label");
  ASSERT_NE(responder.port(), 0);
  responder.configure("mode=socks5\nmethod=0\nreply=05000001000000000000\n");
  static std::vector<std::string> asked;
  asked.clear();
  setHostByNameResolver([](const char* name) -> WS_HOSTENT* {
    asked.push_back(name);
    return nullptr;
  });
  Proxy proxy(responder.port());
  VexmoorSocket socket;
  const Result r = socks5(proxy, socket, "fileserver", 445);
  setHostByNameResolver(nullptr);
  EXPECT_TRUE(r.ok) << r.log;
  socket.terminateConnection(false, 1000, nullptr, nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"fileserver"});
  EXPECT_EQ(r.log.find("usingIpAddress="), std::string::npos) << r.log;
  EXPECT_EQ(responder.record(0), "050100" "05010003" "0a66696c65736572766572" "01bd");
}

// A recording sink for the progress events of one call.
class ProgressRecorder : public ProgressEventSink {
 public:
  void progressInfo(const char* name, const char* value) override { events.emplace_back(name, value); }
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(SocksClient, Socks4ProgressEvents) {
  Responder responder("socks4_progress");
  ASSERT_NE(responder.port(), 0);
  responder.configure("mode=socks4\nreply=005a000000000000\n");
  Proxy proxy(responder.port(), 4);
  ProgressRecorder sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  SocketParams context(&monitor);
  VexmoorSocket socket;
  CharBuilder host("127.0.0.1"), ipText;
  ASSERT_TRUE(SocksClient::socks4Connect(socket, host, 8080, kWaitMs, proxy.settings, ipText, context, nullptr));
  socket.terminateConnection(false, 1000, nullptr, nullptr);
  // The proxy's name with the target's port, then the connect to the proxy.
  const std::string proxyAt = "127.0.0.1:" + std::to_string(responder.port());
  const std::vector<std::pair<std::string, std::string>> expected = {{"Socks4Connect", "127.0.0.1:8080"},
                                                                     {"SocketConnect", proxyAt},
                                                                     {"SocketConnected", proxyAt}};
  EXPECT_EQ(sink.events, expected);
  // No proxy configured: the event still names the empty proxy before the
  // failure.
  Proxy none(0, 4);
  ProgressRecorder early;
  ProgressMonitor earlyMonitor(&early, 0, 100, 0);
  SocketParams earlyContext(&earlyMonitor);
  EXPECT_FALSE(SocksClient::socks4Connect(socket, host, 8080, kWaitMs, none.settings, ipText, earlyContext, nullptr));
  EXPECT_EQ(early.events, (std::vector<std::pair<std::string, std::string>>{{"Socks4Connect", "127.0.0.1:8080"}}));
}

TEST(SocksClient, TargetsThatAreNoAddress) {
  Proxy proxy(1);
  struct Case {
    int version;
    const char* target;
    const char* log;
  } cases[] = {
      {5, "1.2.3.999", "error:Invalid SOCKS5 destination IP address|ipAddress3=1.2.3.999|"},
      {5, "1.2.3", "error:Invalid SOCKS5 destination IP address|ipAddress3=1.2.3|"},
      {5, "1.2.3.4.5", "error:Invalid SOCKS5 destination IP address|ipAddress3=1.2.3.4.5|"},
      {5, " ", "error:No target hostname for SOCKS5 connection.|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    VexmoorSocket socket;
    const Result r = socks5(proxy, socket, c.target, 80);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
  }
  Proxy none(0);
  VexmoorSocket socket;
  Result r = socks5(none, socket, "a.b", 80);
  EXPECT_NE(r.log.find("error:No SOCKS5 hostname and/or port|"), std::string::npos) << r.log;
  CharBuilder ip;
  r = socks4(none, socket, "a.b", 80, ip);
  EXPECT_NE(r.log.find("error:No SOCKS4 hostname and/or port|"), std::string::npos) << r.log;
}

// danted on 127.0.0.1 with its own configuration, and a Python HTTP server
// serving one file, both on ports the test picks. With a user, danted asks
// for a user name and password and checks them against the system's files:
// it runs in a user and mount namespace of its own where a passwd and a
// shadow made in the test's folder are bound over /etc's, so no real user
// is added.
class DanteAndWeb {
 public:
  struct User {
    std::string name, passwordHash;
  };
  DanteAndWeb(const std::string& name, const std::string& body, const User* user = nullptr)
      : m_dir(ks::test::MakeTempDir(name)) {
    if (!ks::test::haveProgram("danted")) return;
    m_proxyPort = freePort();
    ks::test::WriteFile(m_dir / "danted.conf",
                        "logoutput: " + (m_dir / "danted.log").string() + "\n" +
                            "internal: 127.0.0.1 port = " + std::to_string(m_proxyPort) + "\n" +
                            "external: lo\nclientmethod: none\n" +
                            // In the namespace only root is mapped: danted stays root there.
                            (user ? "socksmethod: username\nuser.privileged: root\nuser.unprivileged: root\n"
                                  : "socksmethod: none\nuser.unprivileged: nobody\n") +
                            "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                            "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.0/8\n protocol: tcp\n command: connect\n}\n");
    std::vector<std::string> command{"danted", "-f", (m_dir / "danted.conf").string(), "-N", "2"};
    if (user) {
      ks::test::WriteFile(m_dir / "passwd", "root:x:0:0:root:/root:/bin/sh\n" + user->name +
                                                ":x:23456:23456::/nonexistent:/usr/sbin/nologin\n");
      ks::test::WriteFile(m_dir / "shadow", "root:*:19000:0:99999:7:::\n" + user->name + ":" + user->passwordHash +
                                                ":19000:0:99999:7:::\n");
      chmod((m_dir / "shadow").c_str(), 0600);
      std::string inner = "mount --bind '" + (m_dir / "passwd").string() + "' /etc/passwd && mount --bind '" +
                          (m_dir / "shadow").string() + "' /etc/shadow && exec";
      for (const std::string& c : command) inner += " '" + c + "'";
      command = {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", inner};
    }
    m_dante = std::make_unique<Peer>(command, m_dir / "dante.out");
    ks::test::WriteFile(m_dir / "www" / "file.bin", body);
    m_webPort = freePort();
    m_web = std::make_unique<Peer>(std::vector<std::string>{"python3", "-m", "http.server", "--bind", "127.0.0.1",
                                                            "--directory", (m_dir / "www").string(),
                                                            std::to_string(m_webPort)},
                                   m_dir / "web.out");
    m_ready = waitAccepting(m_proxyPort) && waitAccepting(m_webPort);
  }
  std::string danteOutput() const { return ks::test::ReadFile(m_dir / "dante.out"); }
  bool ready() const { return m_ready; }
  int proxyPort() const { return m_proxyPort; }
  int webPort() const { return m_webPort; }

 private:
  fs::path m_dir;
  std::unique_ptr<Peer> m_dante, m_web;
  int m_proxyPort = 0, m_webPort = 0;
  bool m_ready = false;
};

// GET /file.bin through a connected tunnel; the body, or "" on failure.
std::string fetchThrough(VexmoorSocket& socket) {
  SocketParams context(nullptr);
  const std::string request = "GET /file.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::uint32_t sent = 0;
  if (!socket.sockSend(reinterpret_cast<const std::uint8_t*>(request.data()), static_cast<std::uint32_t>(request.size()), 2048, false, false, kWaitMs, sent,
                       nullptr, context))
    return "";
  std::string response;
  std::uint8_t buffer[65536];
  for (;;) {
    std::uint32_t n = sizeof buffer;
    SocketParams readContext(nullptr);
    if (!socket.sockRecv(buffer, n, false, kWaitMs, readContext, nullptr) || n == 0) break;
    response.append(reinterpret_cast<const char*>(buffer), n);
  }
  const size_t bodyAt = response.find("\r\n\r\n");
  return bodyAt == std::string::npos ? "" : response.substr(bodyAt + 4);
}

TEST(SocksClient, ThroughDante) {
  DanteAndWeb peers("dante_one", "hello through the tunnel\n");
  if (!peers.ready()) GTEST_SKIP() << "danted (Debian dante-server) or Python's http.server did not start";
  struct Case {
    int version;
    const char* target;
  } cases[] = {{5, "localhost"}, {5, "127.0.0.1"}, {4, "localhost"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.target);
    Proxy proxy(peers.proxyPort(), c.version);
    VexmoorSocket socket;
    Result r;
    CharBuilder ip;
    if (c.version == 5) {
      r = socks5(proxy, socket, c.target, peers.webPort());
      EXPECT_NE(r.log.find("info:No SOCKS5 username and/or password, requesting No-Authentication...|"),
                std::string::npos);
      EXPECT_NE(r.log.find("info:SOCKS5 server is allowing no authentication.|"), std::string::npos);
      EXPECT_NE(r.log.find("responseAddressType=1|"), std::string::npos) << r.log;
      if (std::string(c.target) == "localhost") {
        EXPECT_NE(r.log.find("usingIpAddress=127.0.0.1|"), std::string::npos) << "resolved here, sent as type 1";
      }
    } else {
      r = socks4(proxy, socket, c.target, peers.webPort(), ip);
      EXPECT_STREQ(ip.getString(), "127.0.0.1");
    }
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(fetchThrough(socket), "hello through the tunnel\n");
    socket.terminateConnection(false, 1000, nullptr, nullptr);
  }
}

// A namespace of one's own may be refused (a container, a sysctl).
bool userNamespacesAllowed(const fs::path& dir) {
  return ks::test::haveProgram("unshare") &&
         ks::test::runProgram({"unshare", "--user", "--map-root-user", "--mount", "true"}, dir / "unshare.out") == 0;
}

TEST(SocksClient, Socks5UserNameThroughDante) {
  const fs::path dir = ks::test::MakeTempDir("dante_user_check");
  if (!ks::test::haveProgram("danted")) GTEST_SKIP() << "danted (Debian dante-server) not found";
  if (!userNamespacesAllowed(dir))
    GTEST_SKIP() << "unshare --user --map-root-user --mount is not allowed here, and danted's username method "
                    "checks the system's passwords: no real user is added for a test";
  // SHA-512 crypt of "dante-Pw1" with the salt "abcdefgh".
  ASSERT_EQ(ks::test::runProgram({"openssl", "passwd", "-6", "-salt", "abcdefgh", "dante-Pw1"}, dir / "hash"), 0);
  std::string hash = ks::test::ReadFile(dir / "hash");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  const DanteAndWeb::User user{"h92user", hash};
  DanteAndWeb peers("dante_user", "hello, named user\n", &user);
  ASSERT_TRUE(peers.ready()) << peers.danteOutput();
  struct Case {
    const char* password;
    bool ok;
    const char* log;
  } cases[] = {
      {"dante-Pw1", true, "info:SOCKS5 server selected username/password authentication.|"},
      {"dante-Pw2", false, "error:SOCKS5 server rejected username/password|username=h92user|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Proxy proxy(peers.proxyPort());
    proxy.credentials("h92user", c.password);
    VexmoorSocket socket;
    const Result r = socks5(proxy, socket, "127.0.0.1", peers.webPort());
    EXPECT_EQ(r.ok, c.ok) << r.log;
    EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
    if (c.ok) {
      EXPECT_EQ(fetchThrough(socket), "hello, named user\n");
    }
    socket.terminateConnection(false, 1000, nullptr, nullptr);
  }
}

TEST(SocksClient, FiftyTunnelsAtOnceThroughDante) {
  std::string body(1 << 20, '\0');
  std::uint32_t state = 0x12345678;
  for (char& c : body) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  std::uint8_t expected[32];
  ASSERT_TRUE(Sha2::sha256Data(body.data(), body.size(), expected));
  DanteAndWeb peers("dante_load", body);
  if (!peers.ready()) GTEST_SKIP() << "danted (Debian dante-server) or Python's http.server did not start";
  const std::size_t handlesBefore = openHandles();
  constexpr int kTunnels = 50;
  std::vector<int> good(kTunnels, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTunnels; ++i) {
    threads.emplace_back([&, i] {
      Proxy proxy(peers.proxyPort(), 5);
      VexmoorSocket socket;
      SocketParams context(nullptr);
      CharBuilder host("127.0.0.1"), bound;
      std::int32_t boundPort = 0;
      if (!SocksClient::socks5Connect(socket, host, peers.webPort(), kWaitMs, proxy.settings, bound, boundPort,
                                      context, nullptr))
        return;
      const std::string got = fetchThrough(socket);
      std::uint8_t digest[32];
      good[i] = got.size() == body.size() && Sha2::sha256Data(got.data(), got.size(), digest) &&
                std::memcmp(digest, expected, 32) == 0;
      socket.terminateConnection(false, 1000, nullptr, nullptr);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kTunnels; ++i) EXPECT_TRUE(good[i]) << "tunnel " << i;
  EXPECT_EQ(openHandles(), handlesBefore) << "every socket closed";
}

}  // namespace
