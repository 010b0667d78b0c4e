// SharePoint Online sign-in against a scripted https mock on 127.0.0.1
// (peers/sharepoint_mock.py) whose certificate comes from a test CA: the
// four steps, the envelope as the mock reads it, the failure rows, the
// headers removed afterwards and no secret in any log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/api/secure_string_impl.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/sharepoint_signin.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "S3cret&<Pa55>";
constexpr const char* kToken = "t=EwBgAk6hB&p=ZZ9";

struct Ms : MultiString {
  explicit Ms(const std::string& s) { setUtf8(s.c_str()); }
};

class TextLog : public NullLog {
 public:
  bool logError(const char* t) override { return add("error: ", t, nullptr); }
  bool logInfo(const char* t) override { return add("info: ", t, nullptr); }
  bool logData(const char* name, const char* value) override { return add(name, ": ", value); }
  bool has(const std::string& text) const { return lines.find(text) != std::string::npos; }
  std::string lines;

 private:
  bool add(const char* a, const char* b, const char* c) {
    lines += a ? a : "";
    lines += b ? b : "";
    lines += c ? c : "";
    lines += "\n";
    return true;
  }
};

bool ossl(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  return ks::test::runProgram(args, dir / "openssl.out") == 0;
}

// A CA, a server certificate for 127.0.0.1 from it, and a self-signed
// stranger; one mock on each.
struct Mocks {
  fs::path dir;
  int port = 0, strangerPort = 0;
  std::unique_ptr<ks::test::PeerProcess> trusted, stranger;
  std::string caDer;
  bool ready = false;

  std::vector<nlohmann::json> records(const char* file) const {
    std::vector<nlohmann::json> out;
    std::istringstream in(ks::test::ReadFile(dir / file));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

Mocks& mocks() {
  static Mocks m = [] {
    Mocks s;
    if (!fs::exists("/usr/bin/python3") || !ks::test::haveProgram("openssl")) return s;
    s.dir = ks::test::MakeTempDir("sharepoint_mock");
    const fs::path& d = s.dir;
    auto p = [&](const char* n) { return (d / n).string(); };
    ks::test::WriteFile(d / "srv.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "extendedKeyUsage=serverAuth\n");
    bool ok = ossl(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
                       "-days", "30", "-subj", "/CN=Sign-in Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
              ossl(d, {"x509", "-in", p("ca.pem"), "-outform", "DER", "-out", p("ca.der")}) &&
              ossl(d, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p("srv.key"), "-out", p("srv.csr"),
                       "-subj", "/CN=127.0.0.1"}) &&
              ossl(d, {"x509", "-req", "-in", p("srv.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-set_serial",
                       "7", "-days", "30", "-sha256", "-extfile", p("srv.ext"), "-out", p("srv.pem")}) &&
              ossl(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("x.key"), "-out", p("x.pem"),
                       "-days", "30", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!ok) return s;
    s.caDer = ks::test::ReadFile(d / "ca.der");
    const auto script = ks::test::SourceDir() / "tests/toolkit/httpapi/peers/sharepoint_mock.py";
    s.trusted = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", script.string(), p("port"), p("srv.pem"), p("srv.key"),
                                 p("record.jsonl")},
        d / "mock.out");
    s.stranger = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", script.string(), p("port2"), p("x.pem"), p("x.key"),
                                 p("record2.jsonl")},
        d / "mock2.out");
    s.port = ks::test::waitPortFile(d / "port");
    s.strangerPort = ks::test::waitPortFile(d / "port2");
    s.ready = s.port > 0 && s.strangerPort > 0;
    return s;
  }();
  return m;
}

struct Caller {
  Caller() : http(HttpImpl::create()) {
    password.setUtf8(kPassword);
    ByteBuffer ca;
    ca.append(mocks().caDer.data(), static_cast<std::uint32_t>(mocks().caDer.size()));
    NullLog quiet;
    http->getSysCerts()->addCertDer(ca, quiet);
    http->SpLoginHost.setString(("127.0.0.1:" + std::to_string(mocks().port)).c_str());
  }
  ~Caller() {
    ImplBase::releaseChecked(http);
  }
  bool signIn(const std::string& mode, const std::string& tail = "/site/") {
    fs::remove(mocks().dir / "record.jsonl");
    Ms url("https://127.0.0.1:" + std::to_string(mocks().port) + "/" + mode + tail), user("ann@example.com");
    return http->SharePointOnlineAuth(url, user, password, nullptr, nullptr);
  }
  std::string log() {
    MultiString text;
    http->getLastErrorText(text);
    return text.getUtf8();
  }
  bool hasHeader(const char* name) {
    Ms n(name);
    return http->HasRequestHeader(n);
  }
  HttpImpl* http;
  SecureMultiString password;
};

#define NEED_MOCKS() \
  if (!mocks().ready) GTEST_SKIP() << "/usr/bin/python3 and openssl are needed for the sign-in mock"

TEST(SharePointSignIn, FourStepsSetTheCookie) {
  NEED_MOCKS();
  Caller c;
  c.http->setVerboseLogging(true);
  ASSERT_TRUE(c.signIn("ok")) << c.log();
  const std::string signInLog = c.log();
  for (const char* secret : {kPassword, kToken, "EwBgAk6hB", "77u_cookie_value"})
    EXPECT_EQ(signInLog.find(secret), std::string::npos) << secret << "\n" << signInLog;
  const auto rec = mocks().records("record.jsonl");
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0]["verb"], "GET");
  EXPECT_EQ(rec[0]["headers"]["X-IDCRL_ACCEPTED"], "t");
  EXPECT_EQ(rec[1]["path"], "/GetUserRealm.srf");
  EXPECT_EQ(rec[1]["body"], "login=ann%40example.com&handler=1");
  EXPECT_EQ(rec[2]["path"], "/extSTS.srf");
  EXPECT_EQ(rec[2]["problem"], "");
  EXPECT_EQ(rec[2]["user"], "ann@example.com");
  EXPECT_EQ(rec[2]["password_len"], std::string(kPassword).size());
  EXPECT_EQ(rec[2]["content_type"], "application/xml");
  EXPECT_EQ(rec[3]["path"], "/ok/site/_vti_bin/idcrl.svc/");
  EXPECT_EQ(rec[3]["headers"]["Authorization"], std::string("BPOSIDCRL ") + kToken);
  // Neither header stays; the cookie goes with the next request to the site.
  EXPECT_FALSE(c.hasHeader("Authorization"));
  EXPECT_FALSE(c.hasHeader("X-IDCRL_ACCEPTED"));
  MultiString dir;
  c.http->get_CookieDir(dir);
  EXPECT_STREQ(dir.getUtf8(), "memory");
  fs::remove(mocks().dir / "record.jsonl");
  Ms again("https://127.0.0.1:" + std::to_string(mocks().port) + "/ok/site/page");
  ByteBuffer body;
  c.http->QuickGet(again, body, nullptr);
  const auto next = mocks().records("record.jsonl");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0]["headers"].value("Cookie", "").find("SPOIDCRL=77u_cookie_value"), std::string::npos) << next[0];
}

// The password of a secure string goes into the envelope; the string keeps
// it and the log never shows it.
TEST(SharePointSignIn, PasswordFromSecureString) {
  NEED_MOCKS();
  Caller c;
  SecureStringImpl* secure = SecureStringImpl::create();
  ASSERT_NE(secure, nullptr);
  Ms secret(kPassword);
  ASSERT_TRUE(secure->Append(secret));
  fs::remove(mocks().dir / "record.jsonl");
  Ms url("https://127.0.0.1:" + std::to_string(mocks().port) + "/ok/site/"), user("ann@example.com");
  EXPECT_TRUE(c.http->SharePointOnlineAuth(url, user, *secure, nullptr, nullptr)) << c.log();
  EXPECT_EQ(c.log().find(kPassword), std::string::npos);
  const auto rec = mocks().records("record.jsonl");
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[2]["problem"], "");
  EXPECT_EQ(rec[2]["password_len"], std::string(kPassword).size());
  MultiString still;
  EXPECT_TRUE(secure->Access(still));
  EXPECT_STREQ(still.getUtf8(), kPassword);
  secure->decRef();
}

TEST(SharePointSignIn, ExistingCookieDirStaysAndSlashesGo) {
  NEED_MOCKS();
  Caller c;
  const fs::path jar = ks::test::MakeTempDir("sp_cookies");
  Ms dir(jar.string());
  c.http->put_CookieDir(dir);
  ASSERT_TRUE(c.signIn("ok", "/site//")) << c.log();
  const auto rec = mocks().records("record.jsonl");
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[3]["path"], "/ok/site/_vti_bin/idcrl.svc/");
  MultiString now;
  c.http->get_CookieDir(now);
  EXPECT_EQ(std::string(now.getUtf8()), jar.string());
}

TEST(SharePointSignIn, FailureRows) {
  NEED_MOCKS();
  struct Row {
    const char* mode;
    const char* error;
    std::size_t requests;
  } rows[] = {{"status200", "Expected 401 response status code.", 1},
              {"noheader", "Expected a WWW-Authenticate header.", 1},
              {"noendpoint", "Expected an EndPoint in the WWW-Authenticate header.", 1},
              {"notoken", "Could not find wsse:BinarySecurityToken in SOAP XML.", 3},
              {"emptytoken", "Token is empty.", 3},
              {"badcookie", "Expected 200 response status code.", 4}};
  for (const Row& r : rows) {
    Caller c;
    EXPECT_FALSE(c.signIn(r.mode)) << r.mode;
    const std::string log = c.log();
    EXPECT_NE(log.find(r.error), std::string::npos) << r.mode << "\n" << log;
    EXPECT_NE(log.find("Failed."), std::string::npos) << r.mode;
    EXPECT_EQ(mocks().records("record.jsonl").size(), r.requests) << r.mode;
    EXPECT_FALSE(c.hasHeader("Authorization")) << r.mode;
    EXPECT_FALSE(c.hasHeader("X-IDCRL_ACCEPTED")) << r.mode;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << r.mode;
  }
}

// With verification on, a sign-in service whose certificate nobody
// vouches for never sees the password.
TEST(SharePointSignIn, UnknownCertificateGetsNoPassword) {
  NEED_MOCKS();
  Caller c;
  ASSERT_TRUE(c.http->get_RequireSslCertVerify());
  c.http->SpLoginHost.setString(("127.0.0.1:" + std::to_string(mocks().strangerPort)).c_str());
  fs::remove(mocks().dir / "record2.jsonl");
  EXPECT_FALSE(c.signIn("ok"));
  // The site (trusted) answered the challenge; the realm request went no further than the handshake.
  EXPECT_EQ(mocks().records("record.jsonl").size(), 1u);
  EXPECT_TRUE(mocks().records("record2.jsonl").empty());
  EXPECT_EQ(c.log().find("getBinarySecurityToken"), std::string::npos) << c.log();
}

TEST(SharePointSignIn, EndpointParser) {
  struct Case {
    const char* header;
    const char* endpoint;
  } cases[] = {{R"(IDCRL Type="BPOSIDCRL", EndPoint="/_vti_bin/idcrl.svc/", X="y")", "/_vti_bin/idcrl.svc/"},
               {R"(EndPoint="")", nullptr},
               {R"(EndPoint="/open)", nullptr},
               {R"(EndPoint=/bare)", nullptr},
               {"", nullptr}};
  for (const Case& c : cases) {
    CharBuilder out;
    EXPECT_EQ(parseWwwAuthenticateEndpoint(c.header, out), c.endpoint != nullptr) << c.header;
    if (c.endpoint) {
      EXPECT_STREQ(out.getString(), c.endpoint);
    }
  }
}

TEST(SharePointSignIn, FederatedTokenUrlKeepsTheHostOnly) {
  struct Case {
    const char* json;
    const char* url;
  } cases[] = {
      {R"({"NameSpaceType":"Federated","AuthURL":"https://adfs.example.com:8443/adfs/ls/?username=a"})",
       "https://adfs.example.com/adfs/services/trust/13/usernamemixed"},
      {R"({"NameSpaceType":"federated","AuthURL":"https://adfs.example.com/"})", nullptr},
      {R"({"NameSpaceType":"Federated","AuthURL":""})", nullptr},
      {R"({"NameSpaceType":"Managed"})", nullptr},
      {"not json", nullptr}};
  for (const Case& c : cases) {
    CharBuilder out;
    TextLog log;
    EXPECT_EQ(federatedTokenUrl(c.json, out, log), c.url != nullptr) << c.json;
    if (c.url) {
      EXPECT_STREQ(out.getString(), c.url);
      EXPECT_TRUE(log.has("info: Using Federated AuthURL..."));
    }
  }
}

TEST(SharePointSignIn, EnvelopeEscapesText) {
  CharBuilder out;
  buildRstEnvelope("https://h/extSTS.srf", "a<b", "p&\"q", "https://s/", out);
  const std::string x = out.getString();
  EXPECT_NE(x.find("<o:Username>a&lt;b</o:Username>"), std::string::npos) << x;
  EXPECT_NE(x.find("<o:Password>p&amp;&quot;q</o:Password>"), std::string::npos) << x;
  EXPECT_EQ(x.rfind("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"", 0), 0u) << x;
}

}  // namespace
