#pragma once
// The settings that socket-using objects derive from, with the proxy
// settings as bases, and those handed to the TLS channel. The certificate
// holder comes with the classes that use it.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/net/proxy_settings.h"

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

class TlsSettings {
 public:
  virtual ~TlsSettings() = default;
  bool requireSslCertVerify = false;
};
