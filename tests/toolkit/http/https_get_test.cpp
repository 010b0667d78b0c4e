// One GET over https through the HTTP engine against `openssl s_server
// -WWW` on 127.0.0.1, which serves the files of its folder: with the
// server's root trusted the page arrives; without it the connection is
// refused, verification being on by default.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/tls/tls_channel_pki.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

// Runs a throwaway TLS file server as a child process and sends it one request, once with the
// server's root trusted and once without. The server object picks its own port and is usable only
// when `ok` is set, so both tests assert that before asking for the page. The request helper
// builds the header, sends it on a fresh connection and returns outcome, status, body and log
// together, so that a failed expectation can print the log.
struct WwwServer {
  WwwServer() {
    dir = ks::test::MakeTempDir("s_server_www");
    ks::test::WriteFile(dir / "page.txt", "a page served over TLS\n");
    port = ks::test::freeLoopbackPort();
    // The server looks up files relative to its working directory, hence the cd. With exec,
    // openssl takes the shell's place, so the process held here is the server itself and not a
    // shell around it.
    const std::string command = "cd '" + dir.string() + "' && exec openssl s_server -accept 127.0.0.1:" +
                                std::to_string(port) + " -cert " + tls_test::pki().pem("localhost") + " -key " +
                                tls_test::pki().key("localhost") + " -WWW";
    process = std::make_unique<ks::test::PeerProcess>(std::vector<std::string>{"sh", "-c", command},
                                                      dir / "out.txt", true);
    // A started process may not be listening yet, so the port has to accept a connection too
    // before a test may use it.
    ok = process->started() && ks::test::waitAccepting(port);
  }
  std::filesystem::path dir;
  int port = 0;
  std::unique_ptr<ks::test::PeerProcess> process;
  bool ok = false;
};

struct Got {
  bool ok = false;
  int status = 0;
  std::string body;
  std::string log;
};

// If the header cannot be built, ok stays false, status 0 and the body empty, but the log is still
// copied and can tell why.
Got httpsGet(int port, bool trustRoot) {
  Got got;
  HttpConnection conn;
  HttpOptions options;
  TlsSettings settings;
  if (trustRoot) tls_test::trustRoot(settings);
  VexmoorLog log;
  HttpRequestModel model;
  model.setVerb("GET");
  model.setPath("/page.txt");
  CharBuilder host("localhost"), startLine, target, header;
  int rqdType = 0;
  SocketParams params(nullptr);
  if (model.generateRequestHeader(false, host, port, true, nullptr, options, settings, startLine, target, header,
                                  rqdType, log, params)) {
    HttpResult result;
    ByteBuffer body;
    got.ok = conn.fullHttpRequest(false, rqdType, host, port, true, false, options, settings, startLine, target,
                                  header, model.reqData, result, body, params, log);
    got.status = result.responseHeader.getStatusCode();
    got.body.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
  }
  CharBuilder text;
  log.getText(text);
  got.log.assign(text.getString(), text.getSize());
  return got;
}

}  // namespace

TEST(HttpsGet, PageFromSServerWithTheRootTrusted) {
  ASSERT_TRUE(tls_test::pki().ok);
  WwwServer server;
  ASSERT_TRUE(server.ok);
  const Got got = httpsGet(server.port, true);
  EXPECT_TRUE(got.ok) << got.log;
  EXPECT_EQ(got.status, 200) << got.log;
  EXPECT_EQ(got.body, "a page served over TLS\n") << got.log;
  EXPECT_NE(got.log.find("HTTPS secure channel established."), std::string::npos) << got.log;
}

TEST(HttpsGet, UnknownRootIsRefusedByDefault) {
  ASSERT_TRUE(tls_test::pki().ok);
  WwwServer server;
  ASSERT_TRUE(server.ok);
  const Got got = httpsGet(server.port, false);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.body.empty());
  // An unreachable server would also leave ok false and the body empty; only this log text shows
  // that the certificate was the reason.
  EXPECT_NE(got.log.find("SSL server certificate verification failed."), std::string::npos) << got.log;
}
