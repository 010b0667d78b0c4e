// Named string properties of the transport, and the operations through
// which the connection object reaches the socket under the transport
// without knowing how the endpoint is carried.
#include "toolkit/core/log_sink.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

enum class Prop { kNone, kServerVersion, kFingerprint, kHostname, kForceCipher, kClientVersion, kAuthBanner, kDisconnectReason };

Prop propertyOf(const char* name) {
  CharBuilder n;
  n.setString(name ? name : "");
  n.trim();
  n.toLowerCase();
  if (n.equals("serverversion")) return Prop::kServerVersion;
  if (n.contains("fingerprint")) return Prop::kFingerprint;
  if (n.equals("hostname")) return Prop::kHostname;
  if (n.equals("forcecipher")) return Prop::kForceCipher;
  if (n.equals("clientversion")) return Prop::kClientVersion;
  if (n.contains("authbanner")) return Prop::kAuthBanner;
  if (n.contains("disconnectreason")) return Prop::kDisconnectReason;
  return Prop::kNone;
}

}  // namespace

void SshTransport::setStringProperty(const char* name, const char* text) {
  LockGuard lock(this);
  const char* t = text ? text : "";
  switch (propertyOf(name)) {
    case Prop::kServerVersion: m_serverVersion.setString(t); break;
    case Prop::kFingerprint: m_hostKeyFingerprint.setString(t); break;
    case Prop::kHostname: m_hostname.setString(t); break;
    case Prop::kForceCipher: m_forceCipher.setUtf8(t); break;
    case Prop::kClientVersion: m_clientIdentifier.setString(t); break;
    case Prop::kAuthBanner: m_authBanner.setUtf8(t); break;
    case Prop::kDisconnectReason: m_disconnectReason.setString(t); break;
    case Prop::kNone: break;
  }
}

void SshTransport::getStringProperty(const char* name, CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  switch (propertyOf(name)) {
    case Prop::kServerVersion: out.appendSb(m_serverVersion); break;
    case Prop::kFingerprint: out.appendSb(m_hostKeyFingerprint); break;
    case Prop::kHostname: out.appendSb(m_hostname); break;
    case Prop::kForceCipher: out.append(m_forceCipher.getUtf8()); break;
    case Prop::kClientVersion: out.appendSb(m_clientIdentifier); break;
    case Prop::kAuthBanner: out.append(m_authBanner.getUtf8()); break;
    case Prop::kDisconnectReason: out.appendSb(m_disconnectReason); break;
    case Prop::kNone: break;
  }
}

bool SshTransport::stringPropertyContains(const char* name, const char* text) {
  LockGuard lock(this);
  const char* t = text ? text : "";
  switch (propertyOf(name)) {
    case Prop::kServerVersion: return m_serverVersion.containsNoCase(t);
    case Prop::kFingerprint: return m_hostKeyFingerprint.contains(t);
    case Prop::kHostname: return m_hostname.contains(t);
    case Prop::kForceCipher: return m_forceCipher.getUtf8Sb().contains(t);
    case Prop::kClientVersion: return m_clientIdentifier.contains(t);
    case Prop::kAuthBanner: return m_authBanner.getUtf8Sb().contains(t);
    case Prop::kDisconnectReason: return m_disconnectReason.contains(t);
    case Prop::kNone: return false;
  }
  return false;
}

// ---- pass-throughs

void SshTransport::terminateConnection(LogSink& log) {
  LockGuard lock(this);
  m_endpoint.terminateEndpoint(500, nullptr, &log, false);
  m_endpoint.pendingReceive.clear();
}

bool SshTransport::getPeerAddress(CharBuilder& ipText, std::int32_t& port) {
  LockGuard lock(this);
  NullLog quiet;
  return m_endpoint.getPeerAddress(ipText, port, &quiet);
}

bool SshTransport::getLocalAddress(CharBuilder& ipText, std::int32_t& port, LogSink& log) {
  LockGuard lock(this);
  return m_endpoint.getLocalAddress(ipText, port, &log);
}

bool SshTransport::getConnectedHost(CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (!raw) return false;
  out.appendSb(raw->connectedAddress);
  return true;
}

bool SshTransport::isConnected(LogSink& log) {
  LockGuard lock(this);
  return m_endpoint.isConnected(&log);
}

bool SshTransport::hasNoSocket() {
  LockGuard lock(this);
  return getSocketHandle() == -1;
}

void SshTransport::resetPerfMonitor(bool receiving, LogSink& log) {
  LockGuard lock(this);
  if (VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket()) raw->resetPerfMon(receiving, &log);
}

void SshTransport::forcePerfUpdate(bool receiving, ProgressMonitor* monitor, LogSink& log) {
  LockGuard lock(this);
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (raw && raw->perfMonitoring && monitor) raw->forcePerfUpdate(receiving, monitor, &log);
}

void SshTransport::beginPerfChunk(bool receiving, LogSink& log) {
  LockGuard lock(this);
  if (VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket()) raw->beginPerformanceChunk(receiving, &log);
}

void SshTransport::endPerfChunk(bool receiving, ProgressMonitor* monitor, LogSink& log) {
  LockGuard lock(this);
  if (VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket()) raw->endPerformanceChunk(receiving, monitor, &log);
}

void SshTransport::setPerfMonitoring(bool on) {
  LockGuard lock(this);
  m_endpoint.setPerfMonitoring(on);
}

bool SshTransport::isWinSshdServer() {
  LockGuard lock(this);
  CharBuilder name;
  name.append2("Win", "SSHD");
  return m_serverVersion.contains(name.getString());
}

bool SshTransport::isWeOnlyDoServer() {
  LockGuard lock(this);
  CharBuilder name;
  name.append2("We", "On");
  name.append2("ly", "Do");
  return m_serverVersion.contains(name.getString());
}

void SshTransport::logSocketOptions(LogSink& log) {
  LockGuard lock(this);
  if (VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket()) raw->logSocketOptions(&log);
}

void SshTransport::setTcpNoDelay(bool on, LogSink& log) { m_endpoint.setTcpNoDelay(on, &log); }

bool SshTransport::setKeepAlive(bool on, LogSink& log) {
  LockGuard lock(this);
  return m_endpoint.setKeepAlive(on, &log);
}

BandwidthThrottle* SshTransport::getReceiveThrottle() { return m_endpoint.downloadThrottle(); }

BandwidthThrottle* SshTransport::getSendThrottle() { return m_endpoint.uploadThrottle(); }

void SshTransport::setReceiveBufferSize(std::uint32_t bytes, LogSink& log) {
  LockGuard lock(this);
  if (VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket()) raw->setReceiveBufferSize(bytes, &log);
}

void SshTransport::setSendBufferSize(std::uint32_t bytes, LogSink& log) {
  LockGuard lock(this);
  if (VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket()) raw->setSendBufferSize(bytes, &log);
}

void SshTransport::setReceiveRateLimit(std::int32_t bytesPerSecond) {
  LockGuard lock(this);
  m_endpoint.setDownloadLimit(bytesPerSecond);
}

void SshTransport::setSendRateLimit(std::int32_t bytesPerSecond) {
  LockGuard lock(this);
  m_endpoint.setUploadLimit(bytesPerSecond);
}

bool SshTransport::addToSocketSet(SocketSet& set) {
  const std::int64_t handle = getSocketHandle();
  if (handle == -1) return false;
  return set.add(static_cast<SOCKET>(handle));
}

std::int64_t SshTransport::getSocketHandle() {
  if (m_endpoint.hasInnerConnection()) return -1;
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (!raw || raw->isInvalid()) return -1;
  return static_cast<std::int64_t>(raw->handle.load());
}

bool SshTransport::isInSocketSet(SocketSet& set) {
  const std::int64_t handle = getSocketHandle();
  return handle != -1 && set.contains(static_cast<SOCKET>(handle));
}

VexmoorSocket* SshTransport::getRawSocket() { return m_endpoint.getOrCreateRawSocket(); }

bool SshTransport::checkSocketExists(LogSink& log) {
  if (getSocketHandle() != -1) return true;
  log.logError("No socket exists..");
  return false;
}

bool SshTransport::waitReadable(std::uint32_t timeoutMs, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (!raw) {
    log.logError("No socket exists..");
    return false;
  }
  return raw->waitReadableSocket(timeoutMs, sp, &log);
}

bool SshTransport::waitWritable(std::uint32_t timeoutMs, bool poll, bool forConnect, SocketParams& sp,
                                LogSink& log) {
  LockGuard lock(this);
  VexmoorSocket* raw = m_endpoint.getOrCreateRawSocket();
  if (!raw) {
    log.logError("No socket exists..");
    return false;
  }
  return raw->waitWriteableMsHB(timeoutMs, poll, forConnect, sp, &log);
}

void SshTransport::setHostname(const char* text) {
  LockGuard lock(this);
  m_hostname.setString(text ? text : "");
}
