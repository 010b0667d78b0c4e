// Socket2 as an SSH tunnel: OpenSSH's sshd on 127.0.0.1 (its own folder,
// configuration, host keys and PidFile; signed in by public key as the user
// the tests run as), a TCP echo server behind it, and the scripted paramiko
// server for password sign-in.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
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

using io_test::RecordingLog;
using ssh_test::EchoServer;

// PermitOpen has to stay the last entry: the refused-channel test overwrites options.back() to
// forbid forwarding.
const std::vector<std::string> kForwarding = {"AllowTcpForwarding=yes", "PermitOpen=127.0.0.1:*"};
// The first test looks for this number written out in the log line "tunnelIdleTimeoutMs=15000";
// change both together.
constexpr std::uint32_t kWaitMs = 15000;

// One reference on a Socket2, given back at the end of the scope.
struct Conn {
  // Takes a fresh socket, whose count is 0, or a clone, which arrives with a reference of its own.
  // Adding one just at 0 leaves a single reference to give back in both cases. Null is allowed, so
  // the result of a failed clone can be wrapped first and checked afterwards.
  explicit Conn(Socket2* s = Socket2::create()) : s(s) {
    if (s && s->refCount() == 0) s->incRef();
  }
  ~Conn() {
    if (s) s->decRef();
  }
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

std::string sha256Hex(const ByteBuffer& data) {
  std::uint8_t digest[32];
  Sha2::sha256Data(data.getData(), data.getSize(), digest);
  return ssh_test::hexOf(reinterpret_cast<const char*>(digest), 32);
}

// Byte i is the low byte of (i * 131 + seed) ^ (i >> 9). With seed 7 it starts 7, 138, 13. The
// first part alone repeats every 256 bytes; the shifted index changes it from one 512-byte block
// to the next, so byte 512 is 6 where byte 0 is 7. Neighbouring blocks that are swapped or lost
// thus change the digest.
ByteBuffer pattern(std::uint32_t n, std::uint32_t seed) {
  ByteBuffer b;
  for (std::uint32_t i = 0; i < n; ++i) b.appendByte(static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 9)));
  return b;
}

// Kept apart from tunnelIn for the test that signs in by key after failed password attempts.
bool loadUserKey(const ssh_test::Sshd& sshd, AsymKey& key, LogSink& log) {
  CharBuilder pem;
  pem.setString(ks::test::ReadFile(sshd.userKey()).c_str());
  return key.loadPem(0, pem, log);
}

// A tunnel to the sshd, signed in by public key.
bool tunnelIn(Socket2& s, const ssh_test::Sshd& sshd, SocketParams& sp, RecordingLog& log) {
  s.sshHostKeys.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  // Also becomes the idle time-out of the tunnel that sshTunnel creates.
  s.setMaxWaitMs(kWaitMs);
  SocketSettings settings;
  if (!s.sshTunnel(text("127.0.0.1"), static_cast<std::uint32_t>(sshd.port()), settings, &log, sp)) return false;
  AsymKey key;
  MultiString user(sshd.userName().c_str());
  return loadUserKey(sshd, key, log) && s.sshAuthenticatePk(user, key, &log, sp);
}

// data out through the connection in pieces, and as much back; the bytes
// that came back.
ByteBuffer echoThrough(Socket2& s, const ByteBuffer& data, std::uint32_t piece, SocketParams& sp, LogSink& log) {
  ByteBuffer back;
  std::uint32_t sent = 0;
  while (back.getSize() < data.getSize()) {
    if (sent < data.getSize()) {
      const std::uint32_t n = std::min(piece, data.getSize() - sent);
      std::uint32_t done = 0;
      if (!s.sendBytes2(data.getData() + sent, n, 32768, false, kWaitMs, done, &log, sp)) break;
      // Counts on a true result of sendBytes2 meaning that all n bytes went out; done is not
      // consulted.
      sent += n;
    }
    while (back.getSize() < sent) {
      if (!s.receiveBytes2a(back, 65536, kWaitMs, sp, &log)) return back;
    }
  }
  return back;
}

// The processes under pid (sshd's sessions), found in /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      // atoi gives 0 for entries that are not processes, such as "self" or "meminfo".
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The second field is the command name in parentheses, which may itself hold spaces and
      // parentheses. Searching from the right finds its real end: in "812 (a) b) S 700" the rest
      // starts at "S 700", giving state S and parent 700.
      const auto close = line.rfind(')');
      // A process may end between readdir and the open; its line is then empty and it is left out.
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      all.emplace_back(pid, parent);
    }
    closedir(d);
  }
  std::vector<pid_t> out{root};
  // out grows while it is walked, so the children found are searched for children in turn. An
  // index is used because push_back may move the elements and invalidate iterators.
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == out[i]) out.push_back(pid);
  return out;
}

// sshd and every session it forked, killed outright.
void killSshd(const ssh_test::Sshd& sshd) {
  const pid_t root = static_cast<pid_t>(std::atoi(ks::test::ReadFile(sshd.dir() / "sshd.pid").c_str()));
  // An empty pid file gives 0, and kill with 0 would signal the test's own process group; 1 is the
  // init process. The check must come before any kill.
  ASSERT_GT(root, 1);
  // The list is complete before the first signal. Killing the root first and searching afterwards
  // would lose its sessions, as orphans get a new parent.
  for (pid_t pid : descendants(root)) kill(pid, SIGKILL);
}

std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  // Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The count includes the "." and ".." entries and the handle opendir itself holds. That surplus is
// the same on each call, so two counts can be compared, but a single one is not exact.
int openFdCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Follows one tunnel from sign-in to goodbye: no channel, a first channel, closed, reopened,
// replaced by another, and the tunnel closed. Channel number, transport and kind are checked along
// the way because they change independently.
TEST(Socket2TunnelSshd, PublicKeyChannelEchoClosedAndReopened) {
  ssh_test::Sshd sshd("s2t_echo", kForwarding);
  SKIP_UNLESS_READY(sshd);
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined() << "\n" << sshd.log();
  EXPECT_EQ(s->connectionKind(), Socket2::kSshTunnel);
  EXPECT_TRUE(s->hasSshTransport());
  EXPECT_EQ(s->sshChannelNum, -1);
  EXPECT_TRUE(log.has("tunnelIdleTimeoutMs=15000")) << log.joined();
  EXPECT_EQ(s->sshTransport->m_idleTimeoutMs, kWaitMs);
  // The transport exists already, so the new value has to be passed on to it and not just stored
  // in the connection.
  s->setMaxWaitMs(kWaitMs + 1);
  EXPECT_EQ(s->sshTransport->m_idleTimeoutMs, kWaitMs + 1) << "the tunnel's idle time-out follows";
  s->setMaxWaitMs(kWaitMs);
  // The first argument asks for a usable stream: true needs an open channel, false is content with
  // the tunnel.
  EXPECT_FALSE(s->isConnected(true, &log)) << "a tunnel without a channel carries no stream";
  EXPECT_TRUE(s->isConnected(false, &log));

  SocketSettings settings;
  ASSERT_TRUE(s->connect2(text("127.0.0.1"), static_cast<std::uint32_t>(echo.port()), false, settings, sp, &log))
      << log.joined();
  const std::int32_t first = s->sshChannelNum;
  EXPECT_NE(first, -1);
  EXPECT_EQ(s->connectionKind(), Socket2::kSshTunnel);
  EXPECT_TRUE(s->isConnected(true, &log));
  RecordingLog typeLog;
  s->logConnectionType(&typeLog);
  EXPECT_TRUE(typeLog.has("ConnectionType=TCP inside SSH Tunnel"));

  // Sent as a single piece, so the whole mebibyte is under way before the first read; that still
  // fits a 2 MiB window.
  const ByteBuffer mib = pattern(1 << 20, 7);
  const ByteBuffer back = echoThrough(*s.s, mib, 1 << 20, sp, log);
  EXPECT_EQ(back.getSize(), mib.getSize()) << log.joined();
  EXPECT_EQ(sha256Hex(back), sha256Hex(mib));

  ASSERT_TRUE(s->sshCloseChannel(nullptr, sp, &log)) << log.joined();
  EXPECT_EQ(s->sshChannelNum, -1);
  EXPECT_TRUE(s->hasSshTransport()) << "closing the channel keeps the tunnel";
  // Closing twice is a success as long as the tunnel is there. Without a tunnel the same call
  // returns false, as the last test shows.
  EXPECT_TRUE(s->sshCloseChannel(nullptr, sp, &log)) << "no channel: nothing to do";

  ASSERT_TRUE(s->connect2(text("127.0.0.1"), static_cast<std::uint32_t>(echo.port()), false, settings, sp, &log))
      << log.joined();
  // A reopened channel gets a new number, so a number saved earlier does not name the new channel.
  EXPECT_NE(s->sshChannelNum, first);
  // A new channel over an open one closes that one first.
  const std::int32_t second = s->sshChannelNum;
  ASSERT_TRUE(s->sshOpenChannel(text("127.0.0.1"), static_cast<std::uint32_t>(echo.port()), 32768, nullptr, sp, &log));
  EXPECT_TRUE(log.has("info:Closing SSH Channel. (SSH tunnel remains open.)")) << log.joined();
  EXPECT_NE(s->sshChannelNum, second);
  // One open channel, not two: the replaced one has left the pool.
  EXPECT_EQ(s->sshTransport->m_channels.numOpenChannels(), 1);
  const ByteBuffer small = pattern(70000, 3);
  EXPECT_EQ(sha256Hex(echoThrough(*s.s, small, 4096, sp, log)), sha256Hex(small)) << log.joined();

  EXPECT_TRUE(s->sshCloseTunnel(sp, &log));
  EXPECT_FALSE(s->hasSshTransport());
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
  EXPECT_EQ(s->sshChannelNum, -1);
  EXPECT_TRUE(sshd.waitForLog("disconnect by application")) << sshd.log();
}

// The big rows move 1 GiB each way; under a sanitizer 64 MiB, where 1 GiB
// takes minutes a row.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kBigRowBytes = 64ull << 20;
#else
// Sent in chunks of 512 KiB, this makes 2048 rounds; the sanitizer size makes 128.
constexpr std::uint64_t kBigRowBytes = 1ull << 30;
#endif

// One run of the echo test. The server is limited to this cipher, and to this MAC if one is given,
// so the negotiation has no other choice.
struct CipherRow {
  // Becomes part of the test's name and of the name given to the sshd fixture, so it must be
  // unique and use letters, digits and underscores only.
  const char* name;
  const char* cipher;
  const char* mac;  // null: the cipher's own
  // The echo loop sends whole chunks of 512 KiB, so another size is rounded up: 600,000 would move
  // 1,048,576 bytes.
  std::uint64_t bytes;
};

class Socket2TunnelCiphers : public ::testing::TestWithParam<CipherRow> {};

// The bytes of each direction through sshd to the echo server and back,
// judged by SHA-256 of what went out and what came back.
TEST_P(Socket2TunnelCiphers, EchoEachWayByDigest) {
  const CipherRow& row = GetParam();
  std::vector<std::string> options = kForwarding;
  options.push_back(std::string("Ciphers=") + row.cipher);
  if (row.mac) options.push_back(std::string("MACs=") + row.mac);
  ssh_test::Sshd sshd(std::string("s2t_cipher_") + row.name, options);
  SKIP_UNLESS_READY(sshd);
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined();
  // The log line is matched letter for letter, so the key has to be spelled here as the transport
  // writes it.
  EXPECT_TRUE(log.has(std::string("ChosenOutgoingEncryptoin=") + row.cipher)) << log.joined();
  SocketSettings settings;
  ASSERT_TRUE(s->connect2(text("127.0.0.1"), static_cast<std::uint32_t>(echo.port()), false, settings, sp, &log))
      << log.joined();
  std::unique_ptr<Sha2> out(Sha2::newSha256()), in(Sha2::newSha256());
  // One chunk stays in flight while the next goes out: within the 2 MiB
  // window of each direction.
  constexpr std::uint32_t kChunk = 1 << 19;
  std::uint64_t sent = 0, received = 0;
  ByteBuffer back;
  while (received < row.bytes) {
    if (sent < row.bytes) {
      // The seed is the chunk's index, 0, 1, 2 and so on, so neighbouring chunks differ and a swap
      // between them shows in the digest.
      const ByteBuffer chunk = pattern(kChunk, static_cast<std::uint32_t>(sent >> 19));
      std::uint32_t done = 0;
      ASSERT_TRUE(s->sendBytes2(chunk.getData(), kChunk, 32768, false, kWaitMs, done, &log, sp)) << log.joined();
      out->update(chunk.getData(), kChunk);
      sent += kChunk;
    }
    // While more is to be sent, reading stops one chunk short of sent. For 1 MiB: round one sends
    // 524,288 and reads nothing, as 0 + 524,288 is not below sent; round two sends the rest, the
    // allowance falls to 0 and the loop drains to 1,048,576. In longer rows up to two chunks are
    // under way after a send.
    while (received + (sent < row.bytes ? kChunk : 0) < sent) {
      // Receiving appends, so clearing keeps memory small even in the rows that move a gibibyte.
      back.clear();
      ASSERT_TRUE(s->receiveBytes2a(back, 65536, kWaitMs, sp, &log)) << "at " << received << ": " << log.joined();
      in->update(back.getData(), back.getSize());
      received += back.getSize();
    }
  }
  // The last read could also bring too much; equality rules out surplus bytes as well as missing
  // ones.
  EXPECT_EQ(received, sent);
  std::uint8_t a[32], b[32];
  out->final(a);
  in->final(b);
  EXPECT_EQ(ssh_test::hexOf(reinterpret_cast<const char*>(b), 32), ssh_test::hexOf(reinterpret_cast<const char*>(a), 32));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Socket2TunnelCiphers,
    ::testing::Values(CipherRow{"aes128_ctr_1MiB", "aes128-ctr", "hmac-sha2-256", 1u << 20},
                      CipherRow{"aes256_ctr_1MiB", "aes256-ctr", "hmac-sha2-512", 1u << 20},
                      CipherRow{"aes192_ctr_1MiB", "aes192-ctr", "hmac-sha1", 1u << 20},
                      CipherRow{"chacha20_1MiB", "chacha20-poly1305@openssh.com", nullptr, 1u << 20},
                      CipherRow{"aes128_ctr_big", "aes128-ctr", "hmac-sha2-256", kBigRowBytes},
                      CipherRow{"chacha20_big", "chacha20-poly1305@openssh.com", nullptr, kBigRowBytes}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed sign-in that leaves the connection up keeps the tunnel for
// another try; the password never reaches the log.
TEST(Socket2TunnelSshd, FailedAuthenticationKeepsTheTunnel) {
  ssh_test::Sshd sshd("s2t_fail", {"PasswordAuthentication=yes", "KbdInteractiveAuthentication=no"});
  SKIP_UNLESS_READY(sshd);
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  s->sshHostKeys.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  s->setMaxWaitMs(kWaitMs);
  SocketSettings settings;
  // The blanks around the address are deliberate input: the connect has to succeed in spite of
  // them.
  ASSERT_TRUE(s->sshTunnel(text(" 127.0.0.1 "), static_cast<std::uint32_t>(sshd.port()), settings, &log, sp))
      << log.joined();
  MultiString user(sshd.userName().c_str());
  const char* const kWrong = "Wr0ng-pass-9417";
  // Two refusals in a row, followed by a good key on the same transport. The total must stay below
  // the number of attempts sshd grants a connection, or it would hang up first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    MultiString password(kWrong);
    EXPECT_FALSE(s->sshAuthenticatePw(user, password, &log, sp));
    EXPECT_TRUE(log.has("error:SSH password authentication failed.")) << log.joined();
    EXPECT_TRUE(s->hasSshTransport()) << "attempt " << attempt;
    EXPECT_EQ(s->connectionKind(), Socket2::kSshTunnel);
  }
  // Searches everything logged since the tunnel was opened, both attempts included.
  EXPECT_EQ(log.joined().find(kWrong), std::string::npos) << "the password was logged";
  AsymKey key;
  ASSERT_TRUE(loadUserKey(sshd, key, log));
  EXPECT_TRUE(s->sshAuthenticatePk(user, key, &log, sp)) << log.joined() << "\n" << sshd.log();
}

TEST(Socket2TunnelSshd, PasswordSignInToSshdNeedsAnAccount) {
  GTEST_SKIP() << "signing in to sshd by password needs a local account with a known password, and the tests "
                  "create no accounts; the paramiko row below signs in by password";
}

TEST(Socket2TunnelPeer, PasswordSignInAndChannel) {
  if (!ssh_test::sharedSshKeys().error.empty()) GTEST_SKIP() << ssh_test::sharedSshKeys().error;
  const std::filesystem::path hostKey = ssh_test::sharedSshKeys().dir / "host_ed25519";
  ssh_test::PythonPeer peer("paramiko_channel_server.py", "s2t_pw", "key=" + hostKey.string() + "\n");
  SKIP_UNLESS_READY(peer);
  // A .pub file reads "type key comment". The first cut drops the line feed, the second everything
  // from the last space on, leaving "type key" as a known-hosts line needs it. This works as long
  // as the comment is one word.
  std::string pub = ks::test::ReadFile(hostKey.string() + ".pub");
  pub = pub.substr(0, pub.find('\n'));
  pub = pub.substr(0, pub.rfind(' '));
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  // Known-hosts entries for a port other than 22 put the host in brackets, followed by the port.
  s->sshHostKeys.knownHostsText = "[127.0.0.1]:" + std::to_string(peer.port()) + " " + pub + "\n";
  s->setMaxWaitMs(kWaitMs);
  SocketSettings settings;
  ASSERT_TRUE(s->sshTunnel(text("127.0.0.1"), static_cast<std::uint32_t>(peer.port()), settings, &log, sp))
      << log.joined();
  MultiString user("alice"), password("Pa55-for-alice");
  ASSERT_TRUE(s->sshAuthenticatePw(user, password, &log, sp)) << log.joined();
  EXPECT_EQ(log.joined().find("Pa55-for-alice"), std::string::npos) << "the password was logged";
  // The scripted server echoes a direct-tcpip channel itself.
  ASSERT_TRUE(s->connect2(text("10.9.8.7"), 4321, false, settings, sp, &log)) << log.joined();
  const ByteBuffer data = pattern(100000, 11);
  EXPECT_EQ(sha256Hex(echoThrough(*s.s, data, 16384, sp, log)), sha256Hex(data)) << log.joined();
  // The server's records show what really went over the wire: the requested target and the initial
  // window of 2,097,152 bytes, the 2 MiB that the chunk size of the cipher test builds on.
  bool opened = false;
  for (const std::string& line : peer.records())
    if (line.find("open direct-tcpip 2097152") != std::string::npos && line.find("10.9.8.7 4321") != std::string::npos)
      opened = true;
  EXPECT_TRUE(opened) << "the channel was not opened with window 2097152";
}

// Two clones on one tunnel, each with its own channel, driven from two
// threads at once; only the last release says goodbye.
TEST(Socket2TunnelSshd, TwoClonesFromTwoThreadsAndTheLastReleaseDisconnects) {
  ssh_test::Sshd sshd("s2t_clones", kForwarding);
  SKIP_UNLESS_READY(sshd);
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  // On the heap so that the test itself picks the moment of the last release, with delete further
  // down.
  auto* s = new Conn;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(tunnelIn(*s->s, sshd, sp, log)) << log.joined() << "\n" << sshd.log();
  // Each clone shares the transport but starts without a channel. It comes with a reference that
  // the test gives back through decRef.
  Socket2* clones[2] = {(*s)->cloneForNewSshChannel(&log), (*s)->cloneForNewSshChannel(&log)};
  ASSERT_NE(clones[0], nullptr);
  ASSERT_NE(clones[1], nullptr);
  EXPECT_EQ(clones[0]->sshTransport, (*s)->sshTransport);
  EXPECT_EQ(clones[0]->sshChannelNum, -1);
  EXPECT_EQ(clones[0]->getMaxWaitMs(), kWaitMs);
  // The original connection and its two clones.
  EXPECT_EQ((*s)->sshTransport->m_tunnelHolders.load(), 3);

  // Each thread writes its own slot and the main thread reads after join, so no lock is needed.
  // Failures travel as text and are checked on the main thread.
  std::string results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      // Parameters and log are per thread; what the threads share is the transport under the two
      // clones, which is what this test exercises.
      SocketParams tsp(nullptr);
      RecordingLog tlog;
      SocketSettings settings;
      if (!clones[i]->connect2(text("127.0.0.1"), static_cast<std::uint32_t>(echo.port()), false, settings, tsp,
                               &tlog)) {
        results[i] = "connect: " + tlog.joined();
        return;
      }
      const ByteBuffer data = pattern(300000, 100 + i);
      const ByteBuffer back = echoThrough(*clones[i], data, 16384, tsp, tlog);
      results[i] = sha256Hex(back) == sha256Hex(data) ? "ok" : "mismatch: " + tlog.joined();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], "ok");
  EXPECT_NE(clones[0]->sshChannelNum, clones[1]->sshChannelNum);

  clones[0]->decRef();
  clones[1]->decRef();
  // Two connections let go: the tunnel is still up for the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sshd.log().find("disconnect by application"), std::string::npos) << sshd.log();
  ASSERT_TRUE((*s)->isConnected(false, &log));
  delete s;
  EXPECT_TRUE(sshd.waitForLog("disconnect by application")) << sshd.log();
}

// Many holders letting go at once: exactly one of them says goodbye.
TEST(Socket2TunnelSshd, ConcurrentReleasesDisconnectOnce) {
  ssh_test::Sshd sshd("s2t_release", kForwarding);
  SKIP_UNLESS_READY(sshd);
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined();
  constexpr int kHolders = 16;
  std::vector<Socket2*> clones;
  for (int i = 0; i < kHolders; ++i) clones.push_back(s->cloneForNewSshChannel(&log));
  {
    SocketParams quiet(nullptr);
    // The original lets go first, so that just the clones hold the tunnel when the threads start.
    // As it is not the last holder, it must not send a disconnect.
    s->releaseSshTransport(quiet, &log);
  }
  EXPECT_FALSE(log.has("info:Sent disconnect"));
  // The threads spin on this flag, so that the releases start close together instead of in the
  // order of thread creation.
  std::atomic<bool> go{false};
  // Sized before the threads start: each one writes to its own element, and the vector must not
  // move meanwhile.
  std::vector<RecordingLog> logs(kHolders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kHolders; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      SocketParams tsp(nullptr);
      clones[i]->releaseSshTransport(tsp, &logs[i]);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  int goodbyes = 0;
  for (const auto& l : logs) goodbyes += l.has("info:Sent disconnect") ? 1 : 0;
  EXPECT_EQ(goodbyes, 1);
  for (Socket2* c : clones) {
    EXPECT_FALSE(c->hasSshTransport());
    EXPECT_EQ(c->connectionKind(), Socket2::kPlainTcp);
    // The transport was released above, so giving back the reference must not cause a second
    // goodbye; the count in sshd's log below would show it.
    c->decRef();
  }
  EXPECT_TRUE(sshd.waitForLog("disconnect by application")) << sshd.log();
  // The wait above ensures the first entry is there; the count then rules out a second one.
  EXPECT_EQ(countOf(sshd.log(), "disconnect by application"), 1u) << sshd.log();
}

// The server vanishes without a goodbye. The connection notices on its next read and drops
// transport and channel; the clone still points to the dead transport and finds out when it tries
// to open a channel.
TEST(Socket2TunnelSshd, KilledSshdTurnsTheConnectionPlain) {
  ssh_test::Sshd sshd("s2t_kill", kForwarding);
  SKIP_UNLESS_READY(sshd);
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined();
  SocketSettings settings;
  ASSERT_TRUE(s->connect2(text("127.0.0.1"), static_cast<std::uint32_t>(echo.port()), false, settings, sp, &log))
      << log.joined();
  // Made while the tunnel is healthy, so it holds the same transport when sshd dies.
  Conn clone(s->cloneForNewSshChannel(&log));
  ASSERT_NE(clone.s, nullptr);
  const ByteBuffer data = pattern(5000, 1);
  // Shows that the channel worked, so the failures below come from the kill.
  ASSERT_EQ(sha256Hex(echoThrough(*s.s, data, 5000, sp, log)), sha256Hex(data)) << log.joined();

  killSshd(sshd);
  ByteBuffer got;
  EXPECT_FALSE(s->receiveBytes2a(got, 4096, 5000, sp, &log));
  EXPECT_TRUE(log.has("info:Disconnected from SSH server.")) << log.joined();
  EXPECT_FALSE(s->hasSshTransport());
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
  EXPECT_EQ(s->sshChannelNum, -1);
  EXPECT_FALSE(s->isConnected(true, &log));
  std::uint32_t sent = 0;
  // With the transport gone, a send must fail and not go out some other way.
  EXPECT_FALSE(s->sendBytes2(data.getData(), 100, 100, false, 1000, sent, &log, sp));
  // The clone on the same dead tunnel fails to open its channel and lets go.
  RecordingLog cloneLog;
  EXPECT_FALSE(clone->connect2(text("127.0.0.1"), static_cast<std::uint32_t>(echo.port()), false, settings, sp,
                               &cloneLog));
  EXPECT_FALSE(clone->isConnected(false, &cloneLog));
}

TEST(Socket2TunnelSshd, RefusedChannelFailsWithReasonAndKeepsTheTunnel) {
  // Taken before the fixture exists. The inner scope destroys sshd, connection and tunnel before
  // the second count, so handles they still held would show up there.
  const int fdsBefore = openFdCount();
  {
    std::vector<std::string> options = kForwarding;
    // Replaces the last entry of kForwarding; TCP forwarding stays enabled, but no target is
    // permitted.
    options.back() = "PermitOpen=none";
    ssh_test::Sshd sshd("s2t_refuse", options);
    SKIP_UNLESS_READY(sshd);
    Conn s;
    SocketParams sp(nullptr);
    RecordingLog log;
    ASSERT_TRUE(tunnelIn(*s.s, sshd, sp, log)) << log.joined();
    SocketSettings settings;
    // sshd turns the request down before connecting anywhere, so nothing has to listen on the
    // port.
    EXPECT_FALSE(s->connect2(text("127.0.0.1"), 9, false, settings, sp, &log));
    EXPECT_EQ(sp.connectFailReason, kConnectRejected);
    EXPECT_TRUE(log.has("error:Failed to open direct-tcpip channel")) << log.joined();
    EXPECT_TRUE(log.has("failCode=1")) << log.joined();
    EXPECT_EQ(s->sshChannelNum, -1);
    EXPECT_TRUE(s->hasSshTransport()) << "a refused channel leaves the tunnel open";
    // A channel entry is needed while the request is pending; after the refusal it must be gone,
    // or failed attempts would pile up in a long-lived tunnel.
    EXPECT_EQ(s->sshTransport->m_channels.numOpenChannels(), 0) << "the refused channel stays in the pool";
    EXPECT_TRUE(s->isConnected(false, &log));
  }
  EXPECT_LE(openFdCount(), fdsBefore) << "a handle was left open";
}

// Calls that need a tunnel, on a connection that has none.
TEST(Socket2TunnelState, CallsWithoutATunnel) {
  Conn s;
  SocketParams sp(nullptr);
  RecordingLog log;
  MultiString user("u"), password("p");
  AsymKey key;
  SocketSettings settings;
  // The calls run while the table is filled, from top to bottom, as braced initializers are
  // evaluated in order; the loop afterwards only checks. Each result is arranged so that false is
  // expected: closing a tunnel that does not exist succeeds and is negated, and the clone's
  // pointer is compared with null.
  struct Row {
    const char* name;
    bool result;
    const char* line;
  } rows[] = {
      {"password", s->sshAuthenticatePw(user, password, &log, sp), "error:No SSH connection established!"},
      {"publickey", s->sshAuthenticatePk(user, key, &log, sp), "error:No SSH connection established!"},
      {"open", s->sshOpenChannel(text("h"), 1, 32768, nullptr, sp, &log), "error:No SSH connection established!"},
      {"close channel", s->sshCloseChannel(nullptr, sp, &log), "error:No SSH connection exists."},
      {"close tunnel", !s->sshCloseTunnel(sp, &log), "enter:sshCloseTunnel"},
      {"clone", s->cloneForNewSshChannel(&log) != nullptr, "error:Not an SSH tunnel.."},
  };
  for (const Row& r : rows) {
    EXPECT_FALSE(r.result) << r.name;
    EXPECT_TRUE(log.has(r.line)) << r.name << ": " << log.joined();
  }
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
  EXPECT_FALSE(s->hasSshTransport());
  // A tunnel to a port nobody listens on: plain again, nothing held.
  s->setMaxWaitMs(3000);
  // Limits the connect itself, so the test stays short even if the attempt gets no answer.
  settings.connectTimeoutMs = 3000;
  EXPECT_FALSE(s->sshTunnel(text("127.0.0.1"), 1, settings, &log, sp));
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
  EXPECT_FALSE(s->hasSshTransport());
}

}  // namespace
