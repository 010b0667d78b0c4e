#pragma once
// The proxy configuration every socket-using settings object carries:
// HttpProxySettings (a CONNECT or forwarding HTTP proxy, its
// authentication, optionally the current user's system proxy) and
// SocksProxySettings (a SOCKS4 or SOCKS5 proxy). Both passwords are kept
// only as SecretString under a key of their own object and are never
// logged. Not locked: the owner's property forwarders lock around each use.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/secret_bytes.h"

class CharBuilder;
class LogSink;

class HttpProxySettings {
 public:
  HttpProxySettings();
  HttpProxySettings(const HttpProxySettings&) = delete;
  HttpProxySettings& operator=(const HttpProxySettings&) = delete;
  virtual ~HttpProxySettings();
  // Null when memory is short.
  static HttpProxySettings* create();

  void getAuthMethod(MultiString& out) { out.copyFrom(authMethod); }
  void setAuthMethod(const MultiString& in) { authMethod.copyFrom(in); }
  void getUsername(MultiString& out) { out.copyFrom(username); }
  void setUsername(const MultiString& in) { username.copyFrom(in); }
  // The caller's text is marked secure before the password goes into it.
  bool getPassword(MultiString& out) const;
  bool setPassword(const MultiString& in);
  void getNtlmDomain(MultiString& out) { out.copyFrom(ntlmDomain); }
  void setNtlmDomain(const MultiString& in) { ntlmDomain.copyFrom(in); }
  void getHostname(MultiString& out) { out.copyFrom(hostname); }
  // Lower-cases ASCII and Latin-1 letters, then drops every "http://",
  // "https://" and "/".
  void setHostname(const char* utf8);
  std::int32_t getPort() const { return port; }
  void setPort(std::int32_t p) { port = p; }
  bool getUseSystemProxy() const { return useSystemProxy; }
  void setUseSystemProxy(bool on) { useSystemProxy = on; }
  bool getPlainForwarding() const { return plainForwarding; }
  void setPlainForwarding(bool on) { plainForwarding = on; }

  // The five texts, the port and useSystemProxy; plainForwarding stays.
  void copyFrom(const HttpProxySettings& other);
  // Empties the texts and sets port 80; the flags stay.
  void clear();
  bool hasProxy() const;
  // "ntlm", "digest" or "negotiate" in any case.
  bool authNeedsConnect();
  // The proxy to connect to. With an empty hostname and useSystemProxy set,
  // the user's enabled system proxy for the scheme is stored first, so
  // later calls give the same proxy whatever their scheme.
  void getProxyHostAndPort(bool tls, CharBuilder& hostOut, std::int32_t& portOut, LogSink* log);
  // "host:port"; a port that is missing, 0 or no number gives 80. A scheme
  // in front is dropped (its colon is no port separator).
  void setHostAndPort(const char* text);
  // Logs everything but the password.
  void httpProxyInfo(LogSink* log);

  MultiString authMethod;
  MultiString username;
  SecretString password;
  MultiString ntlmDomain;
  MultiString hostname;
  std::int32_t port = 80;
  bool useSystemProxy = false;
  bool plainForwarding = true;

 private:
  mutable ByteBuffer m_secretKey;
};

class SocksProxySettings {
 public:
  SocksProxySettings();
  SocksProxySettings(const SocksProxySettings&) = delete;
  SocksProxySettings& operator=(const SocksProxySettings&) = delete;
  virtual ~SocksProxySettings();

  void getSocksHostname(MultiString& out) { out.copyFrom(socksHostname); }
  void setSocksHostname(const MultiString& in) { socksHostname.copyFrom(in); }
  void getSocksUsername(MultiString& out) { out.copyFrom(socksUsername); }
  void setSocksUsername(const MultiString& in) { socksUsername.copyFrom(in); }
  // The getter marks the caller's text secure, the setter its argument.
  bool getSocksPassword(MultiString& out) const;
  bool setSocksPassword(MultiString& in);
  std::int32_t getSocksPort() const { return socksPort; }
  void setSocksPort(std::int32_t p) { socksPort = p; }
  std::int32_t getSocksVersion() const { return socksVersion; }
  // 4 or 5; anything else switches SOCKS off (0).
  void setSocksVersion(std::int32_t n) { socksVersion = n == 4 || n == 5 ? n : 0; }

  // The texts in the ANSI code page, for the wire; out's content is replaced.
  void socksHostnameAnsi(CharBuilder& out);
  void socksUsernameAnsi(CharBuilder& out);
  // out is marked secure first.
  bool socksPasswordAnsi(CharBuilder& out) const;

  std::int32_t socksPort = 1080;
  std::int32_t socksVersion = 0;
  MultiString socksUsername;
  SecretString socksPassword;
  MultiString socksHostname;

 private:
  mutable ByteBuffer m_secretKey;
};
