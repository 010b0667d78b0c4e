// Key re-exchanges started by a scripted paramiko server on 127.0.0.1
// (peers/paramiko_channel_server.py, renegotiate_keys): in the middle of a
// transfer each way and while the client waits for window, with the data
// checked by SHA-256 and the transport used again afterwards; and one
// whose host key is not the first exchange's, refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

// The hex text is compared with what the peer writes in its "1 sunk" records, so it has to be
// spelled as the server spells it, letter case included.
std::string sha256Hex(const std::string& data) {
  std::uint8_t digest[32];
  Sha2::sha256Data(data.data(), data.size(), digest);
  return ssh_test::hexOf(reinterpret_cast<const char*>(digest), 32);
}

// The same n and seed give the same bytes again, so a digest can be worked out here and by the
// server from what arrived. With seed 0, x starts at 1, the first step makes it 0x41C67EA6, and
// the first byte is 0x41.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly: the lowest
    // one just alternates between 0 and 1.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// What the server's "flood <n>" sends.
std::string floodBytes(std::size_t n) {
  std::string s(n, '\0');
  // Byte 255 is 0xFF and byte 256 starts again at 0. The server makes the same sequence, so the
  // two must change together.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xff);
  return s;
}

// Matches whole lines, level prefix included: "info:SSH Key Exchange Success." is counted, the
// same text without "info:" is not.
int countOf(const RecordingLog& log, const std::string& line) {
  return static_cast<int>(std::count(log.lines.begin(), log.lines.end(), line));
}

int recordsStartingWith(const ssh_test::PythonPeer& peer, const std::string& prefix) {
  int n = 0;
  // rfind with position 0 can match at the very start alone, which makes it a starts-with test;
  // the bool adds 0 or 1.
  for (const auto& line : peer.records()) n += line.rfind(prefix, 0) == 0;
  return n;
}

// A scripted server with a transport connected and logged in to it. A constructor cannot hand back
// a result, so the outcome is kept as text: skip() when the keys or the peer are not available
// here, error() when connecting or logging in failed. With both empty the session can be used;
// REKEY_SESSION_READY checks this and belongs before the first exec.
class RekeySession {
 public:
  RekeySession(const std::string& name, const std::string& config)
      : m_peer("paramiko_channel_server.py", "rekey_" + name,
               "key=" + (ssh_test::sharedSshKeys().dir / "host_ed25519").string() + "\n" + config) {
    if (!ssh_test::sharedSshKeys().error.empty()) {
      m_skip = ssh_test::sharedSshKeys().error;
      return;
    }
    if (!m_peer.ready()) {
      m_skip = m_peer.skipReason();
      return;
    }
    t->m_hostname.setString("127.0.0.1");
    t->m_port = static_cast<std::uint32_t>(m_peer.port());
    t->m_idleTimeoutMs = 15000;
    t->m_readTimeoutMs = 15000;
    // Accept-new lets the first exchange through without a known line for this host. The directory
    // carries the row's name, so rows do not share a known-hosts file.
    t->m_hostKeyPolicy.mode = SshHostKeyPolicy::kAcceptNew;
    t->m_hostKeyPolicy.knownHostsFile = ssh_test::windowsPathOf(ssh_test::driveDir("rekey_" + name) / "known_hosts");
    SocketSettings settings;
    // The first key exchange happens in here and logs its success line to the same log the tests
    // count in later. That is why their expected counts start at 1.
    if (!t->connectWithRetries(settings, sp, log)) {
      m_error = "connect: " + log.joined();
      return;
    }
    MultiString login("alice"), password("any-password");
    std::int32_t code = 0;
    bool change = false;
    if (!t->sshAuthenticatePw(login, password, code, change, sp, log)) m_error = "auth: " + log.joined();
  }

  const std::string& skip() const { return m_skip; }
  const std::string& error() const { return m_error; }
  const ssh_test::PythonPeer& peer() const { return m_peer; }

  // A session channel running the command; -1 on failure.
  std::int32_t exec(const std::string& command) {
    SshChannel* c = createSshChannel();
    c->m_channelType.setString("session");
    SshReadContext ctx;
    t->initReadTimeouts(ctx);
    std::uint32_t reply = 0, failCode = 0;
    std::int32_t num = -1;
    CharBuilder failReason;
    bool disconnected = false;
    if (!t->sshTransportOpenChannel(c, reply, num, failCode, failReason, ctx, sp, log, disconnected)) return -1;
    // The exec request works from a snapshot of the channel, which can be looked up only once the
    // open has filled in num.
    SshChannelSnapshot snap;
    t->m_channels.getChannelInfo(num, snap);
    ByteBuffer cmd = ssh_test::bytesOf(command);
    if (!t->sendReqExec(snap, cmd, ctx, sp, log, disconnected)) return -1;
    return num;
  }

  bool send(std::int32_t num, const std::string& data) {
    SshReadContext ctx;
    // A fresh context for this call starts its timeouts anew, so time spent in an earlier call is
    // not held against it.
    t->initReadTimeouts(ctx);
    return t->channelSendData2(num, reinterpret_cast<const std::uint8_t*>(data.data()),
                               static_cast<std::uint32_t>(data.size()), 32768, ctx, sp, log);
  }

  // The channel's data until its CLOSE; false when a read fails first.
  bool readToClose(std::int32_t num, std::string& out) {
    // The cap on turns ends the loop when reads keep succeeding but no CLOSE comes; that also
    // returns false.
    for (int i = 0; i < 200000; ++i) {
      ByteBuffer data;
      SshReadContext ctx;
      t->initReadTimeouts(ctx);
      // The context keeps a pointer to data, so the buffer is declared ahead of it and both live
      // for one turn.
      ctx.m_pDataOut = &data;
      if (!t->readChannelData(num, ctx, sp, log)) return false;
      // Appended before the close is looked at, so bytes delivered by the same read as the CLOSE
      // are kept.
      out += ssh_test::textOf(data);
      if (ctx.m_channelGone || ctx.m_receivedClose) return true;
    }
    return false;
  }

  TransportRef t;
  SocketParams sp{nullptr};
  // Shared by all calls of the session and not cleared, so counts taken from it cover everything
  // since the connect.
  RecordingLog log;

 private:
  ssh_test::PythonPeer m_peer;
  std::string m_skip;
  std::string m_error;
};

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in; inside a
// helper function they would leave the helper and the test body would run on. The skip comes
// first, as a peer that did not start is no failure. It expands to two statements, so it cannot be
// the body of an if without braces.
#define REKEY_SESSION_READY(s)                             \
  if (!(s).skip().empty()) GTEST_SKIP() << (s).skip(); \
  ASSERT_TRUE((s).error().empty()) << (s).error()

struct ServerRekeyRow {
  const char* name;
  // Lines for the server's configuration, added after the key line; the last one needs its newline
  // as well.
  const char* config;
  bool upload;         // client to server ("sink"), else "flood"
  std::size_t bytes;
  // Must agree with config: one for each threshold that the transfer really passes.
  int serverRekeys;
};

// Without this overload GoogleTest would print the row as raw bytes, pointers included. It is
// found through the row's namespace, so it has to stay beside the type.
void PrintTo(const ServerRekeyRow& row, std::ostream* os) { *os << row.name; }

class SshRekeyPeer : public ::testing::TestWithParam<ServerRekeyRow> {};

TEST_P(SshRekeyPeer, ServerRekeysDuringTransfer) {
  const ServerRekeyRow& row = GetParam();
  RekeySession s(row.name, row.config);
  REKEY_SESSION_READY(s);
  // The + binds tighter than ?:, so the choice is between "sink" and, for example, "flood
  // 8388608".
  const std::int32_t num = s.exec(row.upload ? "sink" : "flood " + std::to_string(row.bytes));
  ASSERT_GE(num, 0) << s.log.joined();
  std::string expected;
  if (row.upload) {
    expected = pattern(row.bytes, 7);
    ASSERT_TRUE(s.send(num, expected)) << s.log.joined();
    // The EOF tells the server that the data is complete, so that it can record the total and
    // close; the read to the CLOSE below depends on it.
    ASSERT_TRUE(s.t->channelSendEof(num, s.sp, s.log));
    std::string none;
    ASSERT_TRUE(s.readToClose(num, none)) << s.log.joined();
    EXPECT_TRUE(none.empty());
    bool found = false;
    // Searched through all records, not at a fixed index, because the "1 rekeyed" records stand in
    // the same list.
    for (const auto& line : s.peer().records())
      found |= line == "1 sunk " + std::to_string(expected.size()) + " " + sha256Hex(expected);
    EXPECT_TRUE(found) << s.peer().records().size();
  } else {
    expected = floodBytes(row.bytes);
    std::string got;
    // Ends at the expected size and does not wait for a CLOSE. If the turns run out first, the
    // size check below fails.
    for (int i = 0; i < 400000 && got.size() < expected.size(); ++i) {
      ByteBuffer data;
      SshReadContext ctx;
      s.t->initReadTimeouts(ctx);
      ctx.m_pDataOut = &data;
      ASSERT_TRUE(s.t->readChannelData(num, ctx, s.sp, s.log)) << s.log.joined();
      got += ssh_test::textOf(data);
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(sha256Hex(got), sha256Hex(expected));
  }
  // The exchanges are counted on both sides, in the server's records here and in the client's log
  // below, so one that a single side believes finished shows up.
  EXPECT_EQ(recordsStartingWith(s.peer(), "1 rekeyed "), row.serverRekeys);
  EXPECT_EQ(recordsStartingWith(s.peer(), "1 rekey failed"), 0);
  EXPECT_EQ(recordsStartingWith(s.peer(), "1 error"), 0);
  // The first exchange logs the line too.
  EXPECT_EQ(countOf(s.log, "info:SSH Key Exchange Success."), 1 + row.serverRekeys) << s.log.joined();
  EXPECT_TRUE(s.t->m_rekeyFromServer);

  // The transport goes on: a command on a fresh channel, then a
  // re-exchange of the client's own.
  const std::int32_t hi = s.exec("echo hi");
  ASSERT_GE(hi, 0) << s.log.joined();
  std::string out;
  ASSERT_TRUE(s.readToClose(hi, out)) << s.log.joined();
  EXPECT_EQ(out, "hi\n");
  ASSERT_TRUE(s.t->reKey(s.sp, s.log)) << s.log.joined();
  // The first exchange, the server's and the client's own: for mid_upload 1 + 3 + 1 = 5.
  EXPECT_EQ(countOf(s.log, "info:SSH Key Exchange Success."), 2 + row.serverRekeys);
  // Another length and seed than the first upload, so the record looked for below cannot be the
  // one left by the earlier sink.
  const std::string tail = pattern(100000, 9);
  const std::int32_t sink = s.exec("sink");
  ASSERT_GE(sink, 0) << s.log.joined();
  ASSERT_TRUE(s.send(sink, tail));
  ASSERT_TRUE(s.t->channelSendEof(sink, s.sp, s.log));
  std::string none;
  ASSERT_TRUE(s.readToClose(sink, none)) << s.log.joined();
  bool found = false;
  for (const auto& line : s.peer().records())
    found |= line == "1 sunk " + std::to_string(tail.size()) + " " + sha256Hex(tail);
  EXPECT_TRUE(found);
}

// The thresholds lie below the size sent, so each one is reached: 1, 3 and 6 MiB of 8 MiB give
// three exchanges, 1 and 4 MiB give two. In window_wait 1 MiB passes through a window of 65536
// bytes, sixteen times its size, so the client has to wait for more window on the way.
INSTANTIATE_TEST_SUITE_P(
    Rows, SshRekeyPeer,
    ::testing::Values(ServerRekeyRow{"mid_upload", "rekey_in=1048576,3145728,6291456\n", true, 8u << 20, 3},
                      ServerRekeyRow{"mid_download", "rekey_out=1048576,4194304\n", false, 8u << 20, 2},
                      ServerRekeyRow{"window_wait", "window=65536\nrekey_adjust=1\n", true, 1u << 20, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshRekeyPeerHeld, AnswerOfTheReaderWaitsForTheNewKeys) {
  RekeySession s("held_answer", "");
  REKEY_SESSION_READY(s);
  // Switched on before the exec, so that the request, the exchange and the answer all stand in the
  // session log whose order is checked at the end.
  s.t->m_keepSessionLog = true;
  const std::int32_t num = s.exec("keepalive");
  ASSERT_GE(num, 0) << s.log.joined();
  // The server's keep-alive request is there before our KEXINIT goes.
  bool waiting = false;
  // Polls for up to 500 times 10 ms, about five seconds. Reading here instead would take the
  // request and answer it before reKey starts, and the case under test would not arise.
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = s.t->pollIncomingNoKeepAlive(s.sp, s.log);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waiting);
  // The request is read inside reKey; its CHANNEL_FAILURE may only follow
  // the exchange.
  ASSERT_TRUE(s.t->reKey(s.sp, s.log)) << s.log.joined();
  std::string got;
  // A read may succeed without bringing channel data, so several are allowed until "ok" is
  // complete.
  for (int i = 0; i < 50 && got != "ok"; ++i) {
    ByteBuffer data;
    SshReadContext ctx;
    s.t->initReadTimeouts(ctx);
    ctx.m_pDataOut = &data;
    ASSERT_TRUE(s.t->readChannelData(num, ctx, s.sp, s.log)) << s.log.joined();
    got += ssh_test::textOf(data);
  }
  EXPECT_EQ(got, "ok");
  // Message 100 is CHANNEL_FAILURE, so the server did get the held answer. Records count from 0;
  // this is the third.
  EXPECT_EQ(s.peer().record(2), "1 reply 100");
  EXPECT_EQ(recordsStartingWith(s.peer(), "1 error"), 0);
  CharBuilder session;
  s.t->m_sessionLog.copyTo(session);
  const std::string text = session.getString();
  const auto request = text.find("keepalive@openssh.com");
  // Both searches start at the request, so a success line from before it is not taken for the one
  // of reKey.
  const auto success = text.find("TRAN* SSH Key Exchange Success.", request);
  const auto failure = text.find("TRAN> CHANNEL_FAILURE", request);
  // These stop the test before positions are compared: npos is the largest value, and a failure
  // line not found would otherwise count as coming after the success.
  ASSERT_NE(request, std::string::npos) << text;
  ASSERT_NE(success, std::string::npos) << text;
  ASSERT_NE(failure, std::string::npos) << text;
  EXPECT_GT(failure, success) << text;
}

// The 1024-bit MODP group of RFC 2409 as a moduli line (size given as
// bits less one, as OpenSSH writes it): safe prime, generator 2.
std::string moduliOf1024BitGroup() {
  return "20240101000000 2 6 100 1023 2 "
         "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
         "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
         "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF\n";
}

struct RefusedRekeyRow {
  const char* name;
  // A function and not a string, so that keys and temporary files are made when the row runs and
  // not while the rows are being registered. Lambdas without captures convert to it.
  std::string (*config)();
  std::vector<const char*> lines;
};

void PrintTo(const RefusedRekeyRow& row, std::ostream* os) { *os << row.name; }

class SshRekeyPeerRefused : public ::testing::TestWithParam<RefusedRekeyRow> {};

TEST_P(SshRekeyPeerRefused, ReexchangeRefusedEndsTheConnection) {
  const RefusedRekeyRow& row = GetParam();
  // The re-exchange is started at 1 MiB in both rows; what the row adds decides why the client
  // refuses it.
  RekeySession s(row.name, "rekey_in=1048576\n" + row.config());
  REKEY_SESSION_READY(s);
  const std::int32_t num = s.exec("sink");
  ASSERT_GE(num, 0) << s.log.joined();
  // More than the server's window: the client must read, and meets the
  // re-exchange.
  EXPECT_FALSE(s.send(num, pattern(4u << 20, 3)));
  for (const char* line : row.lines) EXPECT_TRUE(s.log.has(line)) << line << "\n" << s.log.joined();
  // The one success is that of the first exchange; the refused one must not be logged as finished.
  EXPECT_EQ(countOf(s.log, "info:SSH Key Exchange Success."), 1);
  EXPECT_TRUE(s.sp.fatalError);
  // The connection is closed at once: nothing more goes out, nothing waits.
  EXPECT_FALSE(s.t->isConnected(s.log));
  RecordingLog after;
  SshReadContext ctx;
  s.t->initReadTimeouts(ctx);
  EXPECT_FALSE(s.t->channelSendData2(num, reinterpret_cast<const std::uint8_t*>("x"), 1, 32768, ctx, s.sp, after));
  EXPECT_EQ(s.peer().record(2).rfind("1 rekey failed", 0), 0u) << s.peer().record(2);
  // The server saw neither a finished re-exchange nor the end of the sink's data, for which no EOF
  // was sent.
  EXPECT_EQ(recordsStartingWith(s.peer(), "1 rekeyed "), 0);
  EXPECT_EQ(recordsStartingWith(s.peer(), "1 sunk "), 0);
}

// The "Using GEX Group" line in the second row shows that the client got as far as the group, so
// the refusal is about its size and not an earlier step.
INSTANTIATE_TEST_SUITE_P(
    Rows, SshRekeyPeerRefused,
    ::testing::Values(
        // The user key is an Ed25519 key too: the same kind, another key.
        RefusedRekeyRow{"changed_host_key",
                        [] { return "rekey_key=" + ssh_test::sharedSshKeys().userKey.string() + "\n"; },
                        {"error:The host key of the key re-exchange is not the key of the first exchange.",
                         "error:rekeyKexDhReply failed."}},
        RefusedRekeyRow{"group_of_1024_bits",
                        [] {
                          const std::filesystem::path file = ks::test::MakeTempDir("rekey_moduli") / "moduli";
                          ks::test::WriteFile(file, moduliOf1024BitGroup());
                          return "rekey_kex=diffie-hellman-group-exchange-sha256\nmoduli=" + file.string() + "\n";
                        },
                        {"info:Using GEX Group", "error:The server's group is outside the sizes asked for.",
                         "error:rekeyKexDhGexGroup failed."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
