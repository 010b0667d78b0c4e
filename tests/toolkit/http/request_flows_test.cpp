// The request flows against scripted servers on 127.0.0.1 and 127.0.0.2:
// what each redirect target receives, the limits, refused locations, and
// downloads new, appended and resumed.
#include "toolkit/http/http_request_flows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/flow_test_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

std::string content() {
  std::string s(200000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

struct Server {
  Server(const std::filesystem::path& dir, const std::string& address, const std::string& name, bool norange)
      : portFile(dir / (name + ".port")) {
    const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/flow_server.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script.string(), address, portFile.string(), (dir / "log.jsonl").string()};
    if (norange) argv.push_back("norange");
    process = std::make_unique<ks::test::PeerProcess>(argv, dir / (name + ".out"));
    port = ks::test::waitPortFile(portFile);
  }
  std::filesystem::path portFile;
  std::unique_ptr<ks::test::PeerProcess> process;
  int port = 0;
};

struct Peers {
  Peers() : dir(ks::test::MakeTempDir("flow_peers")) {
    a = std::make_unique<Server>(dir, "127.0.0.1", "a", false);
    b = std::make_unique<Server>(dir, "127.0.0.1", "b", false);
    c = std::make_unique<Server>(dir, "127.0.0.2", "c", false);
    d = std::make_unique<Server>(dir, "127.0.0.1", "d", true);
  }
  bool ok() const { return a->port && b->port && c->port && d->port; }
  std::string url(const Server& s, const std::string& path) const {
    const std::string host = &s == c.get() ? "127.0.0.2" : "127.0.0.1";
    return "http://" + host + ":" + std::to_string(s.port) + path;
  }
  // The requests logged since the last call.
  std::vector<nlohmann::json> take() {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir / "log.jsonl");
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (n++ >= seen) out.push_back(nlohmann::json::parse(line));
    seen = n;
    return out;
  }
  std::filesystem::path dir;
  std::unique_ptr<Server> a, b, c, d;
  int seen = 0;
};

Peers& peers() {
  // Static so the servers stop when the test program ends.
  static Peers p;
  return p;
}

#define NEED_PEERS()                                                            \
  do {                                                                          \
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 missing"; \
    ASSERT_TRUE(peers().ok());                                                  \
    peers().take();                                                             \
  } while (0)

std::string header(const nlohmann::json& request, const char* name) {
  for (const auto& f : request["headers"])
    if (strcasecmp(f[0].get<std::string>().c_str(), name) == 0) return f[1].get<std::string>();
  return "";
}

using Events = http_test::RedirectEvents;
using Quick = http_test::FlowResult;
using Sync = http_test::FlowResult;
using Download = http_test::FlowResult;

Quick quick(const std::string& url, const char* verb, HttpOptions& options, Events* events = nullptr) {
  return http_test::FlowClient().quick(url, verb, options, events);
}

// A request model sent through the lost-connection wrapper.
Sync sync(int port, const char* verb, const std::string& path, const char* body, HttpOptions& options,
          bool modelAuthorization = false) {
  return http_test::FlowClient().sync("127.0.0.1", port, verb, path, body, options, modelAuthorization);
}

Download download(const std::string& url, const std::string& path, bool append, bool resume, HttpOptions& options) {
  return http_test::FlowClient().download(url, path, append, resume, options);
}

TEST(RequestFlows, RedirectTargetsReceive) {
  NEED_PEERS();
  Peers& p = peers();
  enum Where { same, otherPort, otherHost };
  for (int code : {301, 302, 303, 307, 308}) {
    for (const char* verb : {"GET", "HEAD", "POST"}) {
      for (Where where : {same, otherPort, otherHost}) {
        const Server& target = where == same ? *p.a : where == otherPort ? *p.b : *p.c;
        const std::string to = p.url(target, "/echo");
        const std::string start = p.url(*p.a, "/to?code=" + std::to_string(code) + "&loc=" + to);
        SCOPED_TRACE(std::to_string(code) + " " + verb + " " + to);
        HttpOptions options;
        VexmoorLog quiet;
        options.defaultHeaders.addField("Authorization", "Secret abc", false, nullptr);
        const Quick q = quick(start, verb, options);
        const auto requests = p.take();
        ASSERT_TRUE(q.ok) << q.log;
        if (std::string(verb) == "HEAD") {
          EXPECT_EQ(requests.size(), 1u);
          EXPECT_EQ(q.status, code);
          continue;
        }
        ASSERT_EQ(requests.size(), 2u) << q.log;
        EXPECT_EQ(q.status, 200);
        const auto& last = requests[1];
        EXPECT_EQ(last["port"].get<int>(), target.port);
        EXPECT_EQ(last["method"].get<std::string>(), code == 303 ? "GET" : verb);
        EXPECT_EQ(header(last, "Authorization"), where == same ? "Secret abc" : "");
        // The caller's options are as they were.
        CharBuilder value;
        EXPECT_TRUE(options.defaultHeaders.getFieldValue("Authorization", value));
      }
    }
  }
}

TEST(RequestFlows, BearerTokenEndsAtAnotherOrigin) {
  NEED_PEERS();
  Peers& p = peers();
  for (bool sameOrigin : {true, false}) {
    HttpOptions options;
    options.bearerToken.setUtf8("tok");
    const std::string to = p.url(sameOrigin ? *p.a : *p.c, "/echo");
    const Quick q = quick(p.url(*p.a, "/to?code=302&loc=" + to), "GET", options);
    const auto requests = p.take();
    ASSERT_TRUE(q.ok) << q.log;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(header(requests[0], "Authorization"), "Bearer tok");
    EXPECT_EQ(header(requests[1], "Authorization"), sameOrigin ? "Bearer tok" : "") << sameOrigin;
    EXPECT_STREQ(options.bearerToken.getUtf8(), "tok");
  }
}

TEST(RequestFlows, RefusedLocationsAndLimits) {
  NEED_PEERS();
  Peers& p = peers();
  struct Case {
    std::string location;
    bool ok;
    std::size_t requests;
    const char* logged;
  };
  const std::string userInfo = "http://u:secret@127.0.0.1:" + std::to_string(p.b->port) + "/echo";
  const Case cases[] = {
      {"file:///x", false, 1, "Redirect URL scheme is not http or https."},
      {"ftp://h/x", false, 1, "Redirect URL scheme is not http or https."},
      {userInfo, true, 2, "Dropping user information from the redirect URL."},
  };
  for (const Case& c : cases) {
    HttpOptions options;
    const Quick q = quick(p.url(*p.a, "/to?code=302&loc=" + c.location), "GET", options);
    const auto requests = p.take();
    EXPECT_EQ(q.ok, c.ok) << c.location << q.log;
    EXPECT_EQ(requests.size(), c.requests) << c.location;
    EXPECT_NE(q.log.find(c.logged), std::string::npos) << c.location << q.log;
    EXPECT_TRUE(options.Login.isEmpty());
    if (requests.size() == 2) {
      EXPECT_EQ(header(requests[1], "Authorization"), "");
    }
  }
  // Seventeen answers of 302: sixteen followed, then a failure.
  HttpOptions options;
  const Quick loop = quick(p.url(*p.a, "/loop"), "GET", options);
  EXPECT_FALSE(loop.ok);
  EXPECT_EQ(p.take().size(), 17u);
  EXPECT_NE(loop.log.find("Redirect count is greater than 16, no longer following redirects."), std::string::npos);
  // The redirect event's abort refuses the first redirect.
  Events events;
  events.refuse = true;
  const Quick refused = quick(p.url(*p.a, "/to?code=301&loc=/echo"), "GET", options, &events);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(events.redirects, 1);
  EXPECT_EQ(refused.status, 301);
  EXPECT_EQ(p.take().size(), 1u);
  EXPECT_NE(refused.log.find("Redirect aborted by application callback."), std::string::npos);
  // FollowRedirects off ends at the redirect.
  options.FollowRedirects = false;
  const Quick kept = quick(p.url(*p.a, "/to?code=307&loc=/echo"), "GET", options);
  EXPECT_TRUE(kept.ok);
  EXPECT_EQ(kept.status, 307);
  EXPECT_EQ(p.take().size(), 1u);
}

TEST(RequestFlows, AuthenticationRounds) {
  NEED_PEERS();
  Peers& p = peers();
  struct Case {
    const char* what;
    std::string url;
    bool login;
    int status;
    std::size_t requests;
    const char* logged;
  };
  const std::string toDigestElsewhere = p.url(*p.a, "/to?code=302&loc=" + p.url(*p.c, "/digest"));
  const Case cases[] = {
      {"digest answered once", p.url(*p.a, "/digest"), true, 200, 2, ""},
      {"digest without login", p.url(*p.a, "/digest"), false, 401, 1, ""},
      {"basic over plain refused", p.url(*p.a, "/basic"), true, 401, 1,
       "Cannot automatically choose non-secure Basic authentication for non-SSL/TLS connections.."},
      {"no answer at another origin", toDigestElsewhere, true, 401, 2, ""},
  };
  for (const Case& c : cases) {
    HttpOptions options;
    VexmoorLog quiet;
    if (c.login) {
      options.Login.setUtf8("u");
      MultiString pw;
      pw.setUtf8("p");
      options.setPassword(pw, quiet);
    }
    const Quick q = quick(c.url, "GET", options);
    const auto requests = p.take();
    EXPECT_TRUE(q.ok) << c.what << q.log;
    EXPECT_EQ(q.status, c.status) << c.what << q.log;
    EXPECT_EQ(requests.size(), c.requests) << c.what;
    if (*c.logged) {
      EXPECT_NE(q.log.find(c.logged), std::string::npos) << c.what;
    }
    for (const auto& r : requests) {
      if (r["port"].get<int>() == p.c->port) {
        EXPECT_EQ(header(r, "Authorization"), "") << c.what;
      }
    }
    EXPECT_STREQ(options.Login.getUtf8(), c.login ? "u" : "") << c.what;
  }
  // The model flow answers Digest too, and a download does.
  HttpOptions options;
  VexmoorLog quiet;
  options.Login.setUtf8("u");
  MultiString pw;
  pw.setUtf8("p");
  options.setPassword(pw, quiet);
  const Sync s = sync(p.a->port, "GET", "/digest", nullptr, options);
  EXPECT_TRUE(s.ok) << s.log;
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(p.take().size(), 2u);
}

// The rows where our rules and curl's agree: both send the same method,
// body and Authorization to the target.
TEST(RequestFlows, RedirectsAgreeWithCurl) {
  NEED_PEERS();
  if (!ks::test::haveProgram("curl")) GTEST_SKIP() << "curl missing";
  Peers& p = peers();
  struct Row {
    int code;
    const char* verb;
  };
  const Row rows[] = {{301, "GET"}, {302, "GET"}, {303, "GET"}, {303, "POST"}, {307, "GET"},
                      {307, "POST"}, {308, "GET"}, {308, "POST"}};
  const auto dir = ks::test::MakeTempDir("curl_redirects");
  for (const Row& r : rows) {
    for (const Server* target : {p.a.get(), p.b.get(), p.c.get()}) {
      const std::string path = "/to?code=" + std::to_string(r.code) + "&loc=" + p.url(*target, "/echo");
      SCOPED_TRACE(std::to_string(r.code) + " " + r.verb + " " + p.url(*target, ""));
      const bool post = std::string(r.verb) == "POST";
      std::vector<std::string> argv = {"curl", "-s", "-L", "-o", "/dev/null", "-H", "Authorization: Model xyz"};
      if (post) {
        argv.insert(argv.end(), {"--data-binary", "the body", "-H", "Content-Type: text/plain"});
      }
      argv.push_back(p.url(*p.a, path));
      ASSERT_EQ(ks::test::runProgram(argv, dir / "curl.out"), 0);
      const auto byCurl = p.take();
      HttpOptions options;
      const Sync ours = sync(p.a->port, r.verb, path, post ? "the body" : nullptr, options, true);
      const auto byUs = p.take();
      ASSERT_TRUE(ours.ok) << ours.log;
      ASSERT_EQ(byCurl.size(), 2u);
      ASSERT_EQ(byUs.size(), 2u);
      EXPECT_EQ(byUs[1]["port"], byCurl[1]["port"]);
      EXPECT_EQ(byUs[1]["method"], byCurl[1]["method"]);
      EXPECT_EQ(byUs[1]["body"], byCurl[1]["body"]);
      EXPECT_EQ(header(byUs[1], "Authorization"), header(byCurl[1], "Authorization"));
    }
  }
}

// The resident memory a bounded unpacking may add: the compressed body,
// the content up to MaxResponseSize and the growth of its buffer. The
// address sanitizer's shadow and quarantine add their share.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kBombBoundKiB = 900L * 1024;
#else
constexpr long kBombBoundKiB = 200L * 1024;
#endif

// A small body that inflates to far more than MaxResponseSize: a clean
// failure with the compressed bytes kept and memory bounded by the limit.
void expectBombRefused(const std::string& path) {
  Peers& p = peers();
  HttpOptions options;
  options.MaxResponseSize = 100 << 20;
  Quick q;
  const long grew = http_test::peakRssGrowthKiB([&] { q = quick(p.url(*p.a, path), "GET", options); });
  p.take();
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.status, 200);
  EXPECT_LT(q.body.size(), 12u << 20);
  EXPECT_EQ(q.body.substr(0, 2), "\x1F\x8B");
  EXPECT_NE(q.log.find("Failed to ungzip response data."), std::string::npos) << q.log;
  EXPECT_NE(q.log.find("The uncompressed data is larger than allowed."), std::string::npos) << q.log;
  EXPECT_LT(grew, kBombBoundKiB) << "KiB";
  std::printf("%s: resident memory grew by %ld KiB\n", path.c_str(), grew);
}

TEST(RequestFlows, GzipBombStopsAtMaxResponseSize) {
  NEED_PEERS();
  expectBombRefused("/bomb");
}

// Three legs on one kept-alive connection: the first two without the
// body, the answer with it.
TEST(RequestFlows, NtlmThreeLegs) {
  NEED_PEERS();
  Peers& p = peers();
  HttpOptions options;
  VexmoorLog quiet;
  options.Login.setUtf8("u");
  MultiString pw;
  pw.setUtf8("p");
  options.setPassword(pw, quiet);
  const Sync s = sync(p.a->port, "POST", "/ntlm", "the body", options);
  const auto requests = p.take();
  EXPECT_TRUE(s.ok) << s.log;
  EXPECT_EQ(s.status, 200) << s.log;
  ASSERT_EQ(requests.size(), 3u) << s.log;
  EXPECT_EQ(header(requests[0], "Authorization"), "");
  EXPECT_EQ(header(requests[1], "Authorization").rfind("NTLM ", 0), 0u);
  EXPECT_EQ(header(requests[2], "Authorization").rfind("NTLM ", 0), 0u);
  EXPECT_EQ(requests[1]["body"].get<std::string>(), "");
  EXPECT_EQ(requests[2]["body"].get<std::string>(), "the body");
  EXPECT_EQ(requests[1]["client"], requests[2]["client"]) << "one connection for the handshake";
}

// Two 407 answers in a row: the proxy method is taken, one retry, then
// a failure.
TEST(RequestFlows, ProxyChallengeRetriedOnce) {
  NEED_PEERS();
  Peers& p = peers();
  HttpOptions options;
  const Sync s = sync(p.a->port, "GET", "/p407", nullptr, options);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.status, 407);
  EXPECT_EQ(p.take().size(), 2u) << s.log;
  EXPECT_NE(s.log.find("Retrying the HTTP request with the indicated proxy authentication method.."),
            std::string::npos);
}

TEST(RequestFlows, DownloadsNewAppendedResumed) {
  NEED_PEERS();
  Peers& p = peers();
  const std::string whole = content();
  http_test::WinDir dir("flow_downloads");
  struct Case {
    const char* what;
    const Server* server;
    const char* path;
    std::string before;  // "-" for no file
    bool append, resume;
    bool ok;
    int status;
    std::string after;  // "-" for no file
  };
  const std::string part = whole.substr(0, 1000);
  const Case cases[] = {
      {"new", p.a.get(), "/file", "-", false, false, true, 200, whole},
      {"replace", p.a.get(), "/file", "old", false, false, true, 200, whole},
      {"append", p.a.get(), "/file", "head|", true, false, true, 200, "head|" + whole},
      {"resume with 206", p.a.get(), "/file", part, false, true, true, 206, whole},
      {"resume, Range ignored", p.d.get(), "/file", part, false, true, true, 200, whole},
      {"resume a whole file (416)", p.a.get(), "/file", whole, false, true, true, 416, whole},
      {"404 on a new file", p.a.get(), "/missing", "-", false, false, true, 404, "-"},
      {"404 on an appended file", p.a.get(), "/missing", "keep", true, false, true, 404, "keep"},
      {"404 on a resumed file", p.a.get(), "/missing", part, false, true, true, 404, part},
      {"redirected", p.a.get(), "/to?code=302&loc=/file", "-", false, false, true, 200, whole},
      {"gzip unpacked", p.a.get(), "/gz", "-", false, false, true, 200, "unpacked text"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string leaf = "f" + std::to_string(n++) + ".bin";
    const auto host = dir.host / leaf;
    if (c.before != "-") ks::test::WriteFile(host, c.before);
    HttpOptions options;
    const Download d = download(p.url(*c.server, c.path), dir.file(leaf), c.append, c.resume, options);
    p.take();
    EXPECT_EQ(d.ok, c.ok) << c.what << d.log;
    EXPECT_EQ(d.status, c.status) << c.what;
    if (c.after == "-") {
      EXPECT_FALSE(std::filesystem::exists(host)) << c.what;
    } else {
      EXPECT_TRUE(ks::test::ReadFile(host) == c.after) << c.what << " size " << std::filesystem::file_size(host);
    }
  }
  // A .tgz keeps its gzip form.
  HttpOptions options;
  const Download kept = download(p.url(*p.a, "/gz"), dir.file("k.tgz"), false, false, options);
  p.take();
  EXPECT_TRUE(kept.ok) << kept.log;
  EXPECT_EQ(ks::test::ReadFile(dir.host / "k.tgz").substr(0, 2), "\x1F\x8B");
  // Nine redirects are followed, the tenth fails.
  const Download loop = download(p.url(*p.a, "/loop"), dir.file("loop.bin"), false, false, options);
  EXPECT_FALSE(loop.ok);
  EXPECT_EQ(p.take().size(), 10u);
  EXPECT_FALSE(std::filesystem::exists(dir.host / "loop.bin"));
}

TEST(RequestFlows, SynchronousRequestRedirects) {
  NEED_PEERS();
  Peers& p = peers();
  for (int code : {301, 302, 303, 307, 308}) {
    for (const char* verb : {"GET", "POST"}) {
      for (bool sameOrigin : {true, false}) {
        const Server& target = sameOrigin ? *p.a : *p.b;
        const std::string start = "/to?code=" + std::to_string(code) + "&loc=" + p.url(target, "/echo");
        SCOPED_TRACE(std::to_string(code) + " " + verb + (sameOrigin ? " same" : " other port"));
        HttpOptions options;
        options.defaultHeaders.addField("Authorization", "Secret abc", false, nullptr);
        const bool post = std::string(verb) == "POST";
        const Sync s = sync(p.a->port, verb, start, post ? "the body" : nullptr, options, true);
        const auto requests = p.take();
        ASSERT_TRUE(s.ok) << s.log;
        EXPECT_EQ(s.status, 200);
        ASSERT_EQ(requests.size(), 2u) << s.log;
        const auto& last = requests[1];
        EXPECT_EQ(last["port"].get<int>(), target.port);
        const bool becomesGet = code == 303;
        EXPECT_EQ(last["method"].get<std::string>(), becomesGet ? "GET" : verb);
        EXPECT_EQ(last["body"].get<std::string>(), post && !becomesGet ? "the body" : "");
        EXPECT_EQ(header(requests[0], "Authorization"), "Model xyz");
        EXPECT_EQ(header(last, "Authorization"), sameOrigin ? "Model xyz" : "");
        EXPECT_EQ(s.verbAfter, verb);
        EXPECT_EQ(s.pathAfter, start);
      }
    }
  }
  HttpOptions options;
  const Sync loop = sync(p.a->port, "GET", "/loop", nullptr, options);
  EXPECT_FALSE(loop.ok);
  EXPECT_EQ(p.take().size(), 10u);
  EXPECT_NE(loop.log.find("Redirect count is greater than 9, no longer following redirects."), std::string::npos);
  const Sync head = sync(p.a->port, "HEAD", "/to?code=301&loc=/echo", nullptr, options);
  EXPECT_TRUE(head.ok);
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(p.take().size(), 1u);
  const Sync ftp = sync(p.a->port, "GET", "/to?code=302&loc=ftp://h/x", nullptr, options);
  EXPECT_FALSE(ftp.ok);
  EXPECT_EQ(p.take().size(), 1u);
}

// A download of a bomb unpacks in place and fails once the content passes
// MaxResponseSize, leaving the gzip data and no temporary file.
void expectDownloadBombRefused(const std::string& path, std::int64_t maxSize) {
  Peers& p = peers();
  http_test::WinDir dir("bomb_download");
  HttpOptions options;
  options.MaxResponseSize = maxSize;
  Download d;
  const long grew =
      http_test::peakRssGrowthKiB([&] { d = download(p.url(*p.a, path), dir.file("z.txt"), false, false, options); });
  p.take();
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.status, 200);
  EXPECT_NE(d.log.find("The uncompressed data is larger than allowed."), std::string::npos) << d.log;
  EXPECT_LT(grew, kBombBoundKiB) << "KiB";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.host)) left.push_back(e.path().filename().string());
  ASSERT_EQ(left, std::vector<std::string>{"z.txt"});
  EXPECT_LT(std::filesystem::file_size(dir.host / "z.txt"), 12u << 20);
  EXPECT_EQ(ks::test::ReadFile(dir.host / "z.txt").substr(0, 2), "\x1F\x8B");
  std::printf("%s download: resident memory grew by %ld KiB\n", path.c_str(), grew);
}

// The temporary content stays within a few MiB on disk.
TEST(RequestFlows, DownloadedGzipBombStopsAtMaxResponseSize) {
  NEED_PEERS();
  expectDownloadBombRefused("/zeros.gz?mib=64", 4 << 20);
}

// 10 GiB of zeros in about 10 MB, into memory and as a download.
TEST(RequestFlows, GzipBombOf10GiB) {
  if (!http_test::longTests()) GTEST_SKIP() << "set KS_HTTP_LONG_TESTS=1 to inflate toward 10 GiB";
  NEED_PEERS();
  expectBombRefused("/zeros.gz?mib=10240");
  expectDownloadBombRefused("/zeros.gz?mib=10240", 100 << 20);
}

}  // namespace
