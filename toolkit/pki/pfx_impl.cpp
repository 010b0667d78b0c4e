/*
 * Fills a PKCS#12 container from certificates, keys or a loaded PEM object and writes it as DER,
 * encoded text or PEM. Each path here that adds a key ends in addUnshroudedKey, which gives the
 * key an id, merges its chain and then stores the bag. Subjects and key fingerprints share
 * m_pkcs12.knownIds, which must be kept in step with the content, since duplicates are found
 * through it. New certificates are also entered in the object's own certificate set. The public
 * operations open an ImplPublicCall, run an internal method with its log and return through
 * call.result.
 */
#include "toolkit/pki/pfx_impl.h"

#include <new>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pubkey/private_key_impl.h"

PfxImpl* PfxImpl::create() { return new (std::nothrow) PfxImpl(); }

PfxImpl::PfxImpl() : m_sysCerts(SysCerts::create()) {
  setClassId(kClassId);
  // This reference is given back in the destructor. A set that could not be created does not stop
  // construction, which is why the pointer is tested before use.
  if (m_sysCerts) m_sysCerts->incRef();
}

PfxImpl::~PfxImpl() {
  m_passwordKey.secureClear();
  NullLog quiet;
  m_pkcs12.clear(quiet);
  if (m_sysCerts) m_sysCerts->decRef();
}

// Takes the lock and lets it go, so it waits for an operation running on another thread; nothing
// is released here.
void PfxImpl::dispose() { LockGuard lock(this); }

std::int32_t PfxImpl::numCerts() {
  LockGuard lock(this);
  return m_pkcs12.numCerts();
}

std::int32_t PfxImpl::numPrivateKeys() {
  LockGuard lock(this);
  return m_pkcs12.numPrivateKeys();
}

// from is the certificate count taken before an addition: with 2 before and 5 now, indexes 2 to 4
// are entered. A negative value counts as 0, and without a set nothing happens.
void PfxImpl::addCertsToSysCerts(std::int32_t from, LogSink& log) {
  if (!m_sysCerts) return;
  NullLog quiet;
  for (std::int32_t i = from < 0 ? 0 : from; i < m_pkcs12.numCerts(); ++i)
    if (Certificate* cert = m_pkcs12.certAt(i, quiet)) addCertificateToSet(m_sysCerts, cert, log);
}

bool PfxImpl::loadClsPem(PemImpl& pem, LogSink& log) {
  LogContextGuard context(&log, "loadClsPem");
  LockGuard lock(this);
  // Cleared before the key check, so a PEM without private keys leaves the container empty.
  m_pkcs12.clear(log);
  if (pem.numPrivateKeys() == 0) {
    log.logError("At least one private key must be present in the PEM to convert to PKCS12/PFX");
    return false;
  }
  for (std::int32_t i = 0; i < pem.numPrivateKeys(); ++i) {
    Pkcs12KeyBag* bag = Pkcs12KeyBag::create();
    if (!bag) return false;
    if (!pem.loadPrivateKey(i, bag->privateKey, log)) {
      delete bag;
      return false;
    }
    ObjectArray chain;
    const bool haveChain = pem.getPrivateKeyChain(i, chain, log);
    const bool added = haveChain && addUnshroudedKey(bag, chain, log);
    // addUnshroudedKey takes the bag whether it succeeds or fails, so the bag is deleted here only
    // when that call was not made. The chain's holders stay with this method, as merging makes new
    // ones.
    if (!haveChain) delete bag;
    for (std::int32_t k = 0; k < chain.size(); ++k) delete chain.at(k);
    if (!added) return false;
  }
  addCertsToSysCerts(0, log);
  return true;
}

bool PfxImpl::addUnshroudedKey(Pkcs12KeyBag* bag, const ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "addUnshroudedKey");
  if (!bag) return false;
  const std::int32_t before = m_pkcs12.numCerts();
  if (chain.size() == 0) {
    delete bag;
    log.logError("Certificate chain is empty.");
    return false;
  }
  // A key the container already holds changes nothing: its certificate
  // would otherwise be added once more.
  CharBuilder fingerprint;
  if (bag->privateKey.getPrivateKeyFingerprint(fingerprint, log) && m_pkcs12.knownIds.containsSb(fingerprint)) {
    delete bag;
    return true;
  }
  // Must precede the merge, which copies this id onto the chain's first certificate; the shared id
  // is what pairs a key with its certificate in PKCS#12.
  if (!bag->setLocalKeyIdFromPublicKey(log)) {
    delete bag;
    return false;
  }
  // mergeAdditionalCerts adds new holders that refer to the certificates.
  if (!m_pkcs12.mergeAdditionalCerts(bag, const_cast<ObjectArray&>(chain), log)) {
    delete bag;
    return false;
  }
  // No delete here, because addKeyBagIfNew has already freed the bag when it fails.
  if (!m_pkcs12.addKeyBagIfNew(bag, log)) return false;
  // The subjects merged are known from now on, so the issuers of a later
  // chain are not added twice.
  NullLog quiet;
  // After a chain leaf1, inter, root goes into an empty container, before is 0 and three subjects
  // are entered; a second key with leaf2, inter, root then adds only leaf2.
  for (std::int32_t i = before; i < m_pkcs12.numCerts(); ++i) {
    MultiString dn;
    Certificate* cert = m_pkcs12.certAt(i, quiet);
    if (cert && cert->getSubjectDN(dn, quiet)) m_pkcs12.knownIds.putKey(dn.getUtf8());
  }
  addCertsToSysCerts(before, log);
  return true;
}

bool PfxImpl::addPfxPrivateKey(PrivateKeyImpl* key, const ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "addPfxPrivateKey");
  if (!ImplBase::checkObjectArg(key, log)) return false;
  Pkcs12KeyBag* bag = Pkcs12KeyBag::create();
  if (!bag) return false;
  if (!key->copyKeyTo(bag->privateKey, log)) {
    delete bag;
    return false;
  }
  return addUnshroudedKey(bag, chain, log);
}

// The private key must be obtainable from the certificate itself, as DER; without it the call
// fails and nothing reaches the container. The chain is either built through certSet or is the
// certificate alone.
bool PfxImpl::addCert(Certificate* cert, bool includeChain, bool mustReachRoot, SysCerts* certSet, LogSink& log) {
  LogContextGuard context(&log, "addCert");
  if (!cert) return false;
  ObjectArray chain;
  bool ok = includeChain ? buildCertChain(cert, certSet, mustReachRoot, chain, log)
                         : CertHolder::appendToList(cert, chain, log);
  PrivateKeyImpl* key = nullptr;
  if (ok) {
    ByteBuffer der;
    der.setSecure(true);
    bool notExportable = false;
    key = PrivateKeyImpl::create();
    ok = key && certGetPrivateKeyAsDER(*cert, der, notExportable, log) && key->loadAnyDer(der, log);
  }
  if (ok) ok = addPfxPrivateKey(key, chain, log);
  // Runs on success and failure alike: the container has its own copy of the key and its own
  // holders.
  ImplBase::releaseChecked(key);
  for (std::int32_t i = 0; i < chain.size(); ++i) delete chain.at(i);
  return ok;
}

bool PfxImpl::addCertOnly(Certificate* cert, LogSink& log) {
  LockGuard lock(this);
  if (!cert) return false;
  // Presence is judged by subject DN, so a certificate whose subject is already known returns true
  // without being added.
  if (m_pkcs12.certAlreadyPresent(cert, log)) return true;
  const std::int32_t before = m_pkcs12.numCerts();
  if (!CertHolder::appendToList(cert, m_pkcs12.certs, log)) return false;
  MultiString dn;
  NullLog quiet;
  if (cert->getSubjectDN(dn, quiet)) m_pkcs12.knownIds.putKey(dn.getUtf8());
  addCertsToSysCerts(before, log);
  return true;
}

bool PfxImpl::pfxToDb(const char* password, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "pfxToDb");
  out.clear();
  return m_pkcs12.pkcs12ToDb(password ? password : "", out, log);
}

// Writes the key bags, then the certificates; the fixed false means keys are not asked for in
// PKCS#1 form. A failure ends the output with what was written so far.
bool PfxImpl::toPemText(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                        const char* password, CharBuilder& out, LogSink& log) {
  out.setSecure(true);
  out.clear();
  bool result = true;
  if (!noKeys) {
    log.logDataInt("numKeys", m_pkcs12.numPrivateKeys());
    for (std::int32_t i = 0; i < m_pkcs12.numPrivateKeys() && result; ++i) {
      Pkcs12KeyBag* bag = m_pkcs12.keyBagAt(i);
      result = bag && appendPrivateKeyItem(bag->privateKey, bag->bagAttributes, extendedAttrs, false, encryptAlg,
                                           password, out, log);
    }
  }
  if (result && !noCerts) result = appendCertificateSection(m_pkcs12.certs, extendedAttrs, noCaCerts, out, log);
  return result;
}

bool PfxImpl::getPassword(MultiString& out, LogSink& log) {
  LockGuard lock(this);
  out.setSecure(true);
  out.clear();
  // No stored password is a success with an empty out. Otherwise it is deciphered with
  // m_passwordKey, the key loadPfxDer stored it with.
  if (m_password.isEmpty()) return true;
  return m_password.getSecret(m_passwordKey, out, log);
}

// ---- Public operations

bool PfxImpl::AddCert(Certificate* cert, bool includeChain, SysCerts* certSet) {
  ImplPublicCall call(*this, "AddCert");
  return call.result(addCert(cert, includeChain, false, certSet, call.log()));
}

bool PfxImpl::AddPrivateKey(PrivateKeyImpl* key, const ObjectArray& chain) {
  ImplPublicCall call(*this, "AddPrivateKey");
  return call.result(addPfxPrivateKey(key, chain, call.log()));
}

bool PfxImpl::ToBinary(MultiString& password, ByteBuffer& out) {
  ImplPublicCall call(*this, "ToBinary");
  password.setSecure(true);
  return call.result(pfxToDb(password.getUtf8(), out, call.log()));
}

bool PfxImpl::ToFile(MultiString& password, MultiString& outPath) {
  ImplPublicCall call(*this, "ToFile");
  password.setSecure(true);
  call.log().logData("outPath", outPath.getUtf8());
  ByteBuffer der;
  // The file is written only after the container was encoded, so a failed encoding does not touch
  // outPath.
  const bool ok = pfxToDb(password.getUtf8(), der, call.log()) && der.saveToFile(outPath.getUtf8(), &call.log());
  return call.result(ok);
}

bool PfxImpl::ToEncodedString(MultiString& password, MultiString& encoding, MultiString& out) {
  ImplPublicCall call(*this, "ToEncodedString");
  password.setSecure(true);
  call.log().logData("encoding", encoding.getUtf8());
  out.clear();
  ByteBuffer der;
  CharBuilder text;
  const bool ok = pfxToDb(password.getUtf8(), der, call.log()) && der.encode(encoding.getUtf8(), text);
  if (ok) out.setUtf8Sb(text);
  return call.result(ok);
}

bool PfxImpl::ToPem(MultiString& out) {
  ImplPublicCall call(*this, "ToPem");
  CharBuilder text;
  text.setSecure(true);  // holds the private keys
  // The empty algorithm name makes appendPrivateKeyItem write the keys unencrypted; ToPemEx is the
  // way to encrypt them.
  const bool ok = toPemText(false, false, false, false, "", "", text, call.log());
  out.setSecure(true);
  out.setUtf8Sb(text);
  return call.result(ok);
}

bool PfxImpl::ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, MultiString& encryptAlg,
                      MultiString& password, MultiString& out) {
  ImplPublicCall call(*this, "ToPemEx");
  LogSink& log = call.log();
  password.setSecure(true);
  logPemExOptions(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg.getUtf8(), log);
  CharBuilder text;
  text.setSecure(true);
  const bool ok =
      toPemText(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg.getUtf8(), password.getUtf8(), text, log);
  out.setSecure(true);
  // Set even when ok is false, so out may hold the items written before the failure.
  out.setUtf8Sb(text);
  return call.result(ok);
}
