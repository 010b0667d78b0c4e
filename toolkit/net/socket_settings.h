#pragma once
// The settings that socket-using objects derive from, with the proxy
// settings as bases, and the TLS settings above them, which the TLS engine
// reads (and copies for itself) and into which it writes what a handshake
// negotiated.
#include <cstdint>

#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/proxy_settings.h"

class CertImpl;
class LogSink;
class SharedCertChain;
class TlsSettings;

// The socket and TLS layers read the fields directly; the properties are
// what an owning object offers its callers. A stand-alone settings object
// locks its text properties with a lock of its own; an implementation
// object that derives from it hands out its object lock instead, so that
// the properties and its methods share one lock.
class SocketSettings : public SocksProxySettings, public HttpProxySettings {
 public:
  SocketSettings();
  virtual ~SocketSettings() = default;

  virtual CriticalSection& settingsLock() { return m_ownLock; }
  // False once the owning object's validity tag is gone; the getters that
  // test it then leave their output alone.
  virtual bool settingsAlive() const { return true; }
  // The TLS settings this object is part of, or null: what a connection
  // hands its TLS channel when it starts TLS.
  virtual TlsSettings* tlsSettings() { return nullptr; }

  // 0 leaves the size to the system.
  void setSendBufferSize(std::uint32_t size);
  void setRecvBufferSize(std::uint32_t size);

  // Properties. The setters a derived object may extend are virtual (an
  // HTTP object pushes new rate limits to the connections it keeps).
  std::int32_t get_SendBufferSize() const { return static_cast<std::int32_t>(sendBufferSize); }
  virtual void put_SendBufferSize(std::int32_t size);
  std::int32_t get_ReceiveBufferSize() const { return static_cast<std::int32_t>(recvBufferSize); }
  virtual void put_ReceiveBufferSize(std::int32_t size);
  bool get_ReservedSocketFlag() const { return reservedSocketFlag; }
  virtual void put_ReservedSocketFlag(bool on) { reservedSocketFlag = on; }
  void get_ClientIpAddress(MultiString& out);
  // Trimmed, the first "http://" and then the first "https://" removed,
  // then every "/": "http://10.0.0.5/" binds to 10.0.0.5.
  void put_ClientIpAddress(MultiString& in);
  std::int32_t get_ClientPort() const { return static_cast<std::int32_t>(bindPort); }
  void put_ClientPort(std::int32_t port) { bindPort = static_cast<std::uint32_t>(port); }
  // Whole seconds, rounded down; no range check either way.
  std::int32_t get_ConnectTimeout() const { return static_cast<std::int32_t>(connectTimeoutMs / 1000u); }
  void put_ConnectTimeout(std::int32_t seconds) { connectTimeoutMs = static_cast<std::uint32_t>(seconds) * 1000u; }
  std::int32_t get_ConnectTimeoutMs() const { return static_cast<std::int32_t>(connectTimeoutMs); }
  void put_ConnectTimeoutMs(std::int32_t ms) { connectTimeoutMs = static_cast<std::uint32_t>(ms); }
  bool get_PreferIpv6() const { return preferIpv6; }
  void put_PreferIpv6(bool on) { preferIpv6 = on; }
  std::int32_t get_MaxUploadRate() const { return static_cast<std::int32_t>(uploadBandwidth); }
  virtual void put_MaxUploadRate(std::int32_t bytesPerSec);
  std::int32_t get_MaxDownloadRate() const { return static_cast<std::int32_t>(downloadBandwidth); }
  virtual void put_MaxDownloadRate(std::int32_t bytesPerSec);
  std::int32_t get_ConnectFailReason() const { return connectFailReason; }

  std::uint32_t sendBufferSize = 262144;
  bool sendBufferSystemDefault = false;
  std::uint32_t recvBufferSize = 4194304;
  bool recvBufferSystemDefault = false;
  CharBuilder bindIpAddress;
  std::uint32_t bindPort = 0;
  // 0 means 21600000 to the connect code.
  std::uint32_t connectTimeoutMs = 30000;
  bool preferIpv6;
  std::uint32_t downloadBandwidth = 0;
  std::uint32_t uploadBandwidth = 0;
  // Stored and reported only.
  bool reservedSocketFlag = false;
  // The socket layer's failure code of the last connect (0: success),
  // written by the request methods after each request.
  std::int32_t connectFailReason = 0;

 private:
  CriticalSection m_ownLock;
};

// The certificate holder's set supplies the intermediates and roots from
// which client chains are built and against which client certificates are
// checked.
class TlsSettings : public SocketSettings, public SysCertsHolder {
 public:
  TlsSettings() = default;
  TlsSettings(const TlsSettings&) = delete;
  TlsSettings& operator=(const TlsSettings&) = delete;
  ~TlsSettings() override;
  TlsSettings* tlsSettings() override { return this; }

  // The chain offered when a server asks for a client certificate; no
  // reference is added.
  SharedCertChain* getClientCertChain() const { return m_clientCertChain; }
  // Holds chain with a reference of its own (null holds none).
  void setClientCertChain(SharedCertChain* chain);

  // False, with "RSA key size is too small.", for a key below minRsaKeySize,
  // or below 1024 bits whatever minRsaKeySize says: smaller RSA keys are
  // no protection at all.
  static constexpr std::int32_t kRsaKeySizeFloor = 1024;
  bool checkMinRsaKeySize(std::int32_t bits, LogSink* log) const;
  // The TLS properties. Texts are copied under the settings lock.
  void get_TlsPinSet(MultiString& out);
  void put_TlsPinSet(MultiString& in);
  void get_AllowedCiphers(MultiString& out);
  // Stored lower-cased. The sizes "rsa512", "rsa1024" and "rsa2048" set
  // minRsaKeySize, the smallest named winning in any order, never below
  // kRsaKeySizeFloor; "securerenegotiate" sets secureRenegotiate; a list
  // that names no size leaves minRsaKeySize as it was. The rest is for the
  // TLS engine's offer.
  void put_AllowedCiphers(MultiString& in);
  void get_AlpnProtocol(MultiString& out);
  void put_AlpnProtocol(MultiString& in);
  void get_SniHostname(MultiString& out);
  void put_SniHostname(MultiString& in);
  // The display text of sslProtocol ("DEFAULT" for an unknown code).
  void get_SslProtocol(MultiString& out);
  void put_SslProtocol(MultiString& in);
  std::int32_t get_MinRsaKeySize() const { return minRsaKeySize; }
  bool get_SecureRenegotiate() const { return secureRenegotiate; }
  bool get_RequireSslCertVerify() const { return requireSslCertVerify; }
  void put_RequireSslCertVerify(bool on) { requireSslCertVerify = on; }
  void get_TlsVersion(MultiString& out);
  void get_TlsCipherSuite(MultiString& out);

  // The client certificate, each under its method name in log. The old
  // chain is dropped first, so a failure leaves no client certificate at
  // all; the new chain is built from this object's certificate set (the
  // certificate's own set merged into it first for SetSslClientCert).
  bool SetSslClientCertPem(const char* pemPath, const char* password, LogSink& log);
  bool SetSslClientCertPfx(const char* pfxPath, const char* password, LogSink& log);
  bool SetSslClientCert(CertImpl* cert, LogSink& log);
  // After a client certificate was set; an owner that pools connections
  // closes them here.
  virtual void onClientCertChanged(LogSink& log);

  // What the TLS engine keeps of the caller's settings for its own copy:
  // the protocol code, pin set, cipher list, ALPN text, minimum RSA size,
  // the two switches and (shared) the client chain; not the socket
  // settings, the SNI name, the certificate set or the negotiated names.
  void copyTlsSettingsFrom(const TlsSettings& other);

  // Pins of the server's public key: hash name, encoding, then the pins.
  MultiString tlsPinSet;
  // Cipher-suite names and keywords, comma-separated.
  MultiString allowedCiphers;
  MultiString alpnProtocol;
  // Sent when no name can be taken from the host (an address, "localhost").
  MultiString sniHostname;
  // The version policy (parseTlsVersionSpec's codes). The default, 0, is
  // TLS 1.2 or higher with TLS 1.3 when the engine has it on; code 333 of the
  // same name is exact and would refuse a TLS 1.3 server.
  std::int32_t sslProtocol = 0;
  // 2048: what current TLS stacks demand at their default security level.
  std::int32_t minRsaKeySize = 2048;
  bool secureRenegotiate = false;
  // On unless a caller turns it off: an unverified server would receive
  // the tokens and passwords sent over the connection.
  bool requireSslCertVerify = true;
  // Emptied when a handshake starts, set once the hellos are through.
  CharBuilder negotiatedVersion;
  CharBuilder negotiatedCipherSuite;

 private:
  // Steps shared by the three client-certificate setters.
  bool finishClientCert(SharedCertChain* chain, LogSink& log);

  SharedCertChain* m_clientCertChain = nullptr;
};
