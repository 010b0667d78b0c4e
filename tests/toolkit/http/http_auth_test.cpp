#include "toolkit/http/http_auth.h"
#include "toolkit/http/http_result.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/win_library.h"
#include "platform/secur32/win_sspi.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/http/mime_peer_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/net/auth/ms_sspi.h"
#include "toolkit/net/proxy_settings.h"

namespace {

using http_test::text;

bool rfcCnonce(std::uint32_t n, ByteBuffer& out, LogSink&) {
  const std::uint8_t bytes[] = {0x0a, 0x4f, 0x11, 0x3b};
  return n == 4 && out.append(bytes, 4);
}

bool failingRandom(std::uint32_t, ByteBuffer&, LogSink& log) {
  log.logError("Failed to generate random bytes.");
  return false;
}

// A response header of the given fields.
struct Header : MimeHeader {
  explicit Header(const std::string& fields) {
    m_options.m_httpHeader = true;
    loadMimeHeaderText((fields + "\r\n\r\n").c_str(), nullptr, 0, CharBuilder(), nullptr);
  }
};

// Options with a login and a password.
struct Credentials {
  Credentials(const char* login, const char* password, const char* domain = "") {
    options.Login.setUtf8(login);
    options.LoginDomain.setUtf8(domain);
    RecordingLog log;
    MultiString p(password);
    options.setPassword(p, log);
  }
  HttpOptions options;
};

TEST(DigestAuth, Rfc2617Example) {
  RecordingLog log;
  log.setVerbose(true);
  CharBuilder out;
  ASSERT_TRUE(calcDigestAuthHeader("Mufasa", "Circle Of Life", "GET", "/dir/index.html",
                                   "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                   "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                   "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                                   out, log, rfcCnonce))
      << log.lines;
  EXPECT_EQ(text(out),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
            "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  // The log has the scheme and length of the value, never the value.
  EXPECT_NE(log.lines.find("AuthorizationHdr=Digest, length " + std::to_string(out.getSize()) + "|"),
            std::string::npos)
      << log.lines;
  EXPECT_EQ(log.lines.find("6629fae4"), std::string::npos);
  EXPECT_EQ(log.lines.find("Circle Of Life"), std::string::npos);
  // Quoted values are escaped as quoted-strings.
  CharBuilder escaped;
  ASSERT_TRUE(calcDigestAuthHeader("a\"b\\c", "p", "GET", "/", "Digest realm=\"r\\\"s\", nonce=n", escaped, log));
  EXPECT_EQ(text(escaped).rfind("Digest username=\"a\\\"b\\\\c\", realm=\"r\\\"s\", nonce=\"n\"", 0), 0u)
      << text(escaped);
}

// The answer's parameters, read with the challenge parser.
DigestChallenge answerOf(const CharBuilder& value) {
  DigestChallenge c;
  std::string error;
  EXPECT_TRUE(c.parse(value.getString(), error)) << text(value);
  return c;
}

TEST(DigestAuth, ChallengesAgainstUrllib) {
  const struct {
    const char* challenge;
    nlohmann::json parsed;  // what the answer is computed from
    bool qop;
  } cases[] = {
      {"Digest realm=\"a, b\", nonce=\"n1\", qop=\"auth\"", {{"realm", "a, b"}, {"nonce", "n1"}, {"qop", "auth"}}, true},
      {"Digest realm=\"r\", qop=\"auth-int,auth\", nonce=\"n2\"", {{"realm", "r"}, {"nonce", "n2"}, {"qop", "auth-int,auth"}}, true},
      {"Digest realm=\"r\",nonce=\"n3\",qop=\"auth, auth-int\"", {{"realm", "r"}, {"nonce", "n3"}, {"qop", "auth,auth-int"}}, true},
      {"Digest realm=\"r\", nonce=\"n4\", opaque=\"o,p\"", {{"realm", "r"}, {"nonce", "n4"}, {"opaque", "o,p"}}, false},
      {"Digest realm=\"r\", nonce=\"n5\", qop=auth, stale=TRUE, algorithm=MD5",
       {{"realm", "r"}, {"nonce", "n5"}, {"qop", "auth"}, {"algorithm", "MD5"}}, true},
      {"digest  realm=plain, nonce=abc/def=, qop=auth", {{"realm", "plain"}, {"nonce", "abc/def="}, {"qop", "auth"}}, true},
      {"Digest realm=\"say \\\"hi\\\"\", nonce=\"n6\"", {{"realm", "say \"hi\""}, {"nonce", "n6"}}, false},
      {"Digest realm=\"r\", nonce=\"n7\", algorithm=\"MD5-sess\", qop=\"auth\"",
       {{"realm", "r"}, {"nonce", "n7"}, {"qop", "auth"}, {"algorithm", "MD5-sess"}}, true},
      {"Digest realm=\"r\", nonce=\"n8\", algorithm=md5-SESS, qop=auth",
       {{"realm", "r"}, {"nonce", "n8"}, {"algorithm", "md5-SESS"}, {"qop", "auth"}}, true},
      {"Digest realm=\"r\", nonce=\"n9\", qop=\"auth\", Basic realm=\"other\"", {{"realm", "r"}, {"nonce", "n9"}, {"qop", "auth"}}, true},
  };
  std::vector<std::string> jobs;
  std::vector<CharBuilder> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RecordingLog log;
    ASSERT_TRUE(calcDigestAuthHeader("user", "passw0rd", "POST", "/p/a?x=1,2", cases[i].challenge, answers[i],
                                     log, rfcCnonce))
        << cases[i].challenge << " " << log.lines;
    jobs.push_back(nlohmann::json{{"user", "user"},
                                  {"password", "passw0rd"},
                                  {"method", "POST"},
                                  {"uri", "/p/a?x=1,2"},
                                  {"cnonce", "0a4f113b"},
                                  {"challenge", cases[i].parsed}}
                       .dump());
  }
  nlohmann::json expected;
  if (!http_test::runRequestPeer("digest", jobs, expected)) GTEST_SKIP() << "python3 is needed as the peer";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].challenge);
    const DigestChallenge a = answerOf(answers[i]);
    ASSERT_TRUE(a.has("response"));
    EXPECT_EQ(*a.value("response"), expected[i].get<std::string>());
    EXPECT_EQ(*a.value("username"), "user");
    EXPECT_EQ(*a.value("realm"), cases[i].parsed["realm"].get<std::string>());
    EXPECT_EQ(*a.value("uri"), "/p/a?x=1,2");
    EXPECT_EQ(a.has("qop"), cases[i].qop);
    EXPECT_EQ(a.has("nc"), cases[i].qop);
    EXPECT_EQ(a.has("cnonce"), cases[i].qop);
    EXPECT_EQ(a.has("algorithm"), cases[i].parsed.contains("algorithm"));
    if (a.has("algorithm")) {
      EXPECT_EQ(*a.value("algorithm"), cases[i].parsed["algorithm"].get<std::string>());
    }
    EXPECT_EQ(a.has("opaque"), cases[i].parsed.contains("opaque"));
  }
}

TEST(DigestAuth, RefusedChallenges) {
  const struct {
    const char* challenge;
    const char* error;
  } cases[] = {
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "Unsupported qop for HTTP digest authentication."},
      {"Digest realm=\"r\", nonce=\"n\", qop=\"\"", "Unsupported qop for HTTP digest authentication."},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", "Unsupported algorithm for HTTP digest authentication."},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", "MD5-sess needs a qop in the Digest challenge."},
      {"Basic realm=\"r\"", "Not a Digest challenge."},
      {"Digestive realm=\"r\"", "Not a Digest challenge."},
      {"", "Not a Digest challenge."},
      {"Digest realm=\"r\", nonce=\"unclosed", "Unterminated quoted string in Digest challenge."},
      {"Digest =x", "Malformed Digest challenge."},
      {"Digest realm", "Malformed Digest challenge."},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    CharBuilder out("old");
    EXPECT_FALSE(calcDigestAuthHeader("u", "p", "GET", "/", c.challenge, out, log, rfcCnonce));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_NE(log.lines.find(std::string("error:") + c.error + "|"), std::string::npos) << c.challenge << log.lines;
  }
  RecordingLog log;
  CharBuilder out;
  EXPECT_FALSE(calcDigestAuthHeader("u", "p", "GET", "/", "Digest realm=r, nonce=n", out, log, failingRandom));
  // Every real answer carries a fresh cnonce.
  CharBuilder a, b;
  ASSERT_TRUE(calcDigestAuthHeader("u", "p", "GET", "/", "Digest realm=r, nonce=n, qop=auth", a, log));
  ASSERT_TRUE(calcDigestAuthHeader("u", "p", "GET", "/", "Digest realm=r, nonce=n, qop=auth", b, log));
  EXPECT_EQ(answerOf(a).value("cnonce")->size(), 8u);
  EXPECT_NE(*answerOf(a).value("cnonce"), *answerOf(b).value("cnonce"));
}

TEST(HttpAuth, SchemeChoice) {
  const struct {
    const char* login;
    const char* password;
    int status;
    const char* fields;
    bool withHolder;
    bool ok;
    const char* prefix;
    const char* lines;
  } cases[] = {
      {"u", "p", 407, "WWW-Authenticate: Basic realm=x", false, false, "", "error:Expected a response status of 401...|"},
      {"u", "", 401, "WWW-Authenticate: Basic realm=x", false, false, "", "error:Password is empty.|"},
      {"", "", 401, "WWW-Authenticate: Kerberos", true, false, "", "error:Password is empty.|"},
      {"u", "p", 401, "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM", false, true, "NTLM TlRMTVNTUAAB", ""},
      {"", "p", 401, "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM", false, false, "", "notSupported=NTLM|"},
      {"", "p", 401, "WWW-Authenticate: Negotiate", false, false, "", "notSupported=Negotiate|"},
      {"u", "p", 401, "WWW-Authenticate: Basic realm=x\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", false,
       true, "Digest username=\"u\", realm=\"r\"", ""},
      {"", "p\xc3\xa9", 401, "WWW-Authenticate: Basic realm=x", false, true, "Basic OnDDqQ==", ""},
      {"u", "p", 401, "WWW-Authenticate: Bearer", false, false, "",
       "error:No useful WWW-Authenticate response header was found.|"},
      {"u", "p", 401, "X-Other: Basic", false, false, "", "error:No useful WWW-Authenticate response header was found.|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    Credentials creds(c.login, c.password);
    const Header header(c.fields);
    MsSspiHolder holder;
    bool finished = true;
    CharBuilder value("stale");
    RecordingLog log;
    EXPECT_EQ(computeAuthorization("/x", "GET", c.status, header, creds.options, false, c.withHolder ? &holder : nullptr,
                                   finished, value, nullptr, log),
              c.ok)
        << log.lines;
    EXPECT_FALSE(finished);
    EXPECT_EQ(text(value).rfind(c.prefix, 0), 0u) << text(value);
    if (!c.ok) {
      EXPECT_EQ(value.getSize(), 0u);
    }
    EXPECT_NE(log.lines.find(c.lines), std::string::npos) << log.lines;

    // The same answer from a response read by the exchange.
    HttpResult response;
    const std::string received = "HTTP/1.1 " + std::to_string(c.status) + " X\r\n" + c.fields + "\r\n\r\n";
    ASSERT_TRUE(response.responseHeader.loadResponseHeader(received.c_str(), log));
    MsSspiHolder holder2;
    CharBuilder value2("stale");
    RecordingLog log2;
    EXPECT_EQ(computeAuthorization("/x", "GET", response, creds.options, false, c.withHolder ? &holder2 : nullptr,
                                   finished, value2, nullptr, log2),
              c.ok)
        << log2.lines;
    EXPECT_EQ(text(value2).rfind(c.prefix, 0), 0u) << text(value2);
  }
}

TEST(HttpAuth, BasicLines) {
  const struct {
    const char* login;
    const char* password;
    const char* method;
    bool tls;
    const char* line;
    bool warning;
  } cases[] = {
      {"user", "pw", "basic", false, "Authorization: Basic dXNlcjpwdw==\r\n", false},
      {"user", "pw", "", true, "Authorization: Basic dXNlcjpwdw==\r\n", false},
      {"user", "pw", "", false, "", false},
      {"user", "pw", "Basic", true, "", false},
      {"user", "pw", "digest", true, "", false},
      {"", "pw", "basic", true, "", false},
      {"user", "", "basic", false, "Authorization: Basic dXNlcjo=\r\n", true},
      {"\xc3\xbc", "\xc3\xa4", "basic", false, "Authorization: Basic w7w6w6Q=\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.login) + "/" + c.method);
    Credentials creds(c.login, c.password);
    creds.options.AuthMethod.setString(c.method);
    CharBuilder header;
    RecordingLog log(true);
    addBasicAuthHeader(creds.options, c.tls, header, log, nullptr);
    EXPECT_EQ(text(header), c.line);
    EXPECT_EQ(log.lines.find("info:Warning: password is empty.|") != std::string::npos, c.warning);
  }
}

TEST(HttpAuth, ProxyBasicLineAndTheTunnelRule) {
  const struct {
    const char* user;
    const char* password;
    const char* method;
    bool tunnel;
    const char* line;
  } cases[] = {
      {"proxy", "secret", "BASIC", false, "Proxy-Authorization: Basic cHJveHk6c2VjcmV0\r\n"},
      {"proxy", "secret", "basic", false, "Proxy-Authorization: Basic cHJveHk6c2VjcmV0\r\n"},
      {"proxy", "secret", "basic", true, ""},
      {"proxy", "", "basic", false, ""},
      {"", "secret", "basic", false, ""},
      {"proxy", "secret", "ntlm", false, ""},
      {"proxy", "secret", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.method + (c.tunnel ? " tunnel" : ""));
    HttpProxySettings proxy;
    proxy.setUsername(MultiString(c.user));
    proxy.setPassword(MultiString(c.password));
    proxy.setAuthMethod(MultiString(c.method));
    HttpOptions options;
    options.proxyTunnel = c.tunnel;
    CharBuilder header("Host: h\r\n");
    RecordingLog log(true);
    addProxyBasicAuthHeader(&proxy, options, header, log, nullptr);
    EXPECT_EQ(text(header), std::string("Host: h\r\n") + c.line);
    EXPECT_EQ(log.lines.find("secret"), std::string::npos);
  }
  HttpOptions options;
  CharBuilder header;
  RecordingLog log;
  addProxyBasicAuthHeader(nullptr, options, header, log, nullptr);
  EXPECT_EQ(header.getSize(), 0u);
}

// ---- Servers on 127.0.0.1.

int httpStatusWith(const std::string& url, const std::vector<std::string>& extra) {
  const std::filesystem::path dir = ks::test::MakeTempDir("curl_status");
  std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  if (ks::test::runProgram(argv, dir / "code.txt") != 0) return -1;
  return std::atoi(ks::test::ReadFile(dir / "code.txt").c_str());
}

// Takes the server's 401, answers it here, and sends the answer with curl.
void answerChallengeOf(const std::string& url, const std::string& path, const char* login, const char* password,
                       const char* scheme) {
  const std::string response = http_test::curlResponseHeader(url);
  ASSERT_EQ(response.rfind("HTTP/1.1 401", 0), 0u) << response;
  const Header header(http_test::withoutStatusLine(response));
  Credentials creds(login, password);
  bool finished = false;
  CharBuilder value;
  RecordingLog log;
  ASSERT_TRUE(computeAuthorization(path.c_str(), "GET", 401, header, creds.options, false, nullptr, finished, value,
                                   nullptr, log))
      << log.lines;
  EXPECT_EQ(text(value).rfind(scheme, 0), 0u);
  EXPECT_EQ(httpStatusWith(url, {"-H", "Authorization: " + text(value)}), 200) << text(value);
  CharBuilder wrong(value);
  wrong.replaceFirst("response=\"", "response=\"0", false);
  if (std::string(scheme) == "Digest") {
    EXPECT_EQ(httpStatusWith(url, {"-H", "Authorization: " + text(wrong)}), 401);
  }
}

std::string filled(std::string config, const std::filesystem::path& dir, int port) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"@DIR@", dir.string()}, {"@PORT@", std::to_string(port)}})
    for (std::size_t at; (at = config.find(key)) != std::string::npos;) config.replace(at, key.size(), value);
  return config;
}

constexpr const char* kApacheConfig = R"(ServerRoot "@DIR@"
ServerName 127.0.0.1
Listen 127.0.0.1:@PORT@
LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so
LoadModule authn_core_module /usr/lib/apache2/modules/mod_authn_core.so
LoadModule authn_file_module /usr/lib/apache2/modules/mod_authn_file.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authz_user_module /usr/lib/apache2/modules/mod_authz_user.so
LoadModule auth_digest_module /usr/lib/apache2/modules/mod_auth_digest.so
PidFile @DIR@/httpd.pid
ErrorLog @DIR@/error.log
DefaultRuntimeDir @DIR@
Mutex file:@DIR@ default
DocumentRoot @DIR@/www
<Location />
  AuthType Digest
  AuthName "Private, Area"
  AuthDigestProvider file
  AuthUserFile @DIR@/digest.pw
  Require valid-user
</Location>
)";

TEST(HttpAuth, DigestAgainstApache) {
  const std::filesystem::path apache = "/usr/sbin/apache2";
  if (!std::filesystem::exists(apache) || !std::filesystem::exists("/usr/lib/apache2/modules/mod_auth_digest.so"))
    GTEST_SKIP() << "Debian's apache2 is the peer";
  if (!ks::test::haveProgram("curl") || !ks::test::haveProgram("python3")) GTEST_SKIP() << "curl and python3 are needed";
  const std::filesystem::path dir = ks::test::MakeTempDir("apache");
  ks::test::WriteFile(dir / "www/index.html", "<p>inside</p>\n");
  // The htdigest line, user:realm:MD5(user:realm:password), made by Python.
  ASSERT_EQ(ks::test::runProgram({"python3", "-c",
                                  "import hashlib,sys; a='alice:Private, Area:'; "
                                  "open(sys.argv[1],'w').write(a+hashlib.md5((a+sys.argv[2]).encode()).hexdigest()+'\\n')",
                                  (dir / "digest.pw").string(), "open s\xc3\xa9same"},
                                 dir / "py.txt"),
            0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = ks::test::freeLoopbackPort();
    ks::test::WriteFile(dir / "httpd.conf", filled(kApacheConfig, dir, port));
    ks::test::PeerProcess server({apache.string(), "-X", "-f", (dir / "httpd.conf").string()}, dir / "output.txt");
    ASSERT_TRUE(server.started());
    if (!ks::test::waitAccepting(port) || !server.running()) continue;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html?a=1";
    EXPECT_EQ(httpStatusWith(url, {"--digest", "-u", "alice:open s\xc3\xa9same"}), 200);
    answerChallengeOf(url, "/index.html?a=1", "alice", "open s\xc3\xa9same", "Digest");
    return;
  }
  FAIL() << "apache did not start: " << ks::test::ReadFile(dir / "output.txt") << ks::test::ReadFile(dir / "error.log");
}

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
  server {
    listen 127.0.0.1:@PORT@;
    root @DIR@/www;
    location / {
      auth_basic "Closed";
      auth_basic_user_file @DIR@/htpasswd;
    }
  }
}
)";

TEST(HttpAuth, BasicAgainstNginx) {
  const std::string nginx = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "";
  if (nginx.empty() || !ks::test::haveProgram("htpasswd") || !ks::test::haveProgram("curl"))
    GTEST_SKIP() << "nginx, htpasswd and curl are the peers";
  const std::filesystem::path dir = ks::test::MakeTempDir("nginx_basic");
  ks::test::WriteFile(dir / "www/index.html", "<p>inside</p>\n");
  ASSERT_EQ(ks::test::runProgram({"htpasswd", "-b", "-c", (dir / "htpasswd").string(), "bob", "p\xc3\xa4ss w:rd"},
                                 dir / "htpasswd.txt"),
            0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = ks::test::freeLoopbackPort();
    ks::test::WriteFile(dir / "nginx.conf", filled(kNginxConfig, dir, port));
    ks::test::PeerProcess server(
        {nginx, "-p", dir.string(), "-c", "nginx.conf", "-e", (dir / "error.log").string(), "-g", "daemon off;"},
        dir / "output.txt");
    ASSERT_TRUE(server.started());
    if (!ks::test::waitAccepting(port) || !server.running()) continue;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
    answerChallengeOf(url, "/index.html", "bob", "p\xc3\xa4ss w:rd", "Basic");
    // The request line Basic writes for every request passes too.
    Credentials creds("bob", "p\xc3\xa4ss w:rd");
    creds.options.AuthMethod.setString("basic");
    CharBuilder line;
    RecordingLog log;
    addBasicAuthHeader(creds.options, false, line, log, nullptr);
    line.trimTrailingCrlf();
    EXPECT_EQ(httpStatusWith(url, {"-H", text(line)}), 200);
    return;
  }
  FAIL() << "nginx did not start: " << ks::test::ReadFile(dir / "output.txt");
}

// The line protocol of tests/toolkit/net/peers/sspi_responder.py.
class Responder {
 public:
  Responder() : m_dir(ks::test::MakeTempDir("sspi_responder")) {
    const auto script = ks::test::SourceDir() / "tests/toolkit/net/peers/sspi_responder.py";
    m_peer = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"python3", script.string(), (m_dir / "port").string(), (m_dir / "config").string(),
                                 (m_dir / "record").string()},
        m_dir / "output.txt");
    // The responder renames its port file into place, without a line end.
    for (int i = 0; i < 1000 && m_port == 0; ++i) {
      m_port = std::atoi(ks::test::ReadFile(m_dir / "port").c_str());
      if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int port() const { return m_port; }
  std::string output() const { return ks::test::ReadFile(m_dir / "output.txt"); }
  void expect(const std::string& user, const std::string& domain, const std::string& password) {
    ks::test::WriteFile(m_dir / "config", nlohmann::json{{"user", user}, {"domain", domain}, {"password", password}}.dump());
  }

 private:
  std::filesystem::path m_dir;
  std::unique_ptr<ks::test::PeerProcess> m_peer;
  int m_port = 0;
};

class LineConnection {
 public:
  explicit LineConnection(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  LineConnection(const LineConnection&) = delete;
  LineConnection& operator=(const LineConnection&) = delete;
  ~LineConnection() { close(m_fd); }
  std::string exchange(const std::string& line) {
    const std::string out = line + "\n";
    if (!m_ok || ::send(m_fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return "";
    std::string in;
    char c = 0;
    while (recv(m_fd, &c, 1, 0) == 1 && c != '\n') in += c;
    return in;
  }

 private:
  int m_fd;
  bool m_ok = false;
};

// Two legs through computeAuthorization against the scripted responder:
// NTLM built by NtlmImpl (a Login is set) and Negotiate through the SSPI
// stand-in.
TEST(HttpAuth, NtlmAndNegotiateAgainstTheResponder) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is needed for the responder";
  Responder responder;
  ASSERT_NE(responder.port(), 0) << responder.output();
  const struct {
    const char* offered;
    const char* scheme;
    const char* user;
    const char* domain;
    const char* password;
  } cases[] = {{"NTLM", "NTLM", "alice", "CORP", "Pass w0rd"},
               {"Negotiate", "Negotiate", "bob", "", "s\xc3\xa9same"},
               {"NTLM", "NTLM", "carol", "", "x-pass-7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + c.user);
    responder.expect(c.user, c.domain, c.password);
    Credentials creds(c.user, c.password, c.domain);
    MsSspiHolder holder;
    bool finished = true;
    CharBuilder first;
    RecordingLog log;
    ASSERT_TRUE(computeAuthorization("/", "GET", 401, Header(std::string("WWW-Authenticate: ") + c.offered),
                                     creds.options, false, &holder, finished, first, nullptr, log))
        << log.lines;
    ASSERT_EQ(text(first).rfind(std::string(c.scheme) + " ", 0), 0u);
    LineConnection server(responder.port());
    const std::string challenge = server.exchange(text(first));
    ASSERT_EQ(challenge.substr(0, 4), "401 ") << challenge;
    CharBuilder second;
    ASSERT_TRUE(computeAuthorization(
        "/", "GET", 401, Header(std::string("WWW-Authenticate: ") + c.scheme + " " + challenge.substr(4)),
        creds.options, true, &holder, finished, second, nullptr, log))
        << log.lines;
    ASSERT_EQ(text(second).rfind(std::string(c.scheme) + " ", 0), 0u);
    EXPECT_EQ(finished, std::string(c.scheme) != "NTLM");
    EXPECT_EQ(server.exchange(text(second).substr(std::strlen(c.scheme) + 1)), "200");
    EXPECT_EQ(log.lines.find(c.password), std::string::npos);
  }
}

// A fake "secur32.dll" whose one package answers a scripted status per
// call, to drive the SSPI legs of computeAuthorization.
namespace fake {

std::vector<SECURITY_STATUS> statuses;
std::vector<std::string> inputs;
int calls = 0;
SecPkgInfoA package{0, 1, 10, 64, const_cast<SEC_CHAR*>("Kerberos"), const_cast<SEC_CHAR*>("fake")};

SECURITY_STATUS enumerate(ULONG* count, SecPkgInfoA** info) {
  *count = 1;
  *info = &package;
  return SEC_E_OK;
}
SECURITY_STATUS acquire(SEC_CHAR*, SEC_CHAR*, ULONG, void*, void*, SEC_GET_KEY_FN, void*, PCredHandle cred,
                        PTimeStamp) {
  cred->dwLower = 7;
  return SEC_E_OK;
}
SECURITY_STATUS freeCredentials(PCredHandle) { return SEC_E_OK; }
SECURITY_STATUS initialize(PCredHandle, PCtxtHandle, SEC_CHAR*, ULONG req, ULONG, ULONG, PSecBufferDesc input, ULONG,
                           PCtxtHandle newContext, PSecBufferDesc output, ULONG* attrs, PTimeStamp) {
  inputs.push_back(input ? std::string(static_cast<const char*>(input->pBuffers[0].pvBuffer), input->pBuffers[0].cbBuffer)
                         : "");
  const std::string token = "TOKEN" + std::to_string(++calls);
  std::memcpy(output->pBuffers[0].pvBuffer, token.data(), token.size());
  output->pBuffers[0].cbBuffer = static_cast<ULONG>(token.size());
  newContext->dwLower = 9;
  *attrs = req;
  return calls <= static_cast<int>(statuses.size()) ? statuses[calls - 1] : SEC_E_INTERNAL_ERROR;
}
SECURITY_STATUS complete(PCtxtHandle, PSecBufferDesc) { return SEC_E_OK; }
SECURITY_STATUS deleteContext(PCtxtHandle) { return SEC_E_OK; }
SECURITY_STATUS freeBuffer(void*) { return SEC_E_OK; }

SecurityFunctionTableA table = [] {
  SecurityFunctionTableA t{};
  t.EnumerateSecurityPackagesA = &enumerate;
  t.AcquireCredentialsHandleA = &acquire;
  t.FreeCredentialsHandle = &freeCredentials;
  t.InitializeSecurityContextA = &initialize;
  t.CompleteAuthToken = &complete;
  t.DeleteSecurityContext = &deleteContext;
  t.FreeContextBuffer = &freeBuffer;
  return t;
}();
SecurityFunctionTableA* init() { return &table; }

struct Installed {
  explicit Installed(std::vector<SECURITY_STATUS> script) {
    statuses = std::move(script);
    inputs.clear();
    calls = 0;
    win::RegisterInProcessLibrary(u"secur32.dll", {{"InitSecurityInterfaceA", &init}});
  }
  ~Installed() { win::RegisterSecurityLibrary(); }
};

}  // namespace fake

std::string b64(const std::string& s) {
  CharBuilder out;
  out.appendBase64(s.data(), static_cast<std::uint32_t>(s.size()));
  return text(out);
}

TEST(HttpAuth, SspiLegsThroughAFakePackage) {
  const struct {
    const char* label;
    std::vector<SECURITY_STATUS> statuses;
    std::vector<bool> finishedAfter;  // per continuing step; the last step may fail
    bool lastFails;
  } cases[] = {
      {"two legs", {SEC_I_CONTINUE_NEEDED, SEC_E_OK}, {true}, false},
      {"three legs", {SEC_I_CONTINUE_NEEDED, SEC_I_CONTINUE_NEEDED, SEC_E_OK}, {false, true}, false},
      {"refused", {SEC_I_CONTINUE_NEEDED, SEC_E_LOGON_DENIED}, {true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake::Installed installed(c.statuses);
    Credentials creds("", "pw", "REALM");
    MsSspiHolder holder;
    bool finished = true;
    CharBuilder value;
    RecordingLog log;
    ASSERT_TRUE(computeAuthorization("/", "GET", 401, Header("WWW-Authenticate: Kerberos"), creds.options, false,
                                     &holder, finished, value, nullptr, log))
        << log.lines;
    EXPECT_EQ(text(value), "Kerberos " + b64("TOKEN1"));
    EXPECT_FALSE(finished);
    for (std::size_t step = 0; step < c.finishedAfter.size(); ++step) {
      const std::string server = "SERVER" + std::to_string(step);
      const bool fails = c.lastFails && step + 1 == c.finishedAfter.size();
      RecordingLog stepLog;
      EXPECT_EQ(computeAuthorization("/", "GET", 401, Header("WWW-Authenticate: Kerberos " + b64(server)),
                                     creds.options, true, &holder, finished, value, nullptr, stepLog),
                !fails)
          << stepLog.lines;
      EXPECT_EQ(fake::inputs.back(), server);
      if (fails) {
        EXPECT_EQ(value.getSize(), 0u);
        continue;
      }
      EXPECT_EQ(finished, c.finishedAfter[step]);
      EXPECT_EQ(text(value), "Kerberos " + b64("TOKEN" + std::to_string(step + 2)));
    }
  }
}

// The stand-in offers no Kerberos and no logon credentials: both fail
// cleanly.
TEST(HttpAuth, KerberosAndLogonCredentialsFailCleanly) {
  const struct {
    const char* offered;
    const char* login;
  } cases[] = {{"Kerberos", "u"}, {"NTLM", ""}, {"Negotiate", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    Credentials creds(c.login, "pw");
    MsSspiHolder holder;
    bool finished = false;
    CharBuilder value;
    RecordingLog log;
    EXPECT_FALSE(computeAuthorization("/", "GET", 401, Header(std::string("WWW-Authenticate: ") + c.offered),
                                      creds.options, false, &holder, finished, value, nullptr, log));
    EXPECT_EQ(value.getSize(), 0u);
    EXPECT_FALSE(log.lines.empty());
  }
}

}  // namespace
