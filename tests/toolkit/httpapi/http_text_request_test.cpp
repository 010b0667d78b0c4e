// Text requests of the HTTP settings against Python's http.server on
// 127.0.0.1: status handling, the kept response body, credentials taken
// from a URL, URL variables, the pool's limit, and background tasks that
// each run one request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/httpapi/task_test_owner.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_settings.h"
#include "toolkit/httpapi/http_task_state.h"

namespace {

using httpapi_test::eventually;
using httpapi_test::TaskOwner;

class TextPeer {
 public:
  explicit TextPeer(const char* name) {
    const std::string python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) return;
    dir = ks::test::MakeTempDir(name);
    const auto script = ks::test::SourceDir() / "tests/toolkit/httpapi/peers/text_request_server.py";
    server = std::make_unique<ks::test::PeerProcess>(std::vector<std::string>{python, script.string(),
                                                                              (dir / "port").string()},
                                                     dir / "output.txt");
    port = ks::test::waitPortFile(dir / "port");
  }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port) + target;
  }
  int port = 0;
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> server;
};

TextPeer& first() {
  static TextPeer p("text_peer_1");
  return p;
}

TextPeer& second() {
  static TextPeer p("text_peer_2");
  return p;
}

#define NEED_PEERS()                                  \
  if (first().port == 0 || second().port == 0)        \
  GTEST_SKIP() << "/usr/bin/python3 is needed for http.server"

// One reference, released at scope exit.
struct Settings {
  Settings() : p(HttpSettings::create()) {}
  ~Settings() {
    if (p) p->decRef();
  }
  HttpSettings* operator->() const { return p; }
  HttpSettings& operator*() const { return *p; }
  HttpSettings* p;
};

struct Outcome {
  bool ok = false;
  std::string body;
  std::string kept;
  int status = 0;
  std::string log;
};

Outcome request(HttpSettings& s, const std::string& url, const char* verb = "GET") {
  Outcome r;
  VexmoorLog log;
  log.setVerbose(true);  // so that a leaked password would show
  MultiString out;
  r.ok = s.httpRequestStr(verb, url.c_str(), out, nullptr, log);
  r.body = out.getUtf8();
  MultiString kept;
  s.get_LastResponseBody(kept);
  r.kept = kept.getUtf8();
  r.status = s.lastResult.responseHeader.getStatusCode();
  CharBuilder text;
  log.getText(text);
  r.log = text.getString();
  return r;
}

// The log without the response body it quotes: the test server echoes the
// Authorization it got, and what a server sends back is not ours to hide.
std::string withoutQuotedBody(const std::string& log) {
  std::istringstream in(log);
  std::string out;
  bool quoting = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("responseQP:") != std::string::npos) quoting = true;
    if (!quoting) out += line + "\n";
    if (quoting && (line.empty() || line.back() != '=')) quoting = false;
  }
  return out;
}

std::string text(void (HttpSettings::*get)(MultiString&), HttpSettings& s) {
  MultiString out;
  (s.*get)(out);
  return out.getUtf8();
}

void set(void (HttpSettings::*put)(MultiString&), HttpSettings& s, const char* value) {
  MultiString in;
  in.setUtf8(value);
  (s.*put)(in);
}

nlohmann::json json(const Outcome& got) {
  EXPECT_TRUE(got.ok) << got.log;
  return nlohmann::json::parse(got.body, nullptr, false);
}

std::string bigBody(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "0123456789";
  s.resize(n);
  return s;
}

constexpr const char* kFailedStatus = "Returning failed status because of HTTP response code.";

TEST(HttpTextRequest, StatusAndKeptBody) {
  NEED_PEERS();
  struct Case {
    const char* target;
    bool keepLarge;
    bool ok;
    int status;
    std::string body;
    bool kept;
  };
  const Case cases[] = {
      {"/status/200", false, true, 200, "page for status 200", true},
      {"/status/404", false, false, 404, "page for status 404", true},
      {"/status/500", false, false, 500, "page for status 500", true},
      {"/status/399", false, true, 399, "page for status 399", true},
      {"/big/65536", false, true, 200, bigBody(65536), true},
      {"/big/65537", false, true, 200, bigBody(65537), false},
      {"/big/100000", false, true, 200, bigBody(100000), false},
      {"/big/100000", true, true, 200, bigBody(100000), true},
  };
  Settings s;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.keepLarge ? " keeping large" : ""));
    s->put_KeepLargeResponseBody(c.keepLarge);
    const Outcome got = request(*s, first().url(c.target));
    EXPECT_EQ(got.ok, c.ok) << got.log;
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.kept, c.kept ? c.body : std::string());
    EXPECT_EQ(got.log.find(kFailedStatus) != std::string::npos, c.status > 399) << got.log;
    EXPECT_EQ(s->get_ConnectFailReason(), 0);
  }
  // Every request went over the one kept-alive connection.
  EXPECT_EQ(s->pool.numConnections(), 1);
}

TEST(HttpTextRequest, AFailedRequestClearsTheLastResponse) {
  NEED_PEERS();
  Settings s;
  ASSERT_TRUE(request(*s, first().url("/status/200")).ok);
  struct Case {
    std::string url;
    bool connectFailure;
  };
  // Nobody listens on the port once the probe has let it go.
  const int closed = ks::test::freeLoopbackPort();
  for (const Case& c : {Case{"", false}, Case{"http://", false},
                        Case{"http://127.0.0.1:" + std::to_string(closed) + "/", true}}) {
    SCOPED_TRACE(c.url);
    const Outcome got = request(*s, c.url);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.kept, "");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(s->get_ConnectFailReason() != 0, c.connectFailure) << got.log;
  }
  // The refused connection is not kept; the good one still answers.
  EXPECT_EQ(s->pool.numConnections(), 1);
  EXPECT_TRUE(request(*s, first().url("/status/200")).ok);
}

TEST(HttpTextRequest, UrlCredentialsServeOneRequestOnly) {
  NEED_PEERS();
  struct Case {
    const char* name;
    const char* login;
    const char* password;
    const char* laterAuthorization;  // null: none sent
  };
  for (const Case& c : {Case{"no own login", "", "", nullptr},
                        Case{"own login", "keeper", "kept", "Basic a2VlcGVyOmtlcHQ="}}) {
    SCOPED_TRACE(c.name);
    Settings s;
    s->options.AuthMethod.setString("basic");
    set(&HttpSettings::put_Login, *s, c.login);
    set(&HttpSettings::put_Password, *s, c.password);

    const std::string withCredentials =
        "http://alice:s3cret@127.0.0.1:" + std::to_string(first().port) + "/who";
    const Outcome once = request(*s, withCredentials);
    const nlohmann::json j = json(once);
    ASSERT_TRUE(j.is_object()) << once.body;
    EXPECT_EQ(j["target"], "/who");
    EXPECT_EQ(j["authorization"], "Basic YWxpY2U6czNjcmV0");
    const std::string ours = withoutQuotedBody(once.log);
    EXPECT_EQ(ours.find("s3cret"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("YWxpY2U6czNjcmV0"), std::string::npos) << ours;

    EXPECT_EQ(text(&HttpSettings::get_Login, *s), c.login);
    EXPECT_EQ(text(&HttpSettings::get_Password, *s), c.password);

    const Outcome later = request(*s, second().url("/who"));
    const nlohmann::json k = json(later);
    ASSERT_TRUE(k.is_object()) << later.body;
    if (c.laterAuthorization)
      EXPECT_EQ(k["authorization"], c.laterAuthorization);
    else
      EXPECT_TRUE(k["authorization"].is_null()) << later.body;
  }
}

TEST(HttpTextRequest, GetConnectionByUrlTakesTheCredentials) {
  NEED_PEERS();
  Settings s;
  VexmoorLog log;
  UrlObject parsed;
  const std::string url = "http://bob:pw@127.0.0.1:" + std::to_string(first().port) + "/x";
  HttpConnection* conn = s->getHttpConnectionByUrl(url.c_str(), parsed, log);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->connTag, HttpConnection::kConnTag);
  conn->release();
  EXPECT_EQ(text(&HttpSettings::get_Login, *s), "bob");
  EXPECT_EQ(text(&HttpSettings::get_Password, *s), "pw");
  EXPECT_STREQ(parsed.path.getString(), "/x");

  UrlObject bad;
  EXPECT_EQ(s->getHttpConnectionByUrl(nullptr, bad, log), nullptr);
  EXPECT_EQ(s->getHttpConnectionByUrl("http:///nohost", bad, log), nullptr);
}

TEST(HttpTextRequest, UrlVariablesArriveEncoded) {
  NEED_PEERS();
  Settings s;
  ASSERT_TRUE(s->urlVars.putString("name", "a b&c"));
  ASSERT_TRUE(s->urlVars.putString("plain", "xyz"));
  struct Case {
    const char* target;
    const char* received;
  };
  for (const Case& c : {Case{"/vars/{$name}", "/vars/a%20b%26c"}, Case{"/q?v={$plain}", "/q?v=xyz"},
                        Case{"/{$plain}/{$missing}", "/xyz/"}}) {
    SCOPED_TRACE(c.target);
    const Outcome got = request(*s, first().url(c.target));
    const nlohmann::json j = json(got);
    ASSERT_TRUE(j.is_object()) << got.body;
    EXPECT_EQ(j["target"], c.received);
  }
}

TEST(HttpTextRequest, LoginWithADomainIsOnlyAWarning) {
  NEED_PEERS();
  Settings s;
  set(&HttpSettings::put_Login, *s, "corp\\ann");
  const Outcome got = request(*s, first().url("/status/200"));
  EXPECT_TRUE(got.ok) << got.log;
  for (const char* line : {"Warning: Your Login seems to contain a domain part.", "Set http.LoginDomain = \"corp\"",
                           "Set http.Login = \"ann\""})
    EXPECT_NE(got.log.find(line), std::string::npos) << line << "\n" << got.log;
  EXPECT_EQ(text(&HttpSettings::get_Login, *s), "corp\\ann");
}

TEST(HttpTextRequest, MaxConnectionsLimitsThePool) {
  NEED_PEERS();
  struct Case {
    std::int32_t limit;
    std::int32_t pooled;
  };
  for (const Case& c : {Case{10, 2}, Case{1, 1}, Case{0, 2}}) {
    SCOPED_TRACE(c.limit);
    Settings s;
    EXPECT_EQ(s->get_MaxConnections(), 10);
    s->put_MaxConnections(c.limit);
    EXPECT_EQ(s->get_MaxConnections(), c.limit);
    EXPECT_TRUE(request(*s, first().url("/status/200")).ok);
    EXPECT_TRUE(request(*s, second().url("/status/200")).ok);
    EXPECT_EQ(s->pool.numConnections(), c.pooled);
  }
}

TEST(HttpTextRequest, SessionLogGoesToThePoolsFile) {
  NEED_PEERS();
  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  const std::string leaf = "session-" + std::to_string(first().port);
  const auto hostDir = drive->hostPath / "text_requests";
  std::filesystem::create_directories(hostDir);
  const auto hostFile = hostDir / leaf;
  std::filesystem::remove(hostFile);
  const std::string windowsFile = "C:/text_requests/" + leaf;

  Settings s;
  const Outcome quiet = request(*s, first().url("/status/200"));
  EXPECT_EQ(quiet.log.find("sessionLogFilename"), std::string::npos);

  s->pool.sessionLogFilename.setUtf8(windowsFile.c_str());
  const Outcome logged = request(*s, first().url("/status/201"));
  EXPECT_TRUE(logged.ok) << logged.log;
  EXPECT_NE(logged.log.find("sessionLogFilename"), std::string::npos) << logged.log;
  std::string written;
  {
    std::ifstream in(hostFile, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(written.find("GET /status/201"), std::string::npos) << written;
  EXPECT_EQ(written.find("GET /status/200"), std::string::npos) << written;
  std::filesystem::remove_all(hostDir / leaf);
}

TEST(HttpTextRequest, HttpObjectClosesItsOwnPooledConnections) {
  NEED_PEERS();
  struct Case {
    const char* name;
    void (*close)(HttpImpl&);
  };
  const Case cases[] = {
      {"dispose", [](HttpImpl& h) { h.dispose(); }},
      {"client certificate changed",
       [](HttpImpl& h) {
         VexmoorLog log;
         h.onClientCertChanged(log);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpImpl* h = HttpImpl::create();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(request(*h, first().url("/status/200")).ok);
    EXPECT_TRUE(request(*h, second().url("/status/200")).ok);
    EXPECT_EQ(h->pool.numConnections(), 2);
    c.close(*h);
    EXPECT_EQ(h->pool.numConnections(), 0);
    // The next request connects again.
    EXPECT_TRUE(request(*h, first().url("/status/200")).ok);
    EXPECT_EQ(h->pool.numConnections(), 1);
    h->decRef();
  }
}

// A background task: text argument 0 is the URL, the page the text result.
constexpr std::int32_t kGetTextId = 60;

bool getTextTask(HttpTaskState& task, ImplBase& object, LogSink& log) {
  auto* settings = dynamic_cast<HttpSettings*>(&object);
  MultiString url, page;
  if (!settings || !task.argText(0, url)) return false;
  const bool ok = settings->httpRequestStr("GET", url.getUtf8(), page, nullptr, log);
  task.setResultTextFrom(page);
  return ok;
}

TEST(HttpTextRequest, ThreadsManyObjectsOneBackgroundRequestEach) {
  NEED_PEERS();
  setHttpTaskMethod(kGetTextId, getTextTask);
  constexpr int kObjects = 200;
  std::vector<TaskOwner*> owners;
  for (int i = 0; i < kObjects; ++i) {
    owners.push_back(new TaskOwner());
    owners.back()->put_BackgroundMode(true);
  }
  for (int i = 0; i < kObjects; ++i) {
    const std::string url = (i % 2 ? first() : second()).url("/n" + std::to_string(i));
    ASSERT_TRUE(runTaskCapable(
        *owners[i], *owners[i], "GetText", kGetTextId, [&](HttpTaskState& t) { t.appendArgText(url.c_str()); },
        [] { return false; }))
        << i;
  }
  for (int i = 0; i < kObjects; ++i) {
    TaskOwner& o = *owners[i];
    ASSERT_TRUE(eventually([&] { return o.get_TaskFinished() && !o.get_TaskRunning(); })) << i;
    EXPECT_TRUE(o.get_TaskSuccess()) << i;
    MultiString page;
    o.get_TaskResultText(page);
    const nlohmann::json j = nlohmann::json::parse(page.getUtf8(), nullptr, false);
    ASSERT_TRUE(j.is_object()) << i << " " << page.getUtf8();
    EXPECT_EQ(j["target"], "/n" + std::to_string(i));
  }
  for (TaskOwner* o : owners) o->decRef();
}

}  // namespace
