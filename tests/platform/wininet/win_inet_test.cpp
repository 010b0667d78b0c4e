/*
 * Runs the WinInet calls against a loopback server that records what arrives, so the tests compare
 * the bytes sent as well as the return values. Handles are made as a chain of session, connection
 * and request, and the Handles struct closes them when a test ends. A server that stays silent and
 * a port with no listener provide the failing cases. The request can be inspected as soon as a
 * send succeeds, because the server stores it before it replies.
 */
#include "platform/wininet/win_inet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/capture_server.h"

namespace {

// Owns the three handles of one exchange. They are closed child first, and null members are
// skipped, so a test may fill in only some of them.
struct Handles {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  ~Handles() {
    for (HINTERNET h : {request, connection, session})
      if (h) InternetCloseHandle(h);
  }
};

// A failed assert leaves only this function and the caller carries on. What was opened by then is
// already in h, so it still gets closed.
void Open(Handles& h, int port, const char16_t* object, const char16_t* verb = u"POST") {
  h.session = InternetOpenW(u"Agent/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(h.session, nullptr);
  h.connection = InternetConnectW(h.session, u"127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(h.connection, nullptr);
  h.request = HttpOpenRequestW(h.connection, verb, object, u"HTTP/1.0", nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
  ASSERT_NE(h.request, nullptr);
}

// Reads until a call fails or yields no bytes; the caller can't tell the two apart. With a chunk
// of 3, the ten bytes of "reply text" need at least four reads and then an empty one.
std::string ReadAll(HINTERNET request, DWORD chunk) {
  std::string all;
  std::string buffer(chunk, '\0');
  DWORD got = 0;
  while (InternetReadFile(request, buffer.data(), chunk, &got) && got) all.append(buffer.data(), got);
  return all;
}

TEST(WinInet, SendsTheRequestAsFormedWithHeadersInOrder) {
  test::CaptureServer server;
  // Set before the send, because the server copies its reply while it handles the connection.
  server.SetReplyBody(200, "reply text");
  Handles h;
  Open(h, server.port(), u"/api/x?a=1&b=%20");
  // The lines differ in form on purpose: with and without a final CRLF, two headers in one string,
  // and a URL that counts as a header only because of its colon. The length of -1 means each
  // string is measured up to its terminator.
  const char16_t* lines[] = {u"Accept: */*\r\n", u"http://example.test/api/x?", u"Accept-Language: en-us",
                             u"Content-Type: application/x-www-form-urlencoded\r\nProxy-Connection: Keep-Alive"};
  for (const char16_t* line : lines)
    ASSERT_TRUE(HttpAddRequestHeadersW(h.request, line, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  // A second Accept is not new.
  EXPECT_FALSE(HttpAddRequestHeadersW(h.request, u"accept: text/html", static_cast<DWORD>(-1),
                                      HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  ASSERT_TRUE(HttpSendRequestW(h.request, nullptr, 0, nullptr, 0));
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto request = server.Requests()[0];
  EXPECT_EQ(request.RequestLine(), "POST /api/x?a=1&b=%20 HTTP/1.0");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  // The whole list is compared, so order counts: Host first, then the added lines as given, then
  // the ones the library supplies. The refused second Accept must not show up.
  const std::vector<std::string> expected = {host,
                                             "Accept: */*",
                                             "http://example.test/api/x?",
                                             "Accept-Language: en-us",
                                             "Content-Type: application/x-www-form-urlencoded",
                                             "Proxy-Connection: Keep-Alive",
                                             "User-Agent: Agent/1.0",
                                             "Cache-Control: no-cache",
                                             "Content-Length: 0"};
  EXPECT_EQ(request.HeaderLines(), expected);
  EXPECT_EQ(request.body, "");
  // size goes in as the room available for the number.
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(HttpQueryInfoW(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(ReadAll(h.request, 3), "reply text");
}

TEST(WinInet, SendsABodyWithItsExactLength) {
  test::CaptureServer server;
  Handles h;
  Open(h, server.port(), u"/api/SysRegistration");
  ASSERT_TRUE(HttpAddRequestHeadersW(h.request, u"Content-Type: application/json\r\n", static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  // The explicit length keeps the zero byte in the middle: 14 characters of JSON, the zero and
  // "tail" make 19. Without it the string would end at the zero.
  std::string body("{\"a\":\"\\u0000\"}\0tail", 19);
  ASSERT_TRUE(HttpSendRequestW(h.request, nullptr, 0, body.data(), static_cast<DWORD>(body.size())));
  const auto request = server.Requests().at(0);
  EXPECT_EQ(request.body, body);
  const auto lines = request.HeaderLines();
  EXPECT_EQ(lines.at(1), "Content-Type: application/json");
  EXPECT_EQ(lines.back(), "Content-Length: 19");
}

TEST(WinInet, RefusesRequestTargetsAndHeadersThatWouldChangeTheRequest) {
  test::CaptureServer server;
  Handles h;
  // This request is valid, so the refusals below come from the arguments and not from bad handles.
  Open(h, server.port(), u"/ok");
  // In turn: no leading slash, a space, a line break that would start a header of its own, and a
  // tab.
  for (const char16_t* object : {u"api/x", u"/a b", u"/a\r\nX: y", u"/a\tb"}) {
    EXPECT_EQ(HttpOpenRequestW(h.connection, u"POST", object, u"HTTP/1.0", nullptr, nullptr, 0, 0), nullptr)
        << win::Utf16ToUtf8(object);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
  }
  // In turn: no colon, a bare carriage return, a space in the name, and an empty name.
  for (const char16_t* line : {u"NoColon", u"X: a\rb", u"Bad Name: v", u": v"})
    EXPECT_FALSE(HttpAddRequestHeadersW(h.request, line, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD))
        << win::Utf16ToUtf8(line);
  EXPECT_EQ(InternetConnectW(h.session, u"a/b", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
}

TEST(WinInet, ARefusedConnectionFailsTheSend) {
  test::ClosedPort closed;
  Handles h;
  Open(h, closed.port(), u"/x");
  EXPECT_FALSE(HttpSendRequestW(h.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  // Starts at 7 so that the 0 below proves the call wrote it. After a failed send, a read succeeds
  // with no bytes, just like the end of a reply.
  DWORD got = 7;
  char buffer[8];
  EXPECT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
}

TEST(WinInet, ASilentServerEndsInTheReceiveTimeout) {
  test::CaptureServer server;
  server.NeverAnswer();
  Handles h;
  Open(h, server.port(), u"/x");
  // One second for each wait, set on the request after it was opened but before it is sent.
  DWORD ms = 1000;
  ASSERT_TRUE(InternetSetOptionW(h.request, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  ASSERT_TRUE(InternetSetOptionW(h.request, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpSendRequestW(h.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  // A wide limit: it catches a timeout that is ignored without depending on the speed of the
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(WinInet, TimeoutsSetOnTheSessionReachItsRequests) {
  test::CaptureServer server;
  server.NeverAnswer();
  Handles h;
  // Built by hand instead of with Open, because the options must be on the session before the
  // connection and the request are made from it.
  h.session = InternetOpenW(u"A", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  DWORD ms = 1000;
  ASSERT_TRUE(InternetSetOptionW(h.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  ASSERT_TRUE(InternetSetOptionW(h.session, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms));
  h.connection = InternetConnectW(h.session, u"127.0.0.1", static_cast<INTERNET_PORT>(server.port()), nullptr,
                                  nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  h.request = HttpOpenRequestW(h.connection, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(HttpSendRequestW(h.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
}

TEST(WinInet, CheckConnectionAgainstAListenerAndAClosedPort) {
  test::CaptureServer server;
  test::ClosedPort closed;
  // The URL says https but the server speaks no TLS, so success here can't depend on a handshake.
  const std::u16string open = win::Utf8ToUtf16("https://127.0.0.1:" + std::to_string(server.port()) + "/api");
  const std::u16string shut = win::Utf8ToUtf16("https://127.0.0.1:" + std::to_string(closed.port()) + "/api");
  EXPECT_TRUE(InternetCheckConnectionW(open.c_str(), FLAG_ICC_FORCE_CONNECTION, 0));
  EXPECT_FALSE(InternetCheckConnectionW(shut.c_str(), FLAG_ICC_FORCE_CONNECTION, 0));
  EXPECT_FALSE(InternetCheckConnectionW(u"no url", FLAG_ICC_FORCE_CONNECTION, 0));
  EXPECT_EQ(InternetAttemptConnect(0), ERROR_SUCCESS);
}

TEST(WinInet, HandlesOfOtherKindsAndClosedOnesAreRefused) {
  Handles h;
  h.session = InternetOpenW(u"A", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  // A session is passed where a connection belongs, so the kind of handle is checked and not just
  // whether it is open.
  EXPECT_EQ(HttpOpenRequestW(h.session, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HINTERNET other = InternetOpenW(u"B", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  EXPECT_TRUE(InternetCloseHandle(other));
  // The first close ended this handle, so the second one finds nothing to close.
  EXPECT_FALSE(InternetCloseHandle(other));
  DWORD got = 0;
  char b;
  EXPECT_FALSE(InternetReadFile(h.session, &b, 1, &got));
}

}  // namespace
