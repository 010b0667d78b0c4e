// Response headers of real servers on 127.0.0.1, captured by curl, read
// back field by field as Python's HeaderParser reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/http/mime_header.h"

namespace {

using http_test::Fields;

// The second place looked at is the sbin folder, which an ordinary user's search path often leaves
// out. An empty result means nginx was found in neither place, and the test skips itself on it.
std::string nginxProgram() {
  if (ks::test::haveProgram("nginx")) return "nginx";
  return std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "";
}

// Everything nginx writes stays in dir; @DIR@ and @PORT@ are filled in.
constexpr const char* kNginxConfig = R"(worker_processes 1;
master_process off;
error_log @DIR@/error.log;
pid @DIR@/nginx.pid;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path @DIR@/client;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  default_type text/html;
  server {
    listen 127.0.0.1:@PORT@;
    root @DIR@/www;
    charset utf-8;
    location / {
      add_header Set-Cookie "a=1; Path=/";
      add_header Set-Cookie "b=2; HttpOnly";
      add_header X-Dup one;
      add_header x-dup two;
      add_header Link '</style.css>; rel=preload; as="style"';
      add_header Cache-Control "no-cache, no-store";
    }
  }
}
)";

std::string nginxConfig(const std::filesystem::path& dir, int port) {
  std::string config = kNginxConfig;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"@DIR@", dir.string()},
                                   std::pair<std::string, std::string>{"@PORT@", std::to_string(port)}})
    for (std::size_t at; (at = config.find(key)) != std::string::npos;) config.replace(at, key.size(), value);
  return config;
}

// Loads the captured header (without its status line) and compares every
// field with what HeaderParser gives for the same text.
void expectSameFieldsAsPython(const std::string& response, const Fields& mustHold) {
  // A status line such as "HTTP/1.1 200 OK" is not a header field, so it has to go before either
  // reader sees the text.
  const std::string text = http_test::withoutStatusLine(response);
  ASSERT_FALSE(text.empty()) << response;
  std::vector<Fields> expected;
  // The skip marks the running test as skipped but returns from this helper alone, so callers
  // should have nothing left to do after the call.
  if (!http_test::pythonHeaderFields({text}, expected)) GTEST_SKIP() << "python3 is needed as the peer";
  MimeHeader h;
  h.m_options.m_httpHeader = true;
  h.loadMimeHeaderText(text.c_str(), nullptr, 0, CharBuilder(), nullptr);
  const Fields ours = http_test::fieldsOf(h);
  // Comparing the complete lists also catches a field that one reader drops, adds or splits
  // differently.
  EXPECT_EQ(ours, expected[0]) << response;
  // Agreement with Python would not show that the server sent the interesting fields at all, so
  // these are looked up by exact name and value. Fields that change from run to run, such as Date,
  // are best left to the comparison above.
  for (const auto& field : mustHold)
    EXPECT_NE(std::find(ours.begin(), ours.end(), field), ours.end()) << field.first << ": " << field.second;
}

TEST(MimeServerHeaders, Nginx) {
  const std::string nginx = nginxProgram();
  if (nginx.empty()) GTEST_SKIP() << "nginx (Debian's nginx) is needed as the peer";
  if (!ks::test::haveProgram("curl")) GTEST_SKIP() << "curl is needed to capture the header";
  const std::filesystem::path dir = ks::test::MakeTempDir("nginx");
  ks::test::WriteFile(dir / "www/index.html", "<p>hello</p>\n");
  // The port is free when chosen; another program may take it before
  // nginx listens, so a start that fails is tried again on a new port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = ks::test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    ks::test::WriteFile(dir / "nginx.conf", nginxConfig(dir, port));
    // The object lives inside the loop body, so it is destroyed before the next attempt begins.
    // "daemon off" keeps nginx in the foreground, which lets running() tell whether nginx itself
    // is still there.
    ks::test::PeerProcess server(
        {nginx, "-p", dir.string(), "-c", "nginx.conf", "-e", (dir / "error.log").string(), "-g", "daemon off;"},
        dir / "output.txt");
    ASSERT_TRUE(server.started());
    // An open port alone proves little, since it could belong to the program that took it first.
    // In that case nginx fails to bind and exits, which the second test notices.
    if (!ks::test::waitAccepting(port) || !server.running()) continue;
    const std::string response = http_test::curlResponseHeader("http://127.0.0.1:" + std::to_string(port) + "/");
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    ASSERT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response << ks::test::ReadFile(dir / "error.log");
    // The Content-Type value joins default_type and charset from the configuration. X-Dup and
    // x-dup stay two fields, with their spelling kept.
    expectSameFieldsAsPython(response, {{"Content-Type", "text/html; charset=utf-8"},
                                        {"Set-Cookie", "a=1; Path=/"},
                                        {"Set-Cookie", "b=2; HttpOnly"},
                                        {"X-Dup", "one"},
                                        {"x-dup", "two"},
                                        {"Link", "</style.css>; rel=preload; as=\"style\""}});
    return;
  }
  FAIL() << "nginx did not start: " << ks::test::ReadFile(dir / "output.txt") << ks::test::ReadFile(dir / "error.log");
}

TEST(MimeServerHeaders, PythonHttpServer) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is needed for http.server";
  if (!ks::test::haveProgram("curl")) GTEST_SKIP() << "curl is needed to capture the header";
  const std::filesystem::path dir = ks::test::MakeTempDir("http_server");
  const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/header_server.py";
  ks::test::PeerProcess server({"python3", script.string(), (dir / "port").string()}, dir / "output.txt");
  ASSERT_TRUE(server.started());
  // The script is given the path of a port file and the test waits for it, so no port has to be
  // chosen beforehand and no retry loop is needed.
  const int port = ks::test::waitPortFile(dir / "port");
  ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "output.txt");
  const std::string response = http_test::curlResponseHeader("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_EQ(response.rfind("HTTP/1.0 200", 0), 0u) << response;
  // X-Folded expects the line breaks gone but the white space that began the continuation lines
  // kept, here a tab and then two spaces. X-Empty must be present with an empty value, not left
  // out.
  expectSameFieldsAsPython(response, {{"Set-Cookie", "a=1; Path=/"},
                                      {"Set-Cookie", "b=2; HttpOnly"},
                                      {"X-Dup", "one"},
                                      {"x-dup", "two"},
                                      {"X-Folded", "first part\tsecond part  third"},
                                      {"X-Empty", ""}});
}

}  // namespace
