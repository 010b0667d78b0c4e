/*
 * Each holder goes one way, from a kept source to a counted certificate, or to nothing when the
 * source cannot be parsed. The factories either create the certificate at once and wrap it through
 * holderFor, or store the source for getCertificate to parse later. At most one kept form is set
 * at a time, and it is dropped as soon as a certificate is there or parsing was tried. The list
 * functions at the end hand holders over to an ObjectArray, which owns them once append has
 * succeeded.
 */
#include "toolkit/pki/cert_holder.h"

#include <new>

#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

CertHolder::~CertHolder() {
  dropKeptForms();
  if (m_certificate) m_certificate->decRef();
  if (m_sysCerts) m_sysCerts->decRef();
  m_certificate = nullptr;
  m_sysCerts = nullptr;
  m_magic = 0;
}

// The pointers are set to null so that a second call, or the destructor after it, finds nothing to
// delete.
void CertHolder::dropKeptForms() {
  delete m_pemText;
  delete m_rawBytes;
  delete m_der;
  m_pemText = nullptr;
  m_rawBytes = nullptr;
  m_der = nullptr;
}

// setCertificate silently refuses a certificate that is not valid, so the holder returned can be
// empty. Null means there was no certificate or no memory.
CertHolder* CertHolder::newFromCertificate(Certificate* cert, LogSink&) {
  if (!cert) return nullptr;
  CertHolder* holder = new (std::nothrow) CertHolder();
  if (holder) holder->setCertificate(cert);
  return holder;
}

namespace {

// A holder made around a certificate just created; the certificate is
// deleted when no holder can be made.
CertHolder* holderFor(Certificate* cert, LogSink& log) {
  if (!cert) return nullptr;
  // The temporary reference covers the time until the holder has its own. Dropping it leaves the
  // holder's reference, or none when no holder was made, and that deletes the certificate.
  cert->incRef();
  CertHolder* holder = CertHolder::newFromCertificate(cert, log);
  cert->decRef();
  return holder;
}

}  // namespace

CertHolder* CertHolder::newFromX509Cert(X509Cert* x509, LogSink& log) {
  return holderFor(Certificate::createFromX509(x509, log), log);
}

CertHolder* CertHolder::newFromMsCert(MsCertificate* msCert, bool noKeyAccess, LogSink& log) {
  return holderFor(createFromMsCert(msCert, noKeyAccess, log), log);
}

CertHolder* CertHolder::newFromMsContext(PCCERT_CONTEXT context, bool noKeyAccess, LogSink& log) {
  return holderFor(createFromMsContext(context, noKeyAccess, log), log);
}

CertHolder* CertHolder::newFromFile(const char* path, SysCerts* sysCerts, LogSink& log) {
  return holderFor(createFromFile(path, sysCerts, log), log);
}

CertHolder* CertHolder::newFromPemCertificate(const CharBuilder& pem, SysCerts* sysCerts, LogSink& log) {
  return holderFor(createFromPemCertificate(pem.getString(), pem.getSize(), sysCerts, log), log);
}

CertHolder* CertHolder::newFromPem(const char* text, std::uint32_t n, SysCerts* sysCerts) {
  CertHolder* holder = new (std::nothrow) CertHolder();
  if (!holder) return nullptr;
  // For a null text the length is forced to 0, whatever n says.
  holder->m_pemText = CharBuilder::createNewN(text ? text : "", text ? n : 0);
  if (!holder->m_pemText) {
    delete holder;
    return nullptr;
  }
  holder->shareSysCerts(sysCerts);
  return holder;
}

CertHolder* CertHolder::newFromBinary(const std::uint8_t* bytes, std::uint32_t n, SysCerts* sysCerts) {
  CertHolder* holder = new (std::nothrow) CertHolder();
  if (!holder) return nullptr;
  holder->m_rawBytes = ByteBuffer::createNew();
  if (!holder->m_rawBytes || (n && !holder->m_rawBytes->append(bytes, n))) {
    delete holder;
    return nullptr;
  }
  holder->shareSysCerts(sysCerts);
  return holder;
}

CertHolder* CertHolder::newFromDer(const std::uint8_t* der, std::uint32_t n, const KeyContainerInfo* info,
                                   LogSink& log) {
  // A holder has no field for the key-container description, and getCertificate passes null for
  // it. Keeping only the DER would lose the link to the key, so this case is parsed now.
  if (info) return holderFor(certCreateFromDer(der, n, info, nullptr, log), log);
  CertHolder* holder = new (std::nothrow) CertHolder();
  if (!holder) return nullptr;
  holder->m_der = ByteBuffer::createNew();
  if (!holder->m_der || (n && !holder->m_der->append(der, n))) {
    delete holder;
    return nullptr;
  }
  return holder;
}

// Overwrites m_sysCerts without releasing an earlier one, which is why it suits only a holder that
// has none.
void CertHolder::shareSysCerts(SysCerts* sysCerts) {
  if (!sysCerts) return;
  sysCerts->incRef();
  m_sysCerts = sysCerts;
}

Certificate* CertHolder::getCertificate(LogSink& log) {
  if (!isValidHolder()) return nullptr;
  if (!m_certificate) {
    Certificate* made = nullptr;
    if (m_pemText)
      made = createFromText(m_pemText->getString(), m_pemText->getSize(), m_sysCerts, log);
    else if (m_rawBytes)
      made = createFromBinary(m_rawBytes->getData(), m_rawBytes->getSize(), m_sysCerts, log);
    else if (m_der)
      made = certCreateFromDer(m_der->getData(), m_der->getSize(), nullptr, nullptr, log);
    if (made) {
      // Takes the holder's reference, which the destructor or setCertificate gives back.
      made->incRef();
      m_certificate = made;
    }
    // Parsed at most once: a failure leaves the holder empty for good.
    dropKeptForms();
  }
  // Checked on every call, since the certificate is shared and may have become invalid after it
  // was stored.
  if (m_certificate && !m_certificate->isValidCert()) return nullptr;
  return m_certificate;
}

void CertHolder::setCertificate(Certificate* cert) {
  // Setting the current certificate again must stop here: releasing it first could drop its last
  // reference before the new one is taken.
  if (!isValidHolder() || !cert || cert == m_certificate || !cert->isValidCert()) return;
  dropKeptForms();
  if (m_certificate) {
    if (!m_certificate->isValidCert()) return;
    m_certificate->decRef();
  }
  cert->incRef();
  m_certificate = cert;
}

CertHolder* CertHolder::clone() const {
  CertHolder* copy = new (std::nothrow) CertHolder();
  if (!copy) return nullptr;
  // A parsed certificate is shared, not copied, and needs no SysCerts because those serve only the
  // parsing. An unparsed source is copied instead, so the two holders later parse it separately
  // and end up with different Certificate objects.
  if (m_certificate) {
    m_certificate->incRef();
    copy->m_certificate = m_certificate;
    return copy;
  }
  copy->shareSysCerts(m_sysCerts);
  bool ok = true;
  if (m_pemText) {
    ok = (copy->m_pemText = CharBuilder::createNewCopy(*m_pemText)) != nullptr;
  } else if (m_rawBytes) {
    ok = (copy->m_rawBytes = ByteBuffer::createNew()) != nullptr && copy->m_rawBytes->appendBuffer(*m_rawBytes);
  } else if (m_der) {
    ok = (copy->m_der = ByteBuffer::createNew()) != nullptr && copy->m_der->appendBuffer(*m_der);
  }
  if (!ok) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// May parse the element's kept form, so the holder can change although the array is const. An
// element of another type gives null.
Certificate* CertHolder::certAt(const ObjectArray& holders, std::int32_t index, LogSink& log) {
  auto* holder = dynamic_cast<CertHolder*>(holders.at(index));
  return holder ? holder->getCertificate(log) : nullptr;
}

bool CertHolder::appendToList(Certificate* cert, ObjectArray& holders, LogSink& log) {
  if (!cert) return false;
  CertHolder* holder = newFromCertificate(cert, log);
  if (!holder) return false;
  // On success the list owns the holder. On failure deleting it also gives back the reference
  // taken on cert.
  if (!holders.append(holder)) {
    delete holder;
    return false;
  }
  return true;
}

// Adds to what the target already holds. An element that cannot be cloned or appended is skipped
// and the result is still true, so compare the sizes where a full copy matters.
bool CertHolder::copyList(const ObjectArray& from, ObjectArray& to) {
  for (std::int32_t i = 0; i < from.size(); ++i) {
    auto* holder = dynamic_cast<CertHolder*>(from.at(i));
    if (!holder) continue;
    CertHolder* copy = holder->clone();
    if (copy && !to.append(copy)) delete copy;
  }
  return true;
}
