#include "toolkit/pki/pem_impl.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pfx_impl.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "toolkit/pubkey/public_key_impl.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr std::int32_t kMaxChainLength = 32;

const char* orEmpty(const char* s) { return s ? s : ""; }

void deleteHolders(ObjectArray& list) {
  for (std::int32_t i = 0; i < list.size(); ++i) delete list.at(i);
  list.forgetAll();
}

}  // namespace

bool buildCertChain(Certificate* leaf, SysCerts* set, bool mustReachRoot, ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "constructCertChain");
  if (!leaf || !CertHolder::appendToList(leaf, chain, log)) {
    log.logError("Failed to construct certificate chain.");
    return false;
  }
  NullLog quiet;
  Certificate* current = leaf;
  while (set && !current->isSelfSigned(quiet)) {
    if (chain.size() >= kMaxChainLength) {
      log.logError("Aborting because cert chain is too long.");
      return false;
    }
    Certificate* issuer = nullptr;
    ByteBuffer der;
    for (std::int32_t i = 0; !issuer && set->certDerAt(i, der); ++i) {
      Certificate* candidate = certCreateFromDer(der.getData(), der.getSize(), nullptr, nullptr, quiet);
      if (!candidate) continue;
      candidate->incRef();
      if (current->x509()->issuerNameMatches(*candidate->x509()) && current->verifySignedBy(candidate, quiet))
        issuer = candidate;
      else
        candidate->decRef();
    }
    if (!issuer) break;
    bool repeated = false;
    for (std::int32_t i = 0; i < chain.size() && !repeated; ++i) {
      Certificate* held = CertHolder::certAt(chain, i, quiet);
      repeated = held && held->x509()->der().equals(issuer->x509()->der());
    }
    if (repeated) {
      issuer->decRef();
      log.logError("Detected an infinite certificate issuer loop.");
      return false;
    }
    const bool added = CertHolder::appendToList(issuer, chain, log);
    issuer->decRef();
    if (!added) return false;
    current = CertHolder::certAt(chain, chain.size() - 1, quiet);
    if (!current) return false;
  }
  if (mustReachRoot && !current->isSelfSigned(quiet)) {
    log.logError("Chain not completed to root certificate (this is not an error).");
    return false;
  }
  return true;
}

bool addCertificateToSet(SysCerts* set, Certificate* cert, LogSink& log) {
  if (!set || !cert) return false;
  ByteBuffer der;
  return cert->appendDer(der) && set->addCertDer(der, log);
}

PemImpl* PemImpl::create() { return new (std::nothrow) PemImpl(); }

PemImpl::PemImpl() : m_sysCerts(SysCerts::create()) {
  setClassId(kClassId);
  if (m_sysCerts) m_sysCerts->incRef();
  m_publicKeyOutputFormat.setUtf8("pkcs8");
  m_privateKeyOutputFormat.setUtf8("pkcs8");
}

PemImpl::~PemImpl() {
  clear();
  if (m_sysCerts) m_sysCerts->decRef();
}

bool PemImpl::toText(MultiString& out) {
  LockGuard lock(this);
  NullLog quiet;
  CharBuilder text;
  const bool ok = toPem(false, false, false, false, "", "", text, quiet);
  return out.setUtf8Sb(text) && ok;
}

void PemImpl::dispose() { LockGuard lock(this); }

void PemImpl::clear() {
  m_privateKeys.clear();
  m_publicKeys.clear();
  deleteHolders(m_certs);
  m_csrs.clear();
  m_crls.clear();
}

// ---- Counts and properties

std::int32_t PemImpl::numPrivateKeys() {
  LockGuard lock(this);
  return std::int32_t(m_privateKeys.size());
}

std::int32_t PemImpl::numPublicKeys() {
  LockGuard lock(this);
  return std::int32_t(m_publicKeys.size());
}

std::int32_t PemImpl::numCerts() {
  LockGuard lock(this);
  return m_certs.size();
}

std::int32_t PemImpl::numCsrs() {
  LockGuard lock(this);
  return std::int32_t(m_csrs.size());
}

std::int32_t PemImpl::numCrls() {
  LockGuard lock(this);
  return std::int32_t(m_crls.size());
}

namespace {

void setFormat(MultiString& field, MultiString& value) {
  CharBuilder v(value.getUtf8());
  v.trim();
  v.toLowerCase();
  field.setUtf8Sb(v);
}

}  // namespace

void PemImpl::getPublicKeyOutputFormat(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8(m_publicKeyOutputFormat.getUtf8());
}

void PemImpl::setPublicKeyOutputFormat(MultiString& value) {
  LockGuard lock(this);
  setFormat(m_publicKeyOutputFormat, value);
}

void PemImpl::getPrivateKeyOutputFormat(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8(m_privateKeyOutputFormat.getUtf8());
}

void PemImpl::setPrivateKeyOutputFormat(MultiString& value) {
  LockGuard lock(this);
  setFormat(m_privateKeyOutputFormat, value);
}

bool PemImpl::privateKeyPkcs1() const {
  return strcasecmp(const_cast<MultiString&>(m_privateKeyOutputFormat).getUtf8(), "pkcs1") == 0;
}

bool PemImpl::publicKeyPkcs1() const {
  return strcasecmp(const_cast<MultiString&>(m_publicKeyOutputFormat).getUtf8(), "pkcs1") == 0;
}

// ---- Entries

bool PemImpl::addCertHolder(CertHolder* holder) {
  if (!holder) return false;
  if (!m_certs.append(holder)) {
    delete holder;
    return false;
  }
  return true;
}

bool PemImpl::addKeyBag(std::unique_ptr<Pkcs12KeyBag> bag) {
  try {
    m_privateKeys.push_back(std::move(bag));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

AsymKey* PemImpl::getPrivateKey(std::int32_t index) {
  Pkcs12KeyBag* bag = getKeyBag(index);
  return bag ? &bag->privateKey : nullptr;
}

Pkcs12KeyBag* PemImpl::getKeyBag(std::int32_t index) {
  if (index < 0 || std::size_t(index) >= m_privateKeys.size()) return nullptr;
  return m_privateKeys[std::size_t(index)].get();
}

AsymKey* PemImpl::getPublicKey(std::int32_t index) {
  if (index < 0 || std::size_t(index) >= m_publicKeys.size()) return nullptr;
  return m_publicKeys[std::size_t(index)].get();
}

bool PemImpl::loadPrivateKey(std::int32_t index, AsymKey& key, LogSink& log) {
  key.clear();
  AsymKey* mine = getPrivateKey(index);
  return mine && key.copyFrom(*mine, log);
}

bool PemImpl::loadPublicKey(std::int32_t index, AsymKey& key, LogSink& log) {
  key.clear();
  AsymKey* mine = getPublicKey(index);
  ByteBuffer der;
  return mine && mine->toPubKeyDer(true, der, log) && key.loadAnyDer(der, log);
}

bool PemImpl::getFirstValidPublicKey(AsymKey& key, LogSink& log) {
  if (!m_publicKeys.empty()) return loadPublicKey(0, key, log);
  if (!m_privateKeys.empty()) return loadPrivateKey(0, key, log);
  return false;
}

bool PemImpl::getFirstValidPrivateKey(AsymKey& key, LogSink& log) {
  return !m_privateKeys.empty() && loadPrivateKey(0, key, log);
}

bool PemImpl::addCertificate(Certificate* cert, LogSink& log) {
  CertHolder* holder = CertHolder::newFromCertificate(cert, log);
  if (!holder) return false;
  addCertificateToSet(m_sysCerts, cert, log);
  return addCertHolder(holder);
}

bool PemImpl::addPrivateKey(PrivateKeyImpl* key, LogSink& log) {
  LogContextGuard context(&log, "addPrivateKey");
  if (!ImplBase::checkObjectArg(key, log)) return false;
  // A copy of the key itself: an Ed25519 key has no traditional DER.
  auto bag = std::unique_ptr<Pkcs12KeyBag>(new (std::nothrow) Pkcs12KeyBag());
  if (!bag || !key->copyKeyTo(bag->privateKey, log)) return false;
  return addKeyBag(std::move(bag));
}

bool PemImpl::addPrivateKey2(PrivateKeyImpl* key, const ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "addPrivateKey2");
  if (!addPrivateKey(key, log)) return false;
  NullLog quiet;
  for (std::int32_t i = 0; i < chain.size(); ++i) {
    Certificate* cert = CertHolder::certAt(chain, i, quiet);
    if (!cert) continue;
    if (!addCertificate(cert, log)) return false;
  }
  return true;
}

Certificate* PemImpl::getCert(std::int32_t index, LogSink& log) {
  LogContextGuard context(&log, "getCert");
  log.logDataInt("index", index);
  Certificate* cert = CertHolder::certAt(m_certs, index, log);
  if (cert) cert->incRef();
  return cert;
}

PrivateKeyImpl* PemImpl::getClsPrivateKey(std::int32_t index, LogSink& log) {
  AsymKey* key = getPrivateKey(index);
  if (!key) return nullptr;
  ByteBuffer der;
  der.setSecure(true);
  NullLog quiet;
  // PKCS#8 for a key without a traditional form (Ed25519).
  if (!key->toPrivKeyDer(true, der, quiet) && !key->toPrivKeyDer(false, der, log)) return nullptr;
  PrivateKeyImpl* out = PrivateKeyImpl::create();
  if (out && !out->loadAnyDer(der, log)) {
    out->decRef();
    out = nullptr;
  }
  return out;
}

PublicKeyImpl* PemImpl::getClsPublicKey(std::int32_t index, LogSink& log) {
  AsymKey* key = getPublicKey(index);
  if (!key) return nullptr;
  ByteBuffer der;
  if (!key->toPubKeyDer(true, der, log)) return nullptr;
  PublicKeyImpl* out = PublicKeyImpl::create();
  if (out && !out->loadAnyDer(der, log)) {
    out->decRef();
    out = nullptr;
  }
  return out;
}

bool PemImpl::getPrivateKeyChain(std::int32_t index, ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "getPrivateKeyChain");
  deleteHolders(chain);
  if (!m_sysCerts) {
    log.logError("No certs available for building a cert chain.");
    return false;
  }
  AsymKey* key = getPrivateKey(index);
  CharBuilder keyId;
  if (!key || !key->getKeyId64(keyId, log)) return false;
  NullLog quiet;
  for (std::int32_t i = 0; i < m_certs.size(); ++i) {
    Certificate* cert = CertHolder::certAt(m_certs, i, quiet);
    CharBuilder certId;
    if (!cert || !cert->getKeyModulus(certId, quiet) || !certId.equalsSbNoCase(keyId)) continue;
    if (buildCertChain(cert, m_sysCerts, false, chain, log)) return true;
    deleteHolders(chain);
    break;
  }
  log.logError("Failed to find/build certificate chain for a private key.");
  return false;
}

bool PemImpl::addItem(const char* itemType, const char* encoding, const char* itemData, LogSink& log) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  bytes.appendEncoded(orEmpty(itemData), orEmpty(encoding));
  const char* type = orEmpty(itemType);
  if (strcasecmp(type, "publicKey") == 0) {
    auto key = std::unique_ptr<AsymKey>(new (std::nothrow) AsymKey());
    if (!key || !key->loadAnyDer(bytes, log)) return false;
    try {
      m_publicKeys.push_back(std::move(key));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  if (strcasecmp(type, "privateKey") == 0) {
    auto bag = std::unique_ptr<Pkcs12KeyBag>(new (std::nothrow) Pkcs12KeyBag());
    if (!bag || !bag->privateKey.loadAnyDer(bytes, log)) return false;
    return addKeyBag(std::move(bag));
  }
  if (strncasecmp(type, "cert", 4) == 0)
    return addCertHolder(CertHolder::newFromDer(bytes.getData(), bytes.getSize(), nullptr, log));
  const bool csr = strcasecmp(type, "csr") == 0;
  if (csr || strcasecmp(type, "crl") == 0) {
    auto text = std::unique_ptr<CharBuilder>(CharBuilder::createNew());
    if (!text || !bytes.encode("base64", *text)) return false;
    try {
      (csr ? m_csrs : m_crls).push_back(std::move(text));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  return true;
}

bool PemImpl::getEncodedItem(const char* itemType, const char* itemSubType, const char* encoding,
                             std::int32_t index, MultiString& out, LogSink& log) {
  LogContextGuard context(&log, "getEncodedItem");
  log.logDataInt("index", index);
  log.logData("itemType", orEmpty(itemType));
  log.logData("itemSubType", orEmpty(itemSubType));
  log.logData("encoding", orEmpty(encoding));
  CharBuilder type(orEmpty(itemType));
  CharBuilder subType(orEmpty(itemSubType));
  CharBuilder enc(orEmpty(encoding));
  for (CharBuilder* t : {&type, &subType, &enc}) {
    t->toLowerCase();
    t->trim();
  }
  out.clear();
  out.setSecure(true);
  CharBuilder text;
  text.setSecure(true);
  bool ok = false;
  if (type.contains("public")) {
    AsymKey* key = getPublicKey(index);
    ByteBuffer der;
    ok = key && key->toPubKeyDer(subType.equals("pkcs1"), der, log) && der.encode(enc.getString(), text);
  } else if (type.contains("private")) {
    AsymKey* key = getPrivateKey(index);
    ByteBuffer der;
    der.setSecure(true);
    ok = key && key->toPrivKeyDer(!subType.equals("pkcs8"), der, log) && der.encode(enc.getString(), text);
  } else if (type.contains("cert")) {
    Certificate* cert = CertHolder::certAt(m_certs, index, log);
    ByteBuffer der;
    ok = cert && cert->appendDer(der) && der.getSize() != 0;
    if (ok) der.encode(enc.getString(), text);
  } else if (type.contains("csr") || type.contains("crl")) {
    auto& list = type.contains("csr") ? m_csrs : m_crls;
    if (index >= 0 && std::size_t(index) < list.size()) {
      const CharBuilder& stored = *list[std::size_t(index)];
      if (enc.equals("base64")) {
        ok = text.appendSb(stored);
      } else {
        ByteBuffer der;
        ok = TextCodec::decodeBase64(stored.getString(), stored.getSize(), der) && der.encode(enc.getString(), text);
      }
    }
  } else {
    log.logError("Unrecognized item type");
    return false;
  }
  if (ok) out.setUtf8Sb(text);
  text.wipeAndFree();
  return ok;
}

// ---- Public operations

bool PemImpl::Clear() {
  ImplPublicCall call(*this, "Clear");
  clear();
  return true;
}

bool PemImpl::LoadPem(MultiString& text, MultiString& password, ProgressEventSink* sink) {
  ImplPublicCall call(*this, "LoadPem");
  password.setSecure(true);
  ProgressMonitorPtr progress(sink, std::uint32_t(getHeartbeatMs()), std::uint32_t(getPercentDoneScale()), 0);
  return call.result(loadPem(text.getUtf8Sb(), password.getUtf8(), progress.get(), call.log()));
}

bool PemImpl::LoadPemFile(MultiString& path, MultiString& password, ProgressEventSink* sink) {
  ImplPublicCall call(*this, "LoadPemFile");
  password.setSecure(true);
  call.log().logData("path", path.getUtf8());
  MultiString text;
  if (!text.loadFile(path.getUtf8(), "utf-8", &call.log())) {
    call.log().logError("Failed to load PEM file.");
    return call.result(false);
  }
  ProgressMonitorPtr progress(sink, std::uint32_t(getHeartbeatMs()), std::uint32_t(getPercentDoneScale()), 0);
  return call.result(loadPem(text.getUtf8Sb(), password.getUtf8(), progress.get(), call.log()));
}

bool PemImpl::LoadP7b(const ByteBuffer& der, ProgressEventSink* sink) {
  ImplPublicCall call(*this, "LoadP7b");
  ProgressMonitorPtr progress(sink, std::uint32_t(getHeartbeatMs()), std::uint32_t(getPercentDoneScale()), 0);
  return call.result(loadP7b(der, false, progress.get(), call.log()));
}

bool PemImpl::LoadP7bFile(MultiString& path, ProgressEventSink* sink) {
  ImplPublicCall call(*this, "LoadP7bFile");
  call.log().logData("path", path.getUtf8());
  ByteBuffer der;
  if (!der.loadFile(path.getUtf8(), &call.log())) return call.result(false);
  ProgressMonitorPtr progress(sink, std::uint32_t(getHeartbeatMs()), std::uint32_t(getPercentDoneScale()), 0);
  return call.result(loadP7b(der, false, progress.get(), call.log()));
}

bool PemImpl::AddItem(MultiString& itemType, MultiString& encoding, MultiString& itemData) {
  ImplPublicCall call(*this, "AddItem");
  itemData.setSecure(true);
  return call.result(addItem(itemType.getUtf8(), encoding.getUtf8(), itemData.getUtf8(), call.log()));
}

bool PemImpl::AddPublicKey(PublicKeyImpl* key) {
  ImplPublicCall call(*this, "AddPublicKey");
  if (!ImplBase::checkObjectArg(key, call.log())) return call.result(false);
  ByteBuffer der;
  auto mine = std::unique_ptr<AsymKey>(new (std::nothrow) AsymKey());
  bool ok = mine && key->getPublicKeyDer(der, call.log()) && mine->loadAnyDer(der, call.log());
  if (ok) {
    try {
      m_publicKeys.push_back(std::move(mine));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  return call.result(ok);
}

bool PemImpl::AddPrivateKey(PrivateKeyImpl* key) {
  ImplPublicCall call(*this, "AddPrivateKey");
  return call.result(addPrivateKey(key, call.log()));
}

bool PemImpl::AddPrivateKey2(PrivateKeyImpl* key, const ObjectArray& chain) {
  ImplPublicCall call(*this, "AddPrivateKey2");
  return call.result(addPrivateKey2(key, chain, call.log()));
}

bool PemImpl::RemoveCert(std::int32_t index) {
  ImplPublicCall call(*this, "RemoveCert");
  if (index < 0 || index >= m_certs.size()) return call.result(false);
  delete m_certs.removeAt(index);
  return call.result(true);
}

bool PemImpl::RemovePrivateKey(std::int32_t index) {
  ImplPublicCall call(*this, "RemovePrivateKey");
  if (index < 0 || std::size_t(index) >= m_privateKeys.size()) return call.result(false);
  m_privateKeys.erase(m_privateKeys.begin() + index);
  return call.result(true);
}

bool PemImpl::AddCert(Certificate* cert, bool includeChain, SysCerts* certSet) {
  ImplPublicCall call(*this, "AddCert");
  LogSink& log = call.log();
  if (!cert) return call.result(false);
  if (!includeChain) return call.result(addCertificate(cert, log));
  ObjectArray chain;
  bool ok = buildCertChain(cert, certSet, false, chain, log) && chain.size() != 0;
  if (ok) {
    NullLog quiet;
    for (std::int32_t i = 0; i < chain.size(); ++i) {
      Certificate* link = CertHolder::certAt(chain, i, quiet);
      if (!link) continue;
      ok = addCertificate(link, log);
      if (!ok) break;
    }
  }
  deleteHolders(chain);
  return call.result(ok);
}

bool PemImpl::ToPem(MultiString& out) {
  ImplPublicCall call(*this, "ToPem");
  CharBuilder text;
  text.setSecure(true);
  const bool ok = toPem(false, false, false, false, "", "", text, call.log());
  out.setSecure(true);
  out.setUtf8Sb(text);
  return call.result(ok);
}

bool PemImpl::ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, MultiString& encryptAlg,
                      MultiString& password, MultiString& out) {
  ImplPublicCall call(*this, "ToPemEx");
  LogSink& log = call.log();
  password.setSecure(true);
  logPemExOptions(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg.getUtf8(), log);
  CharBuilder text;
  text.setSecure(true);
  const bool ok =
      toPem(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg.getUtf8(), password.getUtf8(), text, log);
  out.setSecure(true);
  out.setUtf8Sb(text);
  return call.result(ok);
}

PfxImpl* PemImpl::ToPfx() {
  ImplPublicCall call(*this, "ToPfx");
  PfxImpl* pfx = PfxImpl::create();
  if (pfx && !pfx->loadClsPem(*this, call.log())) {
    pfx->decRef();
    pfx = nullptr;
  }
  call.result(pfx != nullptr);
  return pfx;
}

Certificate* PemImpl::GetCert(std::int32_t index) {
  ImplPublicCall call(*this, "GetCert");
  Certificate* cert = getCert(index, call.log());
  call.result(cert != nullptr);
  return cert;
}

PrivateKeyImpl* PemImpl::GetPrivateKey(std::int32_t index) {
  ImplPublicCall call(*this, "GetPrivateKey");
  call.log().logDataInt("index", index);
  PrivateKeyImpl* key = getClsPrivateKey(index, call.log());
  call.result(key != nullptr);
  return key;
}

PublicKeyImpl* PemImpl::GetPublicKey(std::int32_t index) {
  ImplPublicCall call(*this, "GetPublicKey");
  call.log().logDataInt("index", index);
  PublicKeyImpl* key = getClsPublicKey(index, call.log());
  call.result(key != nullptr);
  return key;
}

bool PemImpl::GetEncodedItem(MultiString& itemType, MultiString& itemSubType, MultiString& encoding,
                             std::int32_t index, MultiString& out) {
  ImplPublicCall call(*this, "GetEncodedItem");
  return call.result(
      getEncodedItem(itemType.getUtf8(), itemSubType.getUtf8(), encoding.getUtf8(), index, out, call.log()));
}
