/*
 * Keeps the state needed to resume a TLS session in secure buffers plus one counted reference to
 * the certificates, and wipes it all on destruction.
 */
#include "toolkit/tls/tls_session_info.h"

#include "toolkit/tls/tls_handshake_msg.h"

TlsSessionInfo::TlsSessionInfo() {
  sessionId.setSecure(true);
  masterSecret.setSecure(true);
  sessionId.ensureCapacity(128);
  masterSecret.ensureCapacity(64);
}

TlsSessionInfo::~TlsSessionInfo() { clear(); }

TlsCertificates* TlsSessionInfo::getCerts() const {
  if (m_certs) m_certs->incRef();
  return m_certs;
}

void TlsSessionInfo::setCerts(TlsCertificates* certs) {
  if (certs == m_certs) return;
  // Taking the new reference first keeps certs alive even if the old object held it.
  if (certs) certs->incRef();
  releaseMsg(m_certs);
  m_certs = certs;
}

void TlsSessionInfo::clear() {
  sessionId.secureClear();
  masterSecret.secureClear();
  releaseMsg(m_certs);
  serverVerified = false;
  verifiedHost.clear();
}
