#include "toolkit/certstore/sys_certs_holder.h"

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
  if (&other == this || !m_sysCerts || !other.m_sysCerts) return true;
  return m_sysCerts->mergeSysCerts(*other.m_sysCerts, log);
}
