// The endpoint reads over a scripted endpoint: each receive hands out the
// next scripted piece, and the pending queue keeps what a read did not take.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/io/readable_endpoint.h"

namespace {

using io_test::RecordingLog;

// A receive ignores the size limit and hands out a whole piece, so a read can get more than it
// asked for and must put the surplus into the pending queue. Timeouts are recorded as the endpoint
// saw them.
class ScriptedEndpoint : public ReadableEndpoint {
 public:
  // With endWithLast the end of data is reported together with the last piece; without it the
  // reader learns of the end from one more receive that brings no bytes.
  explicit ScriptedEndpoint(std::vector<std::string> pieces, bool endWithLast = true)
      : m_pieces(pieces.begin(), pieces.end()), m_endWithLast(endWithLast) {}

  ByteQueue* pendingBuffer() override { return &pending; }
  bool receiveBytes(ByteBuffer* out, std::uint32_t, std::uint32_t timeoutMs, bool* endOfData, IoParams*,
                    LogSink*) override {
    timeouts.push_back(timeoutMs);
    *endOfData = false;
    if (m_pieces.empty()) {
      *endOfData = true;
      return failWhenDry ? false : true;
    }
    const std::string piece = m_pieces.front();
    m_pieces.pop_front();
    if (m_pieces.empty() && m_endWithLast) *endOfData = true;
    return out->append(piece.data(), static_cast<std::uint32_t>(piece.size()));
  }
  bool isConnected(LogSink*) override { return connected; }

  std::string pendingText() {
    ByteBuffer b;
    b.appendQueue(pending);
    return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
  }

  ByteQueue pending;
  std::vector<std::uint32_t> timeouts;
  bool connected = true;
  bool failWhenDry = false;

 private:
  std::deque<std::string> m_pieces;
  bool m_endWithLast;
};

std::string text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// Overrides nothing, so the base class supplies no pending queue and the reads have to refuse.
class NoQueueEndpoint : public ReadableEndpoint {};

TEST(EndpointRead, TimeoutsReachTheEndpointMapped) {
  const struct {
    // The caller passes given, and receiveBytes gets seen. 0 is replaced by 21600000 ms, which is
    // six hours, so a caller who wants a real 0 at the endpoint has to pass 0xABCD0123. The other
    // two go through unchanged.
    std::uint32_t given, seen;
  } cases[] = {{0, 21600000u}, {0xABCD0123u, 0}, {1500, 1500}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    ScriptedEndpoint ep({"abc"});
    ByteBuffer out;
    IoParams io;
    EXPECT_TRUE(readNBytes(ep, 3, &out, 100, c.given, &io, nullptr));
    ASSERT_EQ(ep.timeouts.size(), 1u);
    EXPECT_EQ(ep.timeouts[0], c.seen) << c.given;
  }
}

TEST(EndpointRead, ReadNBytesKeepsSurplusPending) {
  // Pending bytes are used before anything is received. With "ab" pending and 4 wanted, "cdefg"
  // arrives, "cd" is taken and "efg" goes back to the queue. Where the queue suffices or nothing
  // is wanted, no receive happens: "xyz" and "abc" appear in neither out nor left. If the data
  // ends early the call fails, yet the 3 bytes it did get stay in out.
  const struct {
    const char* name;
    std::string pending;
    std::vector<std::string> pieces;
    std::uint32_t n;
    bool ok;
    std::string out, left;
  } cases[] = {
      {"more pending than wanted", "abcdef", {}, 4, true, "abcd", "ef"},
      {"pending exactly", "abcd", {"xyz"}, 4, true, "abcd", ""},
      {"pending then overshooting receive", "ab", {"cdefg"}, 4, true, "abcd", "efg"},
      {"two receives, exact", "", {"ab", "cd"}, 4, true, "abcd", ""},
      {"data ends first", "a", {"bc"}, 5, false, "abc", ""},
      {"zero bytes wanted", "", {"abc"}, 0, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEndpoint ep(c.pieces);
    ep.pending.append(c.pending.data(), static_cast<std::uint32_t>(c.pending.size()));
    ByteBuffer out;
    IoParams io;
    EXPECT_EQ(readNBytes(ep, c.n, &out, 100, 0, &io, nullptr), c.ok);
    EXPECT_EQ(text(out), c.out);
    EXPECT_EQ(ep.pendingText(), c.left);
  }
}

class StringTarget : public EndpointCopyTarget {
 public:
  bool writeToSink(const std::uint8_t* data, std::uint32_t n, IoParams*, LogSink*) override {
    got.append(reinterpret_cast<const char*>(data), n);
    return true;
  }
  std::string got;
};

TEST(EndpointRead, StreamFormsWriteWhatTheyRead) {
  {
    ScriptedEndpoint ep({"cdefg"});
    ep.pending.append("ab", 2);
    StringTarget t;
    IoParams io;
    EXPECT_TRUE(readNBytesToStream(ep, 4, &t, 100, 0, &io, nullptr));
    EXPECT_EQ(t.got, "abcd");
    EXPECT_EQ(ep.pendingText(), "efg");
  }
  {
    ScriptedEndpoint ep({"cd", "ef"});
    ep.pending.append("ab", 2);
    StringTarget t;
    IoParams io;
    // The queue goes out first, ahead of both pieces, or the bytes would arrive out of order.
    EXPECT_TRUE(readToEndToStream(ep, &t, 100, 0, &io, nullptr));
    EXPECT_EQ(t.got, "abcdef");
  }
}

TEST(EndpointRead, AvailableAndToEnd) {
  ScriptedEndpoint ep({"cd", "ef"});
  ep.pending.append("ab", 2);
  ByteBuffer out;
  IoParams io;
  // Pending bytes alone satisfy the read, so "cd" is not fetched yet. The next call finds the
  // queue empty and makes a single receive.
  EXPECT_TRUE(readAvailable(ep, &out, 100, 0, &io, nullptr));
  EXPECT_EQ(text(out), "ab");
  out.clear();
  EXPECT_TRUE(readAvailable(ep, &out, 100, 0, &io, nullptr));
  EXPECT_EQ(text(out), "cd");
  // The buffer is not cleared here: readToEnd appends "ef" to the "cd" from before.
  EXPECT_TRUE(readToEnd(ep, &out, 100, 0, &io, nullptr));
  EXPECT_EQ(text(out), "cdef");
}

TEST(EndpointRead, NoQueueFailsWithItsMessage) {
  NoQueueEndpoint ep;
  RecordingLog log;
  ByteBuffer out;
  IoParams io;
  StringTarget t;
  bool end = false;
  EXPECT_FALSE(readNBytes(ep, 1, &out, 1, 0, &io, &log));
  EXPECT_FALSE(readAvailable(ep, &out, 1, 0, &io, &log));
  EXPECT_FALSE(readToEndToStream(ep, &t, 1, 0, &io, &log));
  EXPECT_FALSE(rumReceiveUntilMatchDb(ep, reinterpret_cast<const std::uint8_t*>("x"), 1, nullptr, 0, &out, 1, 0, 2,
                                      &end, &io, &log));
  EXPECT_TRUE(log.has("error:No buffer for reading N bytes.")) << log.joined();
  EXPECT_TRUE(log.has("error:No buffer for reading bytes.")) << log.joined();
  EXPECT_TRUE(log.has("error:No buffer for reading stream to end.")) << log.joined();
  EXPECT_TRUE(log.has("error:No buffer for reading until match.")) << log.joined();
}

// Runs the binary matcher with explicit lengths. A null m2 gets length 0 and means there is no
// second match to look for.
bool untilMatch(ScriptedEndpoint& ep, const std::string& m1, const char* m2, ByteBuffer& out, int mode, bool& end) {
  IoParams io;
  return rumReceiveUntilMatchDb(ep, reinterpret_cast<const std::uint8_t*>(m1.data()),
                                static_cast<std::uint32_t>(m1.size()), reinterpret_cast<const std::uint8_t*>(m2),
                                m2 ? static_cast<std::uint32_t>(std::string(m2).size()) : 0, &out, 4, 0, mode, &end,
                                &io, nullptr);
}

TEST(EndpointRead, UntilMatchAcrossPendingAndReceives) {
  // The match belongs to out and what follows it to the queue, even if the match is split, as with
  // "ab\r" pending and "\ncd" received. In the split between receives, "w" is left unread once the
  // match is complete. The first match has priority by argument, not by position: "one;two\r\nx"
  // stops after the line break although the semicolon comes sooner. At the end of data without a
  // match, mode 2 fails and mode 0 succeeds; both hand over the bytes and set end.
  const struct {
    const char* name;
    std::string pending;
    std::vector<std::string> pieces;
    const char* m2;
    int mode;
    bool ok, end;
    std::string out, left;
  } cases[] = {
      {"match in pending", "ab\r\ncd", {}, nullptr, 2, true, false, "ab\r\n", "cd"},
      {"split pending/receive", "ab\r", {"\ncd"}, nullptr, 2, true, false, "ab\r\n", "cd"},
      {"split between receives", "", {"xy\r", "\nz", "w"}, nullptr, 2, true, false, "xy\r\n", "z"},
      {"second match only", "", {"one;two"}, ";", 2, true, false, "one;", "two"},
      {"first match wins", "", {"one;two\r\nx"}, ";", 2, true, false, "one;two\r\n", "x"},
      {"end without match, mode 2", "a", {"bc"}, nullptr, 2, false, true, "abc", ""},
      {"end without match, mode 0", "a", {"bc"}, nullptr, 0, true, true, "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEndpoint ep(c.pieces);
    ep.pending.append(c.pending.data(), static_cast<std::uint32_t>(c.pending.size()));
    ByteBuffer out;
    bool end = false;
    EXPECT_EQ(untilMatch(ep, "\r\n", c.m2, out, c.mode, end), c.ok);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(text(out), c.out);
    EXPECT_EQ(ep.pendingText(), c.left);
  }
}

TEST(EndpointRead, UntilMatchFailureGivesBytesBack) {
  {
    ScriptedEndpoint ep({"abc"});
    ep.connected = false;
    ep.pending.append("xy", 2);
    ByteBuffer out;
    bool end = false;
    // Not connected, so nothing is received. The bytes are both in out and back in the queue, so a
    // caller that reads again will meet them a second time.
    EXPECT_FALSE(untilMatch(ep, "\r\n", nullptr, out, 2, end));
    EXPECT_EQ(text(out), "xy");
    EXPECT_EQ(ep.pendingText(), "xy");
  }
  {
    // endWithLast is false, so "cd" carries no end mark and a third receive is made, which fails.
    // Both pieces then return to the queue, unlike at a plain end of data, where the queue stays
    // empty.
    ScriptedEndpoint ep({"ab", "cd"}, false);
    ep.failWhenDry = true;
    ByteBuffer out;
    bool end = false;
    EXPECT_FALSE(untilMatch(ep, "\r\n", nullptr, out, 2, end));
    EXPECT_EQ(text(out), "abcd");
    EXPECT_EQ(ep.pendingText(), "abcd");
  }
}

// Past the park size the bytes are parked in pieces; every byte still comes
// back exactly once, with or without a match (match across a park boundary
// included).
TEST(EndpointRead, UntilMatchPastParkSizeGivesEachByteOnce) {
  std::mt19937 rng(54);
  std::string data(3 * 1024 * 1024 + 777, 'x');
  // The letters run from a to t, so the data cannot contain "=END=" by chance, and the fixed seed
  // gives the same bytes in each run.
  for (char& ch : data) ch = static_cast<char>('a' + rng() % 20);
  std::vector<std::string> pieces;
  // Gives 48 full pieces of 65536 bytes and a last one of 777, since 3 MiB is 48 * 65536.
  for (std::size_t at = 0; at < data.size(); at += 65536) pieces.push_back(data.substr(at, 65536));
  for (bool withMatch : {true, false}) {
    SCOPED_TRACE(withMatch);
    std::vector<std::string> script = pieces;
    if (withMatch) {
      script.back() += "=END=tail";
    }
    ScriptedEndpoint ep(script);
    ByteBuffer out;
    bool end = false;
    const bool ok = untilMatch(ep, "=END=", nullptr, out, 2, end);
    EXPECT_EQ(ok, withMatch);
    EXPECT_EQ(end, !withMatch);
    EXPECT_EQ(text(out), withMatch ? data + "=END=" : data);
    // After a match the queue holds just "tail"; parked bytes left there would be read twice.
    EXPECT_EQ(ep.pendingText(), withMatch ? "tail" : "");
  }
}

TEST(EndpointRead, UntilMatchSb) {
  ScriptedEndpoint ep({"line one\r\nrest"});
  CharBuilder match;
  match.append("\r\n");
  CharBuilder out;
  IoParams io;
  bool end = false;
  EXPECT_TRUE(readUntilMatchSb(ep, &match, &out, 100, 0, 2, &end, &io, nullptr));
  EXPECT_STREQ(out.getString(), "line one\r\n");
}

}  // namespace
