// Channel messages, windows and senders on an unencrypted socket pair: the
// test hands the transport server messages and reads what it answers from
// the far end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/object_array.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

constexpr std::uint32_t kServerNum = 77;

std::string wire(const ByteBuffer& payload) {
  std::uint32_t padding = 8 - ((5 + payload.getSize()) % 8);
  if (padding < 4) padding += 8;
  return ssh_test::plainPacket(1 + payload.getSize() + padding, static_cast<std::uint8_t>(padding),
                               ssh_test::textOf(payload), padding);
}

ByteBuffer msg(std::uint8_t type, std::uint32_t channel) {
  ByteBuffer b;
  b.appendByte(type);
  SshWire::appendUint32(channel, b);
  return b;
}

ByteBuffer dataMsg(std::uint32_t channel, std::uint32_t n) {
  ByteBuffer b = msg(94, channel);
  std::string data(n, 'd');
  SshWire::appendBinaryString(data.data(), n, b);
  return b;
}

ByteBuffer requestMsg(std::uint32_t channel, const char* type, bool wantReply) {
  ByteBuffer b = msg(98, channel);
  SshWire::appendString(type, b);
  SshWire::appendBool(wantReply, b);
  return b;
}

// A transport on a socket pair with one channel in its pool.
struct ChannelPair {
  explicit ChannelPair(std::uint32_t serverWindow = 2097152, std::uint32_t serverMaxPacket = 32768)
      : far(ssh_test::attachSocketPair(*t)) {
    t->m_idleTimeoutMs = 2000;
    SshChannel* c = createSshChannel();
    num = static_cast<std::int32_t>(SshTransport::nextClientChannelNum());
    c->m_clientChannelNum = static_cast<std::uint32_t>(num);
    c->m_serverChannelNum = kServerNum;
    c->m_serverWinSize = serverWindow;
    c->m_serverInitialWindowSize = serverWindow;
    c->m_serverMaxPacketSize = serverMaxPacket;
    c->m_channelType.setString("session");
    channel = c;
    t->m_channels.addChannel(c);
  }
  ~ChannelPair() {
    if (far >= 0) close(far);
  }
  bool give(const ByteBuffer& payload) const {
    const std::string w = wire(payload);
    return write(far, w.data(), w.size()) == static_cast<ssize_t>(w.size());
  }
  // Whether the transport wrote anything (waits up to ms).
  bool farHasBytes(int ms = 50) const {
    pollfd p{far, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    // The end of the stream is no message.
    return ::recv(far, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  ByteBuffer next() const { return ssh_test::readPlainPayload(far); }
  bool process(ByteBuffer payload, SshReadContext& ctx, RecordingLog& log) {
    const std::uint32_t type = payload.getData()[0];
    return t->processChannelMsg(type, num, payload, ctx, sp, log);
  }

  TransportRef t;
  int far;
  std::int32_t num = -1;
  SshChannel* channel = nullptr;
  SocketParams sp{nullptr};
};

ByteBuffer adjustMsg(std::uint32_t amount, std::uint32_t channel = kServerNum) {
  ByteBuffer b = msg(93, channel);
  SshWire::appendUint32(amount, b);
  return b;
}

// ---- receive window

struct WindowRow {
  const char* name;
  bool toPickup;                  // data into the channel's pickup, not the caller's buffer
  std::uint32_t startWindow;      // the channel's window before
  std::vector<std::uint32_t> messages;  // data bytes per message
  std::uint32_t windowAfter;
  std::optional<std::uint32_t> adjust;  // the WINDOW_ADJUST sent, if any
};

class SshChannelWindow : public ::testing::TestWithParam<WindowRow> {};

TEST_P(SshChannelWindow, AdjustsOnlyAtThresholdForBytesTaken) {
  const WindowRow& row = GetParam();
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  pair.channel->m_clientWinSize = row.startWindow;
  ByteBuffer out;
  SshReadContext ctx;
  if (!row.toPickup) ctx.m_pDataOut = &out;
  RecordingLog log;
  std::uint64_t total = 0;
  for (std::uint32_t n : row.messages) {
    // Sent in pieces no bigger than a packet may carry.
    std::uint32_t left = n;
    while (left) {
      const std::uint32_t piece = left > 30000 ? 30000 : left;
      ASSERT_TRUE(pair.process(dataMsg(kServerNum, piece), ctx, log)) << log.joined();
      left -= piece;
    }
    total += n;
  }
  EXPECT_EQ(pair.channel->m_clientWinSize, row.windowAfter);
  if (row.adjust) {
    EXPECT_TRUE(pair.next().equals(adjustMsg(*row.adjust)));
  }
  EXPECT_FALSE(pair.farHasBytes()) << "a further message was sent";
  EXPECT_EQ(row.toPickup ? pair.channel->m_dataPickup.getSize() : out.getSize(), total);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SshChannelWindow,
    ::testing::Values(
        WindowRow{"below_threshold_none", false, 2097152, {1966079}, 131073, std::nullopt},
        WindowRow{"one_more_byte_adjusts", false, 2097152, {1966079, 1}, 2097152, 1966080},
        WindowRow{"more_than_window_floors_at_zero", false, 1000, {5000}, 2097152, 2097152},
        // Bytes waiting in the pickup are not given back.
        WindowRow{"pickup_holds_window", true, 2097152, {1966080}, 131072, std::nullopt},
        WindowRow{"pickup_full_no_adjust", true, 2097152, {2097152}, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshChannelWindowPickup, TakingPickupBytesGivesTheWindowBack) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  SshReadContext ctx;
  RecordingLog log;
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(pair.process(dataMsg(kServerNum, 29959), ctx, log));
  // 2,097,130 bytes waiting: window 22, nothing given back.
  EXPECT_EQ(pair.channel->m_clientWinSize, 22u);
  EXPECT_FALSE(pair.farHasBytes());
  ByteBuffer out;
  SshReadContext reader;
  reader.m_pDataOut = &out;
  ASSERT_TRUE(pair.t->readChannelData(pair.num, reader, pair.sp, log)) << log.joined();
  EXPECT_EQ(out.getSize(), 2097130u);
  EXPECT_TRUE(pair.channel->m_dataPickup.isEmpty());
  ByteBuffer want = msg(93, kServerNum);
  SshWire::appendUint32(2097130, want);
  EXPECT_TRUE(pair.next().equals(want));
  EXPECT_EQ(pair.channel->m_clientWinSize, 2097152u);
}

TEST(SshChannelWindowPickup, ExtendedDataGoesToPickupByDefaultElseItsOwn) {
  for (bool merged : {true, false}) {
    ChannelPair pair;
    ASSERT_GE(pair.far, 0);
    SshReadContext ctx;
    ctx.m_stderrToStdout = merged;
    RecordingLog log;
    ByteBuffer ext = msg(95, kServerNum);
    SshWire::appendUint32(1, ext);
    SshWire::appendString("err", ext);
    ASSERT_TRUE(pair.process(ext, ctx, log));
    EXPECT_EQ(ssh_test::textOf(merged ? pair.channel->m_dataPickup : pair.channel->m_exDataPickup), "err");
    EXPECT_EQ(pair.channel->m_clientWinSize, 2097152u - 3);
  }
}

TEST(SshChannelWindowPickup, WindowAdjustFromServerGrowsSendWindow) {
  ChannelPair pair(1000);
  ASSERT_GE(pair.far, 0);
  SshReadContext ctx;
  RecordingLog log;
  ASSERT_TRUE(pair.process(adjustMsg(4000), ctx, log));
  EXPECT_EQ(pair.channel->m_serverWinSize, 5000u);
  ByteBuffer bad = msg(93, kServerNum);
  ASSERT_TRUE(pair.process(bad, ctx, log));
  EXPECT_TRUE(log.has("error:Failed to parse WINDOW_ADJUST message."));
  EXPECT_EQ(pair.channel->m_serverWinSize, 5000u);
}

// ---- channel requests from the server

struct RequestRow {
  const char* name;
  ByteBuffer payload;
  bool ok;
  std::vector<std::uint8_t> replies;  // message types sent back, in order
};

ByteBuffer exitStatus(bool wantReply, std::uint32_t status) {
  ByteBuffer b = requestMsg(kServerNum, "exit-status", wantReply);
  SshWire::appendUint32(status, b);
  return b;
}

ByteBuffer exitSignal() {
  ByteBuffer b = requestMsg(kServerNum, "exit-signal", false);
  SshWire::appendString("TERM", b);
  SshWire::appendBool(true, b);
  SshWire::appendString("killed", b);
  SshWire::appendString("en", b);
  return b;
}

class SshChannelRequests : public ::testing::TestWithParam<RequestRow> {};

TEST_P(SshChannelRequests, AnsweredByType) {
  const RequestRow& row = GetParam();
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  SshReadContext ctx;
  RecordingLog log;
  EXPECT_EQ(pair.process(row.payload, ctx, log), row.ok) << log.joined();
  for (std::uint8_t type : row.replies) {
    const ByteBuffer reply = pair.next();
    ASSERT_FALSE(reply.isEmpty());
    EXPECT_EQ(reply.getData()[0], type);
    if (type == 2) {
      ByteBuffer want;
      want.appendByte(2);
      SshWire::appendString("", want);
      EXPECT_TRUE(reply.equals(want));
    } else {
      EXPECT_TRUE(reply.equals(msg(type, kServerNum)));
    }
  }
  EXPECT_FALSE(pair.farHasBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SshChannelRequests,
    ::testing::Values(RequestRow{"keepalive_want_reply", requestMsg(kServerNum, "keepalive@openssh.com", true), true,
                                 {2, 100}},
                      RequestRow{"keepalive_upper_case", requestMsg(kServerNum, "KEEPALIVE@EXAMPLE", true), true,
                                 {2, 100}},
                      RequestRow{"keep_alive_no_reply", requestMsg(kServerNum, "x-keep-alive", false), true, {2}},
                      RequestRow{"exit_status_want_reply_unanswered", exitStatus(true, 3), true, {}},
                      RequestRow{"exit_signal", exitSignal(), true, {}},
                      RequestRow{"unknown_want_reply", requestMsg(kServerNum, "xon-xoff", true), true, {100}},
                      RequestRow{"unknown_no_reply", requestMsg(kServerNum, "xon-xoff", false), true, {}},
                      RequestRow{"malformed", msg(98, kServerNum), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshChannelRequest, ExitStatusAndSignalAreRecorded) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  SshReadContext ctx;
  RecordingLog log;
  ASSERT_TRUE(pair.process(exitStatus(false, 42), ctx, log));
  EXPECT_TRUE(pair.channel->m_receivedExitStatus);
  EXPECT_EQ(pair.channel->m_exitStatus, 42u);
  ASSERT_TRUE(pair.process(exitSignal(), ctx, log));
  EXPECT_TRUE(pair.channel->m_receivedExitSignal);
  EXPECT_EQ(std::string(pair.channel->m_exitSignalName.getString()), "TERM");
  EXPECT_TRUE(pair.channel->m_coreDumped);
  EXPECT_EQ(std::string(pair.channel->m_exitErrorMessage.getString()), "killed");
}

TEST(SshChannelRequest, UnknownChannelFailsTheRead) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  SshReadContext ctx;
  RecordingLog log;
  ByteBuffer eof = msg(96, 5);
  EXPECT_FALSE(pair.t->processChannelMsg(96, 5, eof, ctx, pair.sp, log));
  EXPECT_TRUE(log.has("error:Internal error: The SshChannel is missing."));
}

TEST(SshChannelClose, ServerCloseIsAnsweredOnceAndEofRecorded) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  SshReadContext ctx;
  RecordingLog log;
  ASSERT_TRUE(pair.process(msg(96, kServerNum), ctx, log));
  EXPECT_TRUE(ctx.m_receivedEof);
  EXPECT_TRUE(pair.channel->m_receivedEof);
  ASSERT_TRUE(pair.process(msg(97, kServerNum), ctx, log));
  EXPECT_TRUE(ctx.m_receivedClose);
  EXPECT_TRUE(pair.next().equals(msg(97, kServerNum)));
  EXPECT_TRUE(pair.channel->m_sentClose);
  // Already closed both ways: closeChannel says so and waits for nothing.
  bool disconnected = false;
  EXPECT_TRUE(pair.t->closeChannel(pair.num, disconnected, ctx, pair.sp, log));
  EXPECT_TRUE(log.has("error:CHANNEL_CLOSE already sent for this channel."));
  EXPECT_FALSE(pair.farHasBytes());
  // Not open any more: channelSendClose succeeds and lists the channels.
  RecordingLog second;
  pair.t->m_channels.sweepClosedChannels(nullptr);
  EXPECT_TRUE(pair.t->channelSendClose(pair.num, pair.sp, second));
  EXPECT_TRUE(second.has("error:Open channel not found"));
}

TEST(SshChannelClose, CloseChannelWaitsForServerClose) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  // Data before the server's CLOSE is discarded.
  ASSERT_TRUE(pair.give(dataMsg(pair.num, 10)));
  ASSERT_TRUE(pair.give(msg(97, pair.num)));
  SshReadContext ctx;
  ctx.m_idleTimeoutMs = 2000;
  RecordingLog log;
  bool disconnected = true;
  EXPECT_TRUE(pair.t->closeChannel(pair.num, disconnected, ctx, pair.sp, log)) << log.joined();
  EXPECT_FALSE(disconnected);
  EXPECT_TRUE(pair.next().equals(msg(97, kServerNum)));
  EXPECT_FALSE(pair.farHasBytes());
  EXPECT_EQ(pair.t->m_channels.numOpenChannels(), 0);
  EXPECT_FALSE(pair.t->m_channels.hasChannel(pair.num));
}

TEST(SshChannelEof, SentOnceWarnedTwice) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  RecordingLog log;
  ASSERT_TRUE(pair.t->channelSendEof(pair.num, pair.sp, log));
  ASSERT_TRUE(pair.t->channelSendEof(pair.num, pair.sp, log));
  EXPECT_TRUE(log.has("error:Warning: Already sent EOF on this channel..."));
  EXPECT_TRUE(pair.next().equals(msg(96, kServerNum)));
  EXPECT_TRUE(pair.next().equals(msg(96, kServerNum)));
  EXPECT_FALSE(pair.t->channelSendEof(12345, pair.sp, log));
  EXPECT_TRUE(log.has("error:Open channel not found"));
}

TEST(SshChannelDisconnect, SendsReasonElevenAndKeepsTheConnection) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  RecordingLog log;
  ASSERT_TRUE(pair.t->sendDisconnect(pair.sp, log));
  ByteBuffer want;
  want.appendByte(1);
  SshWire::appendUint32(11, want);
  SshWire::appendString("disconnect by application", want);
  SshWire::appendString("en", want);
  EXPECT_TRUE(pair.next().equals(want));
  EXPECT_TRUE(pair.t->sendDisconnect(pair.sp, log));
}

TEST(SshChannelRead, PickupServedWithoutTouchingTheSocket) {
  ChannelPair pair;
  ASSERT_GE(pair.far, 0);
  pair.channel->m_dataPickup.append("ready", 5);
  ByteBuffer out;
  out.append("x", 1);
  SshReadContext ctx;
  ctx.m_pDataOut = &out;
  RecordingLog log;
  ASSERT_TRUE(pair.t->readChannelData(pair.num, ctx, pair.sp, log));
  EXPECT_EQ(ssh_test::textOf(out), "xready");
  // A poll with nothing waiting ends with only the time-out flag.
  out.clear();
  SshReadContext poll;
  poll.m_pDataOut = &out;
  EXPECT_FALSE(pair.t->readChannelData(pair.num, poll, pair.sp, log));
  EXPECT_TRUE(pair.sp.timedOutOnly());
  // Data on the wire ends the wait.
  ASSERT_TRUE(pair.give(dataMsg(pair.num, 7)));
  SshReadContext wait;
  wait.m_idleTimeoutMs = 2000;
  wait.m_pDataOut = &out;
  ASSERT_TRUE(pair.t->readChannelData(pair.num, wait, pair.sp, log)) << log.joined();
  EXPECT_EQ(out.getSize(), 7u);
  // A channel that is gone.
  SshReadContext gone;
  ASSERT_TRUE(pair.t->readChannelData(999999, gone, pair.sp, log));
  EXPECT_TRUE(gone.m_channelGone);
}

// ---- sending

TEST(SshChannelSend, ChunkLimits) {
  const struct {
    std::uint32_t mine, server, limit;
  } rows[] = {{500, 32768, 960}, {40000, 16384, 16320}, {1024, 1024, 960}, {0, 100, 36}, {70000, 40, 1}};
  for (const auto& r : rows)
    EXPECT_EQ(SshTransport::channelChunkLimit(r.mine, r.server), r.limit) << r.mine << " " << r.server;
}

struct SendRow {
  const char* name;
  std::uint32_t bytes, maxPacket, serverMax, window;
  std::vector<std::uint32_t> chunks;
};

class SshChannelSendChunks : public ::testing::TestWithParam<SendRow> {};

TEST_P(SshChannelSendChunks, CutToPacketAndWindow) {
  const SendRow& row = GetParam();
  ChannelPair pair(row.window, row.serverMax);
  ASSERT_GE(pair.far, 0);
  std::string data(row.bytes, 'a');
  for (std::uint32_t i = 0; i < row.bytes; ++i) data[i] = static_cast<char>(i * 7);
  SshReadContext ctx;
  RecordingLog log;
  std::thread sender([&] {
    EXPECT_TRUE(pair.t->channelSendData2(pair.num, reinterpret_cast<const std::uint8_t*>(data.data()), row.bytes,
                                         row.maxPacket, ctx, pair.sp, log))
        << log.joined();
  });
  std::string got;
  for (std::uint32_t expected : row.chunks) {
    const ByteBuffer p = pair.next();
    std::uint32_t pos = 1, recipient = 0;
    ByteBuffer chunk;
    NullLog quiet;
    const bool parsed = SshWire::readUint32(p, pos, recipient) && SshWire::readBinaryString(p, pos, chunk, quiet);
    EXPECT_TRUE(parsed);
    if (!parsed) break;
    EXPECT_EQ(recipient, kServerNum);
    EXPECT_EQ(chunk.getSize(), expected);
    got += ssh_test::textOf(chunk);
    if (got.size() == row.window && got.size() < row.bytes) {
      // The window is used up: the server gives more.
      EXPECT_TRUE(pair.give(adjustMsg(row.bytes, static_cast<std::uint32_t>(pair.num))));
    }
  }
  sender.join();
  EXPECT_EQ(got, data);
  EXPECT_FALSE(pair.farHasBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SshChannelSendChunks,
    ::testing::Values(SendRow{"small_packets", 3000, 500, 32768, 2097152, {960, 960, 960, 120}},
                      SendRow{"server_max_lower", 40000, 40000, 16384, 2097152, {16320, 16320, 7360}},
                      SendRow{"window_then_adjust", 3000, 32768, 32768, 1000, {1000, 2000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshChannelSend, SendChannelDataPastWindowRefused) {
  ChannelPair pair(3000);
  ASSERT_GE(pair.far, 0);
  SshReadContext ctx;
  RecordingLog log;
  std::string data(5000, 'z');
  EXPECT_FALSE(pair.t->sendChannelData(pair.num, reinterpret_cast<const std::uint8_t*>(data.data()), 5000, ctx,
                                       pair.sp, log));
  EXPECT_TRUE(log.has("error:Sent more data than the server window size allows!"));
  EXPECT_EQ(pair.channel->m_serverWinSize, 3000u);
  EXPECT_FALSE(pair.farHasBytes());
  ASSERT_TRUE(pair.t->sendChannelData(pair.num, reinterpret_cast<const std::uint8_t*>(data.data()), 2000, ctx,
                                      pair.sp, log));
  EXPECT_EQ(pair.channel->m_serverWinSize, 1000u);
  ByteBuffer want = msg(94, kServerNum);
  SshWire::appendBinaryString(data.data(), 2000, want);
  EXPECT_TRUE(pair.next().equals(want));
  EXPECT_TRUE(pair.t->sendChannelData(pair.num, nullptr, 0, ctx, pair.sp, log));
  EXPECT_FALSE(pair.t->sendChannelData(-1, reinterpret_cast<const std::uint8_t*>("a"), 1, ctx, pair.sp, log));
  EXPECT_TRUE(log.has("error:No SSH channel."));
  EXPECT_FALSE(pair.t->sendChannelData(4242, reinterpret_cast<const std::uint8_t*>("a"), 1, ctx, pair.sp, log));
  EXPECT_TRUE(log.has("error:Channel not found."));
}

class SshChannelNoAdjust : public ::testing::Test {
 protected:
  void TearDown() override { win::SetTestTickCount(std::nullopt); }
};

TEST_F(SshChannelNoAdjust, GivesUpAfterSixtySecondsAndTerminates) {
  ChannelPair pair(0);
  ASSERT_GE(pair.far, 0);
  win::SetTestTickCount(1000000);
  std::atomic<bool> done{false};
  // The clock runs 500 times faster than real time.
  std::thread clock([&] {
    while (!done) {
      win::AdvanceTestClock(5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  SshReadContext ctx;
  RecordingLog log;
  std::string data(100, 'q');
  EXPECT_FALSE(pair.t->channelSendData2(pair.num, reinterpret_cast<const std::uint8_t*>(data.data()), 100, 32768,
                                        ctx, pair.sp, log));
  done = true;
  clock.join();
  EXPECT_TRUE(log.has("error:No WINDOW_ADJUST seems to be coming...")) << log.joined();
  EXPECT_FALSE(pair.farHasBytes());
  EXPECT_FALSE(pair.t->isConnected(log));
}

// ---- parsers and encoders

TEST(SshChannelParsers, DisconnectFields) {
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    std::uint32_t code;
    const char* text;
    const char* error;
  } rows[] = {
      {"whole", std::string("\x01\x00\x00\x00\x0b\x00\x00\x00\x03" "bye", 12), true, 11, "bye", nullptr},
      {"wrong_type", std::string("\x02", 1), false, 0, "", "Error parsing disconnect (1)"},
      {"no_code", std::string("\x01\x00\x00", 3), false, 0, "", "Error parsing disconnect (2)"},
      {"short_text", std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x09" "ab", 11), false, 2, "",
       "Error parsing disconnect (3)"},
  };
  for (const auto& r : rows) {
    RecordingLog log;
    std::uint32_t code = 99;
    CharBuilder text;
    text.setString("old");
    EXPECT_EQ(SshTransport::parseDisconnect(ssh_test::bytesOf(r.bytes), code, text, log), r.ok) << r.name;
    EXPECT_EQ(code, r.code) << r.name;
    EXPECT_EQ(std::string(text.getString()), r.text) << r.name;
    if (r.error) {
      EXPECT_TRUE(log.has(std::string("error:") + r.error)) << r.name;
    }
  }
}

TEST(SshChannelParsers, OpenConfirmationAndFailure) {
  ByteBuffer confirm = msg(91, 100);
  SshWire::appendUint32(5, confirm);
  SshWire::appendUint32(65536, confirm);
  SshWire::appendUint32(32768, confirm);
  for (std::uint32_t cut = 0; cut <= confirm.getSize(); ++cut) {
    ByteBuffer part;
    part.append(confirm.getData(), cut);
    SshChannel c;
    RecordingLog log;
    const bool ok = SshTransport::parseOpenConfirmation(part, c, log);
    EXPECT_EQ(ok, cut == confirm.getSize()) << cut;
    if (!ok) {
      const int n = cut < 1 ? 1 : cut < 5 ? 2 : cut < 9 ? 3 : cut < 13 ? 4 : 5;
      EXPECT_TRUE(log.has("error:Error parsing channel open response (" + std::to_string(n) + ")")) << cut;
    } else {
      EXPECT_EQ(c.m_serverChannelNum, 5u);
      EXPECT_EQ(c.m_serverWinSize, 65536u);
      EXPECT_EQ(c.m_serverMaxPacketSize, 32768u);
    }
  }
  ByteBuffer failure = msg(92, 100);
  SshWire::appendUint32(7, failure);
  SshWire::appendString("no way", failure);
  std::uint32_t code = 0;
  CharBuilder text;
  RecordingLog log;
  ASSERT_TRUE(SshTransport::parseOpenFailure(failure, code, text, log));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(std::string(text.getString()), "no way");
  EXPECT_FALSE(SshTransport::parseOpenFailure(confirm, code, text, log));
  EXPECT_TRUE(log.has("error:Error parsing channel open failure (1)"));
}

TEST(SshChannelParsers, TerminalModes) {
  const struct {
    std::vector<const char*> names;
    std::vector<std::int32_t> values;
    std::string encoded;
  } rows[] = {
      {{"echo", "NOPE"}, {1, 5}, std::string("\x35\x00\x00\x00\x01\x00", 6)},
      {{}, {}, std::string("\x00", 1)},
      {{"", "VINTR", "tty_op_ospeed"}, {9, 3, 38400}, std::string("\x01\x00\x00\x00\x03\x81\x00\x00\x96\x00\x00", 11)},
      {{"IUTF8"}, {1}, std::string("\x00", 1)},
  };
  for (const auto& r : rows) {
    ObjectArray names;
    names.ownsElements = 1;
    IntArray values;
    for (const char* n : r.names) names.appendString(n);
    for (std::int32_t v : r.values) values.push(v);
    ByteBuffer out;
    out.append("junk", 4);
    SshTransport::encodeTerminalModes(names, values, out);
    EXPECT_EQ(ssh_test::textOf(out), r.encoded);
  }
  EXPECT_TRUE(SshTransport::isTerminalModeName("icanon"));
  EXPECT_FALSE(SshTransport::isTerminalModeName("IUTF8"));
  EXPECT_FALSE(SshTransport::isTerminalModeName(""));
}

// ---- properties

TEST(SshProperties, NamesTrimmedLowerCasedAndMatched) {
  TransportRef t;
  t->m_serverVersion.setString("SSH-2.0-GLOBALSCAPE_9");
  t->m_hostKeyFingerprint.setString("ssh-ed25519 255 ab:cd");
  t->m_hostname.setString("host.example");
  t->m_disconnectReason.setString("bye now");
  t->m_authBanner.setUtf8("Welcome \xc3\xa9");
  const struct {
    const char* name;
    const char* value;
  } rows[] = {{" ServerVersion ", "SSH-2.0-GLOBALSCAPE_9"},
              {" FingerPrint ", "ssh-ed25519 255 ab:cd"},
              {"hostKeyFingerprint", "ssh-ed25519 255 ab:cd"},
              {"HOSTNAME", "host.example"},
              {"hostnames", ""},
              {"lastDisconnectReason", "bye now"},
              {"AuthBanner", "Welcome \xc3\xa9"},
              {"clientversion", t->m_clientIdentifier.getString()},
              {"nothing", ""}};
  for (const auto& r : rows) {
    CharBuilder out;
    out.setString("stale");
    t->getStringProperty(r.name, out);
    EXPECT_EQ(std::string(out.getString()), r.value) << r.name;
  }
  EXPECT_TRUE(t->stringPropertyContains("serverversion", "Globalscape"));
  EXPECT_FALSE(t->stringPropertyContains("hostname", "HOST"));
  EXPECT_TRUE(t->stringPropertyContains("hostname", "host"));
  EXPECT_FALSE(t->stringPropertyContains("unknown", ""));
  t->setStringProperty("ForceCipher", "aes128-ctr");
  EXPECT_EQ(std::string(t->m_forceCipher.getUtf8()), "aes128-ctr");
  t->setStringProperty(" disconnectReason", "set");
  EXPECT_EQ(std::string(t->m_disconnectReason.getString()), "set");
}

TEST(SshProperties, ServerKindsAndNoSocket) {
  TransportRef t;
  RecordingLog log;
  EXPECT_EQ(t->getSocketHandle(), -1);
  EXPECT_TRUE(t->hasNoSocket());
  EXPECT_FALSE(t->checkSocketExists(log));
  EXPECT_TRUE(log.has("error:No socket exists.."));
  SocketSet set;
  EXPECT_FALSE(t->addToSocketSet(set));
  EXPECT_FALSE(t->isInSocketSet(set));
  t->m_serverVersion.setString("SSH-2.0-1.0 WinSSHD");
  EXPECT_TRUE(t->isWinSshdServer());
  EXPECT_FALSE(t->isWeOnlyDoServer());
  t->m_serverVersion.setString("SSH-2.0-WeOnlyDo 2.1");
  EXPECT_TRUE(t->isWeOnlyDoServer());
  EXPECT_FALSE(t->isWinSshdServer());
}

TEST(SshProperties, SocketSetOfASocketPair) {
  TransportRef t;
  const int far = ssh_test::attachSocketPair(*t);
  ASSERT_GE(far, 0);
  RecordingLog log;
  EXPECT_TRUE(t->checkSocketExists(log));
  SocketSet set;
  EXPECT_TRUE(t->addToSocketSet(set));
  EXPECT_TRUE(t->isInSocketSet(set));
  EXPECT_EQ(set.count(), 1u);
  t->terminateConnection(log);
  EXPECT_EQ(t->getSocketHandle(), -1);
  EXPECT_FALSE(t->checkSocketExists(log));
  EXPECT_TRUE(log.has("error:No socket exists.."));
  close(far);
}

TEST(SshChannelNumbers, CounterIsSharedAndAtomic) {
  const std::uint32_t first = SshTransport::nextClientChannelNum();
  EXPECT_GE(first, 100u);
  EXPECT_EQ(SshTransport::nextClientChannelNum(), first + 1);
  std::vector<std::uint32_t> taken[2];
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) taken[0].push_back(SshTransport::nextClientChannelNum());
  });
  std::thread b([&] {
    for (int i = 0; i < 1000; ++i) taken[1].push_back(SshTransport::nextClientChannelNum());
  });
  a.join();
  b.join();
  std::vector<std::uint32_t> all = taken[0];
  all.insert(all.end(), taken[1].begin(), taken[1].end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
