// The message reader on an unencrypted socket pair: the test writes the
// server's packets to the far end and reads what the transport answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

// A plain packet around the payload, padded to a multiple of 8.
std::string wire(const ByteBuffer& payload) {
  std::uint32_t padding = 8 - ((5 + payload.getSize()) % 8);
  if (padding < 4) padding += 8;
  return ssh_test::plainPacket(1 + payload.getSize() + padding, static_cast<std::uint8_t>(padding),
                               ssh_test::textOf(payload), padding);
}

ByteBuffer msg(std::uint8_t type) {
  ByteBuffer b;
  b.appendByte(type);
  return b;
}

ByteBuffer disconnectMsg(std::uint32_t code, const char* text) {
  ByteBuffer b = msg(1);
  SshWire::appendUint32(code, b);
  SshWire::appendString(text, b);
  SshWire::appendString("", b);
  return b;
}

ByteBuffer globalRequest(const char* name, bool wantReply) {
  ByteBuffer b = msg(80);
  SshWire::appendString(name, b);
  SshWire::appendBool(wantReply, b);
  return b;
}

ByteBuffer bannerMsg(const char* text) {
  ByteBuffer b = msg(53);
  SshWire::appendString(text, b);
  SshWire::appendString("en", b);
  return b;
}

int countLines(const RecordingLog& log, const std::string& line) {
  int n = 0;
  for (const auto& l : log.lines) n += l == line;
  return n;
}

// A transport on a socket pair, idle time-out short.
struct Pair {
  Pair() : far(ssh_test::attachSocketPair(*t)) { t->m_idleTimeoutMs = 2000; }
  ~Pair() {
    if (far >= 0) close(far);
  }
  bool give(const ByteBuffer& payload) const {
    const std::string w = wire(payload);
    return write(far, w.data(), w.size()) == static_cast<ssize_t>(w.size());
  }
  TransportRef t;
  int far;
};

// Every progress-info event counted; each moves the test clock on.
class ClockSink : public ProgressEventSink {
 public:
  void progressInfo(const char* name, const char* value) override {
    names.push_back(name);
    values.push_back(value);
    if (advanceMs) win::AdvanceTestClock(advanceMs);
  }
  void abortCheck(bool* abort) override {
    if (abortNow) *abort = true;
  }
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::uint32_t advanceMs = 0;
  bool abortNow = false;
};

class SshRead : public ::testing::Test {
 protected:
  void TearDown() override { win::SetTestTickCount(std::nullopt); }
};

TEST(SshReadNames, MessageTypeNamesAndChannelMessages) {
  const struct {
    std::uint32_t type;
    const char* name;
    bool channel;
  } kRows[] = {
      {1, "DISCONNECT", false},
      {30, "KEXDH_INIT", false},
      {31, "KEX_DH_GEX_GROUP/KEXDH_REPLY", false},
      {34, "34", false},
      {60, "USERAUTH_PK_OK", false},
      {90, "CHANNEL_OPEN", false},
      {91, "CHANNEL_OPEN_CONFIRMATION", true},
      {100, "CHANNEL_FAILURE", true},
      {101, "101", false},
      {0, "0", false},
  };
  for (const auto& row : kRows) {
    CharBuilder name;
    SshTransport::msgTypeName(row.type, name);
    EXPECT_STREQ(name.getString(), row.name) << row.type;
    EXPECT_EQ(SshTransport::isChannelMsgType(row.type), row.channel) << row.type;
  }
  ByteBuffer data = msg(94);
  SshWire::appendUint32(7, data);
  EXPECT_EQ(SshTransport::channelNumOfMsg(data), 7);
  EXPECT_EQ(SshTransport::channelNumOfMsg(msg(94)), -1);  // too short
  ByteBuffer open = msg(90);
  SshWire::appendUint32(7, open);
  EXPECT_EQ(SshTransport::channelNumOfMsg(open), -1);
}

TEST(SshReadContexts, TimeoutsFromTheTransport) {
  const struct {
    std::uint32_t idle, read, wantIdle, wantTotal;
  } kRows[] = {
      {30000, 30000, 30000, 30000},
      {0xABCD0123, 5000, 0, 5000},
      {0, 0, 21600000, 0},
      {1, 999, 1, 999},
  };
  for (const auto& row : kRows) {
    TransportRef t;
    t->m_idleTimeoutMs = row.idle;
    t->m_readTimeoutMs = row.read;
    SshReadContext context;
    EXPECT_EQ(context.m_totalTimeoutMs_wf, 60000u);
    t->initReadTimeouts(context);
    EXPECT_EQ(context.m_idleTimeoutMs, row.wantIdle) << row.idle;
    EXPECT_EQ(context.m_totalTimeoutMs_wf, row.wantTotal) << row.read;
  }
  TransportRef t;
  t->setIdleTimeoutMs(1234);
  EXPECT_EQ(t->m_idleTimeoutMs, 1234u);
}

TEST_F(SshRead, TotalTimeoutTable) {
  const std::uint32_t kStart = 0xFFFFFF00u;  // 256 ms before the wrap
  const struct {
    std::uint32_t total;
    std::uint32_t after;
    bool elapsed;
    std::uint32_t totalAfter;
  } kRows[] = {
      {0, 100000000, false, 0},      // no limit
      {1000, 1000, false, 1000},      // at the limit
      {1000, 1001, true, 1000},       // past it, across the wrap
      {2000, 300, false, 2000},       // across the wrap, not yet
      {500, 29999, false, 30000},     // below 1000: 30000
      {500, 30001, true, 30000},
  };
  for (const auto& row : kRows) {
    TransportRef t;
    SocketParams sp(nullptr);
    SshReadContext context;
    context.m_totalTimeoutMs_wf = row.total;
    win::SetTestTickCount(kStart);
    EXPECT_FALSE(t->totalTimeoutElapsed(context, sp));
    EXPECT_EQ(context.m_startTickMs, row.total ? kStart : 0u);
    win::AdvanceTestClock(row.after);
    sp.fatalError = true;
    EXPECT_EQ(t->totalTimeoutElapsed(context, sp), row.elapsed) << row.total << " " << row.after;
    EXPECT_EQ(context.m_totalTimeoutMs_wf, row.totalAfter);
    EXPECT_EQ(sp.timedOutFlag, row.elapsed);
    EXPECT_EQ(sp.fatalError, !row.elapsed);  // the flags cleared when it elapsed
  }
}

TEST_F(SshRead, PollReturnsAtOnceWithOnlyTheTimeOut) {
  Pair pair;
  ASSERT_GE(pair.far, 0);
  SocketParams sp(nullptr);
  RecordingLog log;
  SshReadContext context;
  context.m_idleTimeoutMs = 0;
  EXPECT_FALSE(pair.t->sshReadMessage(context, sp, log));
  EXPECT_TRUE(sp.timedOutOnly());
  EXPECT_EQ(log.joined().find("sshReadMessage"), std::string::npos) << log.joined();
  EXPECT_EQ(context.m_msgChannelNum, -1);
}

TEST_F(SshRead, TinyTotalTimeoutWarningIsCappedProcessWide) {
  Pair pair;
  ASSERT_GE(pair.far, 0);
  SocketParams sp(nullptr);
  int warnings = 0;
  int lastWarnings = -1;
  for (int i = 0; i < 12; ++i) {
    RecordingLog log;
    SshReadContext context;
    context.m_totalTimeoutMs_wf = 5;
    context.m_idleTimeoutMs = 0;
    EXPECT_FALSE(pair.t->readExpectedMessage(context, false, sp, log));
    EXPECT_EQ(context.m_totalTimeoutMs_wf, 30000u);
    lastWarnings = countLines(log, "error:sshRp.m_totalTimeoutMs_wf is too small (2)");
    warnings += lastWarnings;
  }
  EXPECT_LE(warnings, 10);
  EXPECT_EQ(lastWarnings, 0);
}

// Banners for another channel's wait, each moving the clock 100 ms: the
// wait ends once 1000 ms have passed, across the 32-bit wrap of the tick
// count, and not one banner later.
TEST_F(SshRead, AWaitAcrossTheTickWrapEndsOnTime) {
  Pair pair;
  ASSERT_GE(pair.far, 0);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(pair.give(bannerMsg("hello")));
  ClockSink sink;
  sink.advanceMs = 100;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  SocketParams sp(&monitor);
  RecordingLog log;
  SshReadContext context;
  context.m_totalTimeoutMs_wf = 1000;
  context.m_channelNum = 3;
  win::SetTestTickCount(0xFFFFFFFFull - 250);
  EXPECT_FALSE(pair.t->sshReadMessage(context, sp, log));
  EXPECT_TRUE(sp.timedOutFlag);
  EXPECT_EQ(context.m_numMessages, 11u);
  EXPECT_EQ(sink.names.size(), 11u);
  EXPECT_EQ(sink.names[0], "authBanner");
  EXPECT_EQ(sink.values[0], "hello");
}

TEST_F(SshRead, AbortedByTheApplication) {
  Pair pair;
  ASSERT_GE(pair.far, 0);
  ASSERT_TRUE(pair.give(msg(2)));
  ClockSink sink;
  sink.abortNow = true;
  ProgressMonitor monitor(&sink, 1, 100, 0);
  SocketParams sp(&monitor);
  RecordingLog log;
  SshReadContext context;
  EXPECT_FALSE(pair.t->sshReadMessage(context, sp, log));
  EXPECT_TRUE(log.has("error:Aborted by app.")) << log.joined();
}

// What the server sends, what ends the wait, and what the transport
// answers on the wire.
TEST_F(SshRead, DispatchTable) {
  ByteBuffer unimplemented = msg(3);
  SshWire::appendUint32(9, unimplemented);
  ByteBuffer kexReply = msg(31);
  SshWire::appendString("key", kexReply);
  const struct {
    const char* name;
    std::vector<ByteBuffer> server;
    bool ok;
    std::uint32_t msgType;   // returned to the caller
    std::int32_t answer;     // first message type we sent, or -1
    bool closed;
    bool fatal;
  } kRows[] = {
      {"ignore, debug, then a reply", {msg(2), msg(4), msg(6)}, true, 6, -1, false, false},
      {"unimplemented handed on", {unimplemented}, true, 3, -1, false, false},
      {"global request wanting a reply", {globalRequest("keepalive@openssh.com", true), msg(6)}, true, 6, 82, false,
       false},
      {"global request without reply", {globalRequest("hostkeys-00@openssh.com", false), msg(6)}, true, 6, -1, false,
       false},
      {"bad global request is skipped", {msg(80), msg(6)}, true, 6, -1, false, false},
      {"disconnect", {disconnectMsg(11, "bye now")}, false, 0, -1, true, false},
      {"unexpected KEXDH_REPLY", {kexReply}, false, 0, 1, false, true},
      {"unexpected GEX reply", {msg(33)}, false, 0, 1, false, true},
      {"KEXDH_INIT from the server", {msg(30)}, false, 0, 1, false, true},
      {"GEX request from the server", {msg(34)}, false, 0, 1, false, true},
      {"NEWKEYS before ours", {msg(21)}, false, 0, 1, false, true},
      {"a server KEXINIT goes to the re-exchange", {msg(20)}, false, 0, 20, false, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Pair pair;
    ASSERT_GE(pair.far, 0);
    for (const ByteBuffer& m : row.server) ASSERT_TRUE(pair.give(m));
    SocketParams sp(nullptr);
    RecordingLog log;
    SshReadContext context;
    context.m_idleTimeoutMs = 2000;
    EXPECT_EQ(pair.t->sshReadMessage(context, sp, log), row.ok) << log.joined();
    EXPECT_EQ(context.m_msgType, row.msgType);
    EXPECT_EQ(context.m_numMessages, row.server.size());
    EXPECT_EQ(sp.connectionClosed, row.closed);
    EXPECT_EQ(context.m_disconnected, row.closed);
    EXPECT_EQ(sp.fatalError, row.fatal);
    if (row.ok) {
      EXPECT_EQ(payloadMsgType(context.m_dbReturnPayload), row.msgType);
    }
    if (row.msgType == 3) {
      EXPECT_TRUE(context.m_dbReturnPayload.equals(unimplemented));
    }
    if (row.answer >= 0) {
      const ByteBuffer sent = ssh_test::readPlainPayload(pair.far);
      ASSERT_FALSE(sent.isEmpty());
      EXPECT_EQ(payloadMsgType(sent), static_cast<std::uint32_t>(row.answer));
      if (row.answer == 82) {
        EXPECT_EQ(sent.getSize(), 1u);
      }
      if (row.answer == 1) {
        std::uint32_t pos = 1, code = 0;
        ASSERT_TRUE(SshWire::readUint32(sent, pos, code));
        EXPECT_EQ(code, 2u);  // protocol error
        EXPECT_TRUE(log.has("error:Key-exchange message out of its place.") ||
                    log.has("error:NEWKEYS before ours was sent."))
            << log.joined();
      }
    }
    if (payloadMsgType(row.server.front()) == 20) {
      EXPECT_TRUE(log.has("info:Received KEXINIT from server...")) << log.joined();
      EXPECT_TRUE(log.has("error:rekeyStart failed.")) << log.joined();
      // The keys no longer agree: the server hears why, after our KEXINIT.
      const ByteBuffer bye = ssh_test::readPlainPayload(pair.far);
      ASSERT_EQ(payloadMsgType(bye), 1u);
      std::uint32_t pos = 1, code = 0;
      ASSERT_TRUE(SshWire::readUint32(bye, pos, code));
      EXPECT_EQ(code, 3u);  // key exchange failed
    }
    if (row.closed) {
      EXPECT_EQ(pair.t->m_disconnectCode, 11u);
      EXPECT_STREQ(pair.t->m_disconnectReason.getString(), "bye now");
      EXPECT_TRUE(log.has("DisconnectReason=bye now")) << log.joined();
    }
  }
}

TEST_F(SshRead, BannerIsKeptAndReported) {
  Pair pair;
  ASSERT_GE(pair.far, 0);
  ASSERT_TRUE(pair.give(bannerMsg("Welcome, authorised users only.")));
  ASSERT_TRUE(pair.give(bannerMsg("")));
  ASSERT_TRUE(pair.give(msg(6)));
  ClockSink sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  SocketParams sp(&monitor);
  RecordingLog log;
  SshReadContext context;
  context.m_idleTimeoutMs = 2000;
  pair.t->m_keepSessionLog = true;
  ASSERT_TRUE(pair.t->sshReadMessage(context, sp, log)) << log.joined();
  EXPECT_EQ(context.m_msgType, 6u);
  CharBuilder session;
  pair.t->m_sessionLog.copyTo(session);
  EXPECT_STREQ(session.getString(), "TRAN< USERAUTH_BANNER\r\nTRAN< USERAUTH_BANNER\r\nTRAN< SERVICE_ACCEPT\r\n");
  EXPECT_STREQ(pair.t->m_authBanner.getUtf8(), "");  // the last banner
  ASSERT_EQ(sink.names.size(), 1u);  // the empty banner fires nothing
  EXPECT_EQ(sink.names[0], "authBanner");
  EXPECT_EQ(sink.values[0], "Welcome, authorised users only.");
}

TEST(SshReadParsers, BannerGlobalRequestAndExtendedData) {
  ByteBuffer banner = bannerMsg("hi");
  ByteBuffer cut = msg(53);
  SshWire::appendString("hi", cut);
  ByteBuffer noText = msg(53);
  noText.appendByte(0);
  const struct {
    const ByteBuffer* payload;
    const char* error;
  } kBanner[] = {{&banner, nullptr},
                 {&noText, "error:Error parsing banner message (2)"},
                 {&cut, "error:Error parsing banner message (3)"}};
  for (const auto& row : kBanner) {
    RecordingLog log;
    std::uint32_t pos = 0;
    CharBuilder text, language;
    EXPECT_EQ(parseUserAuthBanner(*row.payload, pos, text, language, log), row.error == nullptr);
    if (row.error)
      EXPECT_TRUE(log.has(row.error)) << log.joined();
    else
      EXPECT_STREQ(text.getString(), "hi");
  }
  {
    RecordingLog log;
    std::uint32_t pos = 0;
    CharBuilder text, language;
    ByteBuffer wrongType = globalRequest("x", true);
    EXPECT_FALSE(parseUserAuthBanner(wrongType, pos, text, language, log));
    EXPECT_TRUE(log.has("error:Error parsing banner message (1)"));
  }

  ByteBuffer request = globalRequest("tcpip-forward", true);
  ByteBuffer noBool = msg(80);
  SshWire::appendString("tcpip-forward", noBool);
  const struct {
    ByteBuffer payload;
    const char* error;
  } kGlobal[] = {{request, nullptr},
                 {banner, "error:Error parsing global request (1)"},
                 {msg(80), "error:Error parsing global request (2)"},
                 {noBool, "error:Error parsing global request (3)"}};
  for (const auto& row : kGlobal) {
    RecordingLog log;
    std::uint32_t pos = 0;
    CharBuilder name;
    bool want = false;
    EXPECT_EQ(parseGlobalRequest(row.payload, pos, name, want, log), row.error == nullptr);
    if (row.error) {
      EXPECT_TRUE(log.has(row.error)) << log.joined();
    } else {
      EXPECT_STREQ(name.getString(), "tcpip-forward");
      EXPECT_TRUE(want);
    }
  }

  ByteBuffer ext = msg(95);
  SshWire::appendUint32(4, ext);
  SshWire::appendUint32(1, ext);
  SshWire::appendString("stderr bytes", ext);
  ByteBuffer out;
  out.append("old", 3);
  std::uint32_t pos = 0, recipient = 0, code = 0, length = 0;
  ASSERT_TRUE(parseExtendedData(ext, pos, recipient, code, length, false, out));
  EXPECT_EQ(recipient, 4u);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(length, 12u);  // only the new bytes
  EXPECT_EQ(ssh_test::textOf(out), "oldstderr bytes");
  pos = 0;
  ASSERT_TRUE(parseExtendedData(ext, pos, recipient, code, length, true, out));
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(pos, 13u);
  pos = 0;
  ByteBuffer cutExt = ext;
  cutExt.shorten(1);
  EXPECT_FALSE(parseExtendedData(cutExt, pos, recipient, code, length, false, out));
  pos = 0;
  EXPECT_FALSE(parseExtendedData(banner, pos, recipient, code, length, true, out));
}

TEST(SshReadSenders, IgnoreChannelReplyServiceRequestAndWindow) {
  Pair pair;
  ASSERT_GE(pair.far, 0);
  SocketParams sp(nullptr);
  RecordingLog log;
  SshChannel channel;
  channel.m_serverChannelNum = 77;

  ASSERT_TRUE(pair.t->sendIgnore(ssh_test::bytesOf("xy"), sp, log));
  ByteBuffer want = msg(2);
  SshWire::appendString("xy", want);
  EXPECT_TRUE(ssh_test::readPlainPayload(pair.far).equals(want));

  for (bool success : {true, false}) {
    ASSERT_TRUE(pair.t->sendChannelReply(success, channel, sp, log));
    ByteBuffer reply = msg(success ? 99 : 100);
    SshWire::appendUint32(77, reply);
    EXPECT_TRUE(ssh_test::readPlainPayload(pair.far).equals(reply));
  }

  ASSERT_TRUE(pair.t->sendServiceRequest("ssh-userauth", sp, log));
  ByteBuffer service = msg(5);
  SshWire::appendString("ssh-userauth", service);
  EXPECT_TRUE(ssh_test::readPlainPayload(pair.far).equals(service));
  EXPECT_TRUE(log.has("SentServiceReq=ssh-userauth")) << log.joined();

  // Above 131072 nothing is sent; at or below, the window goes back up.
  channel.m_clientWinSize = 131172;
  ASSERT_TRUE(pair.t->consumeRcvWindow(channel, 99, sp, log));
  EXPECT_EQ(channel.m_clientWinSize, 131073u);
  ASSERT_TRUE(pair.t->consumeRcvWindow(channel, 5000000, sp, log));
  ByteBuffer adjust = msg(93);
  SshWire::appendUint32(77, adjust);
  SshWire::appendUint32(channel.m_clientInitialWindowSize, adjust);
  EXPECT_TRUE(ssh_test::readPlainPayload(pair.far).equals(adjust));
  EXPECT_EQ(channel.m_clientWinSize, channel.m_clientInitialWindowSize);
}

}  // namespace
