#include "toolkit/net/socket_settings.h"

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/tls_version_names.h"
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

void SocketSettings::put_SendBufferSize(std::int32_t size) { setSendBufferSize(static_cast<std::uint32_t>(size)); }

void SocketSettings::put_ReceiveBufferSize(std::int32_t size) { setRecvBufferSize(static_cast<std::uint32_t>(size)); }

void SocketSettings::put_MaxUploadRate(std::int32_t bytesPerSec) {
  uploadBandwidth = static_cast<std::uint32_t>(bytesPerSec);
}

void SocketSettings::put_MaxDownloadRate(std::int32_t bytesPerSec) {
  downloadBandwidth = static_cast<std::uint32_t>(bytesPerSec);
}

void SocketSettings::get_ClientIpAddress(MultiString& out) {
  LockGuard lock(&settingsLock());
  out.setUtf8Sb(bindIpAddress);
}

void SocketSettings::put_ClientIpAddress(MultiString& in) {
  CharBuilder text;
  text.setString(in.getUtf8());
  text.trim();
  text.replaceFirst("http://", "", false);
  text.replaceFirst("https://", "", false);
  text.removeChar('/');
  LockGuard lock(&settingsLock());
  bindIpAddress.setSb(text);
}

namespace {

void copyLocked(CriticalSection& lock, MultiString& from, MultiString& to) {
  LockGuard guard(&lock);
  to.copyFrom(from);
}

}  // namespace

void TlsSettings::get_TlsPinSet(MultiString& out) {
  if (settingsAlive()) copyLocked(settingsLock(), tlsPinSet, out);
}
void TlsSettings::put_TlsPinSet(MultiString& in) { copyLocked(settingsLock(), in, tlsPinSet); }
void TlsSettings::get_AllowedCiphers(MultiString& out) { copyLocked(settingsLock(), allowedCiphers, out); }
void TlsSettings::get_AlpnProtocol(MultiString& out) { copyLocked(settingsLock(), alpnProtocol, out); }
void TlsSettings::put_AlpnProtocol(MultiString& in) { copyLocked(settingsLock(), in, alpnProtocol); }
void TlsSettings::get_SniHostname(MultiString& out) { copyLocked(settingsLock(), sniHostname, out); }
void TlsSettings::put_SniHostname(MultiString& in) { copyLocked(settingsLock(), in, sniHostname); }

void TlsSettings::put_AllowedCiphers(MultiString& in) {
  CharBuilder text;
  text.setString(in.getUtf8());
  text.toLowerCase();
  {
    LockGuard lock(&settingsLock());
    allowedCiphers.setUtf8Sb(text);
  }
  CharBuilderArray parts;
  parts.ownsElements = 1;
  text.splitAndTrim(parts, ',', false, false);
  bool seen512 = false;
  bool seen1024 = false;
  for (std::int32_t i = 0; i < parts.size(); ++i) {
    const CharBuilder* part = parts.sbAt(i);
    if (!part) continue;
    if (part->equals("rsa512")) {
      // 512-bit keys are no protection; the request is held at the floor.
      minRsaKeySize = kRsaKeySizeFloor;
      seen512 = true;
    } else if (part->equals("securerenegotiate")) {
      secureRenegotiate = true;
    } else if (part->equals("rsa1024")) {
      if (!seen512) minRsaKeySize = 1024;
      seen1024 = true;
    } else if (part->equals("rsa2048")) {
      if (!seen512 && !seen1024) minRsaKeySize = 2048;
    }
  }
}

void TlsSettings::get_SslProtocol(MultiString& out) {
  if (!settingsAlive()) return;
  LockGuard lock(&settingsLock());
  out.clear();
  CharBuilder name;
  tlsVersionName(sslProtocol, name);
  out.setUtf8Sb(name);
}

void TlsSettings::put_SslProtocol(MultiString& in) {
  const std::int32_t code = parseTlsVersionSpec(in.getUtf8());
  LockGuard lock(&settingsLock());
  sslProtocol = code;
}

void TlsSettings::get_TlsVersion(MultiString& out) {
  if (!settingsAlive()) return;
  LockGuard lock(&settingsLock());
  out.setUtf8Sb(negotiatedVersion);
}

void TlsSettings::get_TlsCipherSuite(MultiString& out) {
  if (!settingsAlive()) return;
  LockGuard lock(&settingsLock());
  out.setUtf8Sb(negotiatedCipherSuite);
}

void TlsSettings::onClientCertChanged(LogSink&) {}

bool TlsSettings::finishClientCert(SharedCertChain* chain, LogSink& log) {
  if (chain) {
    setClientCertChain(chain);
    chain->decRef();
    onClientCertChanged(log);
  }
  logSuccessTo(chain != nullptr, log);
  return chain != nullptr;
}

bool TlsSettings::SetSslClientCertPem(const char* pemPath, const char* password, LogSink& log) {
  LockGuard lock(&settingsLock());
  LogContextGuard ctx(&log, "SetSslClientCertPem");
  setClientCertChain(nullptr);
  SharedCertChain* chain = nullptr;
  if (getSysCerts()) chain = buildSslClientCertChainPem(pemPath, password, getSysCerts(), log);
  return finishClientCert(chain, log);
}

bool TlsSettings::SetSslClientCertPfx(const char* pfxPath, const char* password, LogSink& log) {
  LockGuard lock(&settingsLock());
  LogContextGuard ctx(&log, "SetSslClientCertPfx");
  setClientCertChain(nullptr);
  SharedCertChain* chain = nullptr;
  if (getSysCerts()) chain = buildSslClientCertChainPfx(pfxPath, password, getSysCerts(), log);
  return finishClientCert(chain, log);
}

bool TlsSettings::SetSslClientCert(CertImpl* cert, LogSink& log) {
  LockGuard lock(&settingsLock());
  LogContextGuard ctx(&log, "SetSslClientCert");
  if (cert) mergeFrom(*cert, log);
  setClientCertChain(nullptr);
  SharedCertChain* chain = nullptr;
  if (cert && getSysCerts()) chain = buildSslClientCertChain(cert, getSysCerts(), log);
  return finishClientCert(chain, log);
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
