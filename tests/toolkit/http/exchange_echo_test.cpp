// Request bodies checked by Python's http.server: text and byte bodies with
// gzip and Content-MD5, a file body, multipart/form-data split by Python's
// email package, the verbose log that hides credentials, and the early
// answer to "Expect: 100-continue".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/url_object.h"
#include "toolkit/net/socket_settings.h"

namespace {

using http_test::Reply;

class EchoPeer {
 public:
  EchoPeer() {
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (!ks::test::haveProgram(python)) return;
    dir = ks::test::MakeTempDir("body_echo");
    const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/body_echo_server.py";
    server = std::make_unique<ks::test::PeerProcess>(std::vector<std::string>{python, script.string(),
                                                                              (dir / "port").string()},
                                                     dir / "output.txt");
    port = ks::test::waitPortFile(dir / "port");
  }
  int port = 0;
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> server;
};

EchoPeer& echo() {
  static EchoPeer p;
  return p;
}

nlohmann::json echoed(const http_test::Outcome& got) {
  EXPECT_TRUE(got.ok) << got.log;
  EXPECT_EQ(got.status, 200) << got.body;
  return nlohmann::json::parse(got.body, nullptr, false);
}

std::string hexOf(const std::string& s) { return http_test::hex(s); }

#define NEED_ECHO() \
  if (echo().port == 0) GTEST_SKIP() << "python3 is needed for http.server"

TEST(ExchangeEcho, TextBodiesWithGzipAndMd5) {
  NEED_ECHO();
  struct Case {
    const char* charset;
    bool md5;
    bool gzip;
    std::string expectedBytes;
  };
  const std::string text = "h\xc3\xa9llo w\xc3\xb6rld, again and again and again";
  const std::string latin1 = "h\xe9llo w\xf6rld, again and again and again";
  for (const Case& c : {Case{"utf-8", true, false, text}, Case{"utf-8", true, true, text},
                        Case{"iso-8859-1", true, true, latin1}, Case{"iso-8859-1", false, false, latin1}}) {
    SCOPED_TRACE(std::string(c.charset) + (c.md5 ? " md5" : "") + (c.gzip ? " gzip" : ""));
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    bool built = false;
    const http_test::Outcome got =
        http_test::exchange(conn, echo().port, "POST", "/", options, settings, [&](HttpRequestModel& m) {
          VexmoorLog log;
          UrlObject url;
          url.path.setString("/text");
          url.query.setString("q=1");
          MultiString body, charset, type;
          body.setUtf8(text.c_str());
          charset.setUtf8(c.charset);
          type.setUtf8("text/plain");
          built = m.buildTextRequest("PUT", url, body, charset, type, c.md5, c.gzip, log);
        });
    ASSERT_TRUE(built);
    const nlohmann::json j = echoed(got);
    ASSERT_TRUE(j.is_object()) << got.body;
    EXPECT_EQ(j["verb"], "PUT");
    EXPECT_EQ(j["target"], "/text?q=1");
    EXPECT_EQ(j["bodyHex"], hexOf(c.expectedBytes));
    if (c.md5) {
      EXPECT_EQ(j["md5Matches"], true);
    } else {
      EXPECT_TRUE(j["md5Matches"].is_null());
    }
    EXPECT_EQ(j["rawLength"] != c.expectedBytes.size(), c.gzip);
  }
}

TEST(ExchangeEcho, BinaryAndFileBodies) {
  NEED_ECHO();
  std::string bytes;
  for (int i = 0; i < 50000; ++i) bytes += static_cast<char>(i * 31 % 251);
  http_test::WinDir dir("echo_file");
  ks::test::WriteFile(dir.host / "body.bin", bytes);
  struct Case {
    const char* name;
    bool fromFile;
    bool gzip;
  };
  for (const Case& c : {Case{"bytes", false, false}, Case{"gzip bytes", false, true}, Case{"file", true, false}}) {
    SCOPED_TRACE(c.name);
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    const std::string path = dir.file("body.bin");
    const http_test::Outcome got =
        http_test::exchange(conn, echo().port, "POST", "/", options, settings, [&](HttpRequestModel& m) {
          VexmoorLog log;
          UrlObject url;
          url.path.setString("/bin");
          ByteBuffer data;
          data.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
          MultiString type;
          type.setUtf8("application/octet-stream");
          ASSERT_TRUE(m.buildBinaryRequest("POST", url, c.fromFile ? path.c_str() : nullptr, data, type, true, c.gzip,
                                           log));
        });
    const nlohmann::json j = echoed(got);
    ASSERT_TRUE(j.is_object()) << got.body;
    EXPECT_EQ(j["bodyHex"], hexOf(bytes));
    EXPECT_EQ(j["md5Matches"].is_null(), c.fromFile);
    if (!c.fromFile) {
      EXPECT_EQ(j["md5Matches"], true);
    }
  }
}

TEST(ExchangeEcho, FormParameters) {
  NEED_ECHO();
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  for (const char* verb : {"POST", "PUT"}) {
    SCOPED_TRACE(verb);
    const http_test::Outcome got =
        http_test::exchange(conn, echo().port, verb, "/form", options, settings, [](HttpRequestModel& m) {
          m.addParam("a", "1");
          m.addParam("b", "x y&z");
        });
    const nlohmann::json j = echoed(got);
    ASSERT_TRUE(j.is_object()) << got.body;
    EXPECT_EQ(j["target"], "/form");
    EXPECT_EQ(j["bodyHex"], hexOf("a=1&b=x%20y%26z"));
  }
}

TEST(ExchangeEcho, MultipartFormData) {
  NEED_ECHO();
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  const http_test::Outcome got =
      http_test::exchange(conn, echo().port, "POST", "/form", options, settings, [](HttpRequestModel& m) {
        m.contentType.setString("multipart/form-data");
        m.addParam("title", "a title");
        ByteBuffer data;
        data.append("\x00\x01\x02--\r\n", 7);
        m.addBytesPart("upload", "data.bin", data, "application/octet-stream");
      });
  const nlohmann::json j = echoed(got);
  ASSERT_TRUE(j.is_object()) << got.body;
  ASSERT_EQ(j["parts"].size(), 2u) << got.body;
  EXPECT_EQ(j["parts"][0]["name"], "title");
  EXPECT_EQ(j["parts"][0]["hex"], hexOf("a title"));
  EXPECT_EQ(j["parts"][1]["name"], "upload");
  EXPECT_EQ(j["parts"][1]["filename"], "data.bin");
  EXPECT_EQ(j["parts"][1]["hex"], hexOf(std::string("\x00\x01\x02--\r\n", 7)));
}

TEST(ExchangeEcho, VerboseLogHidesCredentialsTheResultKeepsThem) {
  NEED_ECHO();
  HttpConnection conn;
  HttpOptions options;
  options.AuthMethod.setString("basic");
  options.Login.setUtf8("alice");
  VexmoorLog plog;
  options.setPassword(CharBuilder("wonderland"), plog);
  SocketSettings settings;
  const http_test::Outcome got = http_test::exchange(
      conn, echo().port, "GET", "/", options, settings,
      [](HttpRequestModel& m) { m.setHeaderField("Cookie", "session=s3cr3t", false, nullptr); }, true);
  const nlohmann::json j = echoed(got);
  ASSERT_TRUE(j.is_object());
  const std::string basic = "YWxpY2U6d29uZGVybGFuZA==";
  EXPECT_NE(got.requestHeader.find("Authorization: Basic " + basic), std::string::npos) << got.requestHeader;
  EXPECT_NE(got.requestHeader.find("Cookie: session=s3cr3t"), std::string::npos);
  EXPECT_EQ(got.log.find(basic), std::string::npos) << got.log;
  EXPECT_EQ(got.log.find("s3cr3t"), std::string::npos) << got.log;
  EXPECT_NE(got.log.find("requestHeader"), std::string::npos) << got.log;
  bool sawAuth = false;
  for (const auto& field : j["headers"]) sawAuth |= field[0] == "Authorization" && field[1] == "Basic " + basic;
  EXPECT_TRUE(sawAuth);
}

// A server that answers at once instead of "100 Continue": the body is not
// sent and its answer is the response.
TEST(ExchangeEcho, ExpectContinueAnsweredAtOnce) {
  http_test::RawResponder server(
      {Reply{{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\nWWW-Authenticate: Basic\r\n\r\nnope"}, false, false}});
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  const http_test::Outcome got =
      http_test::exchange(conn, server.port(), "POST", "/", options, settings, [](HttpRequestModel& m) {
        m.setBodyString("the body that is never sent");
        m.contentType.setString("text/plain");
        m.setHeaderField("Expect", "100-continue", false, nullptr);
      });
  EXPECT_TRUE(got.ok) << got.log;
  EXPECT_EQ(got.status, 401);
  EXPECT_EQ(got.body, "nope");
  EXPECT_FALSE(got.stillConnected);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].find("never sent"), std::string::npos);
}

}  // namespace
