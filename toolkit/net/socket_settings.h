#pragma once
// The settings that socket-using objects derive from, with the proxy
// settings as bases, and the TLS settings above them, which the TLS engine
// reads (and copies for itself) and into which it writes what a handshake
// negotiated.
#include <cstdint>

#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/proxy_settings.h"

class LogSink;
class SharedCertChain;

class SocketSettings : public SocksProxySettings, public HttpProxySettings {
 public:
  SocketSettings();
  virtual ~SocketSettings() = default;

  // 0 leaves the size to the system.
  void setSendBufferSize(std::uint32_t size);
  void setRecvBufferSize(std::uint32_t size);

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
  // The version policy (parseTlsVersionSpec's codes; 0 the default).
  std::int32_t sslProtocol = 0;
  // 2048: what current TLS stacks demand at their default security level.
  std::int32_t minRsaKeySize = 2048;
  bool secureRenegotiate = false;
  bool requireSslCertVerify = false;
  // Emptied when a handshake starts, set once the hellos are through.
  CharBuilder negotiatedVersion;
  CharBuilder negotiatedCipherSuite;

 private:
  SharedCertChain* m_clientCertChain = nullptr;
};
