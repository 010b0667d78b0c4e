/*
 * Keeps a list of certificates running from a leaf towards its root, answers questions about it
 * (DER, private key, expiry, signatures, trust) and builds such lists for TLS clients from a
 * certificate object, a PFX file or a PEM file. The three TLS builders meet in shareChain:
 * constructCertChain collects holders from a certificate set and moves them into a new
 * CertChainImpl, which is then wrapped in a counted SharedCertChain. Ownership moves along with
 * each step, from the holder array to the chain, from the chain's creator to the shared holder,
 * and from there to the caller. The set passed to a builder is changed by it when certificates
 * from the file or from the certificate's own set are added.
 */
#include "toolkit/certstore/cert_chain_impl.h"

#include <new>
#include <string>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/cert_mgr.h"
#include "toolkit/certstore/chain_builder.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_chain_rules.h"

namespace {

// Gives an empty string both for a null certificate and for a subject that cannot be read;
// IsRootTrusted relies on that to skip the lookup.
std::string valuesDnOf(Certificate* cert) {
  NullLog quiet;
  MultiString dn;
  if (!cert || !cert->getSubjectDnValues(dn, quiet)) return {};
  const char* s = dn.getUtf8();
  return s ? s : "";
}


// The array must forget the pointers after the deletes, or an array that owns its elements would
// delete them a second time.
void deleteHolders(ObjectArray& holders) {
  for (std::int32_t i = 0; i < holders.size(); ++i) delete holders.at(i);
  holders.forgetAll();
}

// The log's result object, made when there is none yet.
JsonObjectImpl* resultJson(LogSink& log) {
  // If the log already holds an object of another class, the cast gives null and that object is
  // left in place; the caller then writes nothing.
  if (ImplBase* held = log.resultJsonObject()) return dynamic_cast<JsonObjectImpl*>(held);
  JsonObjectImpl* made = JsonObjectImpl::create();
  if (made) log.setResultJsonObject(made);
  return made;
}

bool noClientRoot(LogSink& log) { return log.optionText().containsNoCase("TlsNoClientRootCert"); }

// Passes mustReachRoot as false, so a chain that stops short of its root is still accepted. newFor
// takes over the chain's reference, even when it fails, so nothing is left to release here.
SharedCertChain* shareChain(Certificate* start, SysCerts* set, LogSink& log) {
  CertChainImpl* chain = constructCertChain(start, set, false, !noClientRoot(log), log);
  return chain ? SharedCertChain::newFor(chain) : nullptr;
}

}  // namespace

// ---- CertChainImpl

CertChainImpl::CertChainImpl() {
  setClassId(kClassId);
  // The array deletes its holders when it is destroyed, which is why the destructor has no work of
  // its own.
  m_chain.ownsElements = 1;
}

CertChainImpl* CertChainImpl::create() { return new (std::nothrow) CertChainImpl(); }

CertChainImpl::~CertChainImpl() = default;

// Taking the lock waits for a call still running on another thread. The holders stay until the
// destructor.
void CertChainImpl::dispose() { LockGuard lock(this); }

std::int32_t CertChainImpl::numCerts() {
  LockGuard lock(this);
  return m_chain.size();
}

Certificate* CertChainImpl::certAt(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  return CertHolder::certAt(m_chain, index, log);
}

// The size test keeps an empty chain from asking for index -1.
Certificate* CertChainImpl::lastCert(LogSink& log) {
  return m_chain.size() ? CertHolder::certAt(m_chain, m_chain.size() - 1, log) : nullptr;
}

CertImpl* CertChainImpl::getCertInChain(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getCertInChain");
  return CertImpl::newFromCertificate(CertHolder::certAt(m_chain, index, log), log);
}

CertImpl* CertChainImpl::GetCert(std::int32_t index) {
  ImplPublicCall call(*this, "GetCert");
  CertImpl* cert = getCertInChain(index, call.log());
  call.result(cert != nullptr);
  return cert;
}

bool CertChainImpl::getCertBinary(std::int32_t index, ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  // Cleared before the lookup, so a bad index leaves an empty buffer and not the bytes of an
  // earlier call.
  out.clear();
  Certificate* cert = CertHolder::certAt(m_chain, index, log);
  return cert && cert->appendDer(out);
}

bool CertChainImpl::GetCertBinary(std::int32_t index, ByteBuffer& out) {
  ImplPublicCall call(*this, "GetCertBinary");
  return call.result(getCertBinary(index, out, call.log()));
}

// Takes the lock directly and uses a quiet log, so counting leaves the object's own log alone. A
// holder that yields no certificate is not counted as expired.
std::int32_t CertChainImpl::NumExpiredCerts() {
  LockGuard lock(this);
  NullLog quiet;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < m_chain.size(); ++i) {
    Certificate* cert = CertHolder::certAt(m_chain, i, quiet);
    if (cert && cert->isExpired(quiet)) ++n;
  }
  return n;
}

bool CertChainImpl::getPrivateKey(std::int32_t index, ByteBuffer& keyDer, Certificate** certOut, bool& notExportable,
                                  LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getPrivateKey");
  notExportable = false;
  // Marked before the key is written, so that no key bytes enter an unmarked buffer.
  keyDer.setSecure(true);
  keyDer.clear();
  Certificate* cert = CertHolder::certAt(m_chain, index, log);
  if (!cert) return false;
  const bool ok = certGetPrivateKeyAsDER(*cert, keyDer, notExportable, log);
  // Callers that pass certOut must look at notExportable before they use keyDer, since true can
  // also mean an empty key. The certificate handed back is borrowed from the chain and must not
  // outlive it.
  if (!ok && notExportable) {
    log.logError("Unable to export the private key.");
    if (certOut) {
      *certOut = cert;
      return true;
    }
  }
  return ok;
}

// Passing no certOut turns a key that Windows will not export into a plain failure, so this caller
// need not tell the two kinds of success apart.
bool CertChainImpl::getPrivateKeyDer(std::int32_t index, ByteBuffer& keyDer, LogSink& log) {
  bool notExportable = false;
  return getPrivateKey(index, keyDer, nullptr, notExportable, log);
}

// A chain that does not end in a trusted root fails at its last
// certificate.
bool CertChainImpl::judge(bool checkValidity, const char* contextName, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, contextName);
  const std::int32_t n = m_chain.size();
  if (log.verbose()) log.logDataInt("numCertsInChain", n);
  // One judge sees the whole chain, leaf first, so the order of the steps matters. With three
  // certificates the steps are (0, 1), (1, 2) and (2, null); the null issuer marks the end of the
  // chain.
  X509ChainJudge judge(checkValidity);
  for (std::int32_t i = 0; i < n; ++i) {
    Certificate* cert = CertHolder::certAt(m_chain, i, log);
    Certificate* issuer = i + 1 < n ? CertHolder::certAt(m_chain, i + 1, log) : nullptr;
    // Both certificates of a step must have a parsed X.509 form before they are dereferenced
    // below. A missing issuer is accepted for the last certificate and nowhere else.
    if (!cert || !cert->x509() || (i + 1 < n && (!issuer || !issuer->x509()))) return false;
    if (!judge.step(*cert->x509(), issuer ? issuer->x509() : nullptr, log)) return false;
  }
  // An empty chain runs no step and so must fail here, or it would count as verified.
  return n > 0;
}

bool CertChainImpl::VerifyCertSignatures() {
  ImplPublicCall call(*this, "VerifyCertSignatures");
  return call.result(verifyCertSignatures(call.log()));
}

bool CertChainImpl::isRootTrusted(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "isRootTrusted");
  Certificate* root = lastCert(log);
  ByteBuffer der;
  // The call needs both flags to report details, but only its answer is used here.
  bool noSet = false, nameHeld = false;
  return root && root->appendDer(der) && trustedRootsHoldAnchor(der, noSet, nameHeld);
}

// Asks the roots object given by the caller, whereas isRootTrusted asks the activated roots. Null
// roots, an empty chain or an unreadable subject all give false.
bool CertChainImpl::IsRootTrusted(TrustedRootsImpl* roots) {
  ImplPublicCall call(*this, "IsRootTrusted");
  LogSink& log = call.log();
  bool trusted = false;
  Certificate* root = lastCert(log);
  const std::string dn = valuesDnOf(root);
  // A non-empty name also proves that root is not null, which the appendDer call below depends on.
  if (roots && !dn.empty()) {
    log.logData("rootSubjectDN", dn.c_str());
    ByteBuffer der;
    trusted = root->appendDer(der) && roots->holdsAnchorFor(der);
  }
  log.logDataInt("trusted", trusted ? 1 : 0);
  return trusted;
}

bool CertChainImpl::lastCertIsSelfSigned() {
  LockGuard lock(this);
  NullLog quiet;
  Certificate* last = lastCert(quiet);
  // An empty chain answers false, which makes buildSslClientCertChain go on to its second attempt.
  return last && last->isSelfSigned(quiet);
}

bool CertChainImpl::injectChain(ObjectArray& holders, LogSink&) {
  LockGuard lock(this);
  deleteHolders(m_chain);
  for (std::int32_t i = 0; i < holders.size(); ++i) {
    ObjectBase* holder = holders.at(i);
    // The source array is emptied below without deleting anything, so a holder that could not be
    // appended has to be deleted here or it would leak. Null entries are skipped.
    if (holder && !m_chain.append(holder)) delete holder;
  }
  holders.forgetAll();
  return true;
}

bool CertChainImpl::copyToChain(ObjectArray& holders, LogSink&) {
  LockGuard lock(this);
  deleteHolders(holders);
  return CertHolder::copyList(m_chain, holders);
}

bool CertChainImpl::copyChain(const ObjectArray& holders, LogSink&) {
  LockGuard lock(this);
  deleteHolders(m_chain);
  return CertHolder::copyList(holders, m_chain);
}

bool CertChainImpl::loadX5C(JsonObjectImpl& json, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "loadX5C");
  NullLog quiet;
  const std::int32_t n = json.sizeOfArray("x5c", quiet);
  if (log.verbose()) log.logDataInt("numCerts", n);
  // The path "x5c[i]" reads the object's own index i, which belongs to the caller. Errors in the
  // loop therefore break and do not return, so that the saved value is put back on each way out.
  const std::int32_t savedIndex = json.getI();
  bool ok = true;
  // Certificates already in the chain stay in front of the new ones. A size of 0 or less runs no
  // pass and gives true.
  for (std::int32_t i = 0; i < n; ++i) {
    json.setI(i);
    CharBuilder text;
    if (!json.stringOf("x5c[i]", text, quiet)) {
      log.logError("Failed to get cert at index.");
      log.logDataInt("index", i);
      ok = false;
      break;
    }
    // Parsed now rather than on first use: an element that is no
    // certificate fails the load instead of sitting in the chain empty.
    CertHolder* holder = CertHolder::newFromPem(text.getString(), text.getSize(), nullptr);
    Certificate* cert = holder ? holder->getCertificate(quiet) : nullptr;
    if (!cert) {
      delete holder;
      log.logError("Failed to parse cert at index.");
      log.logDataInt("index", i);
      ok = false;
      break;
    }
    if (log.verbose()) {
      MultiString dn;
      if (cert->getSubjectDN(dn, quiet)) log.logData("subjectDN", dn.getUtf8());
    }
    // Until the append succeeds the holder belongs to this method; afterwards the chain deletes
    // it.
    if (!m_chain.append(holder)) {
      delete holder;
      ok = false;
      break;
    }
  }
  json.setI(savedIndex);
  return ok;
}

bool CertChainImpl::LoadX5C(JsonObjectImpl& json) {
  ImplPublicCall call(*this, "LoadX5C");
  return call.result(loadX5C(json, call.log()));
}

void CertChainImpl::certChain(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "certChain");
  if (m_chain.size() == 0) {
    log.logInfo("The certificate chain is empty..");
    return;
  }
  NullLog quiet;
  for (std::int32_t i = 0; i < m_chain.size(); ++i) {
    Certificate* cert = CertHolder::certAt(m_chain, i, quiet);
    MultiString dn;
    // A certificate whose subject cannot be read is passed over without a log line.
    if (cert && cert->getSubjectDN(dn, quiet)) log.logData("subjectDN", dn.getUtf8());
  }
}

void CertChainImpl::addClientCertChainJson(const char* prefix, LogSink& log) {
  LockGuard lock(this);
  JsonObjectImpl* json = resultJson(log);
  if (!json) return;
  NullLog quiet;
  // The prefix "tls" gives "tls.clientCertChain[0].subject" for the first certificate; a null or
  // empty prefix gives "clientCertChain[0].subject", without a leading dot.
  const std::string base = prefix && *prefix ? std::string(prefix) + ".clientCertChain[" : "clientCertChain[";
  for (std::int32_t i = 0; i < m_chain.size(); ++i) {
    Certificate* cert = CertHolder::certAt(m_chain, i, quiet);
    // A skipped certificate leaves its number unused, so the indexes in the JSON still match
    // positions in the chain.
    if (!cert) continue;
    MultiString cn;
    MultiString serial;
    cert->getSubjectPart("CN", cn, quiet);
    cert->getSerialNumber(serial, quiet);
    const std::string path = base + std::to_string(i) + "]";
    json->updateString((path + ".subject").c_str(), cn.getUtf8(), quiet);
    json->updateString((path + ".serial").c_str(), serial.getUtf8(), quiet);
  }
}

// ---- SharedCertChain

SharedCertChain* SharedCertChain::create() { return new (std::nothrow) SharedCertChain(); }

// The new holder starts with count 0, so the incRef creates the caller's reference. The chain's
// reference is consumed on both paths: kept in m_chain, or released when no holder can be made.
// The caller must not release it again.
SharedCertChain* SharedCertChain::newFor(CertChainImpl* chain) {
  SharedCertChain* shared = create();
  if (!shared) {
    ImplBase::releaseChecked(chain);
    return nullptr;
  }
  shared->incRef();
  shared->m_chain = chain;
  return shared;
}

SharedCertChain::~SharedCertChain() {
  if (m_chain) ImplBase::releaseChecked(m_chain);
}

std::int32_t SharedCertChain::numCerts() {
  LockGuard lock(this);
  return m_chain ? m_chain->numCerts() : 0;
}

Certificate* SharedCertChain::certAt(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  return m_chain ? m_chain->certAt(index, log) : nullptr;
}

CertImpl* SharedCertChain::getCert(std::int32_t index) {
  LockGuard lock(this);
  // Goes through the chain's public method, so this call also restarts the chain's own log.
  return m_chain ? m_chain->GetCert(index) : nullptr;
}

bool SharedCertChain::getPrivateKey(std::int32_t index, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  return m_chain && m_chain->getPrivateKeyDer(index, keyDer, log);
}

bool SharedCertChain::getPrivateKeyEx(std::int32_t index, ByteBuffer& keyDer, Certificate** certOut,
                                      bool& notExportable, LogSink& log) {
  LockGuard lock(this);
  // Set here as well because without a chain the inner method, which would reset it, is never
  // reached.
  notExportable = false;
  return m_chain && m_chain->getPrivateKey(index, keyDer, certOut, notExportable, log);
}

bool SharedCertChain::getCertBinary(std::int32_t index, ByteBuffer& out, LogSink& log) {
  // The chain never changes once shared; its own lock suffices.
  return m_chain && m_chain->getCertBinary(index, out, log);
}

void SharedCertChain::addClientCertChainJson(const char* prefix, LogSink& log) {
  LockGuard lock(this);
  if (m_chain) m_chain->addClientCertChainJson(prefix, log);
}

void SharedCertChain::logCerts(LogSink& log) {
  LockGuard lock(this);
  if (m_chain)
    m_chain->certChain(log);
  else
    log.logInfo("The certificate chain is empty.");
}

// ---- Builders

CertChainImpl* constructCertChain(Certificate* start, SysCerts* set, bool mustReachRoot, bool includeRoot,
                                  LogSink& log) {
  LogContextGuard context(&log, "constructCertChain");
  log.logDataInt("bMustReachRoot", mustReachRoot ? 1 : 0);
  if (!start || !set) return nullptr;
  ObjectArray holders;
  // The array owns the holders until injectChain takes them, so the paths that make no chain free
  // them when the array goes out of scope.
  holders.ownsElements = 1;
  bool reachedRoot = false;
  CertChainImpl* chain = nullptr;
  if (buildCertChain(*set, start, includeRoot, true, holders, reachedRoot, log)) {
    log.logDataInt("completedChainToRoot", reachedRoot ? 1 : 0);
    if (mustReachRoot && !reachedRoot) {
      log.logError("Chain not completed to root certificate (this is not an error).");
    } else if ((chain = CertChainImpl::create()) != nullptr) {
      chain->injectChain(holders, log);
    }
  }
  if (chain) {
    log.logDataInt("numCertsInChain", chain->numCerts());
    // An empty chain is dropped and turned into null, so callers can rely on a non-null result
    // holding at least one certificate.
    if (chain->numCerts() == 0) {
      chain->decRef();
      chain = nullptr;
    }
  }
  if (!chain) log.logError("Failed to construct certificate chain.");
  return chain;
}

SharedCertChain* buildSslClientCertChain(CertImpl* cert, SysCerts* set, LogSink& log) {
  LogContextGuard context(&log, "buildSslClientCertChain");
  Certificate* start = cert ? cert->getCertificate() : nullptr;
  if (!start || !set) return nullptr;
  // The first try uses just the caller's set. If the option leaves the root out, even an otherwise
  // full chain can end in a certificate that is not self-signed, and the merge below is then tried
  // too.
  SharedCertChain* shared = shareChain(start, set, log);
  // A chain that stops short of its root goes to the server without the
  // intermediates it needs; the certificate's own set may know them.
  if (shared && shared->chain()->lastCertIsSelfSigned()) return shared;
  SysCerts* own = cert->getSysCerts();
  // Merging a set into itself would add nothing. Without a merge the shorter chain, or null if
  // none was made, is still the result. A successful merge changes the caller's set for good.
  if (!own || own == set || !set->mergeSysCerts(*own, log)) return shared;
  SharedCertChain* merged = shareChain(start, set, log);
  if (!merged) return shared;
  // The first chain is kept until the second exists, so a failed rebuild loses nothing. Exactly
  // one of the two references reaches the caller.
  if (shared) shared->decRef();
  return merged;
}

SharedCertChain* buildSslClientCertChainPfx(const char* path, const char* password, SysCerts* set, LogSink& log) {
  LogContextGuard context(&log, "buildSslClientCertChainPfx");
  if (!set) return nullptr;
  ByteBuffer pfx;
  // The file content carries private keys, so the buffer is marked before it is filled.
  pfx.setSecure(true);
  if (!pfx.loadFile(path, &log)) return nullptr;
  CertHolder* primary = nullptr;
  const bool added = set->addPfxSource(pfx, password ? password : "", &primary, log);
  NullLog quiet;
  Certificate* start = added && primary ? primary->getCertificate(quiet) : nullptr;
  SharedCertChain* shared = start ? shareChain(start, set, log) : nullptr;
  // start is borrowed from primary, so primary may go only after the chain is built. It can be
  // null here, which delete allows.
  delete primary;
  return shared;
}

SharedCertChain* buildSslClientCertChainPem(const char* path, const char* password, SysCerts* set, LogSink& log) {
  LogContextGuard context(&log, "buildSslClientCertChainPem");
  SysCertsImpl* impl = SysCertsImpl::of(set);
  if (!impl) return nullptr;
  CertMgr* vault = CertMgr::create();
  if (!vault) return nullptr;
  CertHolder* primary = nullptr;
  SharedCertChain* shared = nullptr;
  // The order counts: the file is imported into the vault first, and only a vault with a primary
  // certificate is added to the set. A file that fails to import leaves the set unchanged.
  if (vault->importPemFile(path, password ? password : "", &primary, log) && primary &&
      impl->addCertVault(*vault, log)) {
    if (Certificate* start = primary->getCertificate(log)) shared = shareChain(start, set, log);
  }
  // The single exit for success and failure: the certificate borrowed from primary is no longer
  // needed, and the vault was just a stage on the way to the set.
  delete primary;
  vault->decRef();
  return shared;
}
