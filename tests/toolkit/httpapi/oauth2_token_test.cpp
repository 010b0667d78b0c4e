// The OAuth 2 service-account token against a JWT bearer endpoint on
// 127.0.0.1 that checks the RS256 signature with Python's cryptography.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/httpapi/echo_peer.h"
#include "toolkit/api/hashtable_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/context_log.h"
#include "toolkit/httpapi/oauth2_token_answer.h"

namespace {

using httpapi_test::Ms;

// Binary mode matters here because the PKCS#12 file goes through this function.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Collects six bits per character and emits a byte whenever eight are held. For "QQ" each Q is 16:
// after two characters bits is 1040 and n is 12, so 1040 >> 4 gives 65, "A", and the four
// left-over bits are dropped. Old high bits that overflow have already been emitted.
std::string b64urlDecode(const std::string& s) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int n = 0;
  for (char c : s) {
    const std::size_t v = alphabet.find(c);
    // Characters outside the alphabet, such as "=" padding, are skipped rather than treated as an
    // error.
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    n += 6;
    if (n >= 8) {
      n -= 8;
      out += static_cast<char>((bits >> n) & 0xff);
    }
  }
  return out;
}

// Polls every 10 ms for up to about 30 seconds. It returns false on timeout instead of failing, so
// the caller has to check the result.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One token endpoint and one certificate for the whole suite.
struct Endpoint {
  // Any early return leaves port at 0, which NEED_ENDPOINT turns into a skipped test instead of a
  // failure.
  Endpoint() {
    if (!std::filesystem::exists("/usr/bin/python3") || !ks::test::haveProgram("openssl")) return;
    dir = ks::test::MakeTempDir("oauth2_endpoint");
    const auto key = dir / "key.pem", pem = dir / "cert.pem", pfx = dir / "cert.pfx";
    // The steps build on each other: the key, a self-signed certificate for it, then both in one
    // PKCS#12 file. The "||" chain stops at the first step that fails.
    if (ks::test::runProgram({"openssl", "genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt",
                              "rsa_keygen_bits:2048", "-out", key.string()},
                             dir / "genpkey.txt") != 0 ||
        ks::test::runProgram({"openssl", "req", "-x509", "-new", "-key", key.string(), "-out", pem.string(), "-subj",
                              "/CN=svc@example.test", "-days", "2"},
                             dir / "req.txt") != 0 ||
        ks::test::runProgram({"openssl", "pkcs12", "-export", "-inkey", key.string(), "-in", pem.string(), "-out",
                              pfx.string(), "-passout", "pass:pw"},
                             dir / "pkcs12.txt") != 0)
      return;
    pfxBytes = readFile(pfx);
    const auto script = ks::test::SourceDir() / "tests/toolkit/httpapi/peers/oauth2_token_server.py";
    // The server is given the certificate alone, which is enough to check a signature; the private
    // key is not passed to it. It reports its port through a file.
    server = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", script.string(), (dir / "port").string(), pem.string()},
        dir / "output.txt");
    port = ks::test::waitPortFile(dir / "port");
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Makes a new object on each call, which the caller must release with decRef. A failed load is
  // recorded as a test failure, but the object is still returned.
  CertImpl* cert() const {
    CertImpl* c = CertImpl::create();
    ByteBuffer bytes;
    bytes.append(pfxBytes.data(), static_cast<std::uint32_t>(pfxBytes.size()));
    EXPECT_TRUE(c->LoadPfxData(bytes, "pw"));
    return c;
  }
  std::filesystem::path dir;
  std::string pfxBytes;
  std::unique_ptr<ks::test::PeerProcess> server;
  // Zero means that there is no endpoint to test against.
  int port = 0;
};

// Built on first use and then shared, so key generation and server start happen once per run.
Endpoint& endpoint() {
  static Endpoint e;
  return e;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would not end the test.
#define NEED_ENDPOINT() \
  if (endpoint().port == 0) GTEST_SKIP() << "/usr/bin/python3 with cryptography and openssl are needed"

struct Row {
  const char* name;
  // Chooses between the call that takes a hashtable and the one that takes three texts.
  bool table;        // G_SvcOauthAccessToken2
  bool background;
  const char* iss;   // null: absent
  const char* scope;
  // Null leaves the entry out of the table and "" passes an empty text. Either way the token must
  // have no "sub" claim.
  const char* sub;
  const char* path;  // the aud URL's path
  // In seconds, and it may be negative: -30 must give an "exp" 30 seconds before "iat".
  int lifetime;
  bool ok;
  const char* logged;  // a line the log must hold
};

// The scope in the quotes row would add an "admin" claim if it were pasted into the JSON without
// escaping. The row "400 with a token" has the server send a token along with an error, and that
// token must not be handed out.
const Row kRows[] = {
    {"three texts", false, false, "svc@example.test", "https://scope.example/a b", "", "/token", 3600, true, nullptr},
    {"three texts, sub", false, false, "svc@example.test", "s", "user@example.test", "/token", 3600, true, nullptr},
    {"table", true, false, "svc", "s", nullptr, "/token?x=1&y=two", 60, true, nullptr},
    {"quotes and backslashes", true, false, "a\"b\\c", "s\",\"admin\":\"yes", "u\\\"", "/token", 3600, true,
     nullptr},
    {"negative lifetime", true, false, "svc", "s", "", "/token", -30, true, nullptr},
    {"background, texts", false, true, "svc", "s", "user", "/token", 3600, true, nullptr},
    {"background, table", true, true, "svc", "s", "", "/token", 3600, true, nullptr},
    {"no iss", true, false, nullptr, "s", "", "/token", 3600, false, "Missing iss param"},
    {"no scope", true, false, "svc", nullptr, "", "/token", 3600, false, "Missing scope param"},
    {"400", true, false, "svc", "s", "", "/token400", 3600, false, "invalid_scope"},
    {"400 with a token", true, false, "svc", "s", "", "/token400tok", 3600, false, "invalid_grant"},
    {"200 not JSON", true, false, "svc", "s", "", "/notjson", 3600, false, "Failed."},
};

// Each row makes one call, directly or as a background task, and brings result, token and log into
// the same three variables. The checks after that are shared by both modes.
TEST(OAuth2Token, AgainstJwtBearerEndpoint) {
  NEED_ENDPOINT();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    HttpImpl* h = HttpImpl::create();
    h->setVerboseLogging(true);
    h->put_BackgroundMode(row.background);
    CertImpl* cert = endpoint().cert();
    const std::string aud = endpoint().url(row.path);
    Ms token;
    bool ok;
    if (row.table) {
      HashtableImpl* t = HashtableImpl::create();
      if (row.iss) t->putString("iss", row.iss);
      if (row.scope) t->putString("scope", row.scope);
      if (row.sub) t->putString("sub", row.sub);
      t->putString("aud", aud.c_str());
      ok = h->G_SvcOauthAccessToken2(t, row.lifetime, cert, token, nullptr);
      // Released straight after the call, even in background mode, so the running task must not
      // depend on the caller's reference.
      t->decRef();
    } else {
      // The three-text form goes to the configured default endpoint.
      HttpImpl::setDefaultOauthTokenUrl(aud.c_str());
      Ms iss(row.iss), scope(row.scope), sub(row.sub);
      ok = h->G_SvcOauthAccessToken(iss, scope, sub, row.lifetime, cert, token, nullptr);
    }
    std::string log;
    // In background mode the return value says just that the task was started, and the token
    // argument stays empty. Success, token and log are fetched from the task once it has finished.
    if (row.background) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(token.str(), "");
      ASSERT_TRUE(eventually([&] { return h->get_TaskFinished() && !h->get_TaskRunning(); }));
      ok = h->get_TaskSuccess();
      h->get_TaskResultText(token);
      Ms text;
      h->get_TaskLogText(text);
      log = text.str();
    } else {
      Ms text;
      h->getLastErrorText(text);
      log = text.str();
    }
    EXPECT_EQ(ok, row.ok) << log;
    if (row.logged) {
      EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    }
    if (!row.ok) {
      EXPECT_EQ(token.str(), "");
    } else {
      const std::string t = token.str();
      // The server's token is "tok." followed by base64url JSON that describes the request it
      // received, so the token itself shows what was sent.
      ASSERT_EQ(t.rfind("tok.", 0), 0u) << t;
      EXPECT_EQ(log.find(t), std::string::npos) << "the token reached the log";
      // Looks for a 40-character piece as well, which would catch a token logged in part or
      // without its prefix.
      EXPECT_EQ(log.find(t.substr(4, 40)), std::string::npos);
      const auto seen = nlohmann::json::parse(b64urlDecode(t.substr(4)));
      const auto& claims = seen["claims"];
      EXPECT_EQ(claims["iss"], row.iss);
      EXPECT_EQ(claims["scope"], row.scope);
      EXPECT_EQ(claims["aud"], aud);
      if (row.sub && *row.sub) {
        EXPECT_EQ(claims["sub"], row.sub);
      } else {
        EXPECT_FALSE(claims.contains("sub"));
      }
      // Fails if the quotes in the scope text broke out of their JSON string.
      EXPECT_FALSE(claims.contains("admin"));
      // Nor does the assertion.
      EXPECT_EQ(log.find(seen["signature"].get<std::string>()), std::string::npos);
      EXPECT_EQ(log.find(seen["payload"].get<std::string>()), std::string::npos);
      // Comparing the two claims with each other keeps the check independent of the clock.
      EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), row.lifetime);
      // Query parameters of the token URL must arrive as form fields, while the "aud" claim
      // checked above keeps the full URL with its query.
      if (std::string(row.path).find('?') != std::string::npos) {
        EXPECT_EQ(seen["form"]["x"], "1");
        EXPECT_EQ(seen["form"]["y"], "two");
      }
    }
    // The assertion's signature part never reaches the log either.
    EXPECT_EQ(log.find("assertion="), std::string::npos);
    if (row.background) {
      EXPECT_TRUE(eventually([&] { return h->get_TaskFinished(); }));
    }
    // The default URL is shared by all HttpImpl objects, so it is put back for the tests that
    // follow; DefaultAudience expects the built-in one.
    HttpImpl::setDefaultOauthTokenUrl(nullptr);
    cert->decRef();
    h->decRef();
  }
}

TEST(OAuth2Token, DefaultAudience) {
  // Without "aud" the assertion would go to the default endpoint; a
  // certificate without a key stops the call before anything is sent.
  HttpImpl* h = HttpImpl::create();
  h->setVerboseLogging(true);
  Ms iss("svc"), scope("s"), sub(""), token;
  // A missing certificate is reported by the call itself in both modes: no task is started, and
  // the message is in the object's own log.
  for (bool background : {false, true}) {
    h->put_BackgroundMode(background);
    EXPECT_FALSE(h->G_SvcOauthAccessToken(iss, scope, sub, 10, nullptr, token, nullptr));
    Ms text;
    h->getLastErrorText(text);
    EXPECT_NE(text.str().find("No certificate."), std::string::npos) << text.str();
    EXPECT_FALSE(h->get_TaskRunning());
  }
  h->decRef();
  HttpImpl* g = HttpImpl::create();
  g->setVerboseLogging(true);
  // A certificate object with nothing loaded gets further than a null one. The claims are built
  // and logged before the call fails, which is how the default URL and "exp" can be checked
  // without a request. The empty sub must not show up.
  CertImpl* noKey = CertImpl::create();
  EXPECT_FALSE(g->G_SvcOauthAccessToken(iss, scope, sub, 10, noKey, token, nullptr));
  Ms text;
  g->getLastErrorText(text);
  EXPECT_NE(text.str().find(HttpImpl::kDefaultOauthTokenUrl), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"exp\":"), std::string::npos);
  EXPECT_EQ(text.str().find("\"sub\""), std::string::npos);
  noKey->decRef();
  g->decRef();
}

TEST(OAuth2Token, RefusedWhileATaskRuns) {
  HttpImpl* h = HttpImpl::create();
  CertImpl* cert = CertImpl::create();
  HashtableImpl* t = HashtableImpl::create();
  t->putString("iss", "svc");
  t->putString("scope", "s");
  {
    // The lock covers just the change of state and is released at the closing brace, before the
    // calls below use the object.
    LockGuard lock(h);
    h->beginTask(0);  // marked running; started below, as an unknown id
  }
  Ms iss("svc"), scope("s"), sub(""), token;
  // Both forms must refuse while the running mark is set, whatever their arguments.
  EXPECT_FALSE(h->G_SvcOauthAccessToken(iss, scope, sub, 10, cert, token, nullptr));
  EXPECT_FALSE(h->G_SvcOauthAccessToken2(t, 10, cert, token, nullptr));
  Ms text;
  h->getLastErrorText(text);
  EXPECT_NE(text.str().find("Cannot do this while background HTTP task on this object instance is running."),
            std::string::npos)
      << text.str();
  {
    // Starts the thread for the task marked above, so that the mark is cleared in the normal way.
    LockGuard lock(h);
    ASSERT_TRUE(h->startTaskThread(*h, h->getLog()));
  }
  // The objects are released below, so the task must have ended first.
  EXPECT_TRUE(eventually([&] { return h->get_TaskFinished() && !h->get_TaskRunning(); }));
  t->decRef();
  cert->decRef();
  h->decRef();
}

// Tests the answer parser without a server, which allows bodies and status codes that the endpoint
// rows do not cover.
TEST(OAuth2Token, AnswerReader) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* token;
    const char* logged;
  };
  // A 201 counts as success, and blanks around the token are trimmed. An empty token, a top-level
  // array and an error status with a token in the body must all fail.
  const Case cases[] = {
      {200, "{\"access_token\" :  \"abc\", \"x\": 1}", true, "abc", nullptr},
      {201, "{\"access_token\":\"  padded  \"}", true, "padded", nullptr},
      {200, "{\"token\":\"abc\"}", false, "", "access_token not found."},
      {200, "{\"access_token\":\"\"}", false, "", nullptr},
      {400, "{\"error\":\"invalid_grant\",\"access_token\":\"abc\"}", false, "", "invalid_grant"},
      {500, "oops", false, "", "not JSON"},
      {200, "", false, "", "not JSON"},
      {200, "[\"access_token\"]", false, "", nullptr},
  };
  for (const Case& c : cases) {
    ByteBuffer body;
    body.append(c.body, static_cast<std::uint32_t>(std::strlen(c.body)));
    CharBuilder token;
    VexmoorLog log;
    EXPECT_EQ(readOauth2TokenAnswer(c.status, body, token, log), c.ok) << c.body;
    // Checked for failures too: a refused answer must leave the token empty, even where the body
    // held one.
    EXPECT_STREQ(token.getString(), c.token) << c.body;
    if (c.logged) {
      CharBuilder text;
      log.getText(text);
      EXPECT_NE(std::string(text.getString()).find(c.logged), std::string::npos) << text.getString();
    }
  }
}

}  // namespace
