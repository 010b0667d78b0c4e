// The connection socket holder against a raw responder: the session log
// with its direction markers, counted reads that leave the surplus for the
// next read, reads until the peer closes, and file bodies that bypass the
// log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/logged_socket2.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

using http_test::Reply;

// Drives a LoggedSocket2 over loopback and compares what its calls return with what lands in the
// session log file. The responder plays scripted replies, so each test decides which bytes arrive
// and whether the peer then closes. Expected logs are built by joining the exact marker texts with
// the raw traffic. Reads on one socket continue one another, so their order matters: each starts
// at the byte where the one before it stopped.
const std::string kSend = "\r\n---- Sending ----\r\n";
const std::string kReceived = "\r\n---- Received ----\r\n";
const std::string kGone = "\r\n---- Not Connected ----\r\n";

std::string textOf(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString();
}

bool connectTo(LoggedSocket2& s, int port, SocketParams& params) {
  SocketSettings settings;
  return s.connect(CharBuilder("127.0.0.1"), static_cast<std::uint32_t>(port), false, settings, 5000, params,
                   nullptr);
}

// The length comes from the string's size, so an empty text is a send of zero bytes, which
// succeeds even without a socket.
bool send(LoggedSocket2& s, const std::string& text, SocketParams& params) {
  return s.sendBytes(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()),
                     4096, 5000, nullptr, nullptr, params);
}

TEST(LoggedSocket2, SessionLogMarksEachChangeOfDirection) {
  // The body is announced as 10 bytes but 15 follow the header. The last five, EXTRA, must survive
  // both the header read and the counted body read.
  const std::string reply1 = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789EXTRA";
  http_test::RawResponder server({Reply{{reply1}, false, true}, Reply{{"tail ", "bytes"}, true, true}});
  http_test::WinDir dir("session_log");
  LoggedSocket2 s;
  s.setSessionLogFile(dir.file("session.txt").c_str());
  SocketParams params(nullptr);
  VexmoorLog log;
  ASSERT_TRUE(connectTo(s, server.port(), params));
  ASSERT_TRUE(send(s, "GET / HTTP/1.1\r\n", params));
  // A second send in the same direction adds no marker: the log shows both pieces as one run under
  // a single Sending line.
  ASSERT_TRUE(send(s, "Host: x\r\n\r\n", params));

  ByteBuffer header;
  ASSERT_TRUE(s.readUntilMatch("\r\n\r\n", "\n\n", header, 5000, params, &log));
  EXPECT_EQ(http_test::bytes(header), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  ByteBuffer body;
  OutputBuffer out(&body);
  ASSERT_TRUE(s.readNToOutput(10, &out, false, false, 5000, params, &log));
  EXPECT_EQ(http_test::bytes(body), "0123456789");
  ByteBuffer extra;
  ASSERT_TRUE(s.readNToBuffer(5, extra, 5000, params, &log));
  EXPECT_EQ(http_test::bytes(extra), "EXTRA");

  ASSERT_TRUE(send(s, "GET /2 HTTP/1.1\r\n\r\n", params));
  // Discarded bytes still reach the session log; the close ends the read.
  EXPECT_TRUE(s.readNToOutput(1 << 20, nullptr, true, true, 5000, params, &log));
  EXPECT_FALSE(s.hasSocket());
  // The peer's close has already dropped the socket, so this send and the read after it must fail,
  // and neither may add anything but the one Not Connected marker to the log.
  EXPECT_FALSE(send(s, "after", params));
  ByteBuffer none;
  EXPECT_FALSE(s.readNToBuffer(1, none, 100, params, &log));

  // The first reply appears once and whole, EXTRA included, under one Received marker, although
  // three reads consumed it.
  const std::string expected = kSend + "GET / HTTP/1.1\r\nHost: x\r\n\r\n" + kReceived + reply1 + kSend +
                               "GET /2 HTTP/1.1\r\n\r\n" + kReceived + "tail bytes" + kGone;
  EXPECT_EQ(ks::test::ReadFile(dir.host / "session.txt"), expected);
  struct stat st {};
  ASSERT_EQ(stat((dir.host / "session.txt").c_str(), &st), 0);
  // The log holds requests and replies word for word, so only the owner may read or write it. The
  // mask drops the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoggedSocket2, ReadUntilCloseWithoutTheFlagFailsAfterWriting) {
  http_test::RawResponder server({Reply{{"abc", "def"}, true, true}});
  LoggedSocket2 s;
  SocketParams params(nullptr);
  ASSERT_TRUE(connectTo(s, server.port(), params));
  ASSERT_TRUE(send(s, "GET / HTTP/1.1\r\n\r\n", params));
  ByteBuffer got;
  OutputBuffer out(&got);
  // 100 bytes are asked for and 6 come before the close, so the read fails, yet those 6 are
  // already in the output. The return value, not the presence of data, tells whether a body is
  // complete.
  EXPECT_FALSE(s.readNToOutput(100, &out, false, false, 5000, params, nullptr));
  EXPECT_EQ(http_test::bytes(got), "abcdef");
  EXPECT_FALSE(s.hasSocket());
}

TEST(LoggedSocket2, FileBodiesBypassTheSessionLog) {
  http_test::RawResponder server({Reply{{"HTTP/1.1 204 No Content\r\n\r\n"}, true, true}});
  http_test::WinDir dir("send_file");
  ks::test::WriteFile(dir.host / "request.txt", "xxxxGET /file HTTP/1.1\r\n\r\n");
  LoggedSocket2 s;
  s.setSessionLogFile(dir.file("session.txt").c_str());
  SocketParams params(nullptr);
  VexmoorLog log;
  ASSERT_TRUE(connectTo(s, server.port(), params));
  // Offset 4 skips the xxxx, and with 0 as the next argument the rest of the file goes out: 22 of
  // its 26 bytes, as the responder's copy of the request confirms.
  ASSERT_TRUE(s.sendFile(dir.file("request.txt").c_str(), 4, 0, 5000, false, nullptr, &log, params)) << textOf(log);
  // Nothing has been logged so far, so the log file does not even exist; the first received bytes
  // create it, and it starts with a Received marker.
  EXPECT_FALSE(std::filesystem::exists(dir.host / "session.txt"));
  ByteBuffer header;
  ASSERT_TRUE(s.readUntilMatch("\r\n\r\n", nullptr, header, 5000, params, &log));
  EXPECT_EQ(ks::test::ReadFile(dir.host / "session.txt"), kReceived + "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(server.requests().at(0), "GET /file HTTP/1.1\r\n\r\n");
}

TEST(LoggedSocket2, WithoutSocket) {
  LoggedSocket2 s;
  SocketParams params(nullptr);
  VexmoorLog log;
  EXPECT_EQ(s.outputKind, LoggedSocket2::kOutputKind);
  EXPECT_FALSE(s.writeBytes("x", 1, &params, &log));
  EXPECT_FALSE(send(s, "x", params));
  EXPECT_TRUE(send(s, "", params));
  EXPECT_FALSE(s.sendFile("C:/nothing", 0, 0, 100, false, nullptr, &log, params));
  EXPECT_NE(textOf(log).find("no socket connection."), std::string::npos);
  ByteBuffer b;
  EXPECT_FALSE(s.readUntilMatch("\r\n", nullptr, b, 100, params, &log));
  EXPECT_FALSE(s.readUntilMatch("", nullptr, b, 100, params, &log));
  // A read of zero bytes is already complete, so it succeeds where the other reads here fail.
  EXPECT_TRUE(s.readNToBuffer(0, b, 100, params, &log));
  EXPECT_FALSE(s.isReusable(params, &log));
  EXPECT_FALSE(s.isConnected(&log));
  EXPECT_EQ(s.pendingBuffer(), nullptr);
  // Preset to true so that the check below proves the call clears it: a missing socket is a
  // failure, not an end of data.
  bool eof = true;
  EXPECT_FALSE(s.receiveBytes(&b, 10, 100, &eof, &params, &log));
  EXPECT_FALSE(eof);
  // Both option setters report success with no socket to apply them to, and the close at the end
  // has to cope with none as well.
  EXPECT_TRUE(s.setKeepAlive(true));
  EXPECT_TRUE(s.setTcpNoDelay(true, &log));
  s.close(true, false, 100, &log, nullptr, true);
}

}  // namespace
