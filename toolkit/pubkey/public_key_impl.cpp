/*
 * Reduces whatever key it loads to its public half and exports that half as DER.
 */
#include "toolkit/pubkey/public_key_impl.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"

PublicKeyImpl* PublicKeyImpl::create() { return new (std::nothrow) PublicKeyImpl(); }

bool PublicKeyImpl::loadAnyDer(const ByteBuffer& der, LogSink& log) {
  LockGuard lock(this);
  if (!m_key.loadAnyDer(der, log)) return false;
  if (!m_key.isPrivateKey()) return true;
  ByteBuffer pub;
  // pub is complete before the second load replaces the private numbers; if either step fails, the
  // whole key is cleared.
  if (m_key.toPubKeyDer(false, pub, log) && m_key.loadAnyDer(pub, log)) return true;
  m_key.clear();
  return false;
}

bool PublicKeyImpl::getPublicKeyDer(ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  return m_key.toPubKeyDer(true, out, log);
}
