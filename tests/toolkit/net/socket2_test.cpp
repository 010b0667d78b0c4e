/*
 * Drives Socket2 over real loopback TCP, against an echo server, two proxies, a scripted NTLM
 * proxy and other Socket2 objects. A test fills SocketSettings, connects, and hands a SocketParams
 * to the calls; that object brings back what happened, such as a timeout, a closed peer or a proxy
 * in use. RecordingLog collects the log as one text, so many checks match exact messages and break
 * when the wording changes. Loopback supplies a connected pair where both ends must be under the
 * test's control, and Ref keeps the reference counts right when an assertion leaves a test early.
 * Several tests need a second thread, because one end has to read while the other is still
 * sending.
 */
#include "toolkit/net/socket2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/data_source.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

using sock_test::Dante;
using sock_test::freePort;
using sock_test::openHandles;
namespace fs = std::filesystem;
// A generous limit for steps expected to succeed. Where a wait has to run out, the test passes its
// own shorter value.
constexpr std::uint32_t kWaitMs = 10000;

// One counted reference to a connection, released at scope exit.
class Ref {
 public:
  // Takes over a reference that is already counted and adds none itself. An accepted connection is
  // wrapped this way directly, whereas made() counts the new object first.
  explicit Ref(Socket2* p = nullptr) : m_p(p) {}
  static Ref made() {
    Socket2* s = Socket2::create();
    // The destructor gives back one reference, so a fresh object has to be counted once here. If
    // create() returns null the Ref is simply empty, which the destructor accepts.
    if (s) s->incRef();
    return Ref(s);
  }
  // Clearing the source keeps the reference from being released twice. Declaring the move
  // operations also removes the implicit copy, so two Refs cannot end up sharing one count.
  Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  // Swapping hands the old pointer to the other Ref, which releases it when it dies. In "server =
  // Ref(...)" the other is a temporary, so the release comes at the end of that statement.
  Ref& operator=(Ref&& other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~Ref() {
    if (m_p) m_p->decRef();
  }
  Socket2* operator->() const { return m_p; }
  Socket2* get() const { return m_p; }

 private:
  Socket2* m_p;
};

std::string logOf(const RecordingLog& log) { return log.lines; }

// A connection made by socket2Connect to a listening Socket2 and the side
// it accepted.
struct Loopback {
  // Listens, connects and accepts on one thread. This works because the system completes a TCP
  // handshake for a listening socket before accept is called. Any step that fails returns early
  // with ok still false, so a test must check ok before it uses server.
  Loopback() {
    SocketSettings settings;
    settings.bindIpAddress.setString("127.0.0.1");
    SocketParams context(nullptr);
    // Port 0 asks the system for a free port. The chosen number comes back in the port member,
    // which the connect below and later callers use.
    if (!listener->listenOnPort(settings, port, 8, context, nullptr)) return;
    CharBuilder host("127.0.0.1");
    if (!client->socket2Connect(host, port, false, settings, kWaitMs, context, nullptr)) return;
    server = Ref(listener->acceptNextConnectionHB(false, settings, 5000, context, nullptr));
    ok = server.get() != nullptr;
  }
  // Initializers given here run before the constructor body, so listener and client already exist
  // when it uses them. Only server starts empty.
  Ref listener = Ref::made();
  Ref client = Ref::made();
  Ref server;
  std::uint32_t port = 0;
  bool ok = false;
};

// True only if the call succeeds and the sent count equals the whole size, so a partial send
// counts as failure. The length comes from size(), which lets the text hold NUL bytes.
bool sendText(Socket2& s, const std::string& text) {
  SocketParams context(nullptr);
  std::uint32_t sent = 0;
  return s.sendBytes2(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()),
                      2048, false, kWaitMs, sent, nullptr, context) &&
         sent == text.size();
}

// Looks at bytes that were received but not yet handed to a caller. It works on a copy and leaves
// them in place: a test can see "BODY" here and still get it from the next read.
std::string pendingText(Socket2& s) {
  ByteBuffer b;
  s.copyPending(b);
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Different seeds
// keep payloads apart.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Returns the 32 raw digest bytes, not hex. The explicit length matters because a digest may
// contain NUL bytes.
std::string sha256(const void* data, std::size_t n) {
  std::uint8_t d[32];
  Sha2::sha256Data(data, n, d);
  return std::string(reinterpret_cast<const char*>(d), 32);
}

// Counts matches that do not overlap: "aa" in "aaa" gives 1, since the search goes on after the
// whole match. The searched text must not be empty, or the position would never advance.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A route to the echo server: none, SOCKS4 or SOCKS5 through danted, or
// CONNECT through tinyproxy.
struct Route {
  const char* name;
  // 0 means no SOCKS proxy; 4 and 5 are passed on as the version.
  int socksVersion;
  bool connect;
};

const Route kRoutes[] = {{"direct", 0, false}, {"SOCKS4", 4, false}, {"SOCKS5", 5, false}, {"CONNECT", 0, true}};

// The peers every route needs.
struct RoutePeers {
  explicit RoutePeers(const std::string& name) : dante(name + "_dante"), tinyproxy(name + "_tinyproxy") {}
  // An echo port of 0 means that server did not start.
  bool ready() const { return echo.port != 0 && dante.ready() && tinyproxy.ready(); }
  sock_test::EchoServer echo;
  Dante dante;
  sock_test::Tinyproxy tinyproxy;
};

// Changes only what the route needs, so the direct route leaves the settings as they were.
void useRoute(SocketSettings& settings, const Route& route, const RoutePeers& peers) {
  if (route.connect) {
    settings.setHostname("127.0.0.1");
    settings.setPort(peers.tinyproxy.port());
    // Without this a plain connection may skip CONNECT: HttpProxyChoice shows that with Basic and
    // forwarding allowed, the socket connects straight to the target.
    settings.setPlainForwarding(false);
  }
  if (route.socksVersion == 0) return;
  settings.setSocksHostname(MultiString("127.0.0.1"));
  settings.setSocksPort(peers.dante.port());
  settings.setSocksVersion(route.socksVersion);
}

// Sends the bytes and reads as many back through one connection; the
// echo's digest, or "" on failure.
std::string echoThrough(Socket2& s, const std::vector<std::uint8_t>& bytes, std::string* trouble = nullptr) {
  SocketParams context(nullptr);
  std::string got;
  RecordingLog sendLog, readLog;
  // The reader has to run during the send. The server echoes while data is still going out, and
  // with nobody reading, the buffers in both directions could fill up and stall the send.
  std::thread reader([&] {
    // The reader gets its own context, so the two threads do not write to the same result flags.
    SocketParams readContext(nullptr);
    ByteBuffer back;
    if (s.receiveUntilSize(back, static_cast<std::uint32_t>(bytes.size()), 65536, kWaitMs, readContext, &readLog))
      got = sha256(back.getData(), back.getSize());
    else
      readLog.lines += "got=" + std::to_string(back.getSize());
  });
  const bool sent = s.sendBytesAll(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kWaitMs, &sendLog, context);
  // got and readLog belong to the reader until this join; they may only be looked at afterwards.
  reader.join();
  if (trouble) *trouble = "send: " + sendLog.lines + " read: " + readLog.lines;
  // A failed read leaves got empty, and an empty text can never equal a 32-byte digest, so callers
  // need just one comparison.
  return sent ? got : "";
}

}  // namespace

TEST(Socket2, NewConnectionAnswers) {
  Ref s = Ref::made();
  ASSERT_TRUE(s.get());
  RecordingLog log;
  s->logConnectionType(&log);
  EXPECT_EQ(logOf(log), "ConnectionType=Unencrypted TCP/IP|");
  EXPECT_EQ(s->getMaxWaitMs(), 30000u);
  EXPECT_FALSE(s->isListening());
  EXPECT_EQ(s->outputKind, 5);
  // With no TLS or SSH in use, the pending buffer is the object's own pendingReceive, not a copy.
  EXPECT_EQ(s->pendingBuffer(), &s->pendingReceive);
}

TEST(Socket2, ConnectsToTheEchoServerByEveryRoute) {
  RoutePeers peers("socket2_routes");
  ASSERT_TRUE(peers.ready()) << "the echo server, danted or tinyproxy did not start";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    SocketSettings settings;
    useRoute(settings, route, peers);
    if (route.socksVersion) {
      // A SOCKS version wins over any HTTP proxy.
      settings.setHostname("127.0.0.1");
      // NTLM would call for a CONNECT to this proxy, and the test's proxy is not at port 1. The
      // connect below therefore succeeds only if the HTTP proxy settings are passed over.
      settings.setPort(1);
      settings.setAuthMethod(MultiString("NTLM"));
    }
    Ref s = Ref::made();
    SocketParams context(nullptr);
    RecordingLog log(true);
    CharBuilder host("127.0.0.1");
    ASSERT_TRUE(s->socket2Connect(host, peers.echo.port, false, settings, kWaitMs, context, &log)) << log.lines;
    EXPECT_EQ(context.viaProxy, route.socksVersion != 0 || route.connect);
    // For these two routes the context names the final target, not the proxy that was dialled.
    if (route.socksVersion == 4 || route.connect) {
      EXPECT_STREQ(context.connectedHost.getString(), "127.0.0.1");
      EXPECT_EQ(context.connectedPort, peers.echo.port);
    }
    const char* step = route.socksVersion == 4   ? "enter:socks4Connect|"
                       : route.socksVersion == 5 ? "enter:socks5Connect|"
                       : route.connect           ? "enter:httpProxyConnect|"
                                                 : "enter:connect2|";
    // The echo server can also be reached directly, so a working echo does not prove the route.
    // The name of the step in the log does.
    EXPECT_NE(log.lines.find(step), std::string::npos) << log.lines;
    ASSERT_TRUE(sendText(*s.get(), "ping over the route\r\n"));
    CharBuilder line;
    ASSERT_TRUE(s->receiveUntilMatchStr(CharBuilder("\r\n"), line, nullptr, kWaitMs, context, nullptr));
    EXPECT_STREQ(line.getString(), "ping over the route\r\n");
    EXPECT_TRUE(s->isConnected(true, nullptr));
    EXPECT_TRUE(s->close(false, false, 1000, nullptr, nullptr, false));
    EXPECT_FALSE(s->isConnected(true, nullptr));
  }
}

// NTLM proxy authentication goes through CONNECT, also for a plain
// connection: the proxy responder checks the NTLMv2 answer and opens.
TEST(Socket2, NtlmProxyAuthenticationGoesThroughConnect) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  sock_test::ScriptedPeer proxy("connect_proxy.py", "socket2_ntlm_proxy");
  ASSERT_NE(proxy.port(), 0);
  CharBuilder computer;
  appendComputerName(computer);
  // The two answers follow the NTLM exchange: the first request gets the challenge, and the second
  // carries the response that the proxy checks against these credentials. The workstation must
  // match the computer name the client sends, so it is read from this machine.
  proxy.configure(std::string("case=socket2\nuser=Alice\ndomain=CORP\npassword=s3cret\nworkstation=") +
                  computer.getString() + "\nanswer=NTLM-CHALLENGE\nanswer=NTLM-CHECK\n");
  SocketSettings settings;
  settings.setHostname("127.0.0.1");
  settings.setPort(proxy.port());
  settings.setAuthMethod(MultiString("NTLM"));
  settings.setUsername(MultiString("Alice"));
  settings.setPassword(MultiString("s3cret"));
  settings.setNtlmDomain(MultiString("CORP"));
  Ref s = Ref::made();
  SocketParams context(nullptr);
  RecordingLog log(true);
  // Names under "example" are reserved and lead to no real host, so only the proxy can make this
  // connect succeed.
  CharBuilder host("target.example");
  ASSERT_TRUE(s->socket2Connect(host, 8080, false, settings, kWaitMs, context, &log)) << log.lines;
  EXPECT_TRUE(context.viaProxy);
  EXPECT_STREQ(context.connectedHost.getString(), "target.example");
  EXPECT_EQ(context.connectedPort, 8080u);
  // Drops the first word of the record and compares the rest. Without a space, find gives npos,
  // npos + 1 wraps to 0, and the whole record is compared.
  EXPECT_EQ(proxy.record(2).substr(proxy.record(2).find(' ') + 1), "check ok");
  EXPECT_EQ(log.lines.find("s3cret"), std::string::npos);
}

TEST(Socket2, HttpProxyChoice) {
  sock_test::EchoServer echo;
  ASSERT_NE(echo.port, 0u);
  // The proxy port is one nobody listens on: a CONNECT attempt fails, a
  // direct connect reaches the echo server.
  const int deadPort = freePort();
  // NTLM, Negotiate and Digest call for CONNECT even when plain forwarding is allowed, and the
  // case of the name does not matter. Basic calls for it only when forwarding is off: with
  // forwarding the socket goes straight to the echo server, without it CONNECT is tried on the
  // dead port and fails.
  struct Case {
    const char* auth;
    bool plainForwarding;
    bool tls;
    bool viaConnect;
  } cases[] = {
      {"NTLM", true, false, true},   {"ntlm", true, false, true},   {"Negotiate", true, false, true},
      {"digest", true, false, true}, {"Basic", true, false, false}, {"", true, false, false},
      {"Basic", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.auth) + (c.plainForwarding ? " forwarding" : " no forwarding"));
    SocketSettings settings;
    settings.setHostname("127.0.0.1");
    settings.setPort(deadPort);
    settings.setAuthMethod(MultiString(c.auth));
    settings.setPlainForwarding(c.plainForwarding);
    Ref s = Ref::made();
    SocketParams context(nullptr);
    RecordingLog log(true);
    log.setVerbose(true);
    CharBuilder host("127.0.0.1");
    const bool ok = s->socket2Connect(host, echo.port, c.tls, settings, 3000, context, &log);
    EXPECT_EQ(log.lines.find("info:Using HTTP proxy CONNECT...|") != std::string::npos, c.viaConnect) << log.lines;
    // Success stands for the direct path here, because a CONNECT can only reach the dead port.
    EXPECT_EQ(ok, !c.viaConnect) << log.lines;
    if (ok) {
      EXPECT_TRUE(sendText(*s.get(), "x"));
    }
  }
}

// Plain socket settings carry no TLS settings: TLS refuses to start.
TEST(Socket2, TlsNeedsTlsSettingsAndSshIsNotAvailable) {
  sock_test::EchoServer echo;
  ASSERT_NE(echo.port, 0u);
  SocketSettings settings;
  CharBuilder host("127.0.0.1");
  Ref s = Ref::made();
  SocketParams context(nullptr);
  struct Case {
    const char* what;
    // The calls capture the locals above by reference and share one Socket2, so each case starts
    // from what the previous refusal left behind.
    std::function<bool(RecordingLog&)> call;
    const char* line;
  } cases[] = {
      {"implicit TLS connect",
       [&](RecordingLog& log) { return s->socket2Connect(host, echo.port, true, settings, 3000, context, &log); },
       "error:No TLS settings for the connection.|"},
      {"startTls", [&](RecordingLog& log) { return s->startTls(host, settings, 3000, context, &log); },
       "error:No TLS settings for the connection.|"},
      {"ConvertFromTls on plain TCP", [&](RecordingLog& log) { return s->ConvertFromTls(3000, context, &log); },
       "error:Not a TLS connection.|"},
      {"renegotiation on plain TCP",
       [&](RecordingLog& log) { return s->socket2_tlsRenegotiate(settings, 3000, &log, context); },
       "error:This is not a TLS connection.|"},
      // This program does not link the SSH library that supplies tunnels.
      {"SSH tunnel without the SSH library",
       [&](RecordingLog& log) { return s->sshTunnel(host, echo.port, settings, &log, context); },
       "error:SSH is not linked into this program.|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLog log;
    EXPECT_FALSE(c.call(log));
    EXPECT_NE(log.lines.find(c.line), std::string::npos) << log.lines;
  }
  // None of the refused calls may leave the object marked as a TLS or SSH connection.
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);

  Loopback pair;
  ASSERT_TRUE(pair.ok);
  RecordingLog log;
  // Loopback has already accepted its own client, so a further connection must be waiting for the
  // accept to take. The caller connects in plain TCP; the refusal comes from the accepting side,
  // which is asked for TLS without settings for it.
  Ref caller = Ref::made();
  ASSERT_TRUE(caller->socket2Connect(host, pair.port, false, settings, kWaitMs, context, nullptr));
  EXPECT_EQ(pair.listener->acceptNextConnectionHB(true, settings, 5000, context, &log), nullptr);
  EXPECT_NE(log.lines.find("error:No TLS settings for the connection.|"), std::string::npos);
}

TEST(Socket2, ListensAcceptsAndWarnsOfShortWaits) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  EXPECT_TRUE(pair.listener->isListening());
  ASSERT_TRUE(sendText(*pair.client.get(), "to the server\n"));
  ASSERT_TRUE(sendText(*pair.server.get(), "to the client\n"));
  SocketParams context(nullptr);
  CharBuilder a, b;
  ASSERT_TRUE(pair.server->receiveUntilMatchStr(CharBuilder("\n"), a, "utf-8", kWaitMs, context, nullptr));
  ASSERT_TRUE(pair.client->receiveUntilMatchStr(CharBuilder("\n"), b, "utf-8", kWaitMs, context, nullptr));
  EXPECT_STREQ(a.getString(), "to the server\n");
  EXPECT_STREQ(b.getString(), "to the client\n");

  SocketSettings settings;
  RecordingLog log(true);
  const auto start = std::chrono::steady_clock::now();
  // No further client is connecting, so the full 50 ms must pass before null comes back.
  EXPECT_EQ(pair.listener->acceptNextConnectionHB(false, settings, 50, context, &log), nullptr);
  // 5 ms of slack allows for timers that fire slightly early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_NE(log.lines.find("maxAcceptWaitMs=50|info:Warning: The max time to wait for the connection to be "
                           "accepted seems very small.|info:The timeout related properties having names ending in "
                           "\"Ms\", such as IdleTimeoutMs, have values in milliseconds, NOT seconds.|"),
            std::string::npos)
      << log.lines;
  EXPECT_TRUE(context.timedOutFlag);

  // Listening is for plain TCP only, and a listener's own listen works.
  Ref other = Ref::made();
  RecordingLog listenLog;
  EXPECT_TRUE(other->listenOnAnyPort(settings, &listenLog)) << listenLog.lines;
  EXPECT_TRUE(other->isListening());
}

TEST(Socket2, WriteBytesResendsOnceOnlyUnder1500Ms) {
  // 48 MiB is meant to be far more than the socket buffers on both ends hold, so with no reader
  // the send has to stall.
  const auto payload = randomBytes(48u << 20, 1);
  // Under 1500 ms a timed-out send is tried once more, so a wait of 1000 logs the timeout twice.
  // At exactly 1500 there is no second try and it is logged once.
  struct Case {
    std::uint32_t maxWaitMs;
    std::size_t timeouts;
  } cases[] = {{1000, 2}, {1500, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxWaitMs);
    Loopback pair;  // the server side never reads
    ASSERT_TRUE(pair.ok);
    // writeBytes takes no wait argument, so the limit has to be set on the connection.
    pair.client->setMaxWaitMs(c.maxWaitMs);
    SocketParams context(nullptr);
    RecordingLog log;
    Output& out = *pair.client.get();
    EXPECT_FALSE(out.writeBytes(payload.data(), static_cast<std::uint32_t>(payload.size()), &context, &log));
    EXPECT_EQ(count(log.lines, "error:Socket send idle timeout|"), c.timeouts) << log.lines;
    EXPECT_TRUE(context.timedOutOnly());
  }
}

TEST(Socket2, SendBytesAllWaitsAtLeast3000Ms) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  SocketParams context(nullptr);
  RecordingLog log;
  // Zero bytes succeed at once, even with a null pointer, and nothing is logged.
  EXPECT_TRUE(pair.client->sendBytesAll(nullptr, 0, 1000, &log, context));
  EXPECT_EQ(log.lines, "");
  const auto payload = randomBytes(48u << 20, 2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      pair.client->sendBytesAll(payload.data(), static_cast<std::uint32_t>(payload.size()), 1000, &log, context));
  // The caller asked for 1000 ms but the wait is raised to 3000, as the log line checked next also
  // shows. The 100 ms below that is timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_NE(log.lines.find("idleTimeoutMs_wf=3000|"), std::string::npos) << log.lines;
  // 50331648 is 48 * 1048576, the full payload size.
  EXPECT_NE(log.lines.find("error:Did not send all of the bytes.|numBytesToSend=50331648|"), std::string::npos);
}

TEST(Socket2, ReadSourceKeepsWhatItsCallerDidNotTake) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  const auto bytes = randomBytes(100, 3);
  ASSERT_TRUE(sendText(*pair.client.get(), std::string(bytes.begin(), bytes.end())));
  SocketParams context(nullptr);
  ASSERT_TRUE(pair.server->rawSocket.waitReadableSocket(kWaitMs, context, nullptr));
  // The wait above ends at the first readable byte. The short pause lets all 100 bytes arrive, so
  // that a single read can pick them all up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  DataSource& source = *pair.server.get();
  std::uint8_t got[200];
  std::uint32_t n = 0;
  bool end = true;
  ASSERT_TRUE(source.readSource(got, 10, &n, &end, &context, kWaitMs, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_FALSE(end);
  // The socket read took all 100 bytes and the caller wanted 10, so 90 stay in readAhead for the
  // next call.
  EXPECT_EQ(pair.server->readAhead.getSize(), 90u);
  // Asks for 190 and succeeds with the 90 that were kept: readSource returns what it has and does
  // not wait to fill the buffer.
  ASSERT_TRUE(source.readSource(got + 10, 190, &n, &end, &context, kWaitMs, nullptr));
  EXPECT_EQ(n, 90u);
  EXPECT_EQ(std::memcmp(got, bytes.data(), 100), 0);

  // Any other kind of context is refused, with the internal-error text.
  IoParams plain;
  RecordingLog log;
  EXPECT_FALSE(source.readSource(got, 10, &n, &end, &plain, kWaitMs, &log));
  Output& out = *pair.server.get();
  EXPECT_FALSE(out.writeBytes(got, 10, &plain, &log));
  ByteBuffer buffer;
  EXPECT_FALSE(pair.server->receiveBytes(&buffer, 10, kWaitMs, &end, &plain, &log));
  // The three calls share one log, so a count of 3 means that each entry point refused the context
  // with its own message.
  EXPECT_EQ(count(log.lines, "error:Internal error: Socket/IO params not valid."), 3u) << log.lines;
}

TEST(Socket2, ReadUntilMatchLeavesTheRestPending) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  SocketParams context(nullptr);
  // The match arrives split over two reads.
  std::thread writer([&] {
    sendText(*pair.client.get(), "HTTP/1.1 200 OK\r");
    // The pause makes "\r" and "\n" arrive in separate reads, so a search that looked only at the
    // newest bytes would miss the match.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendText(*pair.client.get(), "\nBODY");
  });
  CharBuilder line;
  ASSERT_TRUE(pair.server->receiveUntilMatchStr(CharBuilder("\r\n"), line, nullptr, kWaitMs, context, nullptr));
  writer.join();
  EXPECT_STREQ(line.getString(), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(pendingText(*pair.server.get()), "BODY");

  // The bytes form reads the pending bytes first, and either match ends it.
  ASSERT_TRUE(sendText(*pair.client.get(), "MORE|tail"));
  ByteBuffer match, alt, got;
  // "##" never arrives, so only the alternative can end the read. The result joins the pending
  // "BODY" with "MORE|", includes the match itself, and leaves "tail" pending.
  match.append("##", 2);
  alt.append("|", 1);
  ASSERT_TRUE(pair.server->receiveUntilMatchBytes(&match, &alt, got, kWaitMs, context, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.getData()), got.getSize()), "BODYMORE|");
  EXPECT_EQ(pendingText(*pair.server.get()), "tail");
  // With neither match given there is nothing that could end the read, so it is refused.
  EXPECT_FALSE(pair.server->receiveUntilMatchBytes(nullptr, nullptr, got, kWaitMs, context, nullptr));

  RecordingLog log;
  EXPECT_FALSE(pair.server->receiveUntilMatchStr(CharBuilder(""), line, nullptr, kWaitMs, context, &log));
  EXPECT_EQ(log.lines, "error:Match string is zero length..|");
  // Refused calls must not use up pending bytes.
  EXPECT_EQ(pendingText(*pair.server.get()), "tail");
}

TEST(Socket2, ReadUntilMatchFailures) {
  struct Case {
    const char* what;
    bool peerCloses;
  } cases[] = {{"no match within the wait", false}, {"peer closes mid-read", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loopback pair;
    ASSERT_TRUE(pair.ok);
    ASSERT_TRUE(sendText(*pair.client.get(), "no end in sight"));
    // TCP delivers the bytes already sent before it reports the close, so the reader still gets
    // the text and then meets the end of the stream.
    if (c.peerCloses) pair.client->close(false, false, 100, nullptr, nullptr, false);
    SocketParams context(nullptr);
    CharBuilder line;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.server->receiveUntilMatchStr(CharBuilder("\r\n\r\n"), line, nullptr, 300, context, nullptr));
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.peerCloses) {
      EXPECT_TRUE(context.connectionClosed);
      // The bound is loose for slow machines, but far below a hang: a closed peer must end the
      // read.
      EXPECT_LT(took, std::chrono::milliseconds(3000));
    } else {
      EXPECT_TRUE(context.timedOutOnly());
      EXPECT_GE(took, std::chrono::milliseconds(290));
    }
    EXPECT_EQ(pendingText(*pair.server.get()), "no end in sight") << "the bytes stay for the next read";
    // The output stays empty on failure. The partial text is kept only in the pending buffer.
    EXPECT_STREQ(line.getString(), "");
    if (c.peerCloses) {
      DataSource& source = *pair.server.get();
      std::uint8_t b[8];
      // n and end start with the opposite of the expected results, so the checks below show that
      // the call set both even though it failed.
      std::uint32_t n = 1;
      bool end = false;
      RecordingLog log;
      EXPECT_FALSE(source.readSource(b, sizeof b, &n, &end, &context, 300, &log));
      EXPECT_TRUE(end);
      EXPECT_EQ(n, 0u);
      EXPECT_TRUE(source.endOfStream());
    }
  }
}

TEST(Socket2, ReceiveWaitSurvivesAWrappingTickCount) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  // A receive of at most 0 bytes succeeds without growing the buffer, so
  // the wait by tick count decides: it must neither end at once nor never.
  win::SetTestTickCount(0xFFFFFFFFull - 200);
  SocketParams context(nullptr);
  RecordingLog log;
  ByteBuffer buffer;
  bool eof = true;
  // The count starts 201 ms before the 32-bit wrap. The 500 ms wait therefore ends at a tick value
  // of 299, smaller than the start, and comparing the two values directly would go wrong.
  const DWORD before = GetTickCount();
  const bool ok = pair.server->receiveBytes(&buffer, 0, 500, &eof, &context, &log);
  // Unsigned subtraction wraps the same way: 299 - 4294967095 gives 500.
  const DWORD elapsed = GetTickCount() - before;
  // Drops the override before the checks, so later tests run on the ordinary tick count.
  win::SetTestTickCount(std::nullopt);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(context.timedOutFlag);
  EXPECT_NE(log.lines.find("error:Timed out......|"), std::string::npos);
  EXPECT_GE(elapsed, 500u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Socket2, ReceiveWithoutWaitFailsWhenNothingIsThere) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  SocketParams context(nullptr);
  ByteBuffer buffer;
  bool eof = true;
  // A wait of 0 takes only what is already there and does not block.
  EXPECT_FALSE(pair.server->receiveBytes(&buffer, 100, 0, &eof, &context, nullptr));
  ASSERT_TRUE(sendText(*pair.client.get(), "now"));
  // The next call does not wait either, so the bytes must have arrived before it starts.
  ASSERT_TRUE(pair.server->rawSocket.waitReadableSocket(kWaitMs, context, nullptr));
  EXPECT_TRUE(pair.server->receiveBytes(&buffer, 100, 0, &eof, &context, nullptr));
  EXPECT_FALSE(eof);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize()), "now");
}

TEST(Socket2, ZlibSenderInflatesWithPython) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  // Compressible and random parts.
  std::vector<std::uint8_t> data = randomBytes(300000, 4);
  // The first 200000 bytes repeat a 7-byte pattern and the other 100000 stay random, so the
  // compressor meets both input that shrinks and input that does not.
  for (std::size_t i = 0; i < 200000; ++i) data[i] = static_cast<std::uint8_t>("backup "[i % 7]);
  MemDataSource source;
  source.setData(data.data(), static_cast<std::uint32_t>(data.size()));
  ByteBuffer received;
  std::thread reader([&] {
    SocketParams context(nullptr);
    // Reads until a receive fails, which happens when the peer closes or when nothing comes for
    // 2000 ms.
    while (pair.server->receiveBytes2a(received, 65536, 2000, context, nullptr)) {
    }
  });
  SocketParams context(nullptr);
  RecordingLog log;
  EXPECT_TRUE(pair.client->sendZlibOnSocketFromSource(source, kWaitMs, &log, &context)) << log.lines;
  // Closing the sender is what ends the reader's loop promptly, so it has to come before the join.
  pair.client->close(false, false, 1000, nullptr, nullptr, false);
  reader.join();
  // Stops the test here if the stream is too short for the two header bytes read next.
  ASSERT_GE(received.getSize(), 2u);
  // 0x78 0x9C is the usual zlib header: deflate with a 32 KiB window at the default level.
  EXPECT_EQ(received.getData()[0], 0x78);
  EXPECT_EQ(received.getData()[1], 0x9C);
  const fs::path dir = ks::test::MakeTempDir("socket2_zlib");
  ks::test::WriteFile(dir / "stream", std::string(reinterpret_cast<const char*>(received.getData()),
                                                  received.getSize()));
  // Python's zlib serves as an independent check. decompress() fails on an incomplete stream or a
  // wrong checksum, and the digest of its output goes to a file to be compared with that of the
  // input.
  ASSERT_EQ(ks::test::runProgram({"python3", "-c",
                                  "import sys,zlib,hashlib;d=zlib.decompress(open(sys.argv[1],'rb').read());"
                                  "open(sys.argv[2],'w').write(hashlib.sha256(d).hexdigest())",
                                  (dir / "stream").string(), (dir / "digest").string()},
                                 dir / "out.txt"),
            0)
      << ks::test::ReadFile(dir / "out.txt");
  std::string hex;
  for (unsigned char c : sha256(data.data(), data.size())) {
    const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(ks::test::ReadFile(dir / "digest"), hex);

  IoParams plain;
  RecordingLog refused;
  EXPECT_FALSE(pair.client->sendZlibOnSocketFromSource(source, kWaitMs, &refused, &plain));
  // The whole log must be this one line. The client is already closed, so a context checked only
  // after using the socket could add other errors.
  EXPECT_EQ(refused.lines, "error:Internal error in SendZlibOnSocketFromSource; need a SocketParams object.|");
}

TEST(Socket2, SendFromSourceCountsAndClampsItsChunks) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  const auto data = randomBytes(50000, 5);
  MemDataSource source;
  source.setData(data.data(), static_cast<std::uint32_t>(data.size()));
  ByteBuffer received;
  std::thread reader([&] {
    SocketParams context(nullptr);
    pair.server->receiveUntilSize(received, 50000, 65536, kWaitMs, context, nullptr);
  });
  SocketParams context(nullptr);
  // percent starts at 99 so that the 0 expected below must have been written by the call. With an
  // expected total of 0 there is nothing to take a percentage of.
  std::uint32_t rate = 0, percent = 99;
  std::uint64_t total = 0;
  ByteBuffer last;
  EXPECT_TRUE(pair.client->sendOnSocketFromSource(source, 100, kWaitMs, nullptr, context, nullptr, false, rate,
                                                   total, 0, percent, &last, nullptr));
  reader.join();
  EXPECT_EQ(total, 50000u);
  EXPECT_EQ(percent, 0u);
  // The last buffer receives the final 16 bytes of the data sent.
  ASSERT_EQ(last.getSize(), 16u);
  EXPECT_EQ(std::memcmp(last.getData(), data.data() + data.size() - 16, 16), 0);
  ASSERT_EQ(received.getSize(), 50000u);
  EXPECT_EQ(std::memcmp(received.getData(), data.data(), data.size()), 0);

  // A continue check that says no stops after the first chunk (4000 bytes:
  // the chunk size 100 is raised), and percentages are of the total.
  struct Stop : SendContinueCheck {
    bool shouldContinue(SocketParams&, LogSink*) override { return false; }
  } stop;
  // Starts the second send from the first byte again, with its own count.
  source.rewind();
  total = 0;
  ByteBuffer drained;
  EXPECT_FALSE(pair.client->sendOnSocketFromSource(source, 100, kWaitMs, nullptr, context, nullptr, false, rate,
                                                    total, 8000, percent, nullptr, &stop));
  // The first chunk goes out and is counted before the check is asked, so stopping still leaves
  // 4000 bytes sent. Of the 8000 announced that is 50 percent.
  EXPECT_EQ(total, 4000u);
  EXPECT_EQ(percent, 50u);
}

// 64 connections at once by each route, each echoing 1 MiB, then closed;
// rounds leave no handle open.
TEST(Socket2, SixtyFourConcurrentConnectionsByEachRoute) {
  RoutePeers peers("socket2_load");
  ASSERT_TRUE(peers.ready()) << "the echo server, danted or tinyproxy did not start";
  constexpr int kConnections = 64;
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<std::string> digests;
  for (int i = 0; i < kConnections; ++i) {
    // Each connection has its own seed, so bytes delivered to the wrong connection would change
    // the digest.
    payloads.push_back(randomBytes(1u << 20, 100 + i));
    digests.push_back(sha256(payloads.back().data(), payloads.back().size()));
  }
  std::size_t handlesBefore = 0;
  // The first round lets the process open whatever it keeps for good. The handle count taken after
  // it is the baseline that the second round must come back to.
  for (int round = 0; round < 2; ++round) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.name) + " round " + std::to_string(round));
      // int rather than bool, because vector<bool> packs elements into shared words and threads
      // writing neighbouring elements would race.
      std::vector<int> good(kConnections, 0);
      std::vector<std::thread> threads;
      for (int i = 0; i < kConnections; ++i) {
        // i is captured by value because the loop changes it. The other references stay valid, as
        // all threads are joined before those locals go away.
        threads.emplace_back([&, i] {
          SocketSettings settings;
          useRoute(settings, route, peers);
          Ref s = Ref::made();
          SocketParams context(nullptr);
          CharBuilder host("127.0.0.1");
          RecordingLog log;
          if (!s->socket2Connect(host, peers.echo.port, false, settings, kWaitMs, context, &log)) {
            // A fatal assertion would leave only this lambda and not the test, so the thread
            // records the failure and returns.
            ADD_FAILURE() << log.lines;
            return;
          }
          std::string trouble;
          good[i] = echoThrough(*s.get(), payloads[i], &trouble) == digests[i];
          if (!good[i]) ADD_FAILURE() << trouble;
          s->close(false, false, 1000, nullptr, nullptr, false);
        });
      }
      for (std::thread& t : threads) t.join();
      for (int i = 0; i < kConnections; ++i) EXPECT_TRUE(good[i]) << "connection " << i;
    }
    if (round == 0) {
      handlesBefore = openHandles();
    } else {
      EXPECT_EQ(openHandles(), handlesBefore) << "every socket closed";
    }
  }
}

// A match in a 16-bit charset ends in a NUL byte, which a text would drop.
TEST(Socket2, MatchInUtf16EndsAtItsLastByte) {
  Loopback pair;
  ASSERT_TRUE(pair.ok);
  // "line\r\nrest" is 10 characters, 20 bytes in UTF-16LE. The length must be given, since the
  // string would otherwise end at the first NUL.
  ASSERT_TRUE(sendText(*pair.client.get(), std::string("l\0i\0n\0e\0\r\0\n\0r\0e\0s\0t\0", 20)));
  SocketParams context(nullptr);
  CharBuilder got;
  RecordingLog log;
  ASSERT_TRUE(pair.server->receiveUntilMatchStr(CharBuilder("\r\n"), got, "utf-16le", kWaitMs, context, &log))
      << log.lines;
  EXPECT_STREQ(got.getString(), "line\r\n");
  // The match is the four bytes 0D 00 0A 00. Stopping at 0A would leave its NUL in front of the
  // rest, 9 bytes instead of 8, and shift every later character.
  EXPECT_EQ(pendingText(*pair.server.get()), std::string("r\0e\0s\0t\0", 8));
}
