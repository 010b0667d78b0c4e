/*
 * Collects root certificates from PEM text, files and certificate objects, then copies them into a
 * process-wide registry on activation. The add paths end in addTrustedRoot, which keeps m_roots
 * and m_dnSet in step and lets the first root with a given DN text win. Changes here don't reach
 * the registry until the next activation. The capitalised methods take the object's lock and log
 * the outcome, then call lower-case helpers that rely on the caller for locking.
 */
#include "toolkit/certstore/trusted_roots_impl.h"

#include <cstring>
#include <new>

#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"

namespace {

constexpr const char* kBeginCert = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEndCert = "-----END CERTIFICATE-----";

}  // namespace

TrustedRootsImpl* TrustedRootsImpl::create() { return new (std::nothrow) TrustedRootsImpl(); }

TrustedRootsImpl::TrustedRootsImpl() {
  setClassId(kClassId);
  m_roots.ownsElements = 1;
}

TrustedRootsImpl::~TrustedRootsImpl() = default;

// Taking the lock waits for a thread that is inside a locking method; the roots themselves stay
// until destruction.
void TrustedRootsImpl::dispose() { LockGuard lock(this); }

bool TrustedRootsImpl::Activate() {
  LockGuard lock(this);
  LogContextGuard context(*this, "Activate");
  getLog().logDataInt("numTrustedRoots", m_roots.size());
  bool ok = trustedRootsReplaceAll(m_roots);
  // With 0 roots, the flag makes registry lookups miss instead of reporting that no set is in
  // force. It follows the replacement so that it is set only when the list really was emptied.
  if (ok && m_roots.size() == 0) trustedRootsSetEmptySetActivated();
  logSuccess(ok);
  return ok;
}

// Empties this object as well as the registry, so roots must be added again before the next
// Activate. Unlike Activate, it doesn't mark the empty set as activated.
bool TrustedRootsImpl::Deactivate() {
  LockGuard lock(this);
  LogContextGuard context(*this, "Deactivate");
  m_roots.deleteAll();
  m_dnSet.clear();
  const bool ok = trustedRootsReplaceAll(m_roots);
  logSuccess(ok);
  return ok;
}

// Sets no empty-set flag, because the system registry has no such rule. It takes no lock on this
// object, so the caller must keep m_roots from changing.
bool TrustedRootsImpl::sysActivate(LogSink& log) {
  LogContextGuard context(&log, "sysActivate");
  log.logDataInt("numTrustedRoots", m_roots.size());
  return sysTrustedRootsReplaceAll(m_roots);
}

bool TrustedRootsImpl::addTrustedRoot(const char* subjectDn, ByteBuffer& der, ProgressMonitor* monitor,
                                      LogSink& log) {
  if (!subjectDn) return false;
  // A DN already held counts as success, but the new DER is not stored and der keeps its content.
  if (m_dnSet.contains(subjectDn)) return true;
  LogContextGuard context(&log, "addTrustedRoot");
  log.logData("SubjectDN", subjectDn);
  if (monitor) monitor->progressInfo("SubjectDN", subjectDn);
  TrustedRootEntry* e = TrustedRootEntry::create();
  if (!e) return false;
  // The append is last in the chain, so on any failure the list doesn't own the entry and it can
  // be deleted here.
  if (!e->subjectDn.setUtf8(subjectDn) || !e->der.appendBuffer(der) || !m_roots.append(e)) {
    delete e;
    return false;
  }
  der.secureClear();
  // Recorded only after the append, so the set never names a root that the list lacks.
  m_dnSet.putKey(subjectDn);
  return true;
}

bool TrustedRootsImpl::addCert(Certificate* cert, ProgressMonitor* monitor, LogSink& log) {
  LogContextGuard context(&log, "addCert");
  if (!cert || !cert->isValidCert()) return false;
  MultiString dn;
  if (!cert->getSubjectDnValues(dn, log)) return false;
  log.logDataMs("subjectDN", dn);
  ByteBuffer der;
  cert->appendDer(der);
  // An entry needs both parts: the DN to be found by and the DER to be rebuilt from.
  if (dn.isEmpty() || der.isEmpty()) return false;
  return addTrustedRoot(dn.getUtf8(), der, monitor, log);
}

bool TrustedRootsImpl::AddCert(Certificate* cert) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddCert");
  const bool ok = addCert(cert, nullptr, getLog());
  logSuccess(ok);
  return ok;
}

bool TrustedRootsImpl::LoadCaCertsPem(MultiString& path, ProgressMonitor* monitor) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LoadCaCertsPem");
  const bool ok = loadCaCertsPem(path, monitor, getLog());
  logSuccess(ok);
  return ok;
}

bool TrustedRootsImpl::loadCaCertsPem(MultiString& path, ProgressMonitor* monitor, LogSink& log) {
  LogContextGuard context(&log, "loadCaCertsPem");
  CharBuilder text;
  if (!text.loadFile(path, &log)) return false;
  return addCaCertsFromPemText(text, monitor, log);
}

// Walks the text block by block and ignores whatever lies outside the markers. With two
// certificates, the first pass ends just after the first end marker and the second search starts
// there. Text without a begin marker returns true and adds nothing. Roots from earlier blocks stay
// when a later one fails.
bool TrustedRootsImpl::addCaCertsFromPemText(const CharBuilder& text, ProgressMonitor* monitor, LogSink& log) {
  const char* pos = text.getString();
  for (;;) {
    const char* begin = std::strstr(pos, kBeginCert);
    if (!begin) break;
    const char* body = begin + std::strlen(kBeginCert);
    const char* end = std::strstr(body, kEndCert);
    if (!end) {
      log.logError("Found beginning of certificate without a matching end marker.");
      break;
    }
    CharBuilder base64;
    // Only the text between the markers is decoded, line breaks included.
    base64.appendN(body, static_cast<std::uint32_t>(end - body));
    ByteBuffer der;
    if (!der.appendEncoded(base64.getString(), "base64")) return false;
    X509CertRef* ref = X509CertRef::newFromDer(der.getData(), der.getSize(), log);
    if (!ref) {
      log.logError("Failed to load certificate DER");
      return false;
    }
    MultiString dn;
    const bool haveDn = ref->getX509Cert()->dn_getDN(true, false, dn, log, 0);
    // dn is a separate string, so the parsed certificate can go before the DN is used.
    delete ref;
    if (!haveDn) {
      log.logError("Failed to get certificate DN");
      return false;
    }
    addTrustedRoot(dn.getUtf8(), der, monitor, log);
    pos = end + std::strlen(kEndCert);
  }
  return true;
}

// On a hit, returns the caller's own subjectDn as a non-null marker and points der into the stored
// entry. That pointer is good only while the lock is held and m_roots is unchanged.
const char* TrustedRootsImpl::findEntryDer(const char* subjectDn, ByteBuffer*& der) {
  der = nullptr;
  if (!subjectDn || !m_dnSet.contains(subjectDn)) return nullptr;
  for (std::int32_t i = 0; i < m_roots.size(); ++i) {
    auto* e = static_cast<TrustedRootEntry*>(m_roots.at(i));
    if (e && std::strcmp(e->subjectDn.getUtf8(), subjectDn) == 0) {
      der = &e->der;
      return subjectDn;
    }
  }
  return nullptr;
}

CertHolder* TrustedRootsImpl::getCertificate(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  auto* e = static_cast<TrustedRootEntry*>(m_roots.at(index));
  if (!e) return nullptr;
  // The holder is built from the stored DER for each call and belongs to the caller.
  return CertHolder::newFromDer(e->der.getData(), e->der.getSize(), nullptr, log);
}

CertHolder* TrustedRootsImpl::getCertificateByDN(const char* subjectDn, LogSink& log) {
  LockGuard lock(this);
  ByteBuffer* der = nullptr;
  if (!findEntryDer(subjectDn, der)) return nullptr;
  return CertHolder::newFromDer(der->getData(), der->getSize(), nullptr, log);
}

// Tests each root with x509SameAnchor instead of going through m_dnSet, so a match doesn't depend
// on DN text.
bool TrustedRootsImpl::holdsAnchorFor(const ByteBuffer& certDer) {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < m_roots.size(); ++i) {
    const auto* e = static_cast<const TrustedRootEntry*>(m_roots.at(i));
    if (e && x509SameAnchor(certDer.getData(), certDer.getSize(), e->der.getData(), e->der.getSize())) return true;
  }
  return false;
}

bool TrustedRootsImpl::containsCertWithSubjectDN(const char* subjectDn, LogSink&) {
  LockGuard lock(this);
  ByteBuffer* der = nullptr;
  return findEntryDer(subjectDn, der) != nullptr;
}
