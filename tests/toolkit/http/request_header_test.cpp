// The request header generator: the order of the fields, Content-Length by
// the kind of request data, the Authorization precedence, the parameters in
// the start line, and values that try to split the header.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

struct Generated {
  bool ok = false;
  std::string startLine, target, header;
  int rqdType = -1;
  std::string log;
};

struct GenArgs {
  const char* verb = "GET";
  const char* path = "/p";
  int port = 80;
  bool tls = false;
  bool authOnly = false;
  const char* authorization = nullptr;
  const char* optionText = "";
  bool verbose = false;
};

Generated generate(HttpRequestModel& model, HttpOptions& options, const GenArgs& a) {
  Generated g;
  VexmoorLog log;
  log.optionText().setString(a.optionText);
  log.setVerbose(a.verbose);
  if (model.verb.getSize() == 0) model.setVerb(a.verb);
  if (model.path.getSize() == 0) model.setPath(a.path);
  SocketSettings settings;
  SocketParams params(nullptr);
  CharBuilder host("Example.COM"), startLine, target, header;
  g.ok = model.generateRequestHeader(a.authOnly, host, a.port, a.tls, a.authorization, options, settings, startLine,
                                     target, header, g.rqdType, log, params);
  g.startLine = startLine.getString();
  g.target = target.getString();
  g.header = header.getString();
  CharBuilder text;
  log.getText(text);
  g.log = text.getString();
  return g;
}

std::vector<std::string> lines(const std::string& header) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < header.size();) {
    const std::size_t end = header.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    out.push_back(header.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::string fieldName(const std::string& line) { return line.substr(0, line.find(':')); }

// The value of the first line of that name, or "(none)".
std::string field(const std::string& header, const std::string& name) {
  for (const std::string& l : lines(header))
    if (fieldName(l) == name) return l.substr(name.size() + 2);
  return "(none)";
}

int count(const std::string& header, const std::string& name) {
  int n = 0;
  for (const std::string& l : lines(header)) n += fieldName(l) == name;
  return n;
}

TEST(RequestHeader, FieldOrder) {
  HttpRequestModel model;
  model.setVerb("POST");
  model.setPath("/p");
  model.setBodyString("body");
  model.contentType.setString("text/plain");
  for (const char* name : {"X-Custom", "Connection", "Referer", "Transfer-Encoding", "User-Agent", "DNT", "Accept",
                           "Cookie", "Accept-Encoding", "Upgrade-Insecure-Requests", "Accept-Language", "X-Last"})
    model.setHeaderField(name, (std::string("v-") + name).c_str(), false, nullptr);
  HttpOptions options;
  const Generated g = generate(model, options, GenArgs{});
  ASSERT_TRUE(g.ok) << g.log;
  std::vector<std::string> names;
  for (const std::string& l : lines(g.header)) names.push_back(fieldName(l));
  const std::vector<std::string> expected = {
      "Host",   "User-Agent",   "Accept", "Accept-Language", "Accept-Encoding", "Referer",
      "Content-Type", "Content-Length", "Cookie", "DNT", "Connection", "Upgrade-Insecure-Requests",
      "X-Custom", "X-Last"};
  EXPECT_EQ(names, expected) << g.header;
  EXPECT_EQ(g.header.substr(g.header.size() - 4), "\r\n\r\n");
  EXPECT_EQ(g.header.find("\r\n\r\n"), g.header.size() - 4);
  EXPECT_EQ(g.startLine, "POST /p HTTP/1.1\r\n");
}

struct LengthCase {
  const char* name;
  const char* verb;
  std::function<void(HttpRequestModel&)> setup;
  bool authOnly;
  const char* optionText;
  int rqdType;
  std::string contentLength;  // "(none)" when no line
  std::string contentType;
};

TEST(RequestHeader, ContentLengthByKind) {
  http_test::WinDir dir("header_len");
  ks::test::WriteFile(dir.host / "body.bin", "0123456789");
  const std::string bodyFile = dir.file("body.bin");
  auto params = [](HttpRequestModel& m) {
    m.addParam("a", "1");
    m.addParam("b", "x y");
  };
  const std::vector<LengthCase> cases = {
      {"GET without body", "GET", nullptr, false, "", 0, "(none)", "(none)"},
      {"HEAD with a body", "HEAD", [](HttpRequestModel& m) { m.setBodyString("abc"); }, false, "", 4, "(none)",
       "(none)"},
      {"DELETE without body", "DELETE", nullptr, false, "", 0, "0", "(none)"},
      {"lower-case get", "get", nullptr, false, "", 0, "0", "(none)"},
      {"POST form parameters", "POST", params, false, "", 2, "11", "(none)"},
      {"POST parameters in the path", "POST", params, false, "SendQueryParamsInPath", 2, "0", "(none)"},
      {"PUT bytes", "PUT", [](HttpRequestModel& m) { m.setBodyString("hello"); }, false, "", 4, "5", "(none)"},
      {"POST a file", "POST", [&](HttpRequestModel& m) { m.reqData.bodyFilePath.setUtf8(bodyFile.c_str()); }, false,
       "", 3, "10", "(none)"},
      {"POST a file piece", "POST",
       [&](HttpRequestModel& m) {
         m.reqData.bodyFilePath.setUtf8(bodyFile.c_str());
         m.reqData.fileChunkSize = 3;
       },
       false, "", 3, "3", "(none)"},
      {"auth-only POST", "POST",
       [](HttpRequestModel& m) {
         m.setBodyString("abc");
         m.contentType.setString("text/plain");
       },
       true, "", 0, "0", "(none)"},
      {"auth-only POST, explicit type", "POST",
       [](HttpRequestModel& m) {
         m.setBodyString("abc");
         m.contentType.setString("text/plain");
         m.contentTypeExplicit = true;
       },
       true, "", 0, "0", "text/plain"},
      {"auth-only PATCH", "PATCH", [](HttpRequestModel& m) { m.setBodyString("abc"); }, true, "", 0, "(none)",
       "(none)"},
      {"charset sent", "POST",
       [](HttpRequestModel& m) {
         m.setBodyString("abc");
         m.contentType.setString("text/plain");
         m.charset.setString("utf-8");
         m.sendCharset = true;
       },
       false, "", 4, "3", "text/plain; charset=utf-8"},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestModel model;
    model.setVerb(c.verb);
    if (c.setup) c.setup(model);
    HttpOptions options;
    GenArgs args;
    args.authOnly = c.authOnly;
    args.optionText = c.optionText;
    const Generated g = generate(model, options, args);
    ASSERT_TRUE(g.ok) << g.log;
    EXPECT_EQ(g.rqdType, c.rqdType);
    EXPECT_EQ(field(g.header, "Content-Length"), c.contentLength) << g.header;
    EXPECT_EQ(field(g.header, "Content-Type"), c.contentType) << g.header;
    EXPECT_LE(count(g.header, "Content-Length"), 1);
  }
}

TEST(RequestHeader, ParametersInStartLine) {
  struct Case {
    const char* verb;
    const char* path;
    const char* optionText;
    const char* startLine;
  };
  for (const Case& c : {Case{"GET", "/s", "", "GET /s?a=1&b=x%20y HTTP/1.1\r\n"},
                        Case{"GET", "/s?k=v", "", "GET /s?k=v&a=1&b=x%20y HTTP/1.1\r\n"},
                        Case{"POST", "/s", "", "POST /s HTTP/1.1\r\n"},
                        Case{"POST", "/s", "SendQueryParamsInPath", "POST /s?a=1&b=x%20y HTTP/1.1\r\n"}}) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.path + " " + c.optionText);
    HttpRequestModel model;
    model.setVerb(c.verb);
    model.setPath(c.path);
    model.addParam("a", "1");
    model.addParam("b", "x y");
    HttpOptions options;
    GenArgs args;
    args.optionText = c.optionText;
    const Generated g = generate(model, options, args);
    EXPECT_EQ(g.startLine, c.startLine);
    EXPECT_EQ(g.target + " ", std::string(c.startLine).substr(std::strlen(c.verb) + 1,
                                                               std::string(c.startLine).find(" HTTP") -
                                                                   std::strlen(c.verb)));
  }
}

TEST(RequestHeader, TextTypeTakesTheFirstParameter) {
  HttpRequestModel model;
  model.setVerb("POST");
  model.contentType.setString("text/plain");
  model.addParam("only", "the body text");
  model.addParam("second", "dropped");
  HttpOptions options;
  const Generated g = generate(model, options, GenArgs{});
  EXPECT_EQ(g.rqdType, 4);
  EXPECT_EQ(field(g.header, "Content-Length"), "13");
  EXPECT_EQ(model.numParams(), 0);
  EXPECT_EQ(http_test::bytes(model.reqData.altBody), "the body text");
}

TEST(RequestHeader, MultipartLengthAndBoundaryMatchTheBody) {
  struct Case {
    const char* contentType;
    const char* fixedBoundary;
  };
  for (const Case& c : {Case{"multipart/form-data", ""}, Case{"multipart/form-data", "fixedBoundary123"},
                        Case{"multipart/form-data; boundary=inTheType", ""}, Case{"multipart/mixed", ""}}) {
    SCOPED_TRACE(c.contentType);
    HttpRequestModel model;
    model.setVerb("POST");
    model.contentType.setString(c.contentType);
    model.boundary.setString(c.fixedBoundary);
    model.addParam("field", "value one");
    ByteBuffer bytes;
    bytes.append("\x01\x02\x03", 3);
    model.addBytesPart("file", "f.bin", bytes, "application/octet-stream");
    HttpOptions options;
    const Generated g = generate(model, options, GenArgs{});
    ASSERT_TRUE(g.ok) << g.log;
    const std::string type = field(g.header, "Content-Type");
    const std::size_t at = type.find("boundary=");
    ASSERT_NE(at, std::string::npos) << type;
    const std::string boundary = type.substr(at + 9);
    VexmoorLog log;
    ByteBuffer body;
    ASSERT_TRUE(model.reqData.genRequestBody(g.rqdType, body, nullptr, log));
    const std::string text = http_test::bytes(body);
    EXPECT_EQ(field(g.header, "Content-Length"), std::to_string(text.size()));
    EXPECT_EQ(text.rfind("--" + boundary + "\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("--" + boundary + "--"), std::string::npos) << text;
  }
}

TEST(RequestHeader, AuthorizationPrecedence) {
  struct Case {
    const char* name;
    const char* explicitText;
    bool oauth1;
    const char* bearer;
    const char* authMethod;
    bool tls;
    const char* expected;  // the value's first word, or "(none)"
  };
  const std::vector<Case> cases = {
      {"explicit over all", "Digest username=\"u\"", true, "tok", "basic", false, "Digest"},
      {"oauth1 over bearer", nullptr, true, "tok", "oauth1", false, "OAuth"},
      {"bearer over basic", nullptr, false, "tok", "basic", false, "Bearer"},
      {"basic", nullptr, false, "", "basic", false, "Basic"},
      {"no method over TLS", nullptr, false, "", "", true, "Basic"},
      {"no method in the clear", nullptr, false, "", "", false, "(none)"},
      {"digest waits for the challenge", nullptr, false, "", "digest", true, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestModel model;
    HttpOptions options;
    options.Login.setUtf8("user");
    VexmoorLog plog;
    options.setPassword(CharBuilder("secret"), plog);
    options.AuthMethod.setString(c.authMethod);
    options.bearerToken.setUtf8(c.bearer);
    if (c.oauth1) {
      options.oauth1.consumerKey.setString("key");
      options.oauth1.consumerSecret.setString("csecret");
    }
    GenArgs args;
    args.authorization = c.explicitText;
    args.tls = c.tls;
    const Generated g = generate(model, options, args);
    ASSERT_TRUE(g.ok) << g.log;
    const std::string value = field(g.header, "Authorization");
    EXPECT_EQ(value.substr(0, value.find(' ')), c.expected) << g.header;
    EXPECT_LE(count(g.header, "Authorization"), 1);
  }
}

TEST(RequestHeader, HostLine) {
  struct Case {
    int port;
    bool tls;
    const char* mHost;
    const char* expected;
  };
  for (const Case& c : {Case{80, false, "", "example.com"}, Case{443, true, "", "example.com"},
                        Case{443, false, "", "example.com"}, Case{80, true, "", "example.com"},
                        Case{8080, false, "", "example.com:8080"}, Case{8080, false, "Given.Host", "Given.Host"}}) {
    SCOPED_TRACE(std::to_string(c.port) + (c.tls ? " tls " : " ") + c.mHost);
    HttpRequestModel model;
    model.m_host.setString(c.mHost);
    HttpOptions options;
    GenArgs args;
    args.port = c.port;
    args.tls = c.tls;
    const Generated g = generate(model, options, args);
    EXPECT_EQ(lines(g.header).at(0), std::string("Host: ") + c.expected);
  }
}

TEST(RequestHeader, NoValueSplitsTheHeader) {
  HttpRequestModel model;
  model.setVerb("GET");
  model.setPath("/a b\r\nX-Path: 1");
  model.setHeaderField("X-Field", "one\r\nX-Injected: 1", false, nullptr);
  model.m_host.setString("h\r\nX-Host: 1");
  HttpOptions options;
  options.bearerToken.setUtf8("tok\r\nX-Token: 1");
  const Generated g = generate(model, options, GenArgs{});
  ASSERT_TRUE(g.ok);
  for (const std::string& l : lines(g.header)) {
    EXPECT_NE(l.rfind("X-Injected", 0), 0u) << g.header;
    EXPECT_NE(l.rfind("X-Host", 0), 0u) << g.header;
    EXPECT_NE(l.rfind("X-Token", 0), 0u) << g.header;
  }
  EXPECT_EQ(g.startLine.find("\r\n"), g.startLine.size() - 2) << g.startLine;
  EXPECT_EQ(g.target, "/a%20b%0D%0AX-Path:%201");
  EXPECT_EQ(field(g.header, "Host"), "h  X-Host: 1");
}

TEST(RequestHeader, VerboseLogShowsCredentialLengthsOnly) {
  HttpRequestModel model;
  model.setHeaderField("Cookie", "session=abcdef", false, nullptr);
  HttpOptions options;
  options.bearerToken.setUtf8("supersecrettoken");
  GenArgs args;
  args.verbose = true;
  const Generated g = generate(model, options, args);
  EXPECT_NE(g.header.find("Bearer supersecrettoken"), std::string::npos);
  EXPECT_EQ(g.log.find("supersecrettoken"), std::string::npos) << g.log;
  EXPECT_EQ(g.log.find("session=abcdef"), std::string::npos) << g.log;
  EXPECT_NE(g.log.find("finalRequestHdr"), std::string::npos) << g.log;
}

}  // namespace
