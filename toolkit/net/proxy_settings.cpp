#include "toolkit/net/proxy_settings.h"

#include <cstring>
#include <new>
#include <string>

#include "toolkit/wincrypt/registry_access.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"

namespace {

// The secret in the caller's text, which is marked secure first.
bool readSecret(const SecretString& secret, ByteBuffer& key, MultiString& out) {
  out.setSecure(true);
  out.secureClear();
  if (secret.isEmpty()) return true;
  NullLog quiet;
  return secret.getSecret(key, out, quiet);
}

bool storeSecret(SecretString& secret, ByteBuffer& key, const char* utf8) {
  secret.wipe();
  if (!utf8 || !*utf8) return true;
  NullLog quiet;
  return secret.setString(key, utf8, quiet);
}

bool copySecret(const SecretString& from, ByteBuffer& fromKey, SecretString& to, ByteBuffer& toKey) {
  SecureMultiString text;
  return readSecret(from, fromKey, text) && storeSecret(to, toKey, text.getUtf8());
}

// ASCII and Latin-1 capitals only, as host names are compared elsewhere.
void lowerAsciiAndLatin1(std::u16string& text) {
  for (char16_t& c : text) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 0x20);
  }
}

// The decimal number after blanks and tabs, with an optional sign; 0 when
// there is none or it does not fit.
std::int32_t leadingNumber(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  std::int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

HttpProxySettings::HttpProxySettings() { m_secretKey.setSecure(true); }

HttpProxySettings::~HttpProxySettings() { password.wipe(); }

HttpProxySettings* HttpProxySettings::create() { return new (std::nothrow) HttpProxySettings(); }

bool HttpProxySettings::getPassword(MultiString& out) const { return readSecret(password, m_secretKey, out); }

bool HttpProxySettings::setPassword(const MultiString& in) {
  SecureMultiString text;
  text.copyFrom(in);
  return storeSecret(password, m_secretKey, text.getUtf8());
}

void HttpProxySettings::setHostname(const char* utf8) {
  MultiString text(utf8 ? utf8 : "");
  std::u16string wide = text.getWide() ? text.getWide() : u"";
  lowerAsciiAndLatin1(wide);
  text.setUtf16(wide.c_str());
  CharBuilder host(text.getUtf8());
  host.replaceAll("http://", "");
  host.replaceAll("https://", "");
  host.removeChar('/');
  hostname.setUtf8(host.getString());
}

void HttpProxySettings::copyFrom(const HttpProxySettings& other) {
  if (&other == this) return;
  authMethod.copyFrom(other.authMethod);
  username.copyFrom(other.username);
  copySecret(other.password, other.m_secretKey, password, m_secretKey);
  ntlmDomain.copyFrom(other.ntlmDomain);
  hostname.copyFrom(other.hostname);
  port = other.port;
  useSystemProxy = other.useSystemProxy;
}

void HttpProxySettings::clear() {
  authMethod.clear();
  username.clear();
  password.wipe();
  ntlmDomain.clear();
  hostname.clear();
  port = 80;
}

bool HttpProxySettings::hasProxy() const { return !hostname.isEmpty() && port != 0; }

bool HttpProxySettings::authNeedsConnect() {
  return authMethod.equalsUtf8NoCase("ntlm") || authMethod.equalsUtf8NoCase("digest") ||
         authMethod.equalsUtf8NoCase("negotiate");
}

void HttpProxySettings::getProxyHostAndPort(bool tls, CharBuilder& hostOut, std::int32_t& portOut, LogSink* log) {
  if (!hostname.isEmpty()) {
    hostOut.setString(hostname.getUtf8());
    portOut = port;
    return;
  }
  if (useSystemProxy) {
    LogContextGuard context(log, "GetIEProxySetting");
    CharBuilder proxy;
    bool enabled = false;
    RegistryAccess::getIeProxySettings(tls ? "https" : "http", proxy, enabled, log);
    if (proxy.getSize() != 0 && log && log->verbose()) {
      log->logData("IE_Proxy", proxy.getString());
      log->logDataInt("IE_ProxyEnabled", enabled ? 1 : 0);
    }
    if (enabled && proxy.getSize() != 0) setHostAndPort(proxy.getString());
  }
  hostOut.setString(hostname.getUtf8());
  portOut = port;
}

void HttpProxySettings::setHostAndPort(const char* text) {
  CharBuilder all(text ? text : "");
  if (all.beginsWithNoCase("http://")) {
    all.removeRange(0, 7);
  } else if (all.beginsWithNoCase("https://")) {
    all.removeRange(0, 8);
  }
  const char* colon = std::strchr(all.getString(), ':');
  port = 80;
  if (!colon) {
    setHostname(all.getString());
    return;
  }
  const std::int32_t number = leadingNumber(colon + 1);
  if (number > 0) port = number;
  all.truncateAt(static_cast<std::uint32_t>(colon - all.getString()));
  setHostname(all.getString());
}

void HttpProxySettings::httpProxyInfo(LogSink* log) {
  if (!log) return;
  LogContextGuard context(log, "httpProxyInfo");
  log->logDataMs("HttpProxyAuthMethod", authMethod);
  log->logDataMs("HttpProxyUsername", username);
  log->logDataMs("HttpProxyNtlmDomain", ntlmDomain);
  log->logDataMs("HttpProxyHostname", hostname);
  log->logDataInt("HttpProxyPort", port);
}

SocksProxySettings::SocksProxySettings() { m_secretKey.setSecure(true); }

SocksProxySettings::~SocksProxySettings() { socksPassword.wipe(); }

bool SocksProxySettings::getSocksPassword(MultiString& out) const {
  return readSecret(socksPassword, m_secretKey, out);
}

bool SocksProxySettings::setSocksPassword(MultiString& in) {
  in.setSecure(true);
  return storeSecret(socksPassword, m_secretKey, in.getUtf8());
}

void SocksProxySettings::socksHostnameAnsi(CharBuilder& out) { out.setString(socksHostname.getAnsi()); }

void SocksProxySettings::socksUsernameAnsi(CharBuilder& out) { out.setString(socksUsername.getAnsi()); }

bool SocksProxySettings::socksPasswordAnsi(CharBuilder& out) const {
  out.setSecure(true);
  out.wipeAndFree();
  SecureMultiString text;
  if (!getSocksPassword(text)) return false;
  return out.setString(text.getAnsi());
}
