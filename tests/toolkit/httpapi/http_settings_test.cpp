#include "toolkit/httpapi/http_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/certstore/chain_fixtures.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/api/secure_string_impl.h"
#include "toolkit/certstore/cert_chain_impl.h"

namespace {

using io_test::RecordingLog;

constexpr const char* kFirefox71 = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:71.0) Gecko/20100101 Firefox/71.0";
constexpr const char* kFirefox68 = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:68.0) Gecko/20100101 Firefox/68.0";
constexpr const char* kEdge =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/64.0.3282.140 "
    "Safari/537.36 Edge/18.17763";

// One reference, released at scope exit.
struct Settings {
  Settings() : p(HttpSettings::create()) {}
  ~Settings() {
    if (p) p->decRef();
  }
  HttpSettings* operator->() const { return p; }
  HttpSettings* p;
};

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

std::string logOf(ImplBase& object) {
  MultiString out;
  object.getLastErrorText(out);
  return out.getUtf8();
}

TEST(HttpSettings, Defaults) {
  Settings s;
  ASSERT_NE(s.p, nullptr);
  EXPECT_EQ(s->get_MaxUrlLen(), 2000);
  EXPECT_EQ(s->get_ReadTimeout(), 60);
  EXPECT_TRUE(s->get_FollowRedirects());
  EXPECT_TRUE(s->get_SendCookies());
  EXPECT_TRUE(s->get_SaveCookies());
  EXPECT_EQ(s->get_MaxResponseSize(), 0u);
  EXPECT_EQ(text(&HttpSettings::get_UserAgent, *s.p), kFirefox71);
  EXPECT_FALSE(s->get_EdgeUserAgent());
  EXPECT_FALSE(s->get_FirefoxUserAgent());
  EXPECT_FALSE(s->get_KeepLargeResponseBody());
  EXPECT_FALSE(s->get_WasRedirected());
  EXPECT_FALSE(s->get_LastFromCache());
  EXPECT_EQ(text(&HttpSettings::get_Login, *s.p), "");
  EXPECT_EQ(text(&HttpSettings::get_Password, *s.p), "");
  EXPECT_EQ(text(&HttpSettings::get_FinalRedirectUrl, *s.p), "");
  EXPECT_EQ(s->get_CacheLevel(), 0);
  EXPECT_EQ(s->get_NumCacheRoots(), 0);
  // The TLS settings under it, and their lock is the object's.
  EXPECT_TRUE(s->get_RequireSslCertVerify());
  EXPECT_EQ(&s->settingsLock(), static_cast<CriticalSection*>(static_cast<ImplBase*>(s.p)));
}

TEST(HttpSettings, PlainProperties) {
  Settings s;
  s->put_MaxUrlLen(100);
  EXPECT_EQ(s->options.MaxUrlLen, 100);
  s->put_ReadTimeout(0);
  EXPECT_EQ(s->options.ReadTimeoutMs, 0);
  s->put_ReadTimeout(7);
  EXPECT_EQ(s->options.ReadTimeoutMs, 7000);
  s->options.ReadTimeoutMs = 2999;
  EXPECT_EQ(s->get_ReadTimeout(), 2);
  // Unsigned, and the high half cleared.
  s->options.MaxResponseSize = 0x700000000LL;
  s->put_MaxResponseSize(3000000000u);
  EXPECT_EQ(s->get_MaxResponseSize(), 3000000000u);
  EXPECT_EQ(s->options.MaxResponseSize, 3000000000LL);
  s->put_FollowRedirects(false);
  s->put_SendCookies(false);
  s->put_SaveCookies(false);
  EXPECT_FALSE(s->options.FollowRedirects);
  EXPECT_FALSE(s->options.SendCookies);
  EXPECT_FALSE(s->options.SaveCookies);
  s->put_FetchFromCacheEnabled(false);
  s->put_UpdateCacheEnabled(false);
  EXPECT_FALSE(s->get_FetchFromCacheEnabled());
  EXPECT_FALSE(s->get_UpdateCacheEnabled());
  s->put_UpdateCacheEnabled(true);
  EXPECT_TRUE(s->options.cacheSettings.updateCache);
  s->put_HttpProxyPort(3128);
  EXPECT_EQ(s->get_HttpProxyPort(), 3128);
}

TEST(HttpSettings, TextProperties) {
  struct Case {
    const char* name;
    void (HttpSettings::*put)(MultiString&);
    void (HttpSettings::*get)(MultiString&);
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Login", &HttpSettings::put_Login, &HttpSettings::get_Login, "DOM\\user", "DOM\\user"},
      {"LoginDomain", &HttpSettings::put_LoginDomain, &HttpSettings::get_LoginDomain, "CORP", "CORP"},
      {"AuthToken", &HttpSettings::put_AuthToken, &HttpSettings::get_AuthToken, "tok.en", "tok.en"},
      {"Password", &HttpSettings::put_Password, &HttpSettings::get_Password, "p\xC3\xA4ss", "p\xC3\xA4ss"},
      {"proxy host", &HttpSettings::put_HttpProxyHostname, &HttpSettings::get_HttpProxyHostname,
       "HTTP://Proxy.Example/", "proxy.example"},
      {"proxy host https", &HttpSettings::put_HttpProxyHostname, &HttpSettings::get_HttpProxyHostname,
       "https://a/https://b/", "ab"},
      {"proxy user", &HttpSettings::put_HttpProxyUsername, &HttpSettings::get_HttpProxyUsername, "U", "U"},
      {"proxy password", &HttpSettings::put_HttpProxyPassword, &HttpSettings::get_HttpProxyPassword, "pw", "pw"},
      {"proxy domain", &HttpSettings::put_HttpProxyNtlmDomain, &HttpSettings::get_HttpProxyNtlmDomain, "D", "D"},
      {"proxy auth", &HttpSettings::put_HttpProxyAuthMethod, &HttpSettings::get_HttpProxyAuthMethod, "ntlm",
       "ntlm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    set(c.put, *s.p, c.in);
    EXPECT_EQ(text(c.get, *s.p), c.out);
  }
  // The password is held encrypted, not as text of the options block.
  Settings s;
  set(&HttpSettings::put_Password, *s.p, "hunter2");
  const std::string dump = [&] {
    RecordingLog log;
    s->options.dump(log);
    return log.joined();
  }();
  EXPECT_EQ(dump.find("hunter2"), std::string::npos);
}

TEST(HttpSettings, PasswordFromSecureString) {
  struct Case {
    const char* name;
    bool (HttpSettings::*set)(SecureStringImpl&);
    const char* context;
    const char* otherContext;
    const char* secret;
  };
  const Case cases[] = {
      {"SetPassword", &HttpSettings::SetPassword, "SetPassword", "SetSecurePassword", "p\xC3\xA4ss w0rd"},
      {"SetSecurePassword", &HttpSettings::SetSecurePassword, "SetSecurePassword", "SetPassword", "s3cret"},
      {"empty", &HttpSettings::SetPassword, "SetPassword", "SetSecurePassword", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    set(&HttpSettings::put_Password, *s.p, "old");
    SecureStringImpl* secure = SecureStringImpl::create();
    ASSERT_NE(secure, nullptr);
    MultiString in;
    in.setUtf8(c.secret);
    ASSERT_TRUE(secure->Append(in));
    EXPECT_TRUE((s.p->*c.set)(*secure));
    EXPECT_EQ(text(&HttpSettings::get_Password, *s.p), c.secret);
    const std::string log = logOf(*s.p);
    EXPECT_NE(log.find(c.context), std::string::npos) << log;
    EXPECT_EQ(log.find(c.otherContext), std::string::npos) << log;
    if (*c.secret) {
      EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
    }
    // The secure string keeps its secret.
    MultiString still;
    EXPECT_TRUE(secure->Access(still));
    EXPECT_EQ(still.getUtf8(), std::string(c.secret));
    secure->decRef();
  }
}

TEST(HttpSettings, UserAgentPresets) {
  Settings s;
  s->put_EdgeUserAgent(true);
  EXPECT_EQ(text(&HttpSettings::get_UserAgent, *s.p), kEdge);
  s->put_FirefoxUserAgent(true);
  EXPECT_FALSE(s->get_EdgeUserAgent());
  EXPECT_TRUE(s->get_FirefoxUserAgent());
  EXPECT_EQ(text(&HttpSettings::get_UserAgent, *s.p), kFirefox68);
  // Off only stores the flag.
  s->put_FirefoxUserAgent(false);
  EXPECT_FALSE(s->get_FirefoxUserAgent());
  EXPECT_EQ(text(&HttpSettings::get_UserAgent, *s.p), kFirefox68);
  s->put_EdgeUserAgent(true);
  s->put_EdgeUserAgent(false);
  EXPECT_EQ(text(&HttpSettings::get_UserAgent, *s.p), kEdge);
  // One field only, whatever the presets did.
  std::int32_t agents = 0;
  for (std::int32_t i = 0; i < s->options.defaultHeaders.numFields(); ++i) {
    CharBuilder name;
    s->options.defaultHeaders.getFieldName(i, name);
    if (name.equalsNoCase("User-Agent")) ++agents;
  }
  EXPECT_EQ(agents, 1);
  set(&HttpSettings::put_UserAgent, *s.p, "");
  EXPECT_EQ(text(&HttpSettings::get_UserAgent, *s.p), "");
  EXPECT_FALSE(s->options.defaultHeaders.hasField("User-Agent"));
  set(&HttpSettings::put_UserAgent, *s.p, "probe/1");
  EXPECT_EQ(text(&HttpSettings::get_UserAgent, *s.p), "probe/1");
}

TEST(HttpSettings, DefaultHeaders) {
  Settings s;
  s->setDefaultHeader("X-One", "1");
  s->setDefaultHeader("X-One", "2");
  CharBuilder value;
  EXPECT_TRUE(s->options.defaultHeaders.getFieldValue("x-one", value));
  EXPECT_STREQ(value.getString(), "2");
  s->setDefaultHeader("Accept", nullptr);
  EXPECT_FALSE(s->options.defaultHeaders.hasField("Accept"));
  s->setDefaultHeader("X-One", "");
  EXPECT_FALSE(s->options.defaultHeaders.hasField("X-One"));
}

TEST(HttpSettings, CacheRootsAndLevels) {
  Settings s;
  ASSERT_NE(s->options.cache, nullptr);
  struct Case {
    std::int32_t in;
    std::int32_t out;
  };
  for (const Case& c : {Case{7, 2}, Case{-1, 0}, Case{1, 1}, Case{2, 2}}) {
    s->put_CacheLevel(c.in);
    EXPECT_EQ(s->get_CacheLevel(), c.out) << c.in;
  }
  MultiString dir;
  dir.setUtf8("C:/cache/one");
  s->AddCacheRoot(dir);
  EXPECT_NE(logOf(*s.p).find("dir"), std::string::npos);
  dir.setUtf8("C:/cache/two");
  s->AddCacheRoot(dir);
  EXPECT_EQ(s->get_NumCacheRoots(), 2);
  MultiString root;
  root.setUtf8("stale");
  EXPECT_FALSE(s->GetCacheRoot(5, root));
  EXPECT_TRUE(root.isEmpty());
  dir.setUtf8("C:/cache/three");
  s->SetCacheRoot(dir);
  EXPECT_EQ(s->get_NumCacheRoots(), 1);
  EXPECT_TRUE(s->GetCacheRoot(0, root));
  EXPECT_NE(std::string(root.getUtf8()).find("three"), std::string::npos);
}

TEST(HttpSettings, LastResponseBodyKeepsSmallBodies) {
  struct Case {
    std::uint32_t size;
    bool keepLarge;
    bool kept;
  };
  const Case cases[] = {
      {0, false, true},          {65536, false, true},   {65537, false, false},
      {100000, false, false},    {100000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Settings s;
    s->put_KeepLargeResponseBody(c.keepLarge);
    MultiString old;
    old.setUtf8("previous");
    s->keepLastResponseBody(old);
    MultiString body;
    body.setUtf8(std::string(c.size, 'b').c_str());
    s->keepLastResponseBody(body);
    EXPECT_EQ(text(&HttpSettings::get_LastResponseBody, *s.p).size(), c.kept ? c.size : 0u);
  }
  Settings s;
  MultiString body;
  body.setUtf8("page");
  s->keepLastResponseBody(body);
  s->lastResult.wasRedirected = true;
  s->lastResult.redirectUrl.setString("http://127.0.0.1/final");
  EXPECT_TRUE(s->get_WasRedirected());
  EXPECT_EQ(text(&HttpSettings::get_FinalRedirectUrl, *s.p), "http://127.0.0.1/final");
  s->clearLastResponse();
  EXPECT_EQ(text(&HttpSettings::get_LastResponseBody, *s.p), "");
  EXPECT_FALSE(s->get_WasRedirected());
}

TEST(HttpSettings, PossibleLoginDomainError) {
  struct Case {
    const char* login;
    const char* lines;
  };
  const Case cases[] = {
      {"CORP\\alice",
       "enter:PossibleLoginDomainError|info:Warning: Your Login seems to contain a domain part.|"
       "loginValue=CORP\\alice|"
       "info:If an NTLM authentication failure occurs, try setting the LoginDomain and Login properties as "
       "follows:|info:Set http.LoginDomain = \"CORP\"|info:Set http.Login = \"alice\"|leave|"},
      // The domain's first occurrence goes, then the backslash.
      {"ab\\xabyab",
       "enter:PossibleLoginDomainError|info:Warning: Your Login seems to contain a domain part.|"
       "loginValue=ab\\xabyab|"
       "info:If an NTLM authentication failure occurs, try setting the LoginDomain and Login properties as "
       "follows:|info:Set http.LoginDomain = \"ab\"|info:Set http.Login = \"xabyab\"|leave|"},
      {"\\bob",
       "enter:PossibleLoginDomainError|info:Warning: Your Login seems to contain a domain part.|"
       "loginValue=\\bob|"
       "info:If an NTLM authentication failure occurs, try setting the LoginDomain and Login properties as "
       "follows:|info:Set http.LoginDomain = \"\"|info:Set http.Login = \"bob\"|leave|"},
      {"alice@corp", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    Settings s;
    set(&HttpSettings::put_Login, *s.p, c.login);
    RecordingLog log;
    s->PossibleLoginDomainError(log);
    EXPECT_EQ(log.joined(), c.lines);
    // Only a warning: nothing changes.
    EXPECT_EQ(text(&HttpSettings::get_Login, *s.p), c.login);
  }
}

class HttpSettingsClientCert : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CHAIN_FIXTURES(); }
};

TEST_F(HttpSettingsClientCert, FailedPfxAfterAGoodOneLeavesNoChain) {
  const std::string pfxPath = certstoretest::writeDriveFile("client.pfx", chaintest::chainFile("chain.pfx"));
  Settings s;
  ASSERT_TRUE(s->SetSslClientCertPfx(pfxPath.c_str(), chaintest::kPfxPassword)) << logOf(*s.p);
  SharedCertChain* chain = s->getClientCertChain();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->numCerts(), 3);
  EXPECT_NE(logOf(*s.p).find("SetSslClientCertPfx"), std::string::npos);
  EXPECT_TRUE(s->getLastMethodSuccess());

  // A copy shares the chain and keeps it after the source is gone.
  TlsSettings copy;
  {
    Settings source;
    ASSERT_TRUE(source->SetSslClientCertPfx(pfxPath.c_str(), chaintest::kPfxPassword));
    copy.copyTlsSettingsFrom(*source.p);
  }
  ASSERT_NE(copy.getClientCertChain(), nullptr);
  EXPECT_EQ(copy.getClientCertChain()->numCerts(), 3);
  EXPECT_EQ(copy.getClientCertChain()->refCount(), 1);

  EXPECT_FALSE(s->SetSslClientCertPfx(pfxPath.c_str(), "wrong password"));
  EXPECT_EQ(s->getClientCertChain(), nullptr);
  EXPECT_FALSE(s->getLastMethodSuccess());
  const std::string log = logOf(*s.p);
  EXPECT_NE(log.find("Failed."), std::string::npos) << log;
  EXPECT_EQ(log.find("Success."), std::string::npos) << log;
}

}  // namespace
