#include "toolkit/net/socket_settings.h"

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/process_settings.h"

SocketSettings::SocketSettings() : preferIpv6(defaultPreferIpv6()) {}

void SocketSettings::setSendBufferSize(std::uint32_t size) {
  sendBufferSize = size;
  sendBufferSystemDefault = size == 0;
}

void SocketSettings::setRecvBufferSize(std::uint32_t size) {
  recvBufferSize = size;
  recvBufferSystemDefault = size == 0;
}

TlsSettings::~TlsSettings() { setClientCertChain(nullptr); }

void TlsSettings::setClientCertChain(SharedCertChain* chain) {
  if (chain == m_clientCertChain) return;
  if (chain) chain->incRef();
  if (m_clientCertChain) m_clientCertChain->decRef();
  m_clientCertChain = chain;
}

bool TlsSettings::checkMinRsaKeySize(std::int32_t bits, LogSink* log) const {
  const std::int32_t least = minRsaKeySize > kRsaKeySizeFloor ? minRsaKeySize : kRsaKeySizeFloor;
  if (bits >= least) return true;
  if (log) {
    log->logError("RSA key size is too small.");
    log->logDataInt("minAcceptableRsaSize", least);
    log->logDataInt("tooSmallKeySize", bits);
  }
  return false;
}

void TlsSettings::copyTlsSettingsFrom(const TlsSettings& other) {
  if (&other == this) return;
  secureRenegotiate = other.secureRenegotiate;
  sslProtocol = other.sslProtocol;
  tlsPinSet.copyFrom(other.tlsPinSet);
  allowedCiphers.copyFrom(other.allowedCiphers);
  alpnProtocol.copyFrom(other.alpnProtocol);
  minRsaKeySize = other.minRsaKeySize;
  requireSslCertVerify = other.requireSslCertVerify;
  setClientCertChain(other.m_clientCertChain);
}
