#include "toolkit/net/proxy_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket_settings.h"

namespace {

std::string hostOf(HttpProxySettings& s) {
  MultiString out;
  s.getHostname(out);
  return out.getUtf8();
}

TEST(ProxySettings, SetHostnameNormalises) {
  struct Case {
    const char* in;
    const char* stored;
  } cases[] = {
      {"HTTPS://Proxy.Example.COM/", "proxy.example.com"},
      {"HtTp://proxy.lan", "proxy.lan"},
      {"proxy.lan", "proxy.lan"},
      {"http://a/b/c/", "abc"},
      {"https://http://x", "x"},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x97.DE", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x97.de"},  // ÄÖÜ× : × has no case
      {"\xCE\xA3.GR", "\xCE\xA3.gr"},  // only ASCII and Latin-1 letters change
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    HttpProxySettings s;
    s.setHostname(c.in);
    EXPECT_EQ(hostOf(s), c.stored);
  }
}

TEST(ProxySettings, SetHostAndPortRows) {
  struct Case {
    const char* in;
    const char* host;
    std::int32_t port;
  } cases[] = {
      {"proxy.lan:3128", "proxy.lan", 3128},
      {"proxy.lan", "proxy.lan", 80},
      {"host:0", "host", 80},
      {"host:", "host", 80},
      {"host: \t8080", "host", 8080},
      {"host:+81", "host", 81},
      {"host:-5", "host", 80},
      {"host:abc", "host", 80},
      {"host:99999999999", "host", 80},
      {"host:8080:9090", "host", 8080},
      {"PROXY.Lan:3128", "proxy.lan", 3128},
      {"http://proxy.lan:3128", "proxy.lan", 3128},
      {"HTTPS://Proxy.Lan:8443/", "proxy.lan", 8443},
      {"", "", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    HttpProxySettings s;
    s.setPort(1);
    s.setHostAndPort(c.in);
    EXPECT_EQ(hostOf(s), c.host);
    EXPECT_EQ(s.getPort(), c.port);
  }
}

void writeProxyHive(const char* server, const char* enable) {
  std::string text = "[Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";
  text += std::string("ProxyServer=sz:") + server + "\n";
  text += std::string("ProxyEnable=dword:") + enable + "\n";
  ks::test::WriteFile(win::RootFolder() / "registry" / "HKEY_CURRENT_USER.reg", text);
}

constexpr const char* kTwoProxies = "http%3Da.lan:3128;https%3Db.lan:8443";

TEST(ProxySettings, SystemProxyIsStoredOnceAndReused) {
  writeProxyHive(kTwoProxies, "00000001");
  struct Case {
    bool firstTls;
    const char* host;
    std::int32_t port;
  } cases[] = {{true, "b.lan", 8443}, {false, "a.lan", 3128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstTls);
    HttpProxySettings s;
    s.setUseSystemProxy(true);
    RecordingLog log(true);
    log.setVerbose(true);
    CharBuilder host;
    std::int32_t port = 0;
    s.getProxyHostAndPort(c.firstTls, host, port, &log);
    EXPECT_STREQ(host.getString(), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(log.lines, std::string("enter:GetIEProxySetting|IE_Proxy=") + c.host + ":" + std::to_string(c.port) +
                             "|IE_ProxyEnabled=1|leave|");
    // Stored: the other scheme, and a changed system setting, give the same.
    writeProxyHive("elsewhere:1", "00000001");
    RecordingLog again(true);
    host.clear();
    s.getProxyHostAndPort(!c.firstTls, host, port, &again);
    EXPECT_STREQ(host.getString(), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(again.lines, "") << "the registry is not read again";
    writeProxyHive(kTwoProxies, "00000001");
  }
}

TEST(ProxySettings, SystemProxyOnlyWhenAskedAndEnabled) {
  struct Case {
    const char* what;
    const char* enable;
    bool useSystem;
    const char* host;
  } cases[] = {
      {"enabled", "00000001", true, "a.lan"},
      {"disabled", "00000000", true, ""},
      {"not asked for", "00000001", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeProxyHive(kTwoProxies, c.enable);
    HttpProxySettings s;
    s.setUseSystemProxy(c.useSystem);
    CharBuilder host("x");
    std::int32_t port = 0;
    s.getProxyHostAndPort(false, host, port, nullptr);
    EXPECT_STREQ(host.getString(), c.host);
    EXPECT_EQ(s.hasProxy(), *c.host != 0);
  }
  // A hostname of its own wins over the system proxy.
  writeProxyHive(kTwoProxies, "00000001");
  HttpProxySettings own;
  own.setUseSystemProxy(true);
  own.setHostname("mine.lan");
  own.setPort(9000);
  CharBuilder host;
  std::int32_t port = 0;
  own.getProxyHostAndPort(true, host, port, nullptr);
  EXPECT_STREQ(host.getString(), "mine.lan");
  EXPECT_EQ(port, 9000);
}

TEST(ProxySettings, PasswordsAreSecretsAndNeverLogged) {
  const char* kPassword = "S3cret-proxy-pw";
  HttpProxySettings s;
  s.setAuthMethod(MultiString("NTLM"));
  s.setUsername(MultiString("alice"));
  ASSERT_TRUE(s.setPassword(MultiString(kPassword)));
  s.setNtlmDomain(MultiString("CORP"));
  s.setHostname("proxy.lan");
  s.setPort(3128);

  const ByteBuffer& stored = s.password.bytes().storedCiphertext();
  const std::string storedBytes(reinterpret_cast<const char*>(stored.getData()), stored.getSize());
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_EQ(storedBytes.find(kPassword), std::string::npos);

  MultiString out;
  ASSERT_TRUE(s.getPassword(out));
  EXPECT_STREQ(out.getUtf8(), kPassword);
  EXPECT_TRUE(out.isSecure());

  RecordingLog log(true);
  log.setVerbose(true);
  s.httpProxyInfo(&log);
  EXPECT_EQ(log.lines,
            "enter:httpProxyInfo|HttpProxyAuthMethod=NTLM|HttpProxyUsername=alice|HttpProxyNtlmDomain=CORP|"
            "HttpProxyHostname=proxy.lan|HttpProxyPort=3128|leave|");

  EXPECT_TRUE(s.authNeedsConnect());
  for (const char* method : {"ntlm", "Digest", "NEGOTIATE"}) {
    s.setAuthMethod(MultiString(method));
    EXPECT_TRUE(s.authNeedsConnect()) << method;
  }
  for (const char* method : {"Basic", "", "ntlmx"}) {
    s.setAuthMethod(MultiString(method));
    EXPECT_FALSE(s.authNeedsConnect()) << method;
  }

  SocksProxySettings socks;
  MultiString given("socks-pw");
  ASSERT_TRUE(socks.setSocksPassword(given));
  EXPECT_TRUE(given.isSecure());
  CharBuilder wire;
  ASSERT_TRUE(socks.socksPasswordAnsi(wire));
  EXPECT_STREQ(wire.getString(), "socks-pw");
  EXPECT_TRUE(wire.isSecure());
  MultiString back;
  ASSERT_TRUE(socks.getSocksPassword(back));
  EXPECT_STREQ(back.getUtf8(), "socks-pw");
  EXPECT_TRUE(back.isSecure());
  MultiString empty;
  ASSERT_TRUE(socks.setSocksPassword(empty));
  ASSERT_TRUE(socks.getSocksPassword(back));
  EXPECT_STREQ(back.getUtf8(), "");
}

TEST(ProxySettings, CopyClearAndSocksFields) {
  HttpProxySettings from;
  from.setAuthMethod(MultiString("Basic"));
  from.setUsername(MultiString("bob"));
  ASSERT_TRUE(from.setPassword(MultiString("pw")));
  from.setNtlmDomain(MultiString("D"));
  from.setHostname("p.lan");
  from.setPort(8080);
  from.setUseSystemProxy(true);
  from.setPlainForwarding(true);

  HttpProxySettings to;
  to.setPlainForwarding(false);
  to.copyFrom(from);
  MultiString text;
  to.getUsername(text);
  EXPECT_STREQ(text.getUtf8(), "bob");
  to.getPassword(text);
  EXPECT_STREQ(text.getUtf8(), "pw");
  to.getAuthMethod(text);
  EXPECT_STREQ(text.getUtf8(), "Basic");
  to.getNtlmDomain(text);
  EXPECT_STREQ(text.getUtf8(), "D");
  EXPECT_EQ(hostOf(to), "p.lan");
  EXPECT_EQ(to.getPort(), 8080);
  EXPECT_TRUE(to.getUseSystemProxy());
  EXPECT_FALSE(to.getPlainForwarding()) << "copyFrom leaves plainForwarding";
  EXPECT_TRUE(to.hasProxy());
  to.setPort(0);
  EXPECT_FALSE(to.hasProxy());

  to.clear();
  EXPECT_EQ(hostOf(to), "");
  EXPECT_EQ(to.getPort(), 80);
  to.getPassword(text);
  EXPECT_STREQ(text.getUtf8(), "");
  EXPECT_TRUE(to.getUseSystemProxy());
  EXPECT_FALSE(to.getPlainForwarding());

  HttpProxySettings* made = HttpProxySettings::create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getPort(), 80);
  EXPECT_TRUE(made->getPlainForwarding());
  EXPECT_FALSE(made->getUseSystemProxy());
  delete made;

  SocksProxySettings socks;
  EXPECT_EQ(socks.getSocksPort(), 1080);
  EXPECT_EQ(socks.getSocksVersion(), 0);
  for (std::int32_t v : {4, 5, 6, 0, -1, 3}) {
    socks.setSocksVersion(v);
    EXPECT_EQ(socks.getSocksVersion(), v == 4 || v == 5 ? v : 0) << v;
  }
  socks.setSocksHostname(MultiString("socks.lan"));
  socks.setSocksUsername(MultiString("J\xC3\xBCrgen"));
  CharBuilder wire;
  socks.socksHostnameAnsi(wire);
  EXPECT_STREQ(wire.getString(), "socks.lan");
  socks.socksUsernameAnsi(wire);
  EXPECT_STREQ(wire.getString(), "J\xFCrgen");  // the ANSI code page
  socks.getSocksUsername(text);
  EXPECT_STREQ(text.getUtf8(), "J\xC3\xBCrgen");

  // The socket settings carry both as bases.
  SocketSettings settings;
  settings.setSocksVersion(5);
  settings.setHostname("Proxy.Lan");
  EXPECT_EQ(settings.getSocksVersion(), 5);
  EXPECT_EQ(hostOf(settings), "proxy.lan");
}

}  // namespace
