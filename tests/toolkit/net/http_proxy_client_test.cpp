#include "toolkit/net/http_proxy_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

constexpr std::uint32_t kWaitMs = 10000;
const char* const kPassword = "correct horse battery staple, correct horse battery staple!!";
// base64 of "alice:" + kPassword: 88 characters on one line.
const char* const kBasic = "YWxpY2U6Y29ycmVjdCBob3JzZSBiYXR0ZXJ5IHN0YXBsZSwgY29ycmVjdCBob3JzZSBiYXR0ZXJ5IHN0YXBsZSEh";

// The canned-answer proxy of peers/connect_proxy.py.
class CannedProxy : public sock_test::ScriptedPeer {
 public:
  CannedProxy() : ScriptedPeer("connect_proxy.py", "connect_proxy") {}
};

// CR and LF as the proxy's configuration writes them.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A request the proxy got, and the connection it came on.
struct Request {
  int connection;
  std::string text;
};

struct Recorded {
  std::vector<Request> requests;
  std::vector<std::string> checks;
};

Recorded recorded(const CannedProxy& proxy, size_t from) {
  Recorded r;
  const std::vector<std::string> all = proxy.records();
  for (size_t i = from; i < all.size(); ++i) {
    const size_t blank = all[i].find(' ');
    const int connection = std::stoi(all[i].substr(0, blank));
    const std::string rest = all[i].substr(blank + 1);
    if (rest.rfind("check ", 0) == 0) {
      r.checks.push_back(rest.substr(6));
    } else {
      r.requests.push_back({connection, unhex(rest)});
    }
  }
  return r;
}

struct Credentials {
  const char* method;
  const char* user;
  const char* password;
  const char* domain;
};

struct Outcome {
  bool ok = false;
  std::int32_t failReason = -1;
  std::string log;
};

Outcome connectThrough(int proxyPort, const Credentials& c, bool tls, const std::string& target, int port,
                       VexmoorSocket& socket, std::uint32_t waitMs = kWaitMs) {
  SocketSettings settings;
  settings.setHostname("127.0.0.1");
  settings.setPort(proxyPort);
  settings.setAuthMethod(MultiString(c.method));
  settings.setUsername(MultiString(c.user));
  settings.setPassword(MultiString(c.password));
  settings.setNtlmDomain(MultiString(c.domain));
  RecordingLog log(true);
  log.setVerbose(true);
  SocketParams context(nullptr);
  CharBuilder host;
  host.appendN(target.data(), static_cast<std::uint32_t>(target.size()));
  Outcome o;
  o.ok = HttpProxyClient::httpProxyConnect(tls, socket, host, port, waitMs, settings, context, &log);
  o.failReason = context.connectFailReason;
  o.log = log.lines;
  return o;
}

std::string connectLine(const char* authority) {
  return std::string("CONNECT ") + authority + " HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n";
}

const std::string k407Basic =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 3\r\n\r\nabc";
const std::string k200 = "HTTP/1.1 200 Connection established\r\n\r\n";

TEST(HttpProxyClient, CannedAnswers) {
  CannedProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  const Credentials basic{"Basic", "alice", kPassword, ""};
  const Credentials none{"", "alice", kPassword, ""};
  const std::string plainRequest = connectLine("target.example:8443") + "Host: target.example\r\n\r\n";
  const std::string basicRequest = connectLine("target.example:8443") + "Proxy-Authorization: Basic " + kBasic +
                                   "\r\nHost: target.example\r\n\r\n";
  struct Case {
    const char* what;
    Credentials credentials;
    std::vector<std::string> answers;
    bool ok;
    std::int32_t failReason;
    std::vector<std::string> requests;  // exactly as sent, each on a new connection
    const char* log;                    // the log holds this
  } cases[] = {
      {"Basic on the first try", basic, {k200}, true, 0, {basicRequest}, "info:HTTP proxy connect success|"},
      {"Basic after a 407, no method set", none, {k407Basic, k200}, true, 0, {plainRequest, basicRequest},
       "info:Re-sending with Basic Authorization header...|"},
      {"a second 407", none, {k407Basic, k407Basic}, false, 50, {plainRequest, basicRequest},
       "info:HTTP proxy connect failed|"},
      {"Basic offered, digest configured", {"digest", "alice", kPassword, ""}, {k407Basic}, false, 50, {plainRequest},
       "error:Proxy requires Basic authentication, which is not the configured method.|"},
      {"a 200 that ends with the code", basic, {"HTTP/1.0 200\r\n\r\n"}, true, 0, {basicRequest}, "firstLine=HTTP/1.0 200|"},
      {"a refusal", basic, {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}, false, 0, {basicRequest},
       "error:Non-success CONNECT response.|firstResponseLine=HTTP/1.1 502 Bad Gateway|"},
      {"200 in a refusal's reason", basic, {"HTTP/1.1 500 not 200 today\r\n\r\n"}, false, 0, {basicRequest},
       "error:Non-success CONNECT response.|"},
      {"a reply that is no HTTP", basic, {"SSH-2.0-x 200 \r\n\r\n"}, false, 0, {basicRequest},
       "error:Non-success CONNECT response.|"},
      {"a counted body over the cap",
       basic,
       {"HTTP/1.1 407 X\r\nProxy-Authenticate: Basic\r\nContent-Length: 1048577\r\n\r\n"},
       false,
       0,
       {basicRequest},
       "error:HTTP proxy response body is too large.|"},
      {"a chunk size of FFFFFFFFF",
       basic,
       {"HTTP/1.1 407 X\r\nProxy-Authenticate: Basic\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFF\r\n"},
       false,
       0,
       {basicRequest},
       "error:Failed to get chunked HTTP proxy response (1)|error:Failed to read chunked response.|"},
      {"chunks past the cap in all",
       basic,
       {"HTTP/1.1 407 X\r\nProxy-Authenticate: Basic\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" +
        std::string(0x80000, 'a') + "\r\n80001\r\n"},
       false,
       0,
       {basicRequest},
       "error:Failed to get chunked HTTP proxy response (1)|"},
      {"a chunked 407 read whole, then Basic",
       none,
       {"HTTP/1.1 407 X\r\nProxy-Authenticate: Basic\r\nTransfer-Encoding: Chunked\r\n\r\n1A\r\n" +
            std::string(26, 'z') + "\r\n0\r\n\r\n",
        k200},
       true,
       0,
       {plainRequest, basicRequest},
       "info:Reading chunked HTTP proxy response...|"},
  };
  int caseId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string config = "case=" + std::to_string(++caseId) + "\n";
    for (const std::string& a : c.answers) config += "answer=" + escaped(a) + "\n";
    proxy.configure(config);
    const size_t before = proxy.records().size();
    VexmoorSocket socket;
    const Outcome o = connectThrough(proxy.port(), c.credentials, false, "target.example", 8443, socket);
    socket.terminateConnection(false, 1000, nullptr, nullptr);
    EXPECT_EQ(o.ok, c.ok) << o.log;
    EXPECT_EQ(o.failReason, c.failReason);
    EXPECT_NE(o.log.find(c.log), std::string::npos) << o.log;
    const Recorded r = recorded(proxy, before);
    ASSERT_EQ(r.requests.size(), c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(r.requests[i].text, c.requests[i]) << i;
      if (i > 0) {
        EXPECT_NE(r.requests[i].connection, r.requests[i - 1].connection) << "a retry connects again";
      }
    }
    EXPECT_EQ(o.log.find(kPassword), std::string::npos) << "the password reached the log";
    EXPECT_EQ(o.log.find(kBasic), std::string::npos) << "the credential reached the log";
    if (c.requests.back() == basicRequest) {
      EXPECT_NE(o.log.find("Proxy-Authorization: Basic ****\r\n"), std::string::npos) << o.log;
    }
  }
}

TEST(HttpProxyClient, RequestLinesAndTargets) {
  CannedProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  struct Case {
    std::string target;
    int port;
    const char* sent;  // null: refused before sending
  } cases[] = {
      // Proxies read a CONNECT without a port as port 443: port 80 is sent too.
      {"web.example", 80, "CONNECT web.example:80 HTTP/1.1\r\n"},
      {"web.example", 443, "CONNECT web.example:443 HTTP/1.1\r\n"},
      {"::1", 443, "CONNECT [::1]:443 HTTP/1.1\r\n"},
      {"a.example\r\nX-Injected: 1", 443, nullptr},
      {"a.example\nX: 1", 443, nullptr},
      {"a b", 443, nullptr},
      {"a\tb", 443, nullptr},
      {std::string("a\x7f", 2), 443, nullptr},
      {"", 443, nullptr},
  };
  int caseId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + ":" + std::to_string(c.port));
    proxy.configure("case=" + std::to_string(++caseId) + "\nanswer=" + escaped(k200) + "\n");
    const size_t before = proxy.records().size();
    VexmoorSocket socket;
    const Outcome o = connectThrough(proxy.port(), {"", "", "", ""}, true, c.target, c.port, socket);
    socket.terminateConnection(false, 1000, nullptr, nullptr);
    EXPECT_EQ(o.ok, c.sent != nullptr) << o.log;
    const Recorded r = recorded(proxy, before);
    if (!c.sent) {
      EXPECT_NE(o.log.find("error:Invalid target hostname for CONNECT.|"), std::string::npos) << o.log;
      EXPECT_TRUE(r.requests.empty());
      EXPECT_TRUE(socket.isInvalid()) << "no connection to the proxy";
      continue;
    }
    ASSERT_EQ(r.requests.size(), 1u);
    const std::string& sent = r.requests[0].text;
    EXPECT_EQ(sent.substr(0, std::string(c.sent).size()), c.sent);
    // The Host line never carries the port.
    const std::string host = c.target.find(':') != std::string::npos ? "[" + c.target + "]" : c.target;
    EXPECT_NE(sent.find("\r\nHost: " + host + "\r\n\r\n"), std::string::npos) << sent;
  }
}

TEST(HttpProxyClient, TunnelBytesAfterA200AreNotBody) {
  CannedProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  for (const char* header : {"Content-Length: 5", "Transfer-Encoding: chunked"}) {
    SCOPED_TRACE(header);
    proxy.configure(std::string("case=") + header + "\nanswer=" +
                    escaped(std::string("HTTP/1.1 200 OK\r\n") + header + "\r\n\r\nTUNNEL") + "\n");
    VexmoorSocket socket;
    const Outcome o = connectThrough(proxy.port(), {"", "", "", ""}, true, "t.example", 443, socket);
    ASSERT_TRUE(o.ok) << o.log;
    char tunnel[6];
    std::uint32_t got = 0;
    SocketParams context(nullptr);
    ASSERT_TRUE(socket.sockRecvExact(reinterpret_cast<std::uint8_t*>(tunnel), 6, kWaitMs, context, nullptr, got));
    EXPECT_EQ(std::string(tunnel, 6), "TUNNEL");
    socket.terminateConnection(false, 1000, nullptr, nullptr);
  }
}

TEST(HttpProxyClient, HeaderDrippedSlowerThanTheWait) {
  CannedProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  proxy.configure("case=drip\nanswer=drip:" + escaped(k200) + "\n");
  VexmoorSocket socket;
  const Outcome o = connectThrough(proxy.port(), {"", "", "", ""}, true, "t.example", 443, socket, 1500);
  socket.terminateConnection(true, 0, nullptr, nullptr);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.log.find("error:Failed to read CONNECT response.|"), std::string::npos) << o.log;
}

std::string computerName() {
  CharBuilder name;
  appendComputerName(name);
  return name.getString();
}

TEST(HttpProxyClient, NtlmHandshakeCheckedByTheProxy) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  CannedProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  const Credentials ntlm{"NTLM", "Alice", "Pass w0rd\xc3\xa9", "CORP"};
  const Credentials none{"", "Alice", "Pass w0rd\xc3\xa9", "CORP"};
  const std::string ntlmOnly407 =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* what;
    Credentials credentials;
    bool tls;
    const char* proxyPassword;  // what the proxy checks against
    std::vector<std::string> answers;
    const char* challengeBody;  // after the challenge's header lines
    bool ok;
    std::int32_t failReason;
    std::vector<int> connections;  // of each request, from 0
    std::vector<bool> ntlmLine;    // whether each request carries NTLM
    const char* log;
  } cases[] = {
      {"configured", ntlm, false, "Pass w0rd\xc3\xa9", {"NTLM-CHALLENGE", "NTLM-CHECK"}, nullptr, true, 0, {0, 0},
       {true, true}, "info:NTLM proxy connect success|"},
      {"a wrong password", ntlm, false, "other", {"NTLM-CHALLENGE", "NTLM-CHECK"}, nullptr, false, 50, {0, 0},
       {true, true}, "info:NTLM proxy connect failed|"},
      {"a 407 without Basic", none, false, "Pass w0rd\xc3\xa9", {ntlmOnly407, "NTLM-CHALLENGE", "NTLM-CHECK"}, nullptr,
       true, 0, {0, 1, 1}, {false, true, true}, "info:Re-trying with NTLM proxy authentication...|"},
      {"a chunked challenge body of 1A", ntlm, false, "Pass w0rd\xc3\xa9", {"NTLM-CHALLENGE", "NTLM-CHECK"},
       "Transfer-Encoding: chunked\r\n\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", true, 0, {0, 0},
       {true, true}, "info:Reading chunked HTTP proxy response...|"},
      {"WinGate over TLS connects again", ntlm, true, "Pass w0rd\xc3\xa9",
       {"NTLM-CHALLENGE:Server: WinGate Engine\r\n", "NTLM-CHECK", k200}, nullptr, true, 0, {0, 0, 1},
       {true, true, false}, "info:HTTP proxy connect success|"},
      {"WinGate without TLS", ntlm, false, "Pass w0rd\xc3\xa9",
       {"NTLM-CHALLENGE:Server: WinGate Engine\r\n", "NTLM-CHECK", k200}, nullptr, true, 0, {0, 0}, {true, true},
       "info:NTLM proxy connect success|"},
      {"the ISA text over TLS", none, true, "Pass w0rd\xc3\xa9",
       {"HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM\r\nVia: ISA Server requires authorization\r\nContent-Length: "
        "0\r\n\r\n",
        "NTLM-CHALLENGE", "NTLM-CHECK", k200},
       nullptr, true, 0, {0, 1, 1, 2}, {false, true, true, false}, "info:HTTP proxy connect success|"},
      {"no \"Proxy-Authenticate: NTLM \"", ntlm, false, "",
       {"HTTP/1.1 407 X\r\nProxy-Authenticate: ntlm TlRMTVNTUAACAAAA\r\nContent-Length: 0\r\n\r\n"}, nullptr, false,
       50, {0}, {true}, "error:Error response from CONNECT request. (2)|"},
      {"a challenge cut short", ntlm, false, "", {"close:HTTP/1.1 407 X\r\nPartial"}, nullptr, false, 0, {0}, {true},
       "error:Failed to read CONNECT NTLM TYPE1 response.|numBytesReceived=23|responseData=HTTP/1.1 407 X\r\nPartial|"},
      {"an HTTP/1.0 407 after the answer", ntlm, false, "", {"NTLM-CHALLENGE", "HTTP/1.0 407 No\r\n\r\n"}, nullptr,
       false, 50, {0, 0}, {true, true}, "error:Non-success CONNECT response.|firstResponseLine=HTTP/1.0 407 No|"},
      {"a reply that is no HTTP after the answer", ntlm, false, "", {"NTLM-CHALLENGE", "SSH-2.0-x\r\n\r\n"}, nullptr,
       false, 0, {0, 0}, {true, true}, "error:Non-success CONNECT response.|"},
  };
  int caseId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string config = "case=ntlm" + std::to_string(++caseId) + "\nuser=Alice\ndomain=CORP\npassword=" +
                         c.proxyPassword + "\nworkstation=" + computerName() + "\n";
    if (c.challengeBody) config += std::string("challenge_body=") + escaped(c.challengeBody) + "\n";
    for (const std::string& a : c.answers) config += "answer=" + escaped(a) + "\n";
    proxy.configure(config);
    const size_t before = proxy.records().size();
    VexmoorSocket socket;
    const Outcome o = connectThrough(proxy.port(), c.credentials, c.tls, "target.example", 443, socket);
    socket.terminateConnection(false, 1000, nullptr, nullptr);
    EXPECT_EQ(o.ok, c.ok) << o.log;
    EXPECT_EQ(o.failReason, c.failReason);
    EXPECT_NE(o.log.find(c.log), std::string::npos) << o.log;
    const Recorded r = recorded(proxy, before);
    ASSERT_EQ(r.requests.size(), c.connections.size());
    for (size_t i = 0; i < r.requests.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.requests[i].connection - r.requests[0].connection, c.connections[i]);
      const std::string& sent = r.requests[i].text;
      if (c.ntlmLine[i]) {
        // The NTLM line follows the Host line.
        EXPECT_EQ(sent.substr(0, sent.find("Proxy-Authorization: NTLM ")),
                  connectLine("target.example:443") + "Host: target.example\r\n")
            << sent;
        const std::string message = sent.substr(sent.find("NTLM ") + 5, sent.size() - sent.find("NTLM ") - 9);
        EXPECT_EQ(o.log.find(message), std::string::npos) << "an NTLM message reached the log";
      } else {
        EXPECT_EQ(sent, connectLine("target.example:443") + "Host: target.example\r\n\r\n");
      }
    }
    if (c.answers.size() > 1 && c.answers[1] == "NTLM-CHECK") {
      ASSERT_EQ(r.checks.size(), 1u);
      EXPECT_EQ(r.checks[0] == "ok", std::string(c.proxyPassword) == "Pass w0rd\xc3\xa9") << r.checks[0];
    }
    EXPECT_EQ(o.log.find("Pass w0rd"), std::string::npos) << "the password reached the log";
  }
}

// The reader over a socket pair whose far end closes after the input.
struct ReadResult {
  bool ok;
  bool headerFailed;
  std::string header;
  std::string body;
  std::string left;  // what the reader did not take
};

ReadResult readResponse(const std::string& input) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(write(pair[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  shutdown(pair[1], SHUT_WR);
  VexmoorSocket socket;
  socket.adoptAcceptedHandle(static_cast<SOCKET>(pair[0]), false, false);
  RecordingLog log;
  SocketParams context(nullptr);
  CharBuilder header;
  ByteBuffer body;
  ReadResult r{};
  r.ok = HttpProxyClient::readProxyResponse(socket, 2000, context, &log, header, body, r.headerFailed);
  r.header = header.getString();
  r.body.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
  char rest[256];
  const ssize_t n = socket.isInvalid() ? 0 : recv(static_cast<int>(socket.handle), rest, sizeof rest, MSG_DONTWAIT);
  if (n > 0) r.left.assign(rest, static_cast<size_t>(n));
  close(pair[1]);
  return r;
}

TEST(HttpProxyClient, ResponseReaderTakesItsOwnBytes) {
  struct Case {
    const char* what;
    std::string input;
    bool ok;
    const char* body;
    const char* left;
  } cases[] = {
      {"counted", "HTTP/1.1 407 X\r\ncontent-length: 4\r\n\r\nabcdREST", true, "", "REST"},
      {"counted, 300 bytes in pieces", "HTTP/1.1 407 X\r\nContent-Length:300\r\n\r\n" + std::string(300, 'b') + "R",
       true, "", "R"},
      {"Content-Length not at a line's start", "HTTP/1.1 407 X\r\nX-Content-Length: 4\r\n\r\nabcd", true, "", "abcd"},
      {"chunked with an extension", "HTTP/1.1 407 X\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n\r\nR",
       true, "abcde", "R"},
      {"a chunk cut short", "HTTP/1.1 407 X\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false, "", ""},
      {"a chunk without its CR LF", "HTTP/1.1 407 X\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", false, "abc", ""},
      {"a size that is no number", "HTTP/1.1 407 X\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, "", ""},
      {"2xx: no body", "HTTP/1.1 204 X\r\nContent-Length: 4\r\n\r\nabcd", true, "", "abcd"},
      {"header cut short", "HTTP/1.1 200 X\r\nServer: y", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult r = readResponse(c.input);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.headerFailed, std::string(c.what) == "header cut short");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.left, c.left);
  }
}

}  // namespace
