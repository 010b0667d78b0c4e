// TLS inside a direct-tcpip channel of an SSH tunnel: OpenSSH's sshd on
// 127.0.0.1 (its own folder, configuration, host keys and PidFile; signed
// in by public key), and behind it a Python TLS echo server and
// `openssl s_server` with the certificates of the TLS tests.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "tests/toolkit/tls/tls_channel_pki.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

namespace fs = std::filesystem;
using io_test::RecordingLog;
using ssh_test::EchoServer;
using tls_test::pki;

// The names sshd may connect to: the address and the name of the
// certificates.
const std::vector<std::string> kForwarding = {"AllowTcpForwarding=yes", "PermitOpen=127.0.0.1:* localhost:*"};
// One limit serves the connection's maximum wait, each send and receive of the helpers, and the
// TLS steps that take a time-out.
constexpr std::uint32_t kWaitMs = 15000;

// Holds one reference on a fresh Socket2 and gives it back at the end of the scope. Where that is
// the last reference, the release also tears down whatever tunnel the socket still holds, which
// one test below relies on.
struct Conn {
  Conn() : s(Socket2::create()) { s->incRef(); }
  ~Conn() {
    if (s) s->decRef();
  }
  // A copy would run decRef twice for a single incRef.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Socket2* operator->() const { return s; }
  Socket2* s;
};

CharBuilder text(const std::string& s) {
  CharBuilder b;
  b.setString(s.c_str());
  return b;
}

// Comparing digests keeps the message of a failed check short where the data itself is a mebibyte.
std::string sha256Hex(const std::uint8_t* data, std::uint32_t n) {
  std::uint8_t digest[32];
  Sha2::sha256Data(data, n, digest);
  return ssh_test::hexOf(reinterpret_cast<const char*>(digest), 32);
}

// Connects, loads the user's key and signs in, stopping with false at the first step that fails.
// On true the connection holds a signed-in tunnel with no channel in it; connect2 or
// sshOpenChannel adds one.
bool tunnelIn(Socket2& s, const ssh_test::Sshd& sshd, SocketParams& sp, RecordingLog& log) {
  // Has to be set before sshTunnel, because the server presents its host key during the key
  // exchange of that call.
  s.sshHostKeys.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  s.setMaxWaitMs(kWaitMs);
  SocketSettings settings;
  if (!s.sshTunnel(text("127.0.0.1"), static_cast<std::uint32_t>(sshd.port()), settings, &log, sp)) return false;
  AsymKey key;
  CharBuilder pem;
  pem.setString(ks::test::ReadFile(sshd.userKey()).c_str());
  MultiString user(sshd.userName().c_str());
  return key.loadPem(0, pem, log) && s.sshAuthenticatePk(user, key, &log, sp);
}

// The Python TLS server that echoes every line, with the localhost leaf.
struct TlsEcho {
  // The script gets certificate, key and the path of a port file. It picks its own port, so the
  // constructor waits for that file. A failed start is not thrown: tests check that port is above
  // 0 and print out.txt otherwise.
  TlsEcho() : dir(ks::test::MakeTempDir("tunnel_tls_echo")) {
    process = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3",
                                 (ks::test::SourceDir() / "tests/toolkit/tls/peers/threaded_ssl_server.py").string(),
                                 pki().pem("localhost"), pki().key("localhost"), (dir / "port").string()},
        dir / "out.txt");
    port = ks::test::waitPortFile(dir / "port");
  }
  fs::path dir;
  std::unique_ptr<ks::test::PeerProcess> process;
  int port = 0;
};

// s_server with a leaf of the run, answering each line reversed.
struct SServer {
  // Here the port is chosen first, since s_server takes it on the command line. The result lands
  // in ok, which a test has to check before connecting.
  explicit SServer(const std::string& leaf) : dir(ks::test::MakeTempDir("tunnel_s_server_" + leaf)) {
    port = ks::test::freeLoopbackPort();
    process = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                 pki().pem(leaf), "-key", pki().key(leaf), "-rev"},
        dir / "out.txt", true);
    // A process that did not start ends the check at once, without waiting for a port that nobody
    // opens.
    ok = process->started() && ks::test::waitAccepting(port);
  }
  fs::path dir;
  int port = 0;
  std::unique_ptr<ks::test::PeerProcess> process;
  bool ok = false;
};

// Random bytes ending in a line feed, so that the line echo gives all back.
std::string lineData(std::size_t n, std::uint32_t seed) {
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
  // run. Line feeds may also turn up in the middle; the echo then comes back as several lines with
  // the same bytes in total. n must be at least 1, as the last byte is overwritten.
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (char& ch : data) ch = static_cast<char>(rng());
  data.back() = '\n';
  return data;
}

// All of data out, then as much back.
std::string echo(Socket2& s, const std::string& data, SocketParams& sp, LogSink& log) {
  // Everything is sent before the first read, so the echo of the early part has to wait in buffers
  // along the way. The largest caller sends 1 MiB; keep that in mind when raising sizes, since a
  // channel has a limited window.
  std::uint32_t sent = 0;
  if (!s.sendBytes2(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()),
                    32768, false, kWaitMs, sent, &log, sp))
    return "(send failed)";
  ByteBuffer back;
  // receiveBytes2a appends to back, so the size grows until it reaches data.size(). On a time-out
  // or a lost connection the loop ends and the short result fails the caller's comparison.
  while (back.getSize() < data.size())
    if (!s.receiveBytes2a(back, 65536, kWaitMs, sp, &log)) break;
  return std::string(reinterpret_cast<const char*>(back.getData()), back.getSize());
}

std::string reversedLine(Socket2& s, const std::string& line, SocketParams& sp, LogSink& log) {
  std::uint32_t sent = 0;
  // s_server -rev answers by the line, so without the line feed no answer would come. The result
  // keeps its line feed: "abc123" gives "321cba\n".
  const std::string out = line + "\n";
  if (!s.sendBytes2(reinterpret_cast<const std::uint8_t*>(out.data()), static_cast<std::uint32_t>(out.size()), 4096,
                    false, kWaitMs, sent, &log, sp))
    return "(send failed)";
  CharBuilder got;
  if (!s.receiveUntilMatchStr(text("\n"), got, nullptr, kWaitMs, sp, &log)) return "(no line)";
  return got.getString();
}

// The tunnel back after TLS (here or still under the TLS channel): a
// plain channel through it echoes again.
void expectTunnelUsable(Socket2& s, const EchoServer& plain, SocketParams& sp, RecordingLog& log) {
  // No new tunnel is made here: connect2 finds the one the connection already holds, on itself or
  // beneath its TLS channel, and opens a plain channel in it. The channel is still open on return.
  // A failed ASSERT leaves just this helper, and the calling test goes on.
  TlsSettings settings;
  ASSERT_TRUE(s.connect2(text("127.0.0.1"), static_cast<std::uint32_t>(plain.port()), false, settings, sp, &log))
      << log.joined();
  EXPECT_TRUE(s.hasSshTransport());
  EXPECT_FALSE(s.tlsUnderTunnel());
  EXPECT_EQ(s.connectionKind(), Socket2::kSshTunnel);
  const std::string data = lineData(50000, 9);
  EXPECT_EQ(echo(s, data, sp, log), data) << log.joined();
}

}  // namespace

// Takes one tunnel through three rounds of TLS, each left in a different way: by closing the
// channel, by converting back to plain bytes, and by closing the tunnel. The state checks after
// each round show who holds the transport at that point.
TEST(Socket2TlsTunnel, ConnectWithTlsEchoesAMebibyteAndClosesCleanly) {
  ASSERT_TRUE(pki().ok);
  ssh_test::Sshd sshd("s2tls_echo", kForwarding);
  SKIP_UNLESS_READY(sshd);
  TlsEcho server;
  ASSERT_GT(server.port, 0) << ks::test::ReadFile(server.dir / "out.txt");
  EchoServer plain;
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined() << "\n" << sshd.log();

  TlsSettings settings;
  // Adds the root that signed the localhost leaf; without it the verification asserted next would
  // turn the server down.
  tls_test::trustRoot(settings);
  ASSERT_TRUE(settings.requireSslCertVerify) << "verification is on by default";
  // The name is used instead of the address because it is checked against the certificate. sshd
  // resolves it, which is why PermitOpen lists localhost too.
  ASSERT_TRUE(s->connect2(text("localhost"), static_cast<std::uint32_t>(server.port), true, settings, sp, &log))
      << log.joined() << "\n" << sshd.log();
  EXPECT_TRUE(log.has("info:Secure Channel through SSH Established.")) << log.joined();
  EXPECT_EQ(s->connectionKind(), Socket2::kTls);
  EXPECT_FALSE(s->hasSshTransport()) << "the tunnel moved under the TLS channel";
  // The field belongs to the outer connection and is cleared by the move. The method
  // sshChannelNumber() below looks through to the inner connection, so the two differ while TLS is
  // up.
  EXPECT_EQ(s->sshChannelNum, -1);
  EXPECT_TRUE(s->tlsUnderTunnel());
  EXPECT_TRUE(s->serverCertVerified());
  EXPECT_NE(s->sshChannelNumber(), -1) << "the inner connection's channel";
  EXPECT_FALSE(s->isTlsOutsideTunnel());
  EXPECT_TRUE(s->isConnected(true, &log));
  RecordingLog typeLog;
  s->logConnectionType(&typeLog);
  EXPECT_TRUE(typeLog.has("ConnectionType=TLS inside SSH Tunnel")) << typeLog.joined();
  EXPECT_EQ(s->cloneForNewSshChannel(&log), nullptr) << "TLS is no tunnel to clone";
  {
    // The refusal must not harm the session: the mebibyte echo further down runs over the same TLS
    // channel.
    TlsSettings again;
    RecordingLog renegotiation;
    EXPECT_FALSE(s->socket2_tlsRenegotiate(again, kWaitMs, &renegotiation, sp));
    EXPECT_TRUE(renegotiation.has("error:No TLS renegotiation supported within an SSH tunnel."))
        << renegotiation.joined();
  }
  // The socket forwarders reach the socket under the tunnel: its peer is sshd.
  CharBuilder peer;
  std::int32_t peerPort = 0;
  ASSERT_TRUE(s->getPeerAddress(peer, peerPort));
  EXPECT_STREQ(peer.getString(), "127.0.0.1");
  EXPECT_EQ(peerPort, sshd.port());
  // The socket that really talks to sshd, as opposed to the outer connection's own rawSocket. The
  // pointer is kept to show later that the same object survives the hand-back of the tunnel.
  VexmoorSocket* under = s->getRawSocketObject();
  ASSERT_NE(under, &s->rawSocket);
  EXPECT_EQ(s->uploadThrottle(), &under->uploadThrottle);

  // 1 << 20 is 1,048,576 bytes. A TLS record carries at most 16,384, so at least 64 records pass
  // each way.
  const std::string mib = lineData(1 << 20, 5);
  const std::string back = echo(*s.s, mib, sp, log);
  // The length is checked first, so that a short echo is reported as such and not as a differing
  // digest.
  ASSERT_EQ(back.size(), mib.size()) << log.joined();
  EXPECT_EQ(sha256Hex(reinterpret_cast<const std::uint8_t*>(back.data()), static_cast<std::uint32_t>(back.size())),
            sha256Hex(reinterpret_cast<const std::uint8_t*>(mib.data()), static_cast<std::uint32_t>(mib.size())));

  // Closing the channel hands the tunnel back, no channel in it.
  ASSERT_TRUE(s->sshCloseChannel(nullptr, sp, &log)) << log.joined();
  EXPECT_TRUE(log.has("enter:sshTlsCloseChannel")) << log.joined();
  // The kind reads plain TCP although the transport is held again. After a close,
  // hasSshTransport() tells whether there is a tunnel, not the kind; the next connect2 turns the
  // kind back to kSshTunnel.
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
  ASSERT_TRUE(s->hasSshTransport());
  EXPECT_EQ(s->sshChannelNum, -1);
  EXPECT_FALSE(s->tlsUnderTunnel());
  // Shows that the closed channel was also removed from the transport's pool.
  EXPECT_EQ(s->sshTransport->m_channels.numOpenChannels(), 0);
  expectTunnelUsable(*s.s, plain, sp, log);
  // A plain channel's forwarders reach the same socket under the tunnel.
  EXPECT_EQ(s->getRawSocketObject(), under);
  EXPECT_EQ(s->downloadThrottle(), &under->downloadThrottle);
  // Set through the outer connection and read from the socket beneath it, then switched off again
  // for the rounds that follow.
  s->setPerfMonitoring(true);
  EXPECT_TRUE(under->perfMonitoring);
  s->setPerfMonitoring(false);
  ASSERT_TRUE(s->getPeerAddress(peer, peerPort));
  EXPECT_EQ(peerPort, sshd.port());

  // TLS again, and leaving it: the channel carries plain bytes once more.
  ASSERT_TRUE(s->connect2(text("localhost"), static_cast<std::uint32_t>(server.port), true, settings, sp, &log))
      << log.joined();
  EXPECT_EQ(echo(*s.s, "second\n", sp, log), "second\n");
  // Unlike sshCloseChannel, this ends TLS but keeps the channel, so both the transport and a valid
  // channel number return to the outer connection.
  ASSERT_TRUE(s->ConvertFromTls(kWaitMs, sp, &log)) << log.joined();
  EXPECT_EQ(s->connectionKind(), Socket2::kSshTunnel);
  EXPECT_TRUE(s->hasSshTransport());
  EXPECT_NE(s->sshChannelNum, -1) << "the channel comes back with the tunnel";
  EXPECT_FALSE(s->tlsUnderTunnel());

  // TLS once more, then the whole tunnel goes from under it.
  ASSERT_TRUE(s->connect2(text("localhost"), static_cast<std::uint32_t>(server.port), true, settings, sp, &log))
      << log.joined();
  // The outer connection has no transport of its own now, so sshCloseTunnel has to go through the
  // TLS channel to the inner connection.
  EXPECT_EQ(s->sshTransport, nullptr);
  ASSERT_TRUE(s->sshCloseTunnel(sp, &log));
  EXPECT_TRUE(log.has("enter:sshTlsCloseTunnel")) << log.joined();
  EXPECT_FALSE(s->hasSshTransport());
  EXPECT_FALSE(s->tlsUnderTunnel());
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
  // Read from sshd's own log, so it proves that the disconnect message arrived and the socket was
  // not merely dropped. The wait is needed because another process writes that log.
  EXPECT_TRUE(sshd.waitForLog("disconnect by application")) << sshd.log();
}

// startTls on a connection that is a channel already; the last release,
// with TLS still inside, closes the channel and says goodbye.
TEST(Socket2TlsTunnel, StartTlsOnAChannelAndTheLastReleaseDisconnects) {
  ASSERT_TRUE(pki().ok);
  ssh_test::Sshd sshd("s2tls_start", kForwarding);
  SKIP_UNLESS_READY(sshd);
  TlsEcho server;
  ASSERT_GT(server.port, 0);
  {
    // Declared before sp and log, so it is destroyed after them. The release can therefore be
    // observed only from sshd's side, after the scope.
    Conn s;
    SocketParams sp(nullptr);
    RecordingLog log;
    ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined();
    TlsSettings settings;
    tls_test::trustRoot(settings);
    // Opened without TLS, so that startTls finds a live channel to wrap.
    ASSERT_TRUE(
        s->connect2(text("localhost"), static_cast<std::uint32_t>(server.port), false, settings, sp, &log));
    EXPECT_EQ(s->connectionKind(), Socket2::kSshTunnel);
    s->setTcpNoDelay(true, &log);
    ASSERT_TRUE(s->startTls(text("localhost"), settings, kWaitMs, sp, &log)) << log.joined();
    EXPECT_TRUE(log.has("info:Setting up SSL/TLS to run through an SSH tunnel...")) << log.joined();
    EXPECT_EQ(s->connectionKind(), Socket2::kTls);
    EXPECT_FALSE(s->hasSshTransport());
    const std::string data = lineData(200000, 3);
    EXPECT_EQ(echo(*s.s, data, sp, log), data) << log.joined();
    // No goodbye may be logged yet; otherwise the match after the scope would not prove that the
    // release sent it.
    EXPECT_EQ(sshd.log().find("disconnect by application"), std::string::npos);
  }
  EXPECT_TRUE(sshd.waitForLog("disconnect by application")) << sshd.log();
}

// Each server certificate through the tunnel: a failed check leaves the
// tunnel to the connection, ready for the next channel.
TEST(Socket2TlsTunnel, ServerCertificateChecksInsideTheChannel) {
  ASSERT_TRUE(pki().ok);
  ssh_test::Sshd sshd("s2tls_certs", kForwarding);
  SKIP_UNLESS_READY(sshd);
  EchoServer plain;
  // Expected outcome for a leaf and its settings. "other" fails on its name and "stranger" on its
  // chain, even with the root trusted. With verification off "stranger" connects, but
  // serverCertVerified() stays false. The verified column is read only for rows that connect.
  struct Row {
    const char* leaf;
    bool trust;
    bool verify;
    bool connects;
    bool verified;
    const char* line;  // null: none asked for
  } rows[] = {
      {"localhost", true, true, true, true, nullptr},
      {"other", true, true, false, false, "error:Server certificate does not match the hostname."},
      {"stranger", true, true, false, false, "error:SSL server certificate verification failed."},
      {"stranger", false, false, true, false, nullptr},
  };
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.leaf) + (row.verify ? " verified" : " unverified"));
    // A new server for each row, while the tunnel is shared by all four.
    SServer server(row.leaf);
    ASSERT_TRUE(server.ok);
    TlsSettings settings;
    if (row.trust) tls_test::trustRoot(settings);
    settings.requireSslCertVerify = row.verify;
    RecordingLog rowLog;
    const bool ok =
        s->connect2(text("localhost"), static_cast<std::uint32_t>(server.port), true, settings, sp, &rowLog);
    ASSERT_EQ(ok, row.connects) << rowLog.joined();
    EXPECT_FALSE(s->hasSshTransport() && ok);
    if (row.line) {
      EXPECT_TRUE(rowLog.has(row.line)) << rowLog.joined();
    }
    if (ok) {
      EXPECT_EQ(s->serverCertVerified(), row.verified);
      EXPECT_EQ(reversedLine(*s.s, "abc123", sp, rowLog), "321cba\n") << rowLog.joined();
      ASSERT_TRUE(s->close(false, true, 2000, &rowLog, nullptr, false)) << rowLog.joined();
      EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
    } else {
      // sp is shared by the rows and by the plain connects, so the reason is read before the next
      // connect.
      EXPECT_EQ(sp.connectFailReason, kConnectServerCertInvalid);
      EXPECT_TRUE(rowLog.has("error:Server certificate verification failed. (2)")) << rowLog.joined();
      EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
      EXPECT_FALSE(s->hasSshTransport()) << "the tunnel stays under the failed TLS channel";
    }
    // The next connect takes the tunnel back whichever way this one went.
    expectTunnelUsable(*s.s, plain, sp, rowLog);
  }
}
