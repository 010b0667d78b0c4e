// Response framing and malformed responses against raw-byte responders on
// 127.0.0.1: what the body is, whether the exchange succeeds, and whether
// the connection is fit for the next response.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/http/exchange_test_helpers.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_request_model.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

using http_test::Reply;

// A complete response with exact framing. Any byte the client left unread from the response before
// it would land in front of this status line and spoil the parse.
const std::string kSecond = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";

// n interim answers of 103, each with a Link field.
std::string interim(int n) {
  // The numbering starts at 0, so interim(2) links /0.js and /1.js. The count matters to the
  // callers: sixteen interim answers are accepted and seventeen are refused.
  std::string s;
  for (int i = 0; i < n; ++i) s += "HTTP/1.1 103 Early Hints\r\nLink: </" + std::to_string(i) + ".js>\r\n\r\n";
  return s;
}

// One well-formed response and what the client must make of it. The status and body are those of
// the final answer, after interim answers are skipped and chunk framing is removed.
struct FramingCase {
  const char* name;
  // Separate strings let a case split the response at an awkward place, such as inside a field
  // name, between the CR and LF of a size line, or before the last line feed.
  std::vector<std::string> pieces;
  const char* verb;
  int status;
  std::string body;
  // The connection is kept and the next response on it reads right.
  bool reused;
};

// Runs each response through a new connection, then proves reuse by reading a second response on
// it. A connection may be kept only if the end of the first response is known exactly.
TEST(ResponseRead, FramingTable) {
  // The size must agree with the Content-Length of 20000 written out in the table.
  const std::string big(20000, 'b');
  // Chunk sizes are hexadecimal: "A" announces ten bytes, and sizes 4 and 5 join to the nine of
  // "Wikipedia". A 204, a 304 and the answer to a HEAD have no body even with a length of 10. With
  // both framing fields, chunked decides the body, giving "abc" instead of a wait for 100 bytes,
  // but the connection is not kept. The Content-Length of 5 on a 103 must not swallow the answer
  // that follows it.
  const std::vector<FramingCase> cases = {
      {"length 0", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, "GET", 200, "", true},
      {"length in pieces", {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 5\r\n\r\nab", "cde"}, "GET", 200, "abcde", true},
      {"length with the body in the header's receive",
       {"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + big}, "GET", 200, big, true},
      {"chunk extension", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n0\r\n\r\n"},
       "GET", 200, "Wiki", true},
      {"chunks in pieces",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r", "\nWi", "ki\r\n5\r\n", "pedia\r\n0\r\n\r", "\n"},
       "GET", 200, "Wikipedia", true},
      {"upper-case chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n"},
       "GET", 200, "0123456789", true},
      {"trailer", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n"},
       "GET", 200, "Wiki", true},
      {"gzip, chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}, "GET",
       200, "abc", true},
      {"both fields", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
       "GET", 200, "abc", false},
      {"until close", {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil ", "the end"}, "GET", 200,
       "until the end", false},
      {"204 with a length", {"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n"}, "GET", 204, "", true},
      {"304 with a length", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"}, "GET", 304, "", true},
      {"HEAD with a length", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}, "HEAD", 200, "", true},
      {"301 without length", {"HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\nleftover"}, "GET", 301, "", false},
      {"301 with a length", {"HTTP/1.1 301 Moved\r\nContent-Length: 10\r\n\r\n0123456789"}, "GET", 301, "0123456789",
       true},
      {"404 with Connection: close", {"HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\ngone"}, "GET", 404, "gone",
       false},
      {"100 then 200", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, "POST", 200,
       "ok", true},
      {"103 then 200",
       {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "GET", 200, "ok", true},
      {"102, 103, 103 and 100 in one receive, then 200",
       {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: <a>\r\n\r\n"
        "HTTP/1.1 103 Early Hints\r\nLink: <b>\r\nContent-Length: 5\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "GET", 200, "ok", true},
      {"sixteen 103 then 201", {interim(16) + "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nc"}, "GET", 201,
       "c", true},
      {"bare line feeds", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}, "GET", 200, "ok", true},
      {"HEAD of a gzip body", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 30\r\n\r\n"}, "HEAD",
       200, "", true},
      {"304 of a gzip body", {"HTTP/1.1 304 Not Modified\r\nContent-Encoding: gzip\r\n\r\n"}, "GET", 304, "", true},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The server closes only where reuse is not expected, which also gives the bodies without a
    // length their end. In the reusable cases it stays open, so keeping the connection is the
    // client's own decision.
    Reply first{c.pieces, !c.reused, true};
    Reply second{{kSecond}, false, true};
    http_test::RawResponder server({first, second});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    // The callback leaves the request as it is, so in the "100 then 200" case the test has not
    // asked for the 100 with an Expect field.
    const http_test::Outcome got = http_test::exchange(conn, server.port(), c.verb, "/a", options, settings,
                                                       [](HttpRequestModel&) {});
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.stillConnected, c.reused) << got.log;
    if (c.reused) {
      // Uses the same conn on purpose: a body read one byte short or long would show up here as a
      // wrong second response.
      const http_test::Outcome next = http_test::exchange(conn, server.port(), "GET", "/b", options, settings);
      EXPECT_TRUE(next.ok) << next.log;
      EXPECT_EQ(next.body, "second");
      // A client that quietly reconnected would also get "second"; the count of one connection
      // rules that out.
      EXPECT_EQ(server.connections(), 1);
    }
  }
}

// One broken response and a piece of the log that tells which check refused it. The text is
// searched for as a substring, so the rest of the log may vary.
struct MalformedCase {
  const char* name;
  std::vector<std::string> pieces;
  const char* logText;
};

TEST(ResponseRead, MalformedTable) {
  // Each filler line is 112 bytes, so the loop stops after 2743 lines at 307233 bytes, just over
  // 300 KiB. The table adds the blank line, which makes the header complete: its size is the
  // reason for refusal, not a missing end.
  std::string hugeHeader = "HTTP/1.1 200 OK\r\n";
  while (hugeHeader.size() < 300 * 1024) hugeHeader += "X-Filler: " + std::string(100, 'f') + "\r\n";
  // A valid header for the chunk cases, so that only the bytes after it can make them fail.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Neighbouring cases separate rules that are easy to merge. Seventeen digits with the value 5
  // break the limit on digits, while sixteen F digits are within it and fail on the value, 2^64 -
  // 1. Size "10" promises 16 bytes and only three come. In "abcXY0" the chunk data is whole, but
  // XY stands where its CRLF belongs. The length of 5000000000 is above the 32-bit maximum of
  // 4294967295 and must be refused from the header, not reported as a short body.
  const std::vector<MalformedCase> cases = {
      {"300 KiB header", {hugeHeader + "\r\n"}, "Response header is too large."},
      {"size -1", {chunked + "-1\r\nx\r\n0\r\n\r\n"}, "Invalid chunk size."},
      {"size 0x10", {chunked + "0x10\r\n0123456789abcdef\r\n0\r\n\r\n"}, "Invalid chunk size."},
      {"size +5", {chunked + "+5\r\nabcde\r\n0\r\n\r\n"}, "Invalid chunk size."},
      {"leading blank", {chunked + " 5\r\nabcde\r\n0\r\n\r\n"}, "Invalid chunk size."},
      {"17 digits", {chunked + "00000000000000005\r\nabcde\r\n0\r\n\r\n"}, "Invalid chunk size."},
      {"overflow", {chunked + "FFFFFFFFFFFFFFFF\r\nabcde\r\n0\r\n\r\n"}, "Invalid chunk size."},
      {"no size", {chunked + ";ext\r\nabcde\r\n0\r\n\r\n"}, "Invalid chunk size."},
      {"5 KiB size line", {chunked + "5;" + std::string(5 * 1024, 'e') + "\r\nabcde\r\n0\r\n\r\n"},
       "Chunk size line is too long."},
      {"short chunk then close", {chunked + "10\r\nabc"}, "Failed to read chunk data."},
      {"missing chunk CRLF", {chunked + "3\r\nabcXY0\r\n\r\n"}, "chunk response error 2"},
      {"close after the last chunk", {chunked + "3\r\nabc\r\n0\r\n"}, "chunk response error 3"},
      {"close mid-header", {"HTTP/1.1 200 OK\r\nContent-"}, "Failed to read response header."},
      {"short length then close", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       "Failed to read response body to output."},
      {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n"}, ""},
      {"5 GB into memory", {"HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nabc"},
       "Response is too large for memory."},
      {"two lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"}, ""},
      {"seventeen 103", {interim(17) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "Too many interim responses."},
      {"101 never asked for", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"},
       "Unexpected 101 Switching Protocols response."},
      {"103 then close", {interim(1)}, "Failed to read response header."},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The server closes after its reply, and the truncated cases depend on that: the client must
    // notice the end of the stream in the middle of a header, a chunk or a body.
    http_test::RawResponder server({Reply{c.pieces, true, true}});
    HttpConnection conn;
    HttpOptions options;
    // Bounds the wait for bytes that never come, so a client that misjudges a response fails the
    // case instead of holding up the run.
    options.ReadTimeoutMs = 5000;
    SocketSettings settings;
    const http_test::Outcome got = http_test::exchange(conn, server.port(), "GET", "/", options, settings);
    EXPECT_FALSE(got.ok);
    // After a framing error the start of the next response is unknown, so the connection must not
    // be kept for another request.
    EXPECT_FALSE(got.stillConnected);
    EXPECT_NE(got.log.find(c.logText), std::string::npos) << got.log;
  }
}

// Interim answers before the 100 of an Expect, before a final answer
// that refuses the body, before a quick request's response, and ahead of
// an early answer that arrives while the body is sent.
TEST(ResponseRead, InterimResponsesBeforeTheFinalOne) {
  // Makes a request with a body that is to be held back until the server answers 100. The two
  // Expect blocks share it, so they differ only in what the server replies.
  const auto expectBody = [](HttpRequestModel& m) {
    m.setBodyString("the body");
    m.contentType.setString("text/plain");
    m.setHeaderField("Expect", "100-continue", false, nullptr);
  };
  {
    SCOPED_TRACE("103, 100, the body, 200");
    Reply reply{{interim(2), "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                false, true};
    // Two pieces, the 103 answers and the 100, go out before the server takes the body; the 200 is
    // the third piece. A client that took a 103 for the go-ahead or for the final answer would
    // fall out of step.
    reply.readBodyAfter = 2;
    http_test::RawResponder server({reply});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    const http_test::Outcome got = http_test::exchange(conn, server.port(), "POST", "/", options, settings, expectBody);
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "ok");
    // Must be an ASSERT, because the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    // Looks for the blank line and the body together, which shows that the body follows the header
    // directly.
    EXPECT_NE(server.requests()[0].find("\r\n\r\nthe body"), std::string::npos);
  }
  {
    SCOPED_TRACE("103, then 417 instead of 100");
    http_test::RawResponder server(
        {Reply{{interim(1), "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 3\r\n\r\nno!"}, false, false}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    const http_test::Outcome got = http_test::exchange(conn, server.port(), "POST", "/", options, settings, expectBody);
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 417);
    EXPECT_EQ(got.body, "no!");
    // The server left the connection open, but the request announced a body that was never sent.
    // The next request's bytes could be taken for that body, so the client has to give the
    // connection up.
    EXPECT_FALSE(got.stillConnected);
    ASSERT_EQ(server.requests().size(), 1u);
    // Here npos is the wanted result: a final status in place of the 100 means the body must stay
    // unsent.
    EXPECT_EQ(server.requests()[0].find("the body"), std::string::npos);
  }
  {
    SCOPED_TRACE("quick request");
    // The 100 and the 200 share one piece, so skipping the interim answer must not lose the bytes
    // received after it. The second reply is for the second round of the loop.
    http_test::RawResponder server(
        {Reply{{interim(3), "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
               false, true},
         Reply{{kSecond}, false, true}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    // Both rounds use the same conn, while the log, body and result are new each time, so nothing
    // from the first response can satisfy the checks on the second.
    for (const char* want : {"ok", "second"}) {
      VexmoorLog log;
      UrlObject url;
      ASSERT_TRUE(url.loadUrl(("http://127.0.0.1:" + std::to_string(server.port()) + "/q").c_str(), &log));
      ByteBuffer body;
      // Writes into body through a pointer, so body has to be declared first and outlive it.
      OutputBuffer output(&body);
      HttpResult response;
      SocketParams params(nullptr);
      EXPECT_TRUE(conn.quickHttpRequest(url, "GET", options, settings, output, response, params, log));
      EXPECT_EQ(response.responseHeader.getStatusCode(), 200);
      EXPECT_EQ(http_test::bytes(body), want);
    }
    EXPECT_EQ(server.connections(), 1);
  }
  {
    SCOPED_TRACE("early answer while the body is sent");
    // The three headers arrive as one run of bytes and end differently: CRLF, bare line feeds,
    // then CRLF again. The end of each must be found in either form, or the 413 would be lost
    // inside an interim header.
    http_test::RawResponder server(
        {Reply{{interim(1) + "HTTP/1.1 103 Early Hints\nLink: </b.js>\n\n" +
                    "HTTP/1.1 413 Too Large\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbig"},
               true, false}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    const http_test::Outcome got =
        http_test::exchange(conn, server.port(), "POST", "/", options, settings, [](HttpRequestModel& m) {
          // 64 << 20 is 67108864 bytes, meant to be far more than the socket buffers take in, so
          // that the send is still under way when the answer arrives.
          m.setBodyString(std::string(64 << 20, 'x').c_str());
          m.contentType.setString("text/plain");
        });
    // The server reads little of the 64 MiB and closes: the send fails and
    // the answer comes from the bytes received meanwhile.
    EXPECT_NE(got.log.find("sendRequestBody failed."), std::string::npos) << got.log;
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 413);
    EXPECT_EQ(got.body, "big");
  }
}

// One reply measured against a limit of 100 body bytes. The log text is checked only for replies
// that must be refused.
struct LimitCase {
  const char* name;
  std::string reply;
  bool ok;
  const char* logText;
};

// The limit is inclusive: 100 bytes pass and 101 fail, however the body is framed.
TEST(ResponseRead, MaxResponseSize) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The chunk sizes are hexadecimal: 96 is 150 bytes, 32 is 50 and 33 is 51. In the case adding to
  // 101 each chunk is below the limit on its own, so the check has to use the running total, 50 +
  // 51. Two chunks of 50 reach exactly 100 and pass.
  const std::vector<LimitCase> cases = {
      {"length 100", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'a'), true, ""},
      {"length 101", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'a'), false,
       "Response body larger than MaxResponseSize property set by application."},
      {"one chunk of 150", chunked + "96\r\n" + std::string(150, 'c') + "\r\n0\r\n\r\n", false,
       "Chunked response is too large."},
      {"chunks adding to 101", chunked + "32\r\n" + std::string(50, 'c') + "\r\n33\r\n" + std::string(51, 'c') +
                                   "\r\n0\r\n\r\n",
       false, "Chunked response is too large."},
      {"chunks of 100", chunked + "32\r\n" + std::string(50, 'c') + "\r\n32\r\n" + std::string(50, 'c') + "\r\n0\r\n\r\n",
       true, ""},
      {"until close 101", "HTTP/1.0 200 OK\r\n\r\n" + std::string(101, 'u'), false,
       "Response body larger than MaxResponseSize property set by application."},
      {"until close 100", "HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'u'), true, ""},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The close after the reply marks the end of the body in the cases without a length.
    http_test::RawResponder server({Reply{{c.reply}, true, true}});
    HttpConnection conn;
    HttpOptions options;
    options.MaxResponseSize = 100;
    SocketSettings settings;
    const http_test::Outcome got = http_test::exchange(conn, server.port(), "GET", "/", options, settings);
    EXPECT_EQ(got.ok, c.ok) << got.log;
    if (!c.ok) {
      EXPECT_NE(got.log.find(c.logText), std::string::npos) << got.log;
    }
  }
}

// The required type is compared without regard to case and without parameters such as charset. A
// response with no Content-Type is refused as well.
TEST(ResponseRead, RequiredContentType) {
  struct Case {
    const char* received;
    bool ok;
  };
  for (const Case& c : {Case{"application/json; charset=utf-8", true}, Case{"APPLICATION/JSON", true},
                        Case{"text/html", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.received ? c.received : "(none)");
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    // With a null pointer the field is left out altogether; adding a null pointer to a string
    // would be undefined.
    if (c.received) reply += std::string("Content-Type: ") + c.received + "\r\n";
    // The leading CRLF is the blank line that ends the header, and the two braces are the body
    // that the length of 2 announces.
    http_test::RawResponder server({Reply{{reply + "\r\n{}"}, true, true}});
    HttpConnection conn;
    HttpOptions options;
    options.RequiredContentType.setString("application/json");
    SocketSettings settings;
    const http_test::Outcome got = http_test::exchange(conn, server.port(), "GET", "/", options, settings);
    EXPECT_EQ(got.ok, c.ok) << got.log;
    if (!c.ok) {
      EXPECT_NE(got.log.find("Content-Type does not match the required content type"), std::string::npos);
    }
  }
}

TEST(ResponseRead, Http2HintAndProxyAuthFailure) {
  {
    // The explicit length is needed because the data contains zero bytes: building the string from
    // the pointer alone would stop at the first of them.
    const std::string frame("\x00\x00\x12\x04\x00Unexpected HTTP/1.x request: GET / ", 39);
    http_test::RawResponder server({Reply{{frame}, true, true}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    const http_test::Outcome got = http_test::exchange(conn, server.port(), "GET", "/", options, settings);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.log.find("This server or URL expects an HTTP/2 request.  Vexmoor does not yet support HTTP/2."),
              std::string::npos)
        << got.log;
  }
  {
    // The response is complete and well formed, and no proxy is set in the settings. The status
    // code alone turns the exchange into a failure.
    http_test::RawResponder server(
        {Reply{{"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}, true, true}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    const http_test::Outcome got = http_test::exchange(conn, server.port(), "GET", "/", options, settings);
    EXPECT_FALSE(got.ok);
    // The status must still be reported although the exchange failed, so a caller can tell a 407
    // from a broken connection.
    EXPECT_EQ(got.status, 407);
    EXPECT_NE(got.log.find("Proxy authentication failed or not satisfied."), std::string::npos);
  }
}

}  // namespace

namespace {

// A kept-alive connection that the server drops after reading the next
// request: a GET goes again on a new connection, a POST does not.
TEST(ResponseRead, LostConnectionRetry) {
  // The counts are totals over both runs. For GET, the first run makes request 1, and the second
  // makes request 2, which is dropped, and request 3 on connection 2. For POST it ends at request
  // 2 on the only connection.
  struct Case {
    const char* verb;
    bool ok;
    std::size_t requests;
    int connections;
  };
  for (const Case& c : {Case{"GET", true, 3, 2}, Case{"DELETE", true, 3, 2}, Case{"POST", false, 2, 1},
                        Case{"PATCH", false, 2, 1}}) {
    SCOPED_TRACE(c.verb);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // The second reply has no pieces: the server reads the request and closes without sending a
    // byte. The third reply is reached only by the verbs that are sent again.
    http_test::RawResponder server({Reply{{ok}, false, true}, Reply{{}, true, true}, Reply{{ok}, true, true}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    VexmoorLog log;
    // Kept outside the callback, which returns only a bool and may run twice in one call. It then
    // holds the outcome of the last attempt.
    http_test::Outcome out;
    auto run = [&]() {
      return conn.retryAfterLostConnectionDiscovered2(
          [&]() {
            // Every verb gets the same body, GET included, so the difference in retrying comes
            // from the verb and not from the presence of a body.
            out = http_test::exchange(conn, server.port(), c.verb, "/r", options, settings, [](HttpRequestModel& m) {
              m.setBodyString("x=1");
            });
            return out.ok;
          },
          log);
    };
    // The first run has to succeed and leave the connection open, otherwise the second would not
    // meet a lost connection at all.
    ASSERT_TRUE(run()) << out.log;
    EXPECT_EQ(run(), c.ok) << out.log;
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(server.connections(), c.connections);
    CharBuilder text;
    log.getText(text);
    // The log collects both runs, and the first needs no retry. The name must therefore appear
    // exactly for the verbs that the second run sent again.
    EXPECT_EQ(std::string(text.getString()).find("retryAfterLostConnectionDiscovered2") != std::string::npos, c.ok);
  }
}

}  // namespace

namespace {

// Bytes that came while the body was being sent are the start of the
// response: the header reader takes them first and leaves what follows the
// header for the body.
TEST(ResponseRead, HeaderFromPendingBytes) {
  // Splits one response between bytes already in memory and bytes still to come from the socket,
  // and states what must be left in memory once the header has been taken.
  struct Case {
    const char* name;
    std::string pending;
    std::string fromSocket;
    std::string header;
    std::string pendingAfter;
    std::string bodyAfter;  // read by length 4 afterwards
  };
  // In the first case the header is taken whole, "bo" stays pending, and "dy" from the socket
  // completes "body". In "terminator split" three of the four terminator bytes are pending and the
  // last line feed comes from the socket, so the search for the header's end has to span the join.
  const std::vector<Case> cases = {
      {"whole header pending", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbo", "dy",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "bo", "body"},
      {"bare line feeds pending", "HTTP/1.1 200 OK\nContent-Length: 4\n\nbody", "",
       "HTTP/1.1 200 OK\nContent-Length: 4\n\n", "body", "body"},
      {"terminator split", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r", "\nbody",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "", "body"},
      {"header split", "HTTP/1.1 200 OK\r\nConte", "nt-Length: 4\r\n\r\nbody",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "", "body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    // With nothing to come from the socket the server gets no piece to send, and the whole
    // response has to be read from the pending bytes.
    if (!c.fromSocket.empty()) pieces.push_back(c.fromSocket);
    http_test::RawResponder server({Reply{pieces, true, true}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    SocketParams params(nullptr);
    VexmoorLog log;
    // Works on the socket directly instead of through exchange, because the test has to hand over
    // the pending buffer itself.
    ASSERT_TRUE(conn.socket.connect(CharBuilder("127.0.0.1"), static_cast<std::uint32_t>(server.port()), false,
                                    settings, 5000, params, &log));
    conn.host.setString("127.0.0.1");
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    // The content of the request does not matter to the checks; it gives the server something to
    // read before it replies.
    ASSERT_TRUE(conn.socket.sendBytes(reinterpret_cast<const std::uint8_t*>(request.data()),
                                      static_cast<std::uint32_t>(request.size()), 4096, 5000, nullptr, &log, params));
    ByteBuffer pending, header;
    pending.append(c.pending.data(), static_cast<std::uint32_t>(c.pending.size()));
    // The pending buffer is both input and output: the header's bytes are removed from its front
    // and the rest stays for the body reader.
    ASSERT_TRUE(conn.readResponseHeader(options, &pending, header, params, log));
    EXPECT_EQ(http_test::bytes(header), c.header);
    EXPECT_EQ(http_test::bytes(pending), c.pendingAfter);
    HttpResult response;
    // Has to come before the body is read, since the body's length is taken from the parsed
    // header.
    ASSERT_TRUE(response.responseHeader.loadResponseHeaderBytes(header, log));
    ByteBuffer body;
    OutputBuffer out(&body);
    // Gets the same pending buffer again. Without it the "bo" of the first case would be lost and
    // the four bytes could not be completed.
    ASSERT_TRUE(conn.readResponseBody(options, response, &pending, out, false, params, log));
    EXPECT_EQ(http_test::bytes(body), c.bodyAfter);
  }
}

}  // namespace

namespace {

// A plain proxy gets the absolute URL, and its Proxy-Connection field
// counts only when there is no Connection field.
TEST(ResponseRead, ThroughAPlainProxy) {
  struct Case {
    const char* fields;
    bool kept;
  };
  // In the third case Connection: keep-alive outweighs Proxy-Connection: close, so the connection
  // stays. With neither field, HTTP/1.1 keeps it by default.
  for (const Case& c : {Case{"Proxy-Connection: close\r\n", false}, Case{"Connection: close\r\n", false},
                        Case{"Connection: keep-alive\r\nProxy-Connection: close\r\n", true},
                        Case{"", true}}) {
    SCOPED_TRACE(c.fields);
    // The proxy leaves the connection open in every case, so only the client's reading of the
    // fields can end it.
    http_test::RawResponder proxy(
        {Reply{{std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") + c.fields + "\r\nok"}, false, true}});
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    // The qualified names select the setters of the HttpProxySettings base class.
    settings.HttpProxySettings::setHostname("127.0.0.1");
    settings.HttpProxySettings::setPort(proxy.port());
    // Port 8080 belongs to the target in the URL and nothing has to listen there, since the
    // connection goes to the proxy's own port.
    const http_test::Outcome got = http_test::exchange(conn, 8080, "GET", "/via?x=1", options, settings);
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.body, "ok");
    EXPECT_EQ(got.stillConnected, c.kept) << got.log;
    ASSERT_EQ(proxy.requests().size(), 1u);
    // rfind from position 0 with result 0 is a test for a prefix. Both the request line and the
    // Host field must name the target, not the proxy.
    EXPECT_EQ(proxy.requests()[0].rfind("GET http://127.0.0.1:8080/via?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", 0),
              0u)
        << proxy.requests()[0];
  }
}

}  // namespace

namespace {

// Flattens the different callbacks into one list of strings in the order of arrival, so a test can
// compare the whole sequence at once.
struct EventRecorder : ProgressEventSink {
  // Filters by the start of the name only, so StartSendingRequest is kept although it contains
  // "Send".
  void progressInfo(const char* name, const char* value) override {
    // The socket layer's own rate and connect events are not ours to test.
    for (const char* other : {"Socket", "Send", "Rcv"})
      if (std::string(name).rfind(other, 0) == 0) return;
    events.push_back(std::string(name) + "=" + std::string(value).substr(0, 16));
  }
  void httpBeginSend() override { events.push_back("beginSend"); }
  void httpEndSend(bool ok) override { events.push_back(ok ? "endSend" : "endSend(failed)"); }
  void httpBeginReceive() override { events.push_back("beginReceive"); }
  void httpEndReceive(bool ok) override { events.push_back(ok ? "endReceive" : "endReceive(failed)"); }
  void httpChunked() override { events.push_back("chunked"); }
  std::vector<std::string> events;
};

TEST(ResponseRead, ProgressEvents) {
  http_test::RawResponder server(
      {Reply{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n"}, true, true}});
  EventRecorder sink;
  // Holds a pointer to the sink, which is declared first and so outlives it.
  ProgressMonitor monitor(&sink, 0, 100, 0);
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  SocketParams params(&monitor);
  VexmoorLog log;
  HttpRequestModel model;
  model.setVerb("POST");
  model.setPath("/e");
  model.setBodyString("abc");
  CharBuilder host("127.0.0.1"), startLine, target, header;
  int rqdType = 0;
  // Has to run before fullHttpRequest: it fills in the start line, target, header and request type
  // that the call takes.
  ASSERT_TRUE(model.generateRequestHeader(false, host, server.port(), false, nullptr, options, settings, startLine,
                                          target, header, rqdType, log, params));
  HttpResult result;
  ByteBuffer body;
  ASSERT_TRUE(conn.fullHttpRequest(false, rqdType, host, server.port(), false, false, options, settings, startLine,
                                   target, header, model.reqData, result, body, params, log));
  EXPECT_EQ(http_test::bytes(body), "Wiki");
  // The size in StartSendingRequest is the start line, the header and the three bytes of "abc". It
  // is computed because the port's digits are part of the Host field. ChunkSize=0 is the last
  // chunk, which is reported like the others.
  const std::vector<std::string> expected = {"HttpRequestBegin=POST,/e",
                                             "RequestHeader=Host: 127.0.0.1:",
                                             "StartSendingRequest=" + std::to_string(startLine.getSize() +
                                                                                     header.getSize() + 3),
                                             "beginSend",
                                             "endSend",
                                             "HttpInfo=Begin reading re",
                                             "beginReceive",
                                             "ResponseHeader=HTTP/1.1 200 OK\r",
                                             "HttpStatusCode=200",
                                             "HttpInfo=Begin reading re",
                                             "HttpInfo=Reading chunked ",
                                             "chunked",
                                             "ChunkSize=4",
                                             "ChunkSize=0",
                                             "endReceive"};
  // Compares whole lists, so a missing, extra or moved event fails the test.
  EXPECT_EQ(sink.events, expected);
}

}  // namespace

namespace {

// https waits for the connection object's TLS channel: the exchange fails
// cleanly at the connect and leaves the connection closed.
TEST(ResponseRead, HttpsFailsCleanlyUntilTlsExists) {
  // A plain answer is ready, so a client that fell back to unencrypted HTTP would succeed and be
  // caught.
  http_test::RawResponder server({Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true, true}});
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  SocketParams params(nullptr);
  VexmoorLog log;
  HttpRequestModel model;
  model.setVerb("GET");
  CharBuilder host("127.0.0.1"), startLine, target, header;
  int rqdType = 0;
  // Building the header needs no connection and must succeed for https too, which places the
  // expected failure in the call after it.
  ASSERT_TRUE(model.generateRequestHeader(false, host, server.port(), true, nullptr, options, settings, startLine,
                                          target, header, rqdType, log, params));
  HttpResult result;
  ByteBuffer body;
  EXPECT_FALSE(conn.fullHttpRequest(false, rqdType, host, server.port(), true, false, options, settings, startLine,
                                    target, header, model.reqData, result, body, params, log));
  EXPECT_TRUE(conn.isNotConnected(log));
  // Checked apart from the connection's own state, so a socket left behind by the failed connect
  // would be noticed.
  EXPECT_FALSE(conn.socket.hasSocket());
  CharBuilder text;
  log.getText(text);
  // The log has to name the connect step, which tells this failure from one while sending or
  // reading.
  EXPECT_NE(std::string(text.getString()).find("openHttpConnection"), std::string::npos) << text.getString();
}

}  // namespace
