// The key store and other objects: trusted certificates and private keys
// added from certificates, PFX and PEM objects, chains handed out, and the
// store turned into PEM and PFX objects (and back, from their side).
#include <new>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pki/pfx_impl.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

// Merging runs one way. An absent set, or the same set on both sides, is a no-op, so callers can
// pass optional sets without testing them first.
void mergeCertSet(SysCerts* from, SysCerts* into, LogSink& log) {
  if (from && into && from != into) into->mergeSysCerts(*from, log);
}

// The alias of a key added from a certificate: the given one, else the
// first of the certificate's common name, e-mail address, friendly name
// and serial number that is not blank; quotes and = signs dropped.
void settleCertAlias(const char* given, Certificate& cert, CharBuilder& out) {
  out.setString(given ? given : "");
  out.trim();
  // The lookups report to a log of their own, because a certificate without a common name or
  // e-mail address is an ordinary case here.
  NullLog quiet;
  // The loop condition does the falling back: the first source whose trimmed text is not empty
  // ends it. A given alias of two spaces trims to size 0, so the common name is tried; if that is
  // blank too, source 1 follows. A given "web" never enters the loop.
  for (int source = 0; out.getSize() == 0 && source < 4; ++source) {
    MultiString text;
    if (source == 0) cert.getSubjectPart("CN", text, quiet);
    if (source == 1) cert.getEmailAddress(text, quiet);
    if (source == 2) text.appendUtf8(cert.bagAttributes.friendlyName.getString());
    if (source == 3) cert.getSerialNumber(text, quiet);
    out.setString(text.getUtf8());
    out.trim();
  }
  // Runs after the choice, so a given alias is filtered just like a derived one: O'Neil=1 becomes
  // ONeil1.
  out.removeChar('\'');
  out.removeChar('"');
  out.removeChar('=');
}

// Gives the subject name in lower case, which addPfx uses as the alias of a trusted entry. On
// failure the output is not touched, so a builder that came in empty stays empty.
bool lowerSubjectDn(Certificate& cert, CharBuilder& out) {
  NullLog quiet;
  MultiString dn;
  if (!cert.getSubjectDN(dn, quiet)) return false;
  out.setString(dn.getUtf8());
  keyStoreLowerCase(out);
  return true;
}

}  // namespace

// Feeds certificates into the store's own set, which addJksPrivateKey draws on last when it builds
// a chain. False means that one of the two sets is absent; passing the store's own set changes
// nothing and still gives true.
bool JavaKeyStoreImpl::useCertSet(SysCerts* certs, LogSink& log) {
  LockGuard lock(this);
  if (!m_sysCerts || !certs) return false;
  mergeCertSet(certs, m_sysCerts, log);
  return true;
}

// The form for internal callers such as addClsPem: it neither enters a public method nor sets the
// last-method flag. The certificate is checked here because addTrustedCertEntry does no such
// check.
bool JavaKeyStoreImpl::addTrustedCert(Certificate* cert, const char* alias, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addTrustedCert");
  if (!cert || !cert->isValidCert()) {
    log.logError("no certificate.");
    return false;
  }
  return addTrustedCertEntry(cert, alias, log);
}

// The public methods take the lock, enter the method's log context and hand their result to
// finishKeyStoreCall. The inner methods lock the store again on the same thread, so the lock has
// to be re-entrant.
bool JavaKeyStoreImpl::AddTrustedCert(Certificate* cert, const char* alias) {
  LockGuard lock(this);
  enterMethod("AddTrustedCert");
  return finishKeyStoreCall(*this, addTrustedCert(cert, alias, getLog()));
}

Certificate* JavaKeyStoreImpl::getTrustedCertObject(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  JksTrustedCertEntry* e = trustedCertAt(index);
  Certificate* cert = e && e->cert ? e->cert->getCertificate(log) : nullptr;
  // The count is raised on the caller's behalf, so the certificate can outlive its entry; whoever
  // receives it owes one release.
  if (cert) cert->incRef();
  return cert;
}

Certificate* JavaKeyStoreImpl::GetTrustedCert(std::int32_t index) {
  LockGuard lock(this);
  enterMethod("GetTrustedCert");
  Certificate* cert = getTrustedCertObject(index, getLog());
  finishKeyStoreCall(*this, cert != nullptr);
  return cert;
}

Certificate* JavaKeyStoreImpl::FindTrustedCert(const char* alias, bool caseSensitive) {
  LockGuard lock(this);
  enterMethod("FindTrustedCert");
  Certificate* cert = nullptr;
  // A null alias ends the loop before its first pass and gives null. The first match decides: if
  // two entries share an alias, the lower index is taken, even when no certificate can be got from
  // it.
  for (std::int32_t i = 0; alias && i < trustedCerts.size(); ++i) {
    if (!keyStoreAliasMatches(trustedCertAt(i)->alias, alias, caseSensitive)) continue;
    cert = getTrustedCertObject(i, getLog());
    break;
  }
  finishKeyStoreCall(*this, cert != nullptr);
  return cert;
}

// Builds the entry apart from the store and appends it as the last step, so a failure leaves the
// list of private keys as it was. The key goes from the certificate to DER, into a key object, and
// from there into the form protected by the password. With deriveAlias set, the given alias is
// ignored.
bool JavaKeyStoreImpl::addJksPrivateKey(bool deriveAlias, SysCerts* source, Certificate* cert, SysCerts* certSet,
                                        const char* alias, const char* password, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addJksPrivateKey");
  if (!cert || !cert->isValidCert()) return false;
  auto* e = new (std::nothrow) JksPrivateKeyEntry();
  if (!e) {
    log.logError("out of memory.");
    return false;
  }
  settleCertAlias(deriveAlias ? "" : alias, *cert, e->alias);
  log.logDataSb("alias", e->alias);

  bool ok = false;
  ByteBuffer der;
  // This buffer receives the private key unprotected, so it is marked secure before anything is
  // written to it.
  der.setSecure(true);
  bool notExportable = false;
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  // The chain is built through the certificate's set, the source's and
  // the store's, merged in a set of the call's own.
  SysCerts* set = SysCerts::create();
  // Paired with the decRef near the end. The branches that follow set ok and never return, so that
  // the set, the key and an entry not handed over are all released in one place.
  if (set) set->incRef();
  if (!key || !certGetPrivateKeyAsDER(*cert, der, notExportable, log) || !key->loadAnyDer(der, log)) {
    log.logError("Failed to export private key.");
  } else if (!key->toJksProtectedKey(password, e->protectedKey, log)) {
    log.logError("Failed to create JKS protected key.");
  } else if (!set) {
    // Out of memory, or a program without the certificate-store layer.
    log.logError("No certificate set to build the chain in.");
  } else {
    // Absent sets are skipped by mergeCertSet, which is why addPfx can pass no certSet and
    // AddPrivateKey no source. Merging into a private set also keeps these certificates out of the
    // store's own one.
    mergeCertSet(certSet, set, log);
    mergeCertSet(source, set, log);
    mergeCertSet(m_sysCerts, set, log);
    // Built without the root requirement, so that a chain short of a root
    // fails with the message that says so.
    if (!buildCertChain(cert, set, false, e->certChain, log)) {
      log.logError("Failed to get cert chain.");
    } else {
      NullLog quiet;
      Certificate* last = CertHolder::certAt(e->certChain, e->certChain.size() - 1, quiet);
      // A chain without a last certificate counts as incomplete. A lone self-signed certificate is
      // its own root and passes. With chainToRootRequired off, a short chain is stored as it is.
      if (chainToRootRequired && (!last || !last->isSelfSigned(log))) {
        log.logError("The certificate chain was not completed to a root.");
      } else {
        e->creationDate = keyStoreNowMillis();
        ok = privateKeys.append(e);
        if (ok) {
          // The list owns the entry from here on; clearing the pointer turns the delete below into
          // a no-op. After a failed append the entry is still owned here and gets deleted.
          e = nullptr;
          log.logInfo("success.");
        } else {
          log.logError("out of memory.");
        }
      }
    }
  }
  delete e;
  if (set) set->decRef();
  ImplBase::releaseChecked(key);
  return ok;
}

bool JavaKeyStoreImpl::AddPrivateKey(Certificate* cert, SysCerts* certSet, const char* alias,
                                     const char* password) {
  LockGuard lock(this);
  enterMethod("AddPrivateKey");
  LogSink& log = getLog();
  // addJksPrivateKey makes the same test, but the subject name is read from the certificate before
  // that call.
  if (!cert || !cert->isValidCert()) return finishKeyStoreCall(*this, false);
  MultiString dn;
  cert->getSubjectDN(dn, log);
  log.logData("certSubjectDN", dn.getUtf8());
  if (!cert->hasPrivateKey(true, log)) {
    log.logError("This cert has no private key.");
    return finishKeyStoreCall(*this, false);
  }
  log.logInfo("has private key...");
  return finishKeyStoreCall(*this, addJksPrivateKey(false, nullptr, cert, certSet, alias, password, log));
}

// Each certificate that has a private key yields two entries: the key with its chain, and the
// certificate itself as trusted. The first key that fails ends the walk, and entries added before
// it stay in the store. When no certificate has a key, the result is true with nothing added.
bool JavaKeyStoreImpl::addPfx(PfxImpl& pfx, const char* alias, const char* password, LogSink& log) {
  LockGuard pfxLock(&pfx);
  LockGuard lock(this);
  LogContextGuard context(&log, "addPfx");
  Pkcs12& p12 = pfx.getPkcs12();
  log.logDataInt("numPfxCerts", p12.numCerts());
  log.logDataInt("numPfxPrivateKeys", p12.numPrivateKeys());
  std::int32_t added = 0;
  bool ok = true;
  for (std::int32_t i = 0; ok && i < p12.numCerts(); ++i) {
    LogContextGuard certContext(&log, "certWithinPfx");
    Certificate* cert = p12.certAt(i, log);
    if (!cert) continue;
    MultiString dn;
    cert->getSubjectDN(dn, log);
    log.logData("certSubjectDN", dn.getUtf8());
    if (!cert->hasPrivateKey(false, log)) continue;
    log.logInfo("has private key...");
    // Only the first key added takes the given alias. With three keys and the alias "web", the
    // first becomes "web" and the other two are named from their own certificates. The PFX's
    // certificate set serves as a source for the chain.
    ok = addJksPrivateKey(added > 0, pfx.sysCerts(), cert, nullptr, alias, password, log);
    if (!ok) break;
    ++added;
    CharBuilder trustedAlias;
    lowerSubjectDn(*cert, trustedAlias);
    addTrustedCertEntry(cert, trustedAlias.getString(), log);
  }
  log.logDataInt("numCertsWithPrivateKeys", added);
  return ok;
}

bool JavaKeyStoreImpl::AddPfx(PfxImpl* pfx, const char* alias, const char* password) {
  LockGuard lock(this);
  enterMethod("AddPfx");
  // Must come first, since the pointer is turned into a reference right after it.
  if (!ImplBase::checkObjectArg(pfx, getLog())) return finishKeyStoreCall(*this, false);
  return finishKeyStoreCall(*this, addPfx(*pfx, alias, password, getLog()));
}

// A PEM object is used in one of two ways. If it has private keys, only they and their chains are
// added; its certificates become trusted entries only when it has no key. Since ok starts as
// false, an object with neither gives false.
bool JavaKeyStoreImpl::addClsPem(PemImpl& pem, const char* alias, const char* password, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addClsPem");
  bool ok = false;
  const std::int32_t numKeys = pem.numPrivateKeys();
  if (numKeys > 0) {
    log.logDataInt("numPrivateKeys", numKeys);
    CharBuilder given;
    given.setString(alias ? alias : "");
    for (std::int32_t i = 0; i < numKeys; ++i) {
      PrivateKeyImpl* key = pem.getClsPrivateKey(i, log);
      if (!key) {
        log.logDataInt("failedToGetPrivateKey", i);
        // A key that cannot be fetched is passed over, whereas a missing chain ends the call. If
        // every key is passed over, ok is still false at the end.
        continue;
      }
      ObjectArray chain;
      if (!pem.getPrivateKeyChain(i, chain, log)) {
        log.logDataInt("failedToGetCertChain", i);
        ImplBase::releaseChecked(key);
        return false;
      }
      ok = addPrivateKey2(*key, chain, given.getString(), password, log);
      ImplBase::releaseChecked(key);
      chain.deleteAll();
      if (!ok) return false;
      // The alias goes to the first key stored. An empty one makes addPrivateKey2 fall back on the
      // subject name, so later keys do not repeat it.
      given.clear();
    }
    return ok;
  }
  log.logDataInt("numTrustedCerts", pem.numCerts());
  for (std::int32_t i = 0; i < pem.numCerts(); ++i) {
    Certificate* cert = pem.getCert(i, log);
    if (!cert) {
      log.logDataInt("failedToGetTrustedCert", i);
      continue;
    }
    ok = addTrustedCert(cert, alias, log);
    // The reference from getCert is given back before the result is tested, so the failure path
    // does not leak it.
    cert->decRef();
    if (!ok) {
      log.logDataInt("failedToAddTrustedCert", i);
      return false;
    }
  }
  return ok;
}

bool JavaKeyStoreImpl::getCertChainObject(std::int32_t index, ObjectArray& chain) {
  LockGuard lock(this);
  // Emptied before the lookup, so a bad index leaves an empty chain and not the previous one. The
  // caller gets copies of its own and may delete them without touching the entry.
  chain.deleteAll();
  JksPrivateKeyEntry* e = privateKeyAt(index);
  return e && CertHolder::copyList(e->certChain, chain);
}

// Gives the lowest matching index, or -1 for a null alias or no match.
std::int32_t JavaKeyStoreImpl::findPrivateKeyIndex(const char* alias, bool caseSensitive) {
  LockGuard lock(this);
  for (std::int32_t i = 0; alias && i < privateKeys.size(); ++i)
    if (keyStoreAliasMatches(privateKeyAt(i)->alias, alias, caseSensitive)) return i;
  return -1;
}

bool JavaKeyStoreImpl::GetCertChain(std::int32_t index, ObjectArray& chain) {
  LockGuard lock(this);
  enterMethod("GetCertChain");
  return finishKeyStoreCall(*this, getCertChainObject(index, chain));
}

bool JavaKeyStoreImpl::FindCertChain(const char* alias, bool caseSensitive, ObjectArray& chain) {
  LockGuard lock(this);
  enterMethod("FindCertChain");
  const std::int32_t index = findPrivateKeyIndex(alias, caseSensitive);
  return finishKeyStoreCall(*this, index >= 0 && getCertChainObject(index, chain));
}

namespace {

// Fills a PEM or PFX object: each key the password opens with its chain
// (a key under another password is skipped), then the trusted
// certificates. False at the first item that fails.
template <class AddKey, class AddCert>
bool exportEntries(JavaKeyStoreImpl& ks, const char* password, AddKey addKey, AddCert addCert, LogSink& log) {
  bool ok = true;
  for (std::int32_t i = 0; ok && i < ks.privateKeys.size(); ++i) {
    PrivateKeyImpl* key = ks.getPrivateKeyObject(password, i, log);
    // A key that does not open leaves ok as it is. Under a password that opens none of them, the
    // result holds just the trusted certificates and still counts as a success.
    if (!key) continue;
    ObjectArray chain;
    ok = ks.getCertChainObject(i, chain) && addKey(key, chain);
    chain.deleteAll();
    ImplBase::releaseChecked(key);
  }
  NullLog quiet;
  for (std::int32_t i = 0; ok && i < ks.trustedCerts.size(); ++i) {
    JksTrustedCertEntry* e = ks.trustedCertAt(i);
    Certificate* cert = e->cert ? e->cert->getCertificate(quiet) : nullptr;
    // Stricter than for keys: a trusted entry whose certificate cannot be produced fails the
    // export.
    ok = cert && addCert(cert);
  }
  return ok;
}

// A store only partly converted is no conversion.
template <class Obj>
Obj* keepIf(bool ok, Obj* made) {
  if (!ok && made) {
    made->decRef();
    made = nullptr;
  }
  return made;
}

}  // namespace

PemImpl* JavaKeyStoreImpl::ToPem(const char* password) {
  LockGuard lock(this);
  enterMethod("ToPem");
  LogSink& log = getLog();
  PemImpl* pem = PemImpl::create();
  // The lambdas use the object without a null test; that holds because exportEntries runs only
  // after the object itself has been tested.
  auto addKey = [&](PrivateKeyImpl* key, ObjectArray& chain) { return pem->addPrivateKey2(key, chain, log); };
  auto addCert = [&](Certificate* cert) { return pem->addCertificate(cert, log); };
  const bool ok = pem && exportEntries(*this, password, addKey, addCert, log);
  pem = keepIf(ok, pem);
  finishKeyStoreCall(*this, pem != nullptr);
  return pem;
}

// Follows ToPem, with the PFX object's own calls. The password serves to open this store's keys
// and is not passed on to the PFX here.
PfxImpl* JavaKeyStoreImpl::ToPfx(const char* password) {
  LockGuard lock(this);
  enterMethod("ToPfx");
  LogSink& log = getLog();
  PfxImpl* pfx = PfxImpl::create();
  auto addKey = [&](PrivateKeyImpl* key, ObjectArray& chain) { return pfx->addPfxPrivateKey(key, chain, log); };
  auto addCert = [&](Certificate* cert) { return pfx->addCertOnly(cert, log); };
  const bool ok = pfx && exportEntries(*this, password, addKey, addCert, log);
  pfx = keepIf(ok, pfx);
  finishKeyStoreCall(*this, pfx != nullptr);
  return pfx;
}

// ---- The PEM and PFX objects' conversions to a key store.

JavaKeyStoreImpl* PemImpl::ToJks(MultiString& alias, MultiString& password) {
  ImplPublicCall call(*this, "ToJks");
  password.setSecure(true);
  JavaKeyStoreImpl* store = JavaKeyStoreImpl::create();
  // Chains in a PEM object may stop short of a root, and addPrivateKey2 would refuse those. The
  // setting stays with the returned store, so keys added to it later are not held to the rule
  // either.
  if (store) store->chainToRootRequired = false;
  if (store && !store->addClsPem(*this, alias.getUtf8(), password.getUtf8(), call.log())) {
    store->decRef();
    store = nullptr;
  }
  call.result(store != nullptr);
  return store;
}

// Leaves chainToRootRequired as the new store has it, unlike ToJks. A failing key discards the
// whole store, including entries already added.
JavaKeyStoreImpl* PfxImpl::ToJavaKeyStore(MultiString& alias, MultiString& password) {
  ImplPublicCall call(*this, "ToJavaKeyStore");
  password.setSecure(true);
  JavaKeyStoreImpl* store = JavaKeyStoreImpl::create();
  if (store && !store->addPfx(*this, alias.getUtf8(), password.getUtf8(), call.log())) {
    store->decRef();
    store = nullptr;
  }
  call.result(store != nullptr);
  return store;
}
