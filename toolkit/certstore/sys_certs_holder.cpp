#include "toolkit/certstore/sys_certs_holder.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/pki/cert_stores.h"

SysCertsHolder::SysCertsHolder() { reset(); }

SysCertsHolder::~SysCertsHolder() {
  if (m_sysCerts) m_sysCerts->decRef();
}

void SysCertsHolder::setSysCerts(SysCerts* other) {
  if (!other || other == m_sysCerts) return;
  other->incRef();
  if (m_sysCerts) m_sysCerts->decRef();
  m_sysCerts = other;
}

void SysCertsHolder::reset() {
  SysCerts* fresh = SysCerts::create();
  if (fresh) fresh->incRef();
  if (m_sysCerts) m_sysCerts->decRef();
  m_sysCerts = fresh;
}

bool SysCertsHolder::mergeFrom(SysCertsHolder& other, LogSink& log) {
  if (&other == this || !m_sysCerts || !other.m_sysCerts || other.m_sysCerts == m_sysCerts) return true;
  const std::int32_t n = other.m_sysCerts->numCerts();
  for (std::int32_t i = 0; i < n; ++i) {
    ByteBuffer der;
    if (other.m_sysCerts->certDerAt(i, der) && !m_sysCerts->addCertDer(der, log)) return false;
  }
  return true;
}
