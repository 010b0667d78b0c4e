// Channels against a scripted paramiko server on 127.0.0.1
// (peers/paramiko_channel_server.py): session channels with exec, exit
// status and signal, stderr, the channel requests, keep-alive requests,
// refused and malformed opens, a window never adjusted, direct-tcpip
// echo, a flood read slowly, two threads on one transport, and many
// channels opened and closed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

// Goes by the string's size, so zero bytes inside request data are kept.
std::string hexOf(const std::string& s) { return ssh_test::hexOf(s.data(), s.size()); }

// Large transfers are compared by this digest, so a failure prints 64 digits and not a megabyte of
// data.
std::string sha256Hex(const std::string& data) {
  std::uint8_t digest[32];
  Sha2::sha256Data(data.data(), data.size(), digest);
  return ssh_test::hexOf(reinterpret_cast<const char*>(digest), 32);
}

// A linear congruential generator modulo 2^32; unsigned overflow is defined and wanted here. The
// top byte is taken because the low bits of such a generator repeat after short cycles. Seed 0
// starts with x = 1, and the next x, 0x41C67EA6, gives 0x41 as the first byte. The same size and
// seed give the same bytes again.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A scripted server and one logged-in transport on it.
class Session {
 public:
  // Starts the server, connects and logs in. A fatal gtest assertion cannot be used in a
  // constructor, so the outcome is stored: m_skip when the keys or the server are not available,
  // m_error when connecting or logging in fails. SESSION_READY turns these into a skip or a
  // failure. The config lines are added after the key line for the server script.
  explicit Session(const std::string& name, const std::string& config = "")
      : m_peer("paramiko_channel_server.py", "chan_" + name,
               "key=" + (ssh_test::sharedSshKeys().dir / "host_ed25519").string() + "\n" + config) {
    if (!ssh_test::sharedSshKeys().error.empty()) {
      m_skip = ssh_test::sharedSshKeys().error;
      return;
    }
    // The port is asked for only after this check, when the server is known to be up.
    if (!m_peer.ready()) {
      m_skip = m_peer.skipReason();
      return;
    }
    t->m_hostname.setString("127.0.0.1");
    t->m_port = static_cast<std::uint32_t>(m_peer.port());
    t->m_idleTimeoutMs = 15000;
    t->m_readTimeoutMs = 15000;
    // The keep-alive test reads the order of messages from this log.
    t->m_keepSessionLog = true;
    t->m_hostKeyPolicy.mode = SshHostKeyPolicy::kAcceptNew;
    // The known-hosts file lies in a directory named after the session, so sessions with different
    // names do not share accepted host keys. Give each new test its own name.
    t->m_hostKeyPolicy.knownHostsFile = ssh_test::windowsPathOf(ssh_test::driveDir("chan_" + name) / "known_hosts");
    SocketSettings settings;
    if (!t->connectWithRetries(settings, sp, log)) {
      m_error = "connect: " + log.joined();
      return;
    }
    MultiString login("alice"), password("any-password");
    std::int32_t code = 0;
    bool change = false;
    if (!t->sshAuthenticatePw(login, password, code, change, sp, log)) m_error = "auth: " + log.joined();
  }

  // A skipped session is not ok either, so look at skip() before treating this as a failure.
  bool ok() const { return m_skip.empty() && m_error.empty(); }
  const std::string& skip() const { return m_skip; }
  const std::string& error() const { return m_error; }
  const ssh_test::PythonPeer& peer() const { return m_peer; }

  // A session channel; -1 on failure.
  std::int32_t openSession(RecordingLog& l) {
    // The channel object goes to the transport and is not touched here after the open call,
    // whether that succeeds or fails. From then on it is reached by its number.
    SshChannel* c = createSshChannel();
    c->m_channelType.setString("session");
    SshReadContext ctx;
    t->initReadTimeouts(ctx);
    std::uint32_t reply = 0, failCode = 0;
    std::int32_t num = -1;
    CharBuilder failReason;
    bool disconnected = false;
    if (!t->sshTransportOpenChannel(c, reply, num, failCode, failReason, ctx, sp, l, disconnected)) return -1;
    return num;
  }

  // Gives a copy of the channel's state at this moment; later changes do not show in it. The
  // lookup's result is not checked, so pass the number of an open channel.
  SshChannelSnapshot snapshot(std::int32_t num) {
    SshChannelSnapshot s;
    t->m_channels.getChannelInfo(num, s);
    return s;
  }

  // True means that the server accepted the command. Its output and exit status arrive later,
  // through readToClose.
  bool exec(std::int32_t num, const std::string& command, RecordingLog& l) {
    SshReadContext ctx;
    t->initReadTimeouts(ctx);
    ByteBuffer cmd = ssh_test::bytesOf(command);
    bool disconnected = false;
    return t->sendReqExec(snapshot(num), cmd, ctx, sp, l, disconnected);
  }

  // Reads until CLOSE: the data (stdout, and stderr merged unless split).
  bool readToClose(std::int32_t num, std::string& out, std::string* err, RecordingLog& l) {
    // Each round has fresh buffers and a fresh context, so no bytes are added to the result twice.
    // The limit turns a stream that does not end into a false return instead of an endless loop.
    for (int i = 0; i < 100000; ++i) {
      ByteBuffer data, ext;
      SshReadContext ctx;
      t->initReadTimeouts(ctx);
      ctx.m_pDataOut = &data;
      // Splitting needs both settings: merging switched off and a buffer for the extended data.
      // Without err the context keeps its default, which puts stderr into the same buffer as
      // stdout.
      if (err) {
        ctx.m_stderrToStdout = false;
        ctx.m_pExtDataOut = &ext;
      }
      if (!t->readChannelData(num, ctx, sp, l)) return false;
      out += ssh_test::textOf(data);
      if (err) *err += ssh_test::textOf(ext);
      // Checked after the data has been added, so bytes that come in the same read as the CLOSE
      // are not lost.
      if (ctx.m_channelGone || ctx.m_receivedClose) return true;
    }
    return false;
  }

  TransportRef t;
  SocketParams sp{nullptr};
  RecordingLog log;

 private:
  ssh_test::PythonPeer m_peer;
  std::string m_skip;
  std::string m_error;
};

// Expands to two statements that can return from the function, so use it directly in a test body
// and not as the body of an if without braces. The skip comes first because a skipped session also
// fails ok().
#define SESSION_READY(s)                         \
  if (!(s).skip().empty()) GTEST_SKIP() << (s).skip(); \
  ASSERT_TRUE((s).ok()) << (s).error()


TEST(SshChannelPeer, ExecEchoGivesDataAndExitStatus) {
  Session s("exec_echo");
  SESSION_READY(s);
  RecordingLog log;
  const std::int32_t num = s.openSession(log);
  ASSERT_GE(num, 100) << log.joined();
  // The last two numbers are what we offer in the open: a window of 2 MiB and packets of at most
  // 32768 bytes.
  EXPECT_EQ(s.peer().record(0), "1 open session 2097152 32768");
  ASSERT_TRUE(s.exec(num, "echo hi", log)) << log.joined();
  EXPECT_TRUE(log.has("info:Received SUCCESS response to exec request."));
  // The 1 after the request name is the want-reply flag. The data is an SSH string, four length
  // bytes (7 for "echo hi") and then the text. The explicit size 4 is needed because the literal
  // starts with zero bytes, where a C string would end.
  EXPECT_EQ(s.peer().record(1), "1 request exec 1 " + hexOf(std::string("\0\0\0\x07", 4) + "echo hi"));
  std::string out;
  ASSERT_TRUE(s.readToClose(num, out, nullptr, log)) << log.joined();
  EXPECT_EQ(out, "hi\n");
  // The channel can still be looked up after the CLOSE, which is how the exit status is read. Each
  // checkout is paired with a returnChannel, and the pointer is not used after that.
  SshChannel* c = s.t->m_channels.checkoutChannel(num);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->m_receivedExitStatus);
  EXPECT_EQ(c->m_exitStatus, 0u);
  EXPECT_TRUE(c->m_receivedEof);
  // readToClose has answered the server's CLOSE with our own; the last record below shows that it
  // arrived.
  EXPECT_TRUE(c->m_sentClose);
  s.t->m_channels.returnChannel(c);
  EXPECT_EQ(s.peer().record(2), "1 close");
}

TEST(SshChannelPeer, KilledCommandGivesExitSignal) {
  Session s("exec_kill");
  SESSION_READY(s);
  RecordingLog log;
  const std::int32_t num = s.openSession(log);
  ASSERT_GE(num, 0) << log.joined();
  ASSERT_TRUE(s.exec(num, "kill", log));
  std::string out;
  ASSERT_TRUE(s.readToClose(num, out, nullptr, log));
  SshChannel* c = s.t->m_channels.checkoutChannel(num);
  ASSERT_NE(c, nullptr);
  // A command ended by a signal is reported by an exit-signal message, which carries the name
  // without "SIG".
  EXPECT_TRUE(c->m_receivedExitSignal);
  EXPECT_EQ(std::string(c->m_exitSignalName.getString()), "TERM");
  EXPECT_FALSE(c->m_coreDumped);
  s.t->m_channels.returnChannel(c);
}

TEST(SshChannelPeer, StderrMergedByDefaultSeparateWhenAsked) {
  for (bool split : {false, true}) {
    // The two rounds have separate servers and names, so nothing from the merged run reaches the
    // split one.
    Session s(split ? "stderr_split" : "stderr_merged");
    SESSION_READY(s);
    RecordingLog log;
    const std::int32_t num = s.openSession(log);
    ASSERT_GE(num, 0);
    ASSERT_TRUE(s.exec(num, "stderr", log));
    std::string out, err;
    ASSERT_TRUE(s.readToClose(num, out, split ? &err : nullptr, log)) << log.joined();
    // Merged data keeps the order of arrival: "out" and then "err" gives "outerr".
    EXPECT_EQ(out, split ? "out" : "outerr");
    EXPECT_EQ(err, split ? "err" : "");
  }
}

TEST(SshChannelPeer, RequestsAsTheServerSeesThem) {
  Session s("requests");
  SESSION_READY(s);
  RecordingLog log;
  const std::int32_t num = s.openSession(log);
  ASSERT_GE(num, 0);
  const SshChannelSnapshot snap = s.snapshot(num);
  SshReadContext ctx;
  s.t->initReadTimeouts(ctx);
  bool disconnected = false;
  // Builds an SSH string: the length as four big-endian bytes, then the text. "LANG" becomes 00 00
  // 00 04 4c 41 4e 47.
  auto str = [](const std::string& v) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(v.size() >> 24);
    out[1] = static_cast<char>(v.size() >> 16);
    out[2] = static_cast<char>(v.size() >> 8);
    out[3] = static_cast<char>(v.size());
    return out + v;
  };
  // Four big-endian bytes; 80 becomes 00 00 00 50. The brace list keeps zero bytes, which a C
  // string would cut off.
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };

  MultiString name("LANG"), value("C.UTF-8"), bad("BAD");
  EXPECT_TRUE(s.t->sendReqEnv(snap, name, value, ctx, s.sp, log, disconnected)) << log.joined();
  // A refused request returns false but leaves the channel open, so the later requests still go
  // out on it.
  EXPECT_FALSE(s.t->sendReqEnv(snap, bad, value, ctx, s.sp, log, disconnected));
  EXPECT_TRUE(log.has("error:Received FAILURE response to env request."));

  MultiString term("xterm");
  ObjectArray modes;
  modes.ownsElements = 1;
  IntArray values;
  // Names and values are matched by position: "echo" has 1 and "NOPE" has 5. The unknown name is
  // left out together with its value. What is sent is opcode 0x35 for ECHO, the value 1 in four
  // bytes, and a zero that ends the list.
  modes.appendString("echo");
  modes.appendString("NOPE");
  values.push(1);
  values.push(5);
  EXPECT_TRUE(s.t->sendReqPty(snap, term, 80, 24, 640, 480, modes, values, ctx, s.sp, log, disconnected));
  // Window-change and signal ask for no reply, so they take no read context, and the server
  // records their want-reply flag as 0.
  EXPECT_TRUE(s.t->sendReqWindowChange(snap.m_serverChannelNum, 100, 40, 0, 0, s.sp, log));
  MultiString subsystem("sftp"), nosuch("nosuch");
  EXPECT_TRUE(s.t->sendReqSubsystem(snap, subsystem, ctx, s.sp, log, disconnected));
  EXPECT_FALSE(s.t->sendReqSubsystem(snap, nosuch, ctx, s.sp, log, disconnected));
  EXPECT_TRUE(log.has("error:Received FAILURE response to subsystem request."));
  MultiString signal("INT");
  EXPECT_TRUE(s.t->sendReqSignal(snap.m_serverChannelNum, signal, s.sp, log));
  MultiString proto("MIT-MAGIC-COOKIE-1"), cookie("abcd");
  EXPECT_TRUE(s.t->sendReqX11(snap, true, proto, cookie, 0, ctx, s.sp, log, disconnected));
  EXPECT_TRUE(s.t->sendReqShell(snap, ctx, s.sp, log, disconnected));

  // The order must follow the calls above, and the two refused requests are listed too. Record 0
  // is the channel open, so entry i is compared with record i + 1.
  const std::vector<std::string> want = {
      "1 request env 1 " + hexOf(str("LANG") + str("C.UTF-8")),
      "1 request env 1 " + hexOf(str("BAD") + str("C.UTF-8")),
      "1 request pty-req 1 " +
          hexOf(str("xterm") + u32(80) + u32(24) + u32(640) + u32(480) + str(std::string("\x35\0\0\0\x01\0", 6))),
      "1 request window-change 0 " + hexOf(u32(100) + u32(40) + u32(0) + u32(0)),
      "1 request subsystem 1 " + hexOf(str("sftp")),
      "1 request subsystem 1 " + hexOf(str("nosuch")),
      "1 request signal 0 " + hexOf(str("INT")),
      "1 request x11-req 1 " + hexOf(std::string("\x01", 1) + str("MIT-MAGIC-COOKIE-1") + str("abcd") + u32(0)),
      "1 request shell 1 ",
  };
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s.peer().record(i + 1), want[i]) << i;
}

TEST(SshChannelPeer, KeepAliveRequestAnsweredWithIgnoreAndFailure) {
  Session s("keepalive");
  SESSION_READY(s);
  RecordingLog log;
  const std::int32_t num = s.openSession(log);
  ASSERT_GE(num, 0);
  ASSERT_TRUE(s.exec(num, "keepalive", log));
  std::string got;
  // Reading the channel is also what handles the server's request and sends the answer. The text
  // may come in parts or a read may bring none, so up to 20 reads are allowed.
  for (int i = 0; i < 20 && got != "ok"; ++i) {
    ByteBuffer data;
    SshReadContext ctx;
    s.t->initReadTimeouts(ctx);
    ctx.m_pDataOut = &data;
    ASSERT_TRUE(s.t->readChannelData(num, ctx, s.sp, log)) << log.joined();
    got += ssh_test::textOf(data);
  }
  EXPECT_EQ(got, "ok");
  // 100 is the message number of CHANNEL_FAILURE, which answers a keep-alive request as well as a
  // success would.
  EXPECT_EQ(s.peer().record(2), "1 reply 100");
  CharBuilder session;
  s.t->m_sessionLog.copyTo(session);
  const std::string text = session.getString();
  // Each search starts where the previous one matched, so this checks the order: the request, then
  // our IGNORE, then our CHANNEL_FAILURE. If one is missing, the searches after it fail as well.
  const auto request = text.find("requestType=\"keepalive@openssh.com\"");
  const auto ignore = text.find("TRAN> IGNORE", request);
  const auto failure = text.find("TRAN> CHANNEL_FAILURE", ignore);
  EXPECT_NE(request, std::string::npos) << text;
  EXPECT_NE(ignore, std::string::npos) << text;
  EXPECT_NE(failure, std::string::npos) << text;
  EXPECT_NE(text.find("(this is not actually a failure, it is normal)"), std::string::npos);
}

// One way for the server to spoil an open, and what the caller must get back. config holds lines
// for the server script. replyType is the SSH message number of the answer: 91 confirms an open
// and 92 refuses it.
struct OpenRow {
  const char* name;
  const char* config;
  std::uint32_t replyType;
  std::uint32_t failCode;
  const char* failReason;
  std::vector<const char*> logLines;
};

class SshChannelPeerOpen : public ::testing::TestWithParam<OpenRow> {};

TEST_P(SshChannelPeerOpen, RefusedOrMalformedOpenReleasesTheChannel) {
  const OpenRow& row = GetParam();
  Session s(row.name, row.config);
  SESSION_READY(s);
  RecordingLog log;
  SshChannel* c = createSshChannel();
  c->m_channelType.setString("session");
  SshReadContext ctx;
  s.t->initReadTimeouts(ctx);
  // The outputs start with values that no row expects (99, 5 and true), so the checks below show
  // that the call itself sets them on failure.
  std::uint32_t reply = 0, failCode = 99;
  std::int32_t num = 5;
  CharBuilder failReason;
  bool disconnected = true;
  // The counter belongs to the class and not to one transport. It must move on even for a failed
  // open, so that the failed channel's number is not handed out again at once.
  const std::uint32_t before = SshTransport::peekClientChannelNum();
  EXPECT_FALSE(s.t->sshTransportOpenChannel(c, reply, num, failCode, failReason, ctx, s.sp, log, disconnected));
  EXPECT_EQ(num, -1);
  EXPECT_EQ(reply, row.replyType);
  EXPECT_EQ(failCode, row.failCode);
  EXPECT_EQ(std::string(failReason.getString()), row.failReason);
  EXPECT_FALSE(disconnected);
  EXPECT_GT(SshTransport::peekClientChannelNum(), before);
  EXPECT_EQ(s.t->m_channels.numOpenChannels(), 0);
  // The context must not keep a pointer to the channel that was released.
  EXPECT_EQ(ctx.m_pChannel, nullptr);
  for (const char* line : row.logLines) EXPECT_TRUE(log.has(line)) << line << "\n" << log.joined();
  // The transport stays usable.
  RecordingLog second;
  MultiString host("127.0.0.1");
  std::int32_t tcpNum = -1;
  SshReadContext ctx2;
  s.t->initReadTimeouts(ctx2);
  SshChannel* direct = s.t->openDirectTcpChannel(host, 7, tcpNum, ctx2, s.sp, second);
  // Each row's config contains "open=", so this second open is expected to fail as well.
  EXPECT_EQ(direct == nullptr, std::string(row.config).find("open=") != std::string::npos);
}

// The row names become part of the test names, where gtest takes letters, digits and underscores.
// The last row answers with a confirmation that cannot be parsed, so the reply type is 91 while
// the open still fails with code 0 and no reason text.
INSTANTIATE_TEST_SUITE_P(
    Rows, SshChannelPeerOpen,
    ::testing::Values(
        OpenRow{"open_failure_1", "open=fail\nfailcode=1\nfailtext=open denied by policy\n", 92, 1,
                "open denied by policy",
                {"reasonCode=1", "errorDescrip=open denied by policy",
                 "reasonCodeMeaning=Server says it is administratively prohibited."}},
        OpenRow{"open_failure_7", "open=fail\nfailcode=7\nfailtext=odd\n", 92, 7, "odd", {"reasonCode=7"}},
        OpenRow{"open_bad_confirmation", "open=bad\n", 91, 0, "",
                {"error:Error parsing channel open response (4)"}}),
    [](const auto& info) { return std::string(info.param.name); });

class SshChannelPeerClock : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, so the test clock does not leak into later
  // tests.
  void TearDown() override { win::SetTestTickCount(std::nullopt); }
};

// The server grants 1000 bytes and no more. A send of 5000 can place the first 1000 and must then
// wait for an adjustment that does not come.
TEST_F(SshChannelPeerClock, ServerThatNeverAdjustsEndsTheConnection) {
  Session s("never_adjusts", "window=1000\nadjust=none\n");
  SESSION_READY(s);
  RecordingLog log;
  const std::int32_t num = s.openSession(log);
  ASSERT_GE(num, 0) << log.joined();
  ASSERT_TRUE(s.exec(num, "sink", log));
  // Set after the connection, login and exec are done, so that those run on the real clock. It
  // must also come before the thread below, which moves this clock on.
  win::SetTestTickCount(5000000);
  std::atomic<bool> done{false};
  // Moves the clock five seconds for every ten real milliseconds, so a wait of a minute ends after
  // about 120 ms. Until the join there must be no ASSERT: returning with the thread still running
  // would destroy a joinable std::thread and end the process.
  std::thread clock([&] {
    while (!done) {
      win::AdvanceTestClock(5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const std::string data = pattern(5000, 1);
  SshReadContext ctx;
  s.t->initReadTimeouts(ctx);
  EXPECT_FALSE(s.t->channelSendData2(num, reinterpret_cast<const std::uint8_t*>(data.data()), 5000, 32768, ctx,
                                     s.sp, log));
  done = true;
  clock.join();
  EXPECT_TRUE(log.has("error:No WINDOW_ADJUST seems to be coming...")) << log.joined();
  // Giving up on the window ends the whole connection, not just this channel.
  EXPECT_FALSE(s.t->isConnected(log));
}

TEST(SshChannelPeer, DirectTcpEchoAndSessionSinkByDigest) {
  Session s("direct_tcp");
  SESSION_READY(s);
  RecordingLog log;
  // The blanks around the name are there on purpose. The call trims the caller's string in place,
  // and the server sees the clean address.
  MultiString host(" \t127.0.0.1\r\n");
  std::int32_t num = -1;
  SshReadContext openCtx;
  s.t->initReadTimeouts(openCtx);
  SshChannel* c = s.t->openDirectTcpChannel(host, 5555, num, openCtx, s.sp, log);
  ASSERT_NE(c, nullptr) << log.joined();
  EXPECT_EQ(std::string(host.getUtf8()), "127.0.0.1");
  // A direct-tcpip open offers the same 2 MiB window but packets of 4096 bytes. After that come
  // the target host, its port and the originator's address.
  EXPECT_EQ(s.peer().record(0), "1 open direct-tcpip 2097152 4096 127.0.0.1 5555 127.0.0.1");

  // 1 MiB is half of our receive window, so the whole echo fits in it while the test is still
  // sending and takes nothing out. A size above 2 MiB would need reads between the sends.
  const std::string data = pattern(1 << 20, 2);
  SshReadContext sendCtx;
  s.t->initReadTimeouts(sendCtx);
  ASSERT_TRUE(s.t->channelSendData2(num, reinterpret_cast<const std::uint8_t*>(data.data()),
                                    static_cast<std::uint32_t>(data.size()), 32768, sendCtx, s.sp, log))
      << log.joined();
  // Tells the echo that no more input comes. The server's own EOF is what ends the reading loop
  // below.
  ASSERT_TRUE(s.t->channelSendEof(num, s.sp, log));
  std::string back;
  bool eof = false;
  for (int i = 0; i < 100000 && !eof; ++i) {
    ByteBuffer got;
    SshReadContext ctx;
    s.t->initReadTimeouts(ctx);
    ctx.m_pDataOut = &got;
    ASSERT_TRUE(s.t->readChannelData(num, ctx, s.sp, log)) << log.joined();
    back += ssh_test::textOf(got);
    eof = ctx.m_receivedEof;
  }
  EXPECT_EQ(back.size(), data.size());
  EXPECT_EQ(sha256Hex(back), sha256Hex(data));
  bool disconnected = false;
  SshReadContext closeCtx;
  s.t->initReadTimeouts(closeCtx);
  EXPECT_TRUE(s.t->closeChannel(num, disconnected, closeCtx, s.sp, log)) << log.joined();
  // After closeChannel the number is no longer known, unlike after a CLOSE met while reading,
  // where the channel can still be checked out.
  EXPECT_FALSE(s.t->m_channels.hasChannel(num));

  // The other way: a session channel that only takes.
  const std::int32_t sink = s.openSession(log);
  ASSERT_GE(sink, 0);
  ASSERT_TRUE(s.exec(sink, "sink", log));
  ASSERT_TRUE(s.t->channelSendData2(sink, reinterpret_cast<const std::uint8_t*>(data.data()),
                                    static_cast<std::uint32_t>(data.size()), 40000, sendCtx, s.sp, log));
  ASSERT_TRUE(s.t->channelSendEof(sink, s.sp, log));
  std::string none;
  ASSERT_TRUE(s.readToClose(sink, none, nullptr, log)) << log.joined();
  // The server reports the byte count and digest of what it took. All records are searched, so the
  // test does not depend on where that line stands among them.
  bool found = false;
  for (const auto& line : s.peer().records())
    found |= line == "1 sunk " + std::to_string(data.size()) + " " + sha256Hex(data);
  EXPECT_TRUE(found);
}

TEST(SshChannelPeer, SlowReaderHoldsAtMostTheInitialWindow) {
  Session s("flood");
  SESSION_READY(s);
  RecordingLog log;
  const std::int32_t num = s.openSession(log);
  ASSERT_GE(num, 0);
  // Four times the initial window, so the server has to stop and wait for window more than once.
  constexpr std::uint32_t kTotal = 8u << 20;
  ASSERT_TRUE(s.exec(num, "flood " + std::to_string(kTotal), log));
  // Checked out for the whole test to watch its counters, while the reads go on by channel number.
  SshChannel* c = s.t->m_channels.checkoutChannel(num);
  ASSERT_NE(c, nullptr);
  // Nobody takes the data: it piles up in the pickup only up to the window.
  std::uint32_t most = 0;
  // These contexts have no output buffer, so what arrives stays in the channel's pickup. The short
  // timeouts let a read without news end soon, and its result is ignored because a timeout is
  // expected here.
  for (int i = 0; i < 400; ++i) {
    SshReadContext ctx;
    ctx.m_idleTimeoutMs = 100;
    ctx.m_totalTimeoutMs_wf = 100;
    s.t->readChannelData(num, ctx, s.sp, log);
    most = std::max(most, c->m_dataPickup.getSize());
    if (c->m_dataPickup.getSize() == SshChannel::kDefaultWindowSize) break;
  }
  EXPECT_EQ(most, SshChannel::kDefaultWindowSize);
  // The window is used up, so the server may send nothing more until some data is taken.
  EXPECT_EQ(c->m_clientWinSize, 0u);
  // The reader takes it in small bites; each bite's window goes back.
  std::string all;
  for (int i = 0; i < 200000 && !c->m_receivedEof; ++i) {
    ByteBuffer got;
    SshReadContext ctx;
    s.t->initReadTimeouts(ctx);
    ctx.m_pDataOut = &got;
    ASSERT_TRUE(s.t->readChannelData(num, ctx, s.sp, log)) << log.joined();
    all += ssh_test::textOf(got);
    // Bytes waiting here plus bytes the server may still send must not exceed the initial window.
    // Giving back more window than was taken would break this and let the buffer grow.
    EXPECT_LE(c->m_dataPickup.getSize() + c->m_clientWinSize, SshChannel::kDefaultWindowSize);
  }
  s.t->m_channels.returnChannel(c);
  ASSERT_EQ(all.size(), kTotal);
  std::string block;
  // The flood repeats the byte values 0 to 255. 128 rounds make a block of 32768 bytes, and the 8
  // MiB checked above are exactly 256 such blocks, so the last compare is a full one.
  for (int r = 0; r < 128; ++r)
    for (int b = 0; b < 256; ++b) block += static_cast<char>(b);
  for (std::size_t off = 0; off < all.size(); off += block.size())
    ASSERT_EQ(all.compare(off, block.size(), block), 0) << off;
}

TEST(SshChannelPeer, TwoThreadsTwoChannelsOneTransport) {
  Session s("two_threads");
  SESSION_READY(s);
  RecordingLog openLog;
  std::int32_t nums[2];
  for (auto& n : nums) {
    n = s.openSession(openLog);
    ASSERT_GE(n, 0) << openLog.joined();
    ASSERT_TRUE(s.exec(n, "echo", openLog));
  }
  std::string results[2];
  // The threads share the transport; each has its own log, socket parameters and channel. Each
  // writes its own element of results, and both are joined before the results are read, so no lock
  // is needed.
  auto run = [&](int k) {
    RecordingLog log;
    SocketParams sp(nullptr);
    // Seeds 10 and 11 give the threads different data, so bytes delivered to the wrong channel
    // change a digest.
    const std::string data = pattern(256 * 1024, 10 + k);
    std::size_t sent = 0;
    std::string back;
    while (back.size() < data.size()) {
      // Sends one piece of at most 16384 bytes and then reads, so the echo is taken while the
      // sending goes on. The 256 KiB go out in 16 pieces.
      if (sent < data.size()) {
        const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::size_t>(16384, data.size() - sent));
        SshReadContext sendCtx;
        // A failed send leaves results[k] empty, which the checks after the join report as a
        // failure.
        if (!s.t->channelSendData2(nums[k], reinterpret_cast<const std::uint8_t*>(data.data() + sent), piece,
                                   32768, sendCtx, sp, log))
          return;
        sent += piece;
      }
      ByteBuffer got;
      SshReadContext ctx;
      // A read that finds nothing returns soon, and the loop goes on to the next piece. Its result
      // is ignored because such timeouts are normal here; the digest decides in the end.
      ctx.m_idleTimeoutMs = 20;
      ctx.m_totalTimeoutMs_wf = 0;
      ctx.m_pDataOut = &got;
      s.t->readChannelData(nums[k], ctx, sp, log);
      back += ssh_test::textOf(got);
    }
    results[k] = sha256Hex(back) == sha256Hex(data) ? "ok" : "mismatch";
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], "ok");
}

TEST(SshChannelPeer, ManyChannelsOpenedAndClosedLeaveNothing) {
  Session s("many");
  SESSION_READY(s);
  // Opens and closes on one connection, checking after each round that the number is gone. A
  // channel left behind would also show in the count and in the XML list below.
  for (int i = 0; i < 64; ++i) {
    RecordingLog log;
    const std::int32_t num = s.openSession(log);
    ASSERT_GE(num, 0) << log.joined();
    bool disconnected = false;
    SshReadContext ctx;
    s.t->initReadTimeouts(ctx);
    ASSERT_TRUE(s.t->closeChannel(num, disconnected, ctx, s.sp, log)) << log.joined();
    ASSERT_FALSE(s.t->m_channels.hasChannel(num));
  }
  EXPECT_EQ(s.t->m_channels.numOpenChannels(), 0);
  CharBuilder xml;
  s.t->m_channels.channelsToXml(xml);
  EXPECT_EQ(std::string(xml.getString()).find("<channel"), std::string::npos) << xml.getString();
}

TEST(SshChannelPeer, AddressesAndTcpNoDelayReadBack) {
  Session s("socket_options");
  SESSION_READY(s);
  RecordingLog log;
  CharBuilder ip;
  std::int32_t port = 0;
  ASSERT_TRUE(s.t->getPeerAddress(ip, port));
  EXPECT_EQ(std::string(ip.getString()), "127.0.0.1");
  // The peer address is that of the server, so the port must be the one the script listens on. The
  // local port is picked by the system and is just checked to be above zero.
  EXPECT_EQ(port, s.peer().port());
  ASSERT_TRUE(s.t->getLocalAddress(ip, port, log));
  EXPECT_EQ(std::string(ip.getString()), "127.0.0.1");
  EXPECT_GT(port, 0);
  EXPECT_TRUE(s.t->isConnected(log));
  const std::int64_t fd = s.t->getSocketHandle();
  ASSERT_GE(fd, 0);
  // Off, on and off again shows a change in both directions, whatever the setting was at the
  // start. The value is read from the socket itself, where any nonzero number means on.
  for (bool on : {false, true, false}) {
    s.t->setTcpNoDelay(on, log);
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_EQ(value != 0, on);
  }
  SocketSet set;
  EXPECT_TRUE(s.t->addToSocketSet(set));
  EXPECT_TRUE(s.t->isInSocketSet(set));
  s.t->terminateConnection(log);
  // After the end of the connection the handle is -1, and later calls must report a missing socket
  // instead of using the old descriptor.
  EXPECT_EQ(s.t->getSocketHandle(), -1);
  RecordingLog after;
  EXPECT_FALSE(s.t->checkSocketExists(after));
  EXPECT_TRUE(after.has("error:No socket exists.."));
}

}  // namespace
