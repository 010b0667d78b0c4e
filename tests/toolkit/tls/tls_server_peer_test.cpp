// The server engine against `openssl s_client`, gnutls-cli and Python's ssl
// client on 127.0.0.1: suites and curves of TLS 1.2, older versions, the
// fallback SCSV, client certificates, renegotiation from either side, and
// application data echoed back by the engine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/net/socket_settings.h"

namespace {

using namespace tls_test;

// Fills n bytes with the letters a to w over and over. The period of 23 does not divide a
// 16384-byte record, so a repeated or dropped record shifts the pattern: index 16383 holds 'h'
// (16383 % 23 is 7) and index 16384 holds 'i', not 'a' again.
std::string pattern16(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// One connection accepted on 127.0.0.1, handshaken by the engine and then
// echoed line by line until the peer closes. `renegotiateAfter`: after
// that many echoed bytes the server starts a renegotiation itself.
struct EngineServer {
  // Prepares everything before a thread exists: the engine is reset as a server, the chain is
  // built and the listener bound. The port stays 0 in the zeroed address, so the kernel picks a
  // free one and getsockname reads it back. If one of the three calls fails, `port` keeps its 0.
  EngineServer() {
    log.setVerbose(true);
    engine.reset(true, true, nullptr);
    chain = serverChainOf({"leaf_rsa2048", "inter"});
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 4) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  // The join comes first because the worker uses the engine, endpoint, chain and log by reference
  // through `this`. It also runs when an ASSERT leaves a test early. Only after it are the
  // listener closed and the chain reference given back.
  ~EngineServer() {
    if (worker.joinable()) worker.join();
    endpoint.detachTransport();
    if (listener >= 0) close(listener);
    if (chain) chain->decRef();
  }
  // Runs the whole server side on the worker thread, for one connection. Whatever a test wants to
  // change in `settings`, `engine` or `keepReceived` has to be set before this call, since the
  // worker reads them without a lock.
  void start(std::size_t renegotiateAfter = 0) {
    worker = std::thread([this, renegotiateAfter] {
      pollfd p{listener, POLLIN, 0};
      // The wait is bounded so that a client that fails to connect cannot hang the join;
      // `handshakeOk` then simply stays false.
      if (poll(&p, 1, 15000) <= 0) return;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      attach(endpoint, fd);
      handshakeOk = engine.serverHandshake(false, false, settings, endpoint, 10000, params, chain, &log);
      handshakeDone = true;
      // After a failed handshake there is nothing to echo. The connection is ended here, and the
      // test reads the cause from `params.connectFailReason` after joining the worker.
      if (!handshakeOk) {
        endpoint.terminateEndpoint(0, nullptr, nullptr, true);
        return;
      }
      std::size_t echoed = 0;
      bool renegotiatedHere = false;
      for (;;) {
        ByteBuffer got;
        bool reneg = false;
        // The bulk test turns `keepReceived` off, which also passes a null log for each receive
        // and send, so log entries do not pile up along with the data.
        LogSink* dataLog = keepReceived ? static_cast<LogSink*>(&log) : nullptr;
        // A false return is the other way out of the loop, besides a close_notify from the peer
        // and a failed send. The 15 second limit keeps a silent peer from holding the join.
        if (!engine.receiveApplicationData(endpoint, got, 15000, false, reneg, params, dataLog)) break;
        // Counts handshakes that took place inside the receive call, meaning those the peer asked
        // for. One started below through initiateRenegotiate is reported in `serverRenegotiated`
        // instead.
        if (reneg) ++renegotiations;
        // Checked before the data size, since a close may arrive without data. The answer matters
        // to peers that wait for it: Python's unwrap() sends its close_notify and then blocks
        // until the other side's arrives.
        if (engine.closeNotifyReceived) {
          closeNotifySeen = true;
          engine.sendCloseNotify(endpoint, 1000, params, &log);
          break;
        }
        // A call can succeed without application data, for example when it only dealt with a
        // handshake. There is nothing to send back, so the loop waits again.
        if (got.getSize() == 0) continue;
        if (keepReceived) received += bytesOf(got);
        if (!engine.sendApplicationData(got.getData(), got.getSize(), endpoint, 10000, params, dataLog)) break;
        echoed += got.getSize();
        // A value of 0 switches this off. The count is taken after the echo went out, so with 6
        // the line "first\n" (6 bytes) is returned whole and the renegotiation follows it at once.
        if (renegotiateAfter && !renegotiatedHere && echoed >= renegotiateAfter) {
          // `echoed` only grows, so without this flag the condition would hold again after the
          // next line and start a further handshake.
          renegotiatedHere = true;
          serverRenegotiated = engine.initiateRenegotiate(endpoint, settings, 10000, &log, params);
        }
      }
      endpoint.terminateEndpoint(100, nullptr, nullptr, false);
    });
  }
  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  RecordingLog log;
  TlsEndpoint endpoint;
  SharedCertChain* chain = nullptr;
  int listener = -1;
  int port = 0;
  std::thread worker;
  std::atomic<bool> handshakeDone{false};
  std::atomic<bool> handshakeOk{false};
  std::atomic<bool> closeNotifySeen{false};
  std::atomic<int> renegotiations{0};
  std::atomic<bool> serverRenegotiated{false};
  // A plain string filled by the worker, unlike the atomics above it, so tests read it only after
  // joining the worker.
  std::string received;
  bool keepReceived = true;
};

// A peer program with a temporary directory of its own. What it prints is gathered in out.txt, and
// the tests follow its progress by searching that file.
struct Client {
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> process;
  std::string output() const { return ks::test::ReadFile(dir / "out.txt"); }
  // Waits (up to 15 s) until the output holds the text.
  bool waitFor(const std::string& text, int times = 1) const {
    // 750 rounds of 20 ms make the 15 seconds. Each round reads the file afresh from its start, so
    // text printed before the call counts as well; a text expected a second time needs `times`.
    for (int i = 0; i < 750; ++i) {
      const std::string out = output();
      int seen = 0;
      // The search resumes one character after the last hit, so overlapping occurrences are
      // counted separately.
      for (std::size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1)) ++seen;
      if (seen >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// Creates the directory before the process, because the output file lies in it. The result only
// says that the program was started, not that it connected; that is what waitFor is for.
bool startClient(Client& c, const std::vector<std::string>& argv) {
  c.dir = ks::test::MakeTempDir("tls_srv_peer");
  c.process = std::make_unique<ks::test::PeerProcess>(argv, c.dir / "out.txt", true);
  return c.process->started();
}

// Builds the command line shared by the s_client tests. With -verify_return_error a chain that
// does not verify against the fixture CA ends the handshake, where s_client would otherwise print
// the error and go on. The options in `extra` come last.
std::vector<std::string> sClient(int port, std::vector<std::string> extra) {
  std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                   "-CAfile", certPath("ca"), "-verify_return_error"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// Offers one suite and one curve at a time, so the engine has no second choice and each result
// belongs to exactly that pair. The RSA key exchange suites (AES256-SHA256, AES128-SHA) use no
// curve, and P-256 is there only to fill the option.
TEST(TlsServerPeer, OpensslSuitesAndCurves) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* cipher;
    const char* curves;
    const char* expectSuite;  // null: fails with alert 40
  };
  const Case cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256", "P-256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"ECDHE-RSA-AES128-GCM-SHA256", "P-384", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"ECDHE-RSA-CHACHA20-POLY1305", "P-521", "ECDHE-RSA-CHACHA20-POLY1305"},
      {"ECDHE-RSA-CHACHA20-POLY1305", "secp256k1", "ECDHE-RSA-CHACHA20-POLY1305"},
      {"DHE-RSA-AES256-GCM-SHA384", "P-256", "DHE-RSA-AES256-GCM-SHA384"},
      {"AES256-SHA256", "P-256", "AES256-SHA256"},
      {"AES128-SHA", "P-256", "AES128-SHA"},
      {"ECDHE-RSA-AES128-GCM-SHA256", "X25519", nullptr},
      {"ECDHE-RSA-CHACHA20-POLY1305", "X25519", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + c.curves);
    // Where the system's openssl carries no DHE suites, the engine-to-engine
    // tests cover them.
    if (ks::test::runProgram({"openssl", "ciphers", c.cipher}, ks::test::MakeTempDir("tls_ciphers") / "out") != 0)
      continue;
    // Each case needs a new server, because an EngineServer accepts a single connection.
    EngineServer server;
    ASSERT_NE(server.port, 0);
    server.start();
    Client client;
    ASSERT_TRUE(startClient(client, sClient(server.port, {"-tls1_2", "-cipher", c.cipher, "-curves", c.curves})));
    // With X25519 as the only curve an ECDHE suite cannot be used, and the client offers no other
    // suite. The failure is checked on both sides: the alert text at the client and reason 118 at
    // the engine.
    if (!c.expectSuite) {
      EXPECT_TRUE(client.waitFor("handshake failure")) << client.output() << server.log.joined();
      client.process->closeStdin();
      server.worker.join();
      EXPECT_FALSE(server.handshakeOk);
      EXPECT_EQ(server.params.connectFailReason, 118);
      continue;
    }
    // s_client prints this line once the handshake is over, so waiting for it makes sure that the
    // ping is sent as application data on a finished connection.
    ASSERT_TRUE(client.waitFor("Verify return code: 0 (ok)")) << client.output() << server.log.joined();
    client.process->writeStdin("ping across the engine\n");
    // s_client does not print what it reads from stdin, so the text can only appear in its output
    // after the engine has sent it back.
    EXPECT_TRUE(client.waitFor("ping across the engine")) << client.output();
    EXPECT_NE(client.output().find(std::string("Cipher is ") + c.expectSuite), std::string::npos)
        << client.output();
    EXPECT_NE(client.output().find("Protocol  : TLSv1.2"), std::string::npos);
    // The end of stdin makes s_client quit, which ends the worker's receive loop. Joining without
    // it would wait for the 15 second receive limit.
    client.process->closeStdin();
    client.process->waitExit(5000);
    server.worker.join();
    EXPECT_TRUE(server.handshakeOk);
  }
}

// Each case sets the version on the client's command line and the server's setting, then looks for
// the outcome in the client's text. The failing case skips the echo, as there is no session to
// send it through.
TEST(TlsServerPeer, OpensslVersionsAndFallback) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    std::vector<std::string> options;
    std::int32_t serverProtocol;
    const char* expect;  // in the client's output
    bool ok;
  };
  // "TLSv1\n" keeps its line end because "TLSv1" alone would also match TLSv1.1 and TLSv1.2.
  // @SECLEVEL=0 is needed since newer OpenSSL refuses TLS 1.0 and 1.1 at its default level. The
  // last case offers 1.1 together with the fallback SCSV, which a server that can speak a higher
  // version has to refuse.
  const Case cases[] = {
      {{}, 0, "Protocol  : TLSv1.2", true},  // TLS 1.3 offered, 1.2 answered
      {{"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, 331, "Protocol  : TLSv1\n", true},
      {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, 331, "Protocol  : TLSv1.1", true},
      {{"-tls1_1", "-fallback_scsv", "-cipher", "DEFAULT:@SECLEVEL=0"}, 331, "inappropriate fallback", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    EngineServer server;
    // Set before start(), as the worker hands `settings` to the handshake.
    server.settings.sslProtocol = c.serverProtocol;
    server.start();
    Client client;
    ASSERT_TRUE(startClient(client, sClient(server.port, c.options)));
    EXPECT_TRUE(client.waitFor(c.expect)) << client.output() << server.log.joined();
    if (c.ok) {
      client.process->writeStdin("old versions still echo\n");
      EXPECT_TRUE(client.waitFor("old versions still echo")) << client.output();
    }
    client.process->closeStdin();
    client.process->waitExit(5000);
    server.worker.join();
    EXPECT_EQ(server.handshakeOk, c.ok) << server.log.joined();
  }
}

// Asks the client for a certificate and checks three answers: one that chains to the acceptable
// CA, none at all, and one from elsewhere. The last two must both end with reason 121.
TEST(TlsServerPeer, OpensslClientCertificates) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* leaf;  // null: none
    const char* acceptable;
    bool ok;
    std::int32_t reason;
    const char* clientSees;
  };
  // "CONNECTED" is printed as soon as the TCP connection stands, so in the case without a
  // certificate it shows only that the client got that far; the refusal itself is checked through
  // `handshakeOk` and the reason.
  const Case cases[] = {
      {"leaf_client", "O=Fixture Trust, CN=Fixture Root CA", true, 0, "Verify return code: 0 (ok)"},
      {nullptr, "O=Fixture Trust, CN=Fixture Root CA", false, 121, "CONNECTED"},
      {"attacker_leaf", "O=Fixture Trust, CN=Fixture Root CA", false, 121, "unsupported certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf ? c.leaf : "(none)");
    EngineServer server;
    NullLog quiet;
    // The name given here is what the server's certificate request carries; the check at the end
    // of the loop finds the list in the client's output, in the refused cases too.
    server.engine.addAcceptableCaDn(c.acceptable);
    // Gives the server's settings the fixture root and intermediate, so they are at hand when the
    // client's chain is checked.
    for (const char* n : {"ca", "inter"}) server.settings.getSysCerts()->addCertDer(bufferOf(certDer(n)), quiet);
    server.start();
    Client client;
    std::vector<std::string> options = {"-tls1_2"};
    if (c.leaf) {
      options.insert(options.end(), {"-cert", certPath(c.leaf), "-key", keyPath(c.leaf)});
      // Only leaf_client is sent along with its intermediate. The other leaf goes alone.
      if (std::string(c.leaf) == "leaf_client") options.insert(options.end(), {"-cert_chain", certPath("inter")});
    }
    ASSERT_TRUE(startClient(client, sClient(server.port, options)));
    EXPECT_TRUE(client.waitFor(c.clientSees)) << client.output();
    if (c.ok) {
      client.process->writeStdin("with a client certificate\n");
      EXPECT_TRUE(client.waitFor("with a client certificate")) << client.output();
    }
    client.process->closeStdin();
    client.process->waitExit(5000);
    server.worker.join();
    EXPECT_EQ(server.handshakeOk, c.ok) << server.log.joined();
    EXPECT_EQ(server.params.connectFailReason, c.reason);
    // The request named the acceptable authority.
    EXPECT_NE(client.output().find("Acceptable client certificate CA names"), std::string::npos) << client.output();
  }
}

// Runs the same two-line conversation twice, once with the client starting the second handshake
// and once with the server. Data before and after it shows that the echo works under the first
// keys and under the new ones.
TEST(TlsServerPeer, OpensslRenegotiation) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  for (const bool serverStarts : {false, true}) {
    SCOPED_TRACE(serverStarts ? "server starts" : "client starts (R)");
    EngineServer server;
    // 6 is the length of "first\n", so the server starts renegotiating right after echoing that
    // line.
    server.start(serverStarts ? 6 : 0);
    Client client;
    // -msg makes s_client print each handshake message with a hex dump; both the count of Finished
    // messages and the search for the extension below depend on it.
    ASSERT_TRUE(startClient(client, sClient(server.port, {"-tls1_2", "-msg"})));
    ASSERT_TRUE(client.waitFor("Verify return code: 0 (ok)")) << client.output();
    client.process->writeStdin("first\n");
    ASSERT_TRUE(client.waitFor("first")) << client.output();
    // s_client takes a line starting with R as a command to renegotiate and does not send it as
    // data.
    if (!serverStarts) client.process->writeStdin("R\n");
    // s_client answers the HelloRequest, or renegotiates on "R", then
    // carries on with data.
    // Both Finished messages of the second handshake, sent and received.
    EXPECT_TRUE(client.waitFor("], Finished", 4)) << client.output();
    client.process->writeStdin("second\n");
    EXPECT_TRUE(client.waitFor("second")) << client.output() << server.log.joined();
    client.process->closeStdin();
    client.process->waitExit(5000);
    server.worker.join();
    EXPECT_TRUE(server.handshakeOk);
    // The two directions are recorded in different places: the result of initiateRenegotiate when
    // the server starts, the counter of the receive loop when the client does.
    if (serverStarts) {
      EXPECT_TRUE(server.serverRenegotiated) << server.log.joined();
    } else {
      EXPECT_EQ(server.renegotiations, 1) << server.log.joined();
    }
    EXPECT_NE(server.received.find("second"), std::string::npos);
    // The renegotiating ServerHello's renegotiation_info: 25 bytes of
    // data (length byte and both 12-byte verify data).
    std::string hex;
    // Dropping everything but hex digits joins bytes that the dump separates by spaces and line
    // ends, so the pattern is found even when it runs over two lines.
    for (char ch : client.output())
      if (std::isxdigit(static_cast<unsigned char>(ch))) hex += ch;
    // ff01 is the extension type, 0019 its length of 25, and 18 the 24 bytes of verify data that
    // follow. The client's own extension in the second handshake carries just its 12 bytes
    // (ff01000d0c), so this pattern belongs to the server's.
    EXPECT_NE(hex.find("ff01001918"), std::string::npos) << client.output();
  }
}

// Runs a plain session and one where gnutls-cli handshakes again by itself. The client connects by
// address, so --verify-hostname gives it the name to compare with the certificate.
TEST(TlsServerPeer, GnutlsClient) {
  if (!ks::test::haveProgram("gnutls-cli")) GTEST_SKIP() << "gnutls-cli (Debian gnutls-bin) is not installed";
  for (const bool rehandshake : {false, true}) {
    SCOPED_TRACE(rehandshake ? "--rehandshake" : "plain");
    EngineServer server;
    server.start();
    Client client;
    std::vector<std::string> argv = {"gnutls-cli", "--x509cafile", certPath("ca"), "-p", std::to_string(server.port),
                                     "--verify-hostname", "localhost", "127.0.0.1"};
    if (rehandshake) argv.push_back("--rehandshake");
    ASSERT_TRUE(startClient(client, argv));
    ASSERT_TRUE(client.waitFor("Handshake was completed")) << client.output() << server.log.joined();
    // The test waits for the second handshake to end before it writes, so the line travels under
    // the new keys.
    if (rehandshake) {
      EXPECT_TRUE(client.waitFor("ReHandshake was completed")) << client.output();
    }
    client.process->writeStdin("gnutls says hello\n");
    EXPECT_TRUE(client.waitFor("gnutls says hello\n")) << client.output() << server.log.joined();
    EXPECT_NE(client.output().find("(TLS1.2-X.509)"), std::string::npos) << client.output();
    client.process->closeStdin();
    client.process->waitExit(5000);
    server.worker.join();
    EXPECT_TRUE(server.handshakeOk);
    // A handshake the client asked for is seen by the receive loop and counted there; the plain
    // run has to leave the counter at 0.
    EXPECT_EQ(server.renegotiations, rehandshake ? 1 : 0) << server.log.joined();
  }
}

TEST(TlsServerPeer, GnutlsServerStartedRenegotiation) {
  if (!ks::test::haveProgram("gnutls-cli")) GTEST_SKIP() << "gnutls-cli (Debian gnutls-bin) is not installed";
  EngineServer server;
  // "one two\n" has 8 bytes, which is past the 4, and the whole line is echoed before the server
  // starts the handshake. The echo of "three four" is sent by the same loop, so it appears only
  // once initiateRenegotiate has returned.
  server.start(4);
  Client client;
  ASSERT_TRUE(startClient(client, {"gnutls-cli", "--x509cafile", certPath("ca"), "-p", std::to_string(server.port),
                                   "--verify-hostname", "localhost", "127.0.0.1"}));
  ASSERT_TRUE(client.waitFor("Handshake was completed")) << client.output();
  client.process->writeStdin("one two\n");
  EXPECT_TRUE(client.waitFor("one two")) << client.output();
  client.process->writeStdin("three four\n");
  EXPECT_TRUE(client.waitFor("three four")) << client.output() << server.log.joined();
  client.process->closeStdin();
  client.process->waitExit(5000);
  server.worker.join();
  EXPECT_TRUE(server.serverRenegotiated) << server.log.joined();
}

// Sends 256 * 200 = 51200 bytes covering every byte value, which takes at least four records of
// 16384 bytes. The script compares the echo itself and prints version, suite and result on one
// line.
TEST(TlsServerPeer, PythonSslClient) {
  if (!ks::test::haveProgram("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  EngineServer server;
  server.start();
  Client client;
  // sys.argv[1] is the port and sys.argv[2] the CA file, because with -c the first entry is "-c"
  // itself. Turning off check_hostname leaves the chain verification on. unwrap() waits for the
  // engine's close_notify, so the script ends normally only if the engine answers.
  const std::string script =
      "import socket, ssl, sys\n"
      "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
      "ctx.check_hostname = False\n"
      "s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[1]))))\n"
      "data = bytes(range(256)) * 200\n"
      "s.sendall(data)\n"
      "got = b''\n"
      "while len(got) < len(data):\n"
      "    got += s.recv(65536)\n"
      "print(s.version(), s.cipher()[0], got == data, flush=True)\n"
      "s.unwrap()\n";
  ASSERT_TRUE(startClient(client, {"/usr/bin/python3", "-c", script, std::to_string(server.port), certPath("ca")}));
  // The space after the version is the separator print() puts between its values, so this matches
  // the result line of the script.
  EXPECT_TRUE(client.waitFor("TLSv1.2 ")) << client.output() << server.log.joined();
  EXPECT_TRUE(client.waitFor(" True")) << client.output();
  client.process->waitExit(5000);
  server.worker.join();
  EXPECT_TRUE(server.handshakeOk);
  EXPECT_TRUE(server.closeNotifySeen) << server.log.joined();
  EXPECT_EQ(server.received.size(), 256u * 200u);
}

// The engine as client: s_server's "R" sends a HelloRequest, which the
// engine answers with a full handshake while it waits for data.
TEST(TlsServerPeer, EngineClientRenegotiatesOnHelloRequest) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  const std::filesystem::path dir = ks::test::MakeTempDir("tls_s_server_r");
  const int port = ks::test::freeLoopbackPort();
  ks::test::PeerProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                certPath("leaf_rsa2048"), "-key", keyPath("leaf_rsa2048"), "-cert_chain",
                                certPath("inter"), "-tls1_2"},
                               dir / "out.txt", true);
  ASSERT_TRUE(server.started() && ks::test::waitAccepting(port));
  // waitAccepting's probe was the first connection; s_server takes one at a time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  RecordingLog log;
  TlsEndpoint endpoint;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  attach(endpoint, fd);
  ASSERT_TRUE(engine.clientHandshake(false, "127.0.0.1", endpoint, settings, 5000, params, &log)) << log.joined();
  // Set after the first handshake so that the test can watch it: the renegotiation has to clear
  // it, which is checked near the end.
  params.resumeTlsSession = true;
  // s_server reads its commands only as reads of their own: each line
  // goes once the one before it has been dealt with.
  ByteBuffer got;
  int renegotiations = 0;
  // Adds to `got` until the text is in it, counting renegotiations on the way. `got` is not
  // cleared between calls. A failed receive just ends the loop, and the comparison of the whole
  // content later brings it to light.
  const auto receiveUntil = [&](const char* text) {
    while (bytesOf(got).find(text) == std::string::npos) {
      bool reneg = false;
      if (!engine.receiveApplicationData(endpoint, got, 5000, false, reneg, params, &log)) break;
      renegotiations += reneg ? 1 : 0;
    }
  };
  server.writeStdin("before\n");
  receiveUntil("before");
  server.writeStdin("R\n");
  bool renegotiated = false;
  // Called directly because no application data follows the "R": "after" is written only once this
  // call has returned. It therefore has to come back when the handshake is done, with `got` still
  // holding just "before\n". Waiting for text through receiveUntil would run into the timeout.
  EXPECT_TRUE(engine.receiveApplicationData(endpoint, got, 5000, true, renegotiated, params, &log)) << log.joined();
  EXPECT_TRUE(renegotiated);
  renegotiations += renegotiated ? 1 : 0;
  server.writeStdin("after\n");
  receiveUntil("after");
  // Comparing everything received, not searching for a part, shows that no byte was lost, repeated
  // or added around the renegotiation.
  EXPECT_EQ(bytesOf(got), "before\nafter\n") << log.joined() << ks::test::ReadFile(dir / "out.txt");
  EXPECT_EQ(renegotiations, 1);
  EXPECT_FALSE(params.resumeTlsSession);
  // The other direction is tried after the renegotiation too, so the engine's new sending keys are
  // covered as well as its receiving ones.
  const std::string up = "from the engine\n";
  EXPECT_TRUE(engine.sendApplicationData(reinterpret_cast<const std::uint8_t*>(up.data()),
                                         static_cast<std::uint32_t>(up.size()), endpoint, 5000, params, &log));
  EXPECT_TRUE(engine.sendCloseNotify(endpoint, 1000, params, &log));
  bool seen = false;
  // s_server prints what it receives at its own pace, so the file is read up to 250 times, 20 ms
  // apart, about 5 seconds in all.
  for (int i = 0; i < 250 && !seen; ++i) {
    seen = ks::test::ReadFile(dir / "out.txt").find("from the engine") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen) << ks::test::ReadFile(dir / "out.txt");
  endpoint.detachTransport();
}

// The engine client fetching files from `openssl s_server -WWW` under TLS
// 1.2 and 1.3: empty, one record, one record and a byte, and 100 MiB (a
// sparse file of zeros, so the test writes next to nothing).
TEST(TlsServerPeer, EngineClientFetchesFromSServerWww) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  const std::filesystem::path dir = ks::test::MakeTempDir("tls_www");
  constexpr std::uint64_t kBig = 100ull << 20;
  ks::test::WriteFile(dir / "empty", "");
  ks::test::WriteFile(dir / "one", pattern16(16384));
  // 16384 bytes is the largest plaintext a TLS record may carry, so this file needs a second
  // record for its last byte.
  ks::test::WriteFile(dir / "onemore", pattern16(16385));
  {
    const int fd = open((dir / "big").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file with ftruncate leaves a hole that reads as zeros, which is what the
    // body check for "big" counts on.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kBig)), 0);
    close(fd);
  }
  for (const bool tls13 : {false, true}) {
    SCOPED_TRACE(tls13 ? "TLS 1.3" : "TLS 1.2");
    const int port = ks::test::freeLoopbackPort();
    // -WWW looks up the requested path from the current directory, hence env -C to start s_server
    // inside the directory with the files.
    ks::test::PeerProcess server({"env", "-C", dir.string(), "openssl", "s_server", "-accept",
                                  "127.0.0.1:" + std::to_string(port), "-cert", certPath("leaf_rsa2048"), "-key",
                                  keyPath("leaf_rsa2048"), "-cert_chain", certPath("inter"),
                                  tls13 ? "-tls1_3" : "-tls1_2", "-WWW"},
                                 dir / (tls13 ? "out13.txt" : "out12.txt"), true);
    ASSERT_TRUE(server.started() && ks::test::waitAccepting(port));
    // One s_server process answers the four requests one after another, each over a new connection
    // with a new engine.
    for (const char* name : {"empty", "one", "onemore", "big"}) {
      SCOPED_TRACE(name);
      Tls engine;
      RecordingLog log;
      // The option is carried by the log object, so it is set before reset and the handshake are
      // given that log.
      if (tls13) log.optionText().setString("EnableTls13");
      engine.reset(true, false, &log);
      TlsSettings settings;
      SocketParams params{nullptr};
      TlsEndpoint endpoint;
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      attach(endpoint, fd);
      ASSERT_TRUE(engine.clientHandshake(false, "127.0.0.1", endpoint, settings, 5000, params, &log))
          << log.joined();
      // TLS 1.2 is 3.3 on the wire and TLS 1.3 counts as 3.4, so the minor number tells the two
      // apart.
      EXPECT_EQ(engine.negotiatedMinor, tls13 ? 4 : 3);
      // Under HTTP/1.0 the server closes the connection after the file, and that close marks the
      // end of the body for the loop below.
      const std::string request = std::string("GET /") + name + " HTTP/1.0\r\n\r\n";
      ASSERT_TRUE(engine.sendApplicationData(reinterpret_cast<const std::uint8_t*>(request.data()),
                                             static_cast<std::uint32_t>(request.size()), endpoint, 5000, params,
                                             &log));
      // The header is kept; the body is counted and checked as it comes.
      std::string head;
      std::uint64_t bodyBytes = 0;
      bool zeros = true;
      std::string small;
      ByteBuffer got;
      for (;;) {
        // Emptied on each pass, so `piece` holds new bytes only and the 100 MiB file is not
        // gathered in memory.
        got.clear();
        bool reneg = false;
        if (!engine.receiveApplicationData(endpoint, got, 10000, false, reneg, params, nullptr)) break;
        if (got.getSize() == 0) break;
        std::string piece = bytesOf(got);
        // The header may arrive in several pieces or share one with the start of the body. Pieces
        // are joined in `head` until the blank line shows up; with "...\r\n\r\nabc" the "abc"
        // becomes the piece counted as body and `head` is cut after the blank line.
        if (head.find("\r\n\r\n") == std::string::npos) {
          head += piece;
          const std::size_t end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          piece = head.substr(end + 4);
          head.resize(end + 4);
        }
        bodyBytes += piece.size();
        // The large body is only counted and tested for zeros as it passes; the small ones are
        // kept for comparison with the file.
        if (std::string(name) == "big") {
          for (char ch : piece) zeros = zeros && ch == 0;
        } else {
          small += piece;
        }
      }
      EXPECT_NE(head.find("200 ok"), std::string::npos) << head;
      if (std::string(name) == "big") {
        EXPECT_EQ(bodyBytes, kBig);
        EXPECT_TRUE(zeros);
      } else {
        const std::string expected = ks::test::ReadFile(dir / name);
        // Comparing digests keeps a failure message short, where comparing the strings would print
        // up to 16 KB. The size check next to it tells a truncated body from a changed one.
        ByteBuffer mine;
        ByteBuffer theirs;
        Hasher::hashBytes(reinterpret_cast<const std::uint8_t*>(small.data()),
                          static_cast<std::uint32_t>(small.size()), HashId::kSha256, mine);
        Hasher::hashBytes(reinterpret_cast<const std::uint8_t*>(expected.data()),
                          static_cast<std::uint32_t>(expected.size()), HashId::kSha256, theirs);
        EXPECT_EQ(hexOf(mine), hexOf(theirs));
        EXPECT_EQ(small.size(), expected.size());
      }
      endpoint.detachTransport();
    }
  }
}

// curl reaches the engine with TLS 1.3 offered and gets TLS 1.2; the echo
// of its request is no HTTP answer, but the handshake and the data passed.
TEST(TlsServerPeer, CurlGetsTls12) {
  if (!ks::test::haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  EngineServer server;
  server.start();
  Client client;
  const std::string host = "localhost:" + std::to_string(server.port);
  ASSERT_TRUE(startClient(client, {"curl", "-v", "--max-time", "10", "--cacert", certPath("ca"), "--resolve",
                                   host + ":127.0.0.1", "https://" + host + "/"}));
  client.process->closeStdin();
  EXPECT_TRUE(client.waitFor("SSL connection using TLSv1.2")) << client.output();
  // curl's exit code is not looked at, because an echoed request makes it report an error even
  // when TLS went well.
  client.process->waitExit(10000);
  server.worker.join();
  EXPECT_TRUE(server.handshakeOk) << server.log.joined();
  // rfind with position 0 can match only at the start, so this checks that the decrypted data
  // begins with the request line.
  EXPECT_EQ(server.received.rfind("GET / HTTP/1.1\r\n", 0), 0u) << server.received;
}

// 64 MiB through the engine server and back, Python reading while it
// writes; the digests are compared on the client side.
TEST(TlsServerPeer, PythonEchoes64MiB) {
  if (!ks::test::haveProgram("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  EngineServer server;
  // Keeps 64 MiB from being collected in `received` and the per-call entries out of the log. It
  // has to come before start().
  server.keepReceived = false;
  server.start();
  Client client;
  // A thread of its own does the sending because the engine echoes while it receives: if the
  // script sent all 64 MiB before reading, the socket buffers would fill in both directions and
  // both sides would block. The digest is built while reading, so the echo is not held in memory.
  const std::string script =
      "import hashlib, socket, ssl, sys, threading\n"
      "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
      "ctx.check_hostname = False\n"
      "s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[1]))))\n"
      "block = bytes((i * 7) & 255 for i in range(1 << 20))\n"
      "total = 64 << 20\n"
      "def send():\n"
      "    for _ in range(total >> 20):\n"
      "        s.sendall(block)\n"
      "t = threading.Thread(target=send)\n"
      "t.start()\n"
      "h = hashlib.sha256()\n"
      "n = 0\n"
      "while n < total:\n"
      "    d = s.recv(1 << 20)\n"
      "    if not d:\n"
      "        break\n"
      "    h.update(d)\n"
      "    n += len(d)\n"
      "t.join()\n"
      "want = hashlib.sha256(block * (total >> 20)).hexdigest()\n"
      "print('echoed', n, h.hexdigest() == want, flush=True)\n"
      "s.unwrap()\n";
  ASSERT_TRUE(startClient(client, {"/usr/bin/python3", "-c", script, std::to_string(server.port), certPath("ca")}));
  // 67108864 is 64 << 20, so this one line confirms both the full length and the matching digest.
  EXPECT_TRUE(client.waitFor("echoed 67108864 True")) << client.output() << server.log.joined();
  client.process->waitExit(10000);
  server.worker.join();
  EXPECT_TRUE(server.closeNotifySeen);
}

// Load: 64 curl clients at a time against engines of one listener, a thread
// and an engine per connection, for several rounds; every client gets its
// answer.
TEST(TlsServerPeer, ParallelCurlClients) {
  if (!ks::test::haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  constexpr int kClients = 64;
  constexpr int kRounds = 20;
  // One chain serves all connections at once. It is released only after every connection thread
  // has been joined.
  SharedCertChain* chain = serverChainOf({"leaf_rsa2048", "inter"});
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A backlog of 128 leaves room for the 64 clients of a round that connect at nearly the same
  // moment.
  ASSERT_EQ(listen(listener, 128), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  std::vector<std::thread> connections;
  std::mutex connectionsLock;
  std::thread acceptor([&] {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      // The short timeout lets the acceptor look at `stop` about every 50 ms; a blocking accept
      // would leave the join at the end waiting for another client.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> hold(connectionsLock);
      // `fd` and `chain` are copied into the thread, as `fd` is gone with the next pass of the
      // loop. `served` is taken by reference and outlives the threads, which are joined before the
      // test ends.
      connections.emplace_back([fd, chain, &served] {
        Tls engine;
        engine.reset(true, true, nullptr);
        TlsSettings settings;
        SocketParams params{nullptr};
        TlsEndpoint endpoint;
        attach(endpoint, fd);
        if (engine.serverHandshake(false, false, settings, endpoint, 10000, params, chain, nullptr)) {
          ByteBuffer got;
          bool reneg = false;
          // Reads until the blank line that ends the request, adding to `got`, since the request
          // may come in more than one piece. A failed receive or a close_notify ends the wait as
          // well.
          while (bytesOf(got).find("\r\n\r\n") == std::string::npos &&
                 engine.receiveApplicationData(endpoint, got, 10000, false, reneg, params, nullptr) &&
                 !engine.closeNotifyReceived) {
          }
          // Content-Length 12 is the length of "engine says\n" including its line end, and the
          // test compares curl's output with exactly these bytes.
          const std::string answer =
              "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nengine says\n";
          if (engine.sendApplicationData(reinterpret_cast<const std::uint8_t*>(answer.data()),
                                         static_cast<std::uint32_t>(answer.size()), endpoint, 10000, params,
                                         nullptr))
            ++served;
          engine.sendCloseNotify(endpoint, 1000, params, nullptr);
        }
        endpoint.terminateEndpoint(100, nullptr, nullptr, false);
        endpoint.detachTransport();
      });
    }
  });
  const std::filesystem::path dir = ks::test::MakeTempDir("tls_curl_load");
  const std::string host = "localhost:" + std::to_string(port);
  int answered = 0;
  for (int round = 0; round < kRounds; ++round) {
    // All 64 processes of a round are started before the first is waited for, so they run side by
    // side. The list is dropped at the end of the round.
    std::vector<std::unique_ptr<ks::test::PeerProcess>> clients;
    for (int i = 0; i < kClients; ++i)
      clients.push_back(std::make_unique<ks::test::PeerProcess>(
          std::vector<std::string>{"curl", "-s", "--max-time", "20", "--cacert", certPath("ca"), "--resolve",
                                   host + ":127.0.0.1", "https://" + host + "/"},
          dir / ("out" + std::to_string(i) + ".txt")));
    // The 30 second wait is longer than curl's own limit of 20, so a stuck client ends by itself
    // first.
    for (auto& c : clients) c->waitExit(30000);
    for (int i = 0; i < kClients; ++i)
      answered += ks::test::ReadFile(dir / ("out" + std::to_string(i) + ".txt")) == "engine says\n" ? 1 : 0;
  }
  // The order matters: once the acceptor has been joined no thread is added to `connections`, so
  // the list can be walked and joined. Only then are the listener and the chain, which those
  // threads used, released.
  stop = true;
  acceptor.join();
  for (std::thread& t : connections) t.join();
  close(listener);
  chain->decRef();
  // Both counts must reach 64 * 20 = 1280: this one comes from the files curl wrote, the other
  // from the engines' successful sends.
  EXPECT_EQ(answered, kClients * kRounds);
  EXPECT_EQ(served, kClients * kRounds);
}

}  // namespace
