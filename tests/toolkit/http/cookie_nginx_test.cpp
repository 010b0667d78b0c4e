// Cookies set by nginx on 127.0.0.1 and 127.0.0.10: the response header as
// curl captures it goes through the header reader, the accept rules and a
// jar file, and the jar keeps what curl's own jar (-c) keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/cache_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/cookie_files.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/http_result.h"

namespace {

// Has nginx send fixed Set-Cookie headers from two loopback addresses and compares two jars made
// from the same response. curl writes the first while it fetches; the second comes from the header
// that curl dumped, which is parsed, filtered for the host, saved with CookieFiles and loaded
// back. Both are reduced to maps by cookie name, so either can be looked up in the other. Without
// nginx or curl the test is skipped, and since a free port may be taken before nginx listens on
// it, the start is tried up to three times.
std::string nginxProgram() {
  if (ks::test::haveProgram("nginx")) return "nginx";
  return std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "";
}

// The two servers share a port and differ in address. Of the ten cookies of /set, seven are to be
// kept; gone, old and foreign are to be dropped for Max-Age=0, a past date and another host's
// domain. Logs, the pid file and temporary folders sit under @DIR@, so nginx needs no rights to
// the system's own.
constexpr const char* kConfig = R"(worker_processes 1;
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
  server {
    listen 127.0.0.1:@PORT@;
    location /set {
      add_header Set-Cookie "plain=1";
      add_header Set-Cookie "rooted=2; Path=/";
      add_header Set-Cookie "deep=3; Path=/set/inner";
      add_header Set-Cookie "minute=4; Max-Age=60";
      add_header Set-Cookie "gone=1; Max-Age=0";
      add_header Set-Cookie "old=5; Expires=Sun, 06 Nov 1994 08:49:37 GMT";
      add_header Set-Cookie "later=6; Expires=Sat, 06 Nov 2094 08:49:37 GMT; HttpOnly";
      add_header Set-Cookie "self=7; Domain=127.0.0.1";
      add_header Set-Cookie "foreign=8; Domain=example.com";
      add_header Set-Cookie "quoted=\"a b\"";
      return 200 "ok\n";
    }
  }
  server {
    listen 127.0.0.10:@PORT@;
    location / {
      add_header Set-Cookie "elsewhere=1; Domain=127.1.0.10";
      add_header Set-Cookie "here=2";
      return 200 "ok\n";
    }
  }
}
)";

// Replaces every occurrence of both marks. The search starts from the front each time, so a value
// must not contain its own mark, or the loop would not end.
std::string config(const std::filesystem::path& dir, int port) {
  std::string text = kConfig;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"@DIR@", dir.string()},
                                   std::pair<std::string, std::string>{"@PORT@", std::to_string(port)}})
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// What both jars can tell about a cookie; hostOnly means it is not sent to subdomains.
struct Kept {
  std::string value, path;
  bool hostOnly;
};
using KeptMap = std::map<std::string, Kept>;

// The cookies of a Netscape cookie file as curl writes it.
KeptMap curlJar(const std::string& text) {
  KeptMap out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // curl marks HttpOnly cookies with this prefix of 10 characters. It has to go before the test
    // for comments, or the cookie later would be skipped as one.
    if (line.rfind("#HttpOnly_", 0) == 0) line = line.substr(10);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream cells(line);
    // An empty last cell is not reported by getline, so a cookie with an empty value gives six
    // cells and is left out below.
    for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
    if (f.size() < 7) continue;
    // The cells are domain, subdomain flag, path, secure, expiry, name and value; a flag of FALSE
    // means that host alone.
    out[f[5]] = {f[6], f[2], f[1] == "FALSE"};
  }
  return out;
}

// The response's cookies saved into a jar directory and loaded back.
KeptMap ourJar(const std::string& response, const char* host, const std::string& jarDir, std::string& log) {
  VexmoorLog l;
  HttpResponseHeader header;
  EXPECT_TRUE(header.loadResponseHeader(response.c_str(), l)) << response;
  ObjectArray cookies;
  // Makes the array the owner of the cookies that getCookies puts into it, so nothing here deletes
  // them.
  cookies.ownsElements = 1;
  // The host is needed for the accept rules: a cookie for a foreign domain is refused and its
  // reason goes to the log.
  header.getCookies(cookies, host, l);
  CookieFiles files;
  for (int i = 0; i < cookies.size(); ++i)
    EXPECT_TRUE(files.saveCookie(jarDir.c_str(), nullptr, host, *static_cast<HttpCookie*>(cookies.at(i)), l, nullptr));
  std::unique_ptr<CookieJar> jar(files.loadCookieJar(jarDir.c_str(), nullptr, host, "/", l));
  CharBuilder text;
  l.getText(text);
  log.assign(text.getString(), text.getSize());
  KeptMap out;
  for (int i = 0; jar && i < jar->numCookies(); ++i) {
    const HttpCookie& c = *jar->cookieAt(i);
    // A leading dot in the domain stands for subdomains as well, so its absence matches curl's
    // FALSE.
    out[c.name.getString()] = {c.value.getString(), c.path.getString(), c.domain.charAt(0) != '.'};
  }
  return out;
}

// The header (and curl's jar) of a GET of the URL.
bool fetch(const std::string& url, const std::filesystem::path& dir, std::string& header, std::string& jar) {
  // -D dumps the header and -c writes the jar, both from one request, so the two sides judge the
  // same cookies. The next fetch overwrites both files, which is why their text is handed out as
  // strings.
  const int rc = ks::test::runProgram(
      {"curl", "-s", "-D", (dir / "header.txt").string(), "-o", "/dev/null", "-c", (dir / "jar.txt").string(), url},
      dir / "curl.txt");
  header = ks::test::ReadFile(dir / "header.txt");
  jar = ks::test::ReadFile(dir / "jar.txt");
  return rc == 0;
}

TEST(CookieNginx, JarKeepsWhatCurlKeeps) {
  const std::string nginx = nginxProgram();
  if (nginx.empty()) GTEST_SKIP() << "nginx (Debian's nginx) is needed as the peer";
  if (!ks::test::haveProgram("curl")) GTEST_SKIP() << "curl is needed as the peer";
  const std::filesystem::path dir = ks::test::MakeTempDir("cookie_nginx");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = ks::test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    ks::test::WriteFile(dir / "nginx.conf", config(dir, port));
    ks::test::PeerProcess server(
        {nginx, "-p", dir.string(), "-c", "nginx.conf", "-e", (dir / "error.log").string(), "-g", "daemon off;"},
        dir / "output.txt");
    ASSERT_TRUE(server.started());
    // Another program may have taken the port and be the one that accepts, so nginx itself must
    // still be running too.
    if (!ks::test::waitAccepting(port) || !server.running()) continue;
    const std::string origin = ":" + std::to_string(port);

    std::string header, jar, log;
    ASSERT_TRUE(fetch("http://127.0.0.1" + origin + "/set", dir, header, jar)) << header;
    http_test::CacheRoot jarRoot("nginx_jar_" + std::to_string(attempt));
    const KeptMap ours = ourJar(header, "127.0.0.1", jarRoot.windows, log);
    const KeptMap theirs = curlJar(jar);
    // Checked first, because the loop over curl's jar would pass without testing anything if that
    // jar were empty.
    for (const char* name : {"plain", "rooted", "deep", "minute", "later", "self", "quoted"})
      EXPECT_EQ(theirs.count(name), 1u) << name << "\n" << jar;
    for (const auto& [name, kept] : theirs) {
      SCOPED_TRACE(name);
      const auto found = ours.find(name);
      ASSERT_NE(found, ours.end()) << log;
      EXPECT_EQ(found->second.value, kept.value);
      // This holds for self as well: a Domain that repeats the address does not open the cookie to
      // subdomains.
      EXPECT_TRUE(found->second.hostOnly);
      EXPECT_TRUE(kept.hostOnly);
      // A cookie without Path gets the request's directory from curl and
      // no path (every path) here.
      if (name == "rooted" || name == "deep") {
        EXPECT_EQ(found->second.path, kept.path);
      }
    }
    // The loop above finds curl's cookies in our jar and this one does the reverse, so the two
    // must hold the same names.
    for (const auto& [name, kept] : ours) EXPECT_NE(theirs.count(name), 0u) << name << " kept by us alone";
    for (const char* gone : {"gone", "old", "foreign"}) EXPECT_EQ(ours.count(gone), 0u) << gone;

    // 127.0.0.10 may not set cookies for 127.1.0.10.
    ASSERT_TRUE(fetch("http://127.0.0.10" + origin + "/", dir, header, jar)) << header;
    http_test::CacheRoot otherRoot("nginx_jar10_" + std::to_string(attempt));
    const KeptMap other = ourJar(header, "127.0.0.10", otherRoot.windows, log);
    // Both addresses end in 0.10, so comparing the last two parts, as one might for names, would
    // wrongly accept this cookie. An address has to match as a whole.
    EXPECT_EQ(other.count("elsewhere"), 0u);
    EXPECT_EQ(other.count("here"), 1u);
    EXPECT_NE(log.find("The cookie domain is not the host's address."), std::string::npos) << log;
    const KeptMap curlOther = curlJar(jar);
    EXPECT_EQ(curlOther.count("elsewhere"), 0u) << jar;
    EXPECT_EQ(curlOther.count("here"), 1u) << jar;
    // One complete run is enough; the failure below is reached only when no attempt got nginx to
    // start.
    return;
  }
  FAIL() << "nginx did not start: " << ks::test::ReadFile(dir / "output.txt") << ks::test::ReadFile(dir / "error.log");
}

}  // namespace
