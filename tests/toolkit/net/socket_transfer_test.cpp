/*
 * Moves real data over loopback connections to check sending, receiving, line reading and closing,
 * along with the time limits and flags of each. Most tests build a connected Pair, act on the
 * server end as the peer and examine the client end, its SocketParams and the log. The receive
 * calls take the room in their count argument and return the number of bytes in it, so the count
 * is set anew before a call. Where both ends must act at once a helper thread plays one part with
 * its own SocketParams, and it is joined before the objects it uses go away.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/output.h"

namespace {

using io_test::RecordingLog;
using sock_test::EchoServer;
using sock_test::Pair;

using Clock = std::chrono::steady_clock;

std::int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Asks the system how many bytes are waiting and takes none of them, so tests can check what a
// reader left behind. The count stays 0 if the query fails.
std::uint32_t readableBytes(VexmoorSocket& s) {
  ULONG n = 0;
  ioctlsocket(s.handle, WS_FIONREAD, &n);
  return n;
}

// Waits until n bytes can be read without blocking (at most 5 s).
bool waitForBytes(VexmoorSocket& s, std::uint32_t n) {
  for (int i = 0; i < 500; ++i) {
    if (readableBytes(s) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Makes its own SocketParams, so it can run on a helper thread without sharing result flags with
// the test.
bool sendAll(VexmoorSocket& s, const std::string& text) {
  SocketParams params(nullptr);
  std::uint32_t sent = 0;
  return s.sockSend(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()), 0,
                    false, false, 5000, sent, nullptr, params);
}

// Built from pointer and length, so a zero byte in the data does not cut the string short.
std::string text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

class CollectingOutput : public Output {
 public:
  // Reports success each time, so a receive that stops early did so for a reason of its own.
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams*, LogSink*) override {
    data.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  }
  std::string data;
};

// Counts the processor time of the calling thread, not elapsed time. A thread that sleeps in a
// wait adds almost nothing and a spinning one adds it all, which is how the closing test tells
// them apart.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Sending and receiving must overlap: the echo server returns what it gets, so if nobody read
// until all was sent, the buffers in both directions could fill and stall both sides. This also
// shows that one sender and one receiver may use the socket at the same time.
TEST(SocketTransfer, HundredMebibytesEachWayOnTwoThreadsThroughPythonEcho) {
  EchoServer echo;
  ASSERT_NE(echo.port, 0u);
  VexmoorSocket s;
  SocketSettings settings;
  SocketParams params(nullptr);
  CharBuilder host;
  host.setString("127.0.0.1");
  ASSERT_TRUE(s.connectSocket(host, echo.port, settings, params, nullptr));

  // 100 << 20 is 104857600, which fits in 32 bits and is exactly 100 chunks, so the sender's loop
  // ends on the total.
  constexpr std::uint32_t kTotal = 100u << 20;
  constexpr std::uint32_t kChunk = 1u << 20;
  // Each hash belongs to one thread: the sender updates sentHash, the test thread gotHash. They
  // are finished only after the join.
  std::unique_ptr<Sha2> sentHash(Sha2::newSha256()), gotHash(Sha2::newSha256());
  std::atomic<bool> sendOk{false};
  std::thread sender([&] {
    // The fixed seed makes each run send the same bytes.
    std::mt19937 rng(87);
    std::vector<std::uint8_t> chunk(kChunk);
    SocketParams p(nullptr);
    bool ok = true;
    for (std::uint32_t done = 0; ok && done < kTotal; done += kChunk) {
      for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
      sentHash->update(chunk.data(), chunk.size());
      std::uint32_t sent = 0;
      ok = s.sockSend(chunk.data(), kChunk, 65536, false, false, 20000, sent, nullptr, p) && sent == kChunk;
    }
    sendOk = ok;
  });
  std::vector<std::uint8_t> room(1u << 18);
  std::uint64_t received = 0;
  bool recvOk = true;
  SocketParams rp(nullptr);
  while (recvOk && received < kTotal) {
    // n is overwritten with the number received, so the full room has to be given again on each
    // pass.
    std::uint32_t n = static_cast<std::uint32_t>(room.size());
    recvOk = s.sockRecv(room.data(), n, false, 20000, rp, nullptr);
    gotHash->update(room.data(), n);
    received += n;
  }
  // After this the sender's hash and its result can be read without a race.
  sender.join();
  EXPECT_TRUE(sendOk);
  EXPECT_TRUE(recvOk);
  EXPECT_EQ(received, kTotal);
  std::uint8_t a[32], b[32];
  sentHash->final(a);
  gotHash->final(b);
  EXPECT_EQ(0, std::memcmp(a, b, 32));
  EXPECT_TRUE(s.terminateConnection(false, 2000, nullptr, nullptr));
}

// One thread is parked in a receive and another in a send on the same client, then a further call
// of each kind is tried. Those must be turned away with a log line, without disturbing the two
// calls that wait.
TEST(SocketTransfer, SecondSenderAndReceiverThreadsAreRefused) {
  Pair p;
  ASSERT_TRUE(p.ok);
  // Both calls wait long enough that a slow start of the other thread (a
  // loaded machine, a sanitizer) still finds them waiting. Once the checks
  // are done a byte from the peer ends the receive and the peer reads what
  // was sent, so both calls end without failing (a failed call closes the
  // socket, which must not happen under the other call).
  constexpr std::uint32_t kHoldMs = 30000;
  // A receive that waits on a silent peer holds the receiving guard.
  std::thread receiver([&] {
    SocketParams params(nullptr);
    std::uint8_t b[16];
    std::uint32_t n = sizeof b;
    p.client.sockRecv(b, n, false, kHoldMs, params, nullptr);
  });
  // A send to a peer that never reads blocks once the buffers are full.
  std::thread sender([&] {
    // 64 MiB is meant to be far more than the socket buffers take, so the call is still inside
    // when the checks run.
    std::vector<std::uint8_t> big(64u << 20);
    SocketParams params(nullptr);
    std::uint32_t sent = 0;
    p.client.sockSend(big.data(), static_cast<std::uint32_t>(big.size()), 0, false, false, kHoldMs, sent, nullptr,
                      params);
  });
  const auto start = Clock::now();
  // Polls until both guards are seen set, for at most 15 s. That leaves about half of the 30 s
  // hold for the checks and the clean-up.
  while ((!p.client.receiving || !p.client.sending) && msSince(start) < kHoldMs / 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stored now and asserted after the joins: an ASSERT that returned here would destroy running
  // threads and end the program.
  const bool bothWaiting = p.client.receiving && p.client.sending;
  RecordingLog log;
  SocketParams params(nullptr);
  std::uint8_t b[4];
  std::uint32_t n = 0;  // even a room of 0 is refused
  const bool received = p.client.sockRecv(b, n, false, 100, params, &log);
  std::uint32_t sent = 0;
  const bool sentAny = p.client.sockSend(b, 4, 0, false, false, 100, sent, &log, params);
  {
    const std::uint8_t one = 1;
    SocketParams serverParams(nullptr);
    std::uint32_t serverSent = 0;
    // This byte completes the waiting receive. Without it the receiver would sit until its 30 s
    // limit and fail, closing the socket under the sender.
    p.server.sockSend(&one, 1, 0, false, false, 2000, serverSent, nullptr, serverParams);
  }
  receiver.join();
  std::vector<std::uint8_t> sink(1u << 20);
  // Reads up to the 67108864 bytes the sender offers, so that its call can finish. It gives up
  // after 5 s of silence.
  for (std::uint64_t drained = 0; drained < (64u << 20);) {
    SocketParams serverParams(nullptr);
    std::uint32_t got = static_cast<std::uint32_t>(sink.size());
    if (!p.server.sockRecv(sink.data(), got, false, 5000, serverParams, nullptr) || got == 0) break;
    drained += got;
  }
  sender.join();
  ASSERT_TRUE(bothWaiting);
  EXPECT_FALSE(received);
  EXPECT_FALSE(sentAny);
  EXPECT_TRUE(log.has("error:Another thread is already receiving on this socket.")) << log.joined();
  EXPECT_TRUE(log.has("error:Another thread is already sending on this socket.")) << log.joined();
  // Being refused is a usage error, not a socket failure: none of the failure flags may be set, as
  // the connection itself is still good.
  EXPECT_FALSE(params.hasFailure());
}

TEST(SocketTransfer, NoIdleWaitAgainstAPeerThatNeverReads) {
  Pair p;
  ASSERT_TRUE(p.ok);
  std::vector<std::uint8_t> big(64u << 20);
  SocketParams params(nullptr);
  RecordingLog log;
  std::uint32_t sent = 0;
  const auto t = Clock::now();
  // With the fifth argument true the call returns as soon as the buffers are full. It is false,
  // but marked as would-block and not as a failure.
  EXPECT_FALSE(p.client.sockSend(big.data(), static_cast<std::uint32_t>(big.size()), 0, false, true, 0, sent, &log,
                                 params));
  EXPECT_LT(msSince(t), 2000);
  EXPECT_TRUE(params.sendWouldBlock);
  EXPECT_FALSE(params.hasFailure());
  // Tells how much was accepted before the buffers filled, which is where a caller would go on.
  EXPECT_LT(sent, big.size());
  EXPECT_TRUE(log.lines.empty()) << log.joined();
  // The sending guard has to be released on this way out too, or every later send would be
  // refused.
  EXPECT_FALSE(p.client.sending);
}

TEST(SocketTransfer, ReceivesAndTheirLimits) {
  Pair p;
  ASSERT_TRUE(p.ok);
  SocketParams params(nullptr);
  std::uint8_t b[8];
  std::uint32_t n = sizeof b;
  const auto t = Clock::now();
  // kWaitOnce looks once and does not wait for data. An empty socket gives a timeout with a count
  // of 0, and the connection stays usable, as the steps below rely on.
  EXPECT_FALSE(p.client.sockRecv(b, n, false, kWaitOnce, params, nullptr));
  EXPECT_LT(msSince(t), 200);
  EXPECT_TRUE(params.timedOutFlag);
  EXPECT_FALSE(params.hasHardFailure());
  EXPECT_EQ(n, 0u);

  // receiveToOutput never takes bytes past its maximum.
  ASSERT_TRUE(sendAll(p.server, std::string(5000, 'x')));
  // All 5000 bytes must be there first; otherwise the receive could stop at 1000 because no more
  // had arrived.
  ASSERT_TRUE(waitForBytes(p.client, 5000));
  CollectingOutput out;
  // Starts as true so that the false expected below proves the call wrote it.
  bool outputFailed = true;
  std::uint32_t rate = 0;
  std::uint64_t total = 0;
  p.client.receiveToOutput(out, 1000, 16384, nullptr, outputFailed, rate, total, 2000, params, nullptr);
  EXPECT_FALSE(outputFailed);
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(out.data, std::string(1000, 'x'));
  // 5000 sent less 1000 taken: the rest is still in the system's buffer and not lost in one of the
  // receiver's own.
  EXPECT_EQ(readableBytes(p.client), 4000u);

  // sockRecvN gathers the count over several arrivals.
  std::thread late([&] {
    sendAll(p.server, "ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendAll(p.server, "cd");
  });
  // Room for the 4000 bytes left over plus the four that come in two parts, so the call must keep
  // waiting across the 50 ms gap.
  std::uint8_t four[4000 + 4];
  n = sizeof four;
  EXPECT_TRUE(p.client.sockRecvN(four, n, false, 2000, params, nullptr));
  EXPECT_EQ(n, sizeof four);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(four) + 4000, 4), "abcd");
  late.join();

  // The peer's close: connectionClosed, and the handle closed here too.
  p.server.terminateConnection(true, 0, nullptr, nullptr);
  n = sizeof b;
  EXPECT_FALSE(p.client.sockRecv(b, n, false, 2000, params, nullptr));
  EXPECT_TRUE(params.connectionClosed);
  EXPECT_TRUE(p.client.isInvalid());
  RecordingLog log;
  // The handle is already gone, so this is a fatal error at once, where the receive before it
  // reported the peer's close.
  EXPECT_FALSE(p.client.sockRecv(b, n, false, 2000, params, &log));
  EXPECT_TRUE(params.fatalError);
  EXPECT_TRUE(log.has("error:This socket is not connected"));
}

// Both readers must stop right behind the end mark, because the bytes after it belong to whoever
// reads next. A lone LF does not end a CRLF line: "12\nx\n\nz" runs on to the empty line and
// leaves "z". The last row has a stray CR before a line end, which is kept and does not count as a
// blank line.
TEST(SocketTransfer, LineReaders) {
  const struct {
    bool crlfLine;
    const char* sent;
    const char* line;
    const char* left;
  } rows[] = {
      {true, "12\r\nab", "12\r\n", "ab"},
      {true, "12\nx\n\nz", "12\nx\n\n", "z"},
      {false, "HTTP/1.1 200 OK\r\nA: b\r\n\r\nXYZ", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "XYZ"},
      {false, "A\n\nrest", "A\n\n", "rest"},
      {false, "A\r\nB\r\r\n\r\nQ", "A\r\nB\r\r\n\r\n", "Q"},
  };
  // A new pair for each row, so that what one row leaves unread cannot reach the next.
  for (const auto& row : rows) {
    Pair p;
    ASSERT_TRUE(p.ok);
    ASSERT_TRUE(sendAll(p.server, row.sent));
    // The left-over count below is exact only once everything sent has arrived.
    ASSERT_TRUE(waitForBytes(p.client, static_cast<std::uint32_t>(std::strlen(row.sent))));
    ByteBuffer out;
    SocketParams params(nullptr);
    const bool ok = row.crlfLine ? p.client.readCrlfLine(out, 2000, nullptr, params)
                                 : p.client.readUntilBlankLine(out, 2000, nullptr, params);
    EXPECT_TRUE(ok) << row.sent;
    EXPECT_EQ(text(out), row.line);
    EXPECT_EQ(readableBytes(p.client), std::strlen(row.left)) << row.sent;
  }
}

TEST(SocketTransfer, LineReadersStopOnLongLinesAndSlowPeers) {
  {
    Pair p;
    ASSERT_TRUE(p.ok);
    // Sent from a thread, so a send that has to wait for room does not keep the reader from
    // starting.
    std::thread peer([&] { sendAll(p.server, std::string(70000, 'h') + "\r\n\r\n"); });
    ByteBuffer out;
    SocketParams params(nullptr);
    RecordingLog log;
    EXPECT_FALSE(p.client.readCrlfLine(out, 5000, &log, params));
    EXPECT_TRUE(log.has("error:Line too long.")) << log.joined();
    // The reader stops exactly at its limit and leaves what it read in the buffer, even though it
    // fails.
    EXPECT_EQ(out.getSize(), VexmoorSocket::kMaxLineRead);
    peer.join();
  }
  {
    Pair p;
    ASSERT_TRUE(p.ok);
    std::atomic<bool> stop{false};
    // One byte each second keeps the gaps below the 1500 ms limit. If the limit started anew with
    // each byte, the read would last until about 5500 ms; ending before 1900 shows that it covers
    // the whole read.
    std::thread peer([&] {
      for (int i = 0; i < 5 && !stop; ++i) {
        sendAll(p.server, "H");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      }
    });
    ByteBuffer out;
    SocketParams params(nullptr);
    const auto t = Clock::now();
    EXPECT_FALSE(p.client.readUntilBlankLine(out, 1500, nullptr, params));
    const std::int64_t ms = msSince(t);
    EXPECT_GE(ms, 1400);
    EXPECT_LT(ms, 1900);
    EXPECT_TRUE(params.timedOutFlag);
    // Ends the peer's loop at its next check, so the join waits for one sleep at most.
    stop = true;
    peer.join();
  }
}

// Covers the ways a connection ends: one side only, a peer that stays, one that leaves, one that
// leaves during a send, and a socket that was never open.
TEST(SocketTransfer, Closings) {
  {
    Pair p;
    ASSERT_TRUE(p.ok);
    RecordingLog log;
    EXPECT_TRUE(p.client.sendFinOnly(&log));
    EXPECT_TRUE(p.client.finSent);
    // The repeat still returns true and only logs that the FIN has gone out already.
    EXPECT_TRUE(p.client.sendFinOnly(&log));
    EXPECT_TRUE(log.has("error:Already sent FIN."));
    // The peer sees the end of data and the connection still works back.
    SocketParams params(nullptr);
    std::uint8_t b[4];
    std::uint32_t n = sizeof b;
    EXPECT_FALSE(p.server.sockRecv(b, n, false, 2000, params, nullptr));
    EXPECT_TRUE(params.connectionClosed);
  }
  {
    // A peer that never closes: the drain waits, it does not spin.
    Pair p;
    ASSERT_TRUE(p.ok);
    RecordingLog log;
    log.setVerbose(true);
    const double cpu = threadCpuMs();
    const auto t = Clock::now();
    // False says that the peer did not close within the 500 ms. The connection is given up all the
    // same: the handle is gone and connected is cleared.
    EXPECT_FALSE(p.client.terminateConnection(false, 500, nullptr, &log));
    const std::int64_t ms = msSince(t);
    EXPECT_LT(threadCpuMs() - cpu, 100.0);
    EXPECT_GE(ms, 490);
    EXPECT_LT(ms, 1500);
    EXPECT_TRUE(log.has("info:Terminated TCP connection.")) << log.joined();
    EXPECT_TRUE(p.client.isInvalid());
    EXPECT_FALSE(p.client.connected);
  }
  {
    // A peer that closes at once: clean.
    Pair p;
    ASSERT_TRUE(p.ok);
    RecordingLog log;
    log.setVerbose(true);
    // Closes after 50 ms, well within the 5000 allowed, so the drain sees the peer's end and the
    // result is a clean one.
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      p.server.terminateConnection(true, 0, nullptr, nullptr);
    });
    EXPECT_TRUE(p.client.terminateConnection(false, 5000, nullptr, &log));
    EXPECT_TRUE(log.has("info:Cleanly terminated TCP connection.")) << log.joined();
    peer.join();
  }
  {
    // A peer that closes while a long send runs: the send fails, no SIGPIPE.
    Pair p;
    ASSERT_TRUE(p.ok);
    // By 100 ms the send should be stuck on full buffers, as the server reads nothing. The close
    // must then come back as a failed call; an unhandled SIGPIPE would end the test process
    // instead.
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      p.server.terminateConnection(true, 0, nullptr, nullptr);
    });
    std::vector<std::uint8_t> big(64u << 20);
    SocketParams params(nullptr);
    RecordingLog log;
    std::uint32_t sent = 0;
    EXPECT_FALSE(p.client.sockSend(big.data(), static_cast<std::uint32_t>(big.size()), 0, false, false, 10000, sent,
                                   &log, params));
    peer.join();
    EXPECT_TRUE(log.has("error:Error sending on socket (1)")) << log.joined();
    EXPECT_TRUE(p.client.isInvalid());
  }
  {
    VexmoorSocket s;
    RecordingLog log;
    // With no socket there is nothing to close, which counts as success here, while
    // checkSocketExists reports it as an error.
    EXPECT_TRUE(s.terminateConnection(false, 10, nullptr, &log));
    EXPECT_TRUE(s.sendFinOnly(&log));
    EXPECT_FALSE(s.checkSocketExists(&log));
    EXPECT_TRUE(log.has("error:No socket exists.."));
    ByteBuffer empty;
    SocketParams params(nullptr);
    // Not 0, so that the check below shows the call resets the count even when it has nothing to
    // send.
    std::uint32_t sent = 9;
    log.lines.clear();
    EXPECT_FALSE(s.sendBuffer(empty, 0, false, false, 0, sent, &log, params));
    EXPECT_EQ(sent, 0u);
    // An empty buffer gives false without a log line, so false alone does not mean that the socket
    // failed.
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(SocketTransfer, ConnectionTestByPeeking) {
  Pair p;
  ASSERT_TRUE(p.ok);
  // A silent but open connection counts as connected; the lack of data is no sign of a close.
  EXPECT_TRUE(p.client.isConnected_recv_peek(nullptr));
  ASSERT_TRUE(sendAll(p.server, "z"));
  ASSERT_TRUE(waitForBytes(p.client, 1));
  EXPECT_TRUE(p.client.isConnected_recv_peek(nullptr));
  EXPECT_EQ(readableBytes(p.client), 1u);  // peeked, not taken
  SocketParams params(nullptr);
  EXPECT_TRUE(p.client.pollReadable(params, nullptr));
  std::uint8_t b;
  std::uint32_t n = 1;
  ASSERT_TRUE(p.client.sockRecv(&b, n, false, 1000, params, nullptr));
  // The only byte has been taken, so the poll says no and marks a timeout.
  EXPECT_FALSE(p.client.pollReadable(params, nullptr));
  EXPECT_TRUE(params.timedOutFlag);
  p.server.terminateConnection(true, 0, nullptr, nullptr);
  // The peer's close may take a moment to arrive, so the test is repeated for up to about a
  // second. The peek that notices it also drops the handle, as the next check shows.
  for (int i = 0; i < 100 && p.client.isConnected_recv_peek(nullptr); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(p.client.isInvalid());
}

}  // namespace
