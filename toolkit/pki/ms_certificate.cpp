// The CryptoAPI stand-in: contexts as shared DER copies, key containers as
// named software keys, the system stores as folders.
#include "toolkit/pki/ms_certificate.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "toolkit/certstore/windows/ms_capi_sign.h"
#include "toolkit/certstore/windows/ms_cng_api.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_verify.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_ops.h"

// ---- Software key containers

namespace {

struct SoftContainer {
  std::string name;
  bool machine = false;
  ByteBuffer keyDer;
  bool exportable = false;
  std::string pin;
  std::string certThumbprint;
};

struct Containers {
  std::mutex lock;
  std::vector<SoftContainer*> list;
  std::atomic<std::uint32_t> exportRequests{0};
  ~Containers() {
    for (SoftContainer* c : list) delete c;
  }
};

Containers& containers() {
  static Containers c;
  return c;
}

std::string thumbprintOf(const ByteBuffer& der) {
  ByteBuffer digest;
  Hasher::hashBytes(der.getData(), der.getSize(), HashId::kSha1, digest);
  return std::string(reinterpret_cast<const char*>(digest.getData()), digest.getSize());
}

// Under the registry's lock.
SoftContainer* findContainer(const KeyContainerInfo& info) {
  for (SoftContainer* c : containers().list)
    if (c->name == info.containerName.getString() && c->machine == info.machineKeyset) return c;
  return nullptr;
}

// The container the provider information names, under the registry's lock.
SoftContainer* acquireLocked(const KeyContainerInfo* info, LogSink& log) {
  if (!info) {
    log.logError("The certificate has no key provider information.");
    return nullptr;
  }
  SoftContainer* c = findContainer(*info);
  if (!c) log.logError("Failed to acquire the certificate's private key.");
  return c;
}

}  // namespace

bool softKeyContainerAdd(const char* name, bool machineKeyset, const ByteBuffer& privateKeyDer, bool exportable,
                         const char* pin, const ByteBuffer* certDer, LogSink& log) {
  if (!name || !*name) return false;
  AsymKey check;
  if (!check.loadAnyDer(privateKeyDer, log) || !check.isPrivateKey()) {
    log.logError("Not a private key.");
    return false;
  }
  auto* c = new (std::nothrow) SoftContainer();
  if (!c) return false;
  c->name = name;
  c->machine = machineKeyset;
  c->keyDer.setSecure(true);
  c->keyDer.appendBuffer(privateKeyDer);
  c->exportable = exportable;
  c->pin = pin ? pin : "";
  if (certDer) c->certThumbprint = thumbprintOf(*certDer);
  Containers& all = containers();
  std::lock_guard<std::mutex> guard(all.lock);
  for (auto it = all.list.begin(); it != all.list.end(); ++it) {
    if ((*it)->name == c->name && (*it)->machine == c->machine) {
      delete *it;
      all.list.erase(it);
      break;
    }
  }
  all.list.push_back(c);
  return true;
}

void softKeyContainersClear() {
  Containers& all = containers();
  std::lock_guard<std::mutex> guard(all.lock);
  for (SoftContainer* c : all.list) delete c;
  all.list.clear();
}

std::uint32_t softKeyContainerExportRequests() { return containers().exportRequests.load(); }

// ---- The private-key side of MsCertificate

namespace {

ByteBuffer derOf(MsCertificate& cert) {
  ByteBuffer der;
  NullLog quiet;
  cert.getEncodedDer(der, quiet);
  return der;
}

}  // namespace

bool linkPrivateKey(MsCertificate& cert, const KeyContainerInfo& info, LogSink& log) {
  if (!cert.getCertContext()) {
    log.logError("No certificate context exists.");
    return false;
  }
  KeyContainerInfo linked;
  linked.copyFrom(info);
  linked.providerType = 1;
  cert.setKeyContainerInfo(linked);
  cert.keyExportTried = false;
  return true;
}

namespace {

// The first certificate of the stores, in the order given (current user
// before local machine each), that passes the test; one reference for the
// caller, or null.
template <class Test>
X509Cert* firstInStores(std::initializer_list<const char*> stores, Test test, LogSink& log) {
  for (const char* name : stores) {
    for (bool machine : {false, true}) {
      SystemStoreCerts* store = openSystemStoreCerts(machine, name, true, log);
      if (!store) continue;
      X509Cert* found = nullptr;
      for (std::int32_t i = 0; i < store->numCerts() && !found; ++i) {
        X509Cert* candidate = store->certAt(i);
        if (candidate && test(*candidate)) found = candidate;
      }
      if (found) found->incRef();
      delete store;
      if (found) return found;
    }
  }
  return nullptr;
}

// The issuer of a certificate among the system stores: the first whose
// name matches and whose key verifies the signature.
X509Cert* findIssuerInStores(X509Cert& cert, LogSink& log) {
  NullLog quiet;
  return firstInStores(
      {"CA", "ROOT", "MY", "AddressBook"},
      [&](X509Cert& candidate) { return cert.isIssuedBy(candidate, quiet) && cert.verifyCertSignature(&candidate, quiet); },
      log);
}

}  // namespace

// The chain is built through the stores with our own checks and must end
// in a root the trust rules accept (an explicitly trusted root, a ROOT
// store root while those are trusted, or implicit trust when switched on).
bool msCertTrustedThroughStores(MsCertificate& cert, LogSink& log) {
  const ByteBuffer der = derOf(cert);
  if (der.isEmpty()) return false;
  X509CertRef* leaf = X509CertRef::newFromDer(der.getData(), der.getSize(), log);
  if (!leaf) return false;
  ObjectArray chain;
  chain.append(leaf);
  NullLog quiet;
  constexpr std::int32_t kMaxChain = 32;
  while (chain.size() < kMaxChain) {
    X509Cert* top = x509CertAt(chain, chain.size() - 1);
    if (top->isSelfSigned(quiet)) break;
    X509Cert* issuer = findIssuerInStores(*top, log);
    if (!issuer) break;
    const bool loop = [&] {
      for (std::int32_t i = 0; i < chain.size(); ++i)
        if (x509CertAt(chain, i)->der().equals(issuer->der())) return true;
      return false;
    }();
    if (loop) {
      issuer->decRef();
      break;
    }
    appendX509Cert(chain, issuer, log);
    issuer->decRef();
  }
  const bool trusted = verifyCertChain(chain, log);
  chain.deleteAll();
  return trusted;
}

bool msHasPrivateKey(MsCertificate& cert, int, LogSink&) {
  const KeyContainerInfo* info = cert.getKeyContainerInfo();
  if (!info) return false;
  Containers& all = containers();
  std::lock_guard<std::mutex> guard(all.lock);
  return findContainer(*info) != nullptr;
}

bool msCertGetPrivateKeyAsDER(MsCertificate& cert, bool noKeyAccess, ByteBuffer& out, bool& notExportable,
                              LogSink& log) {
  out.setSecure(true);
  out.secureClear();
  notExportable = false;
  Containers& all = containers();
  std::lock_guard<std::mutex> guard(all.lock);
  SoftContainer* c = acquireLocked(cert.getKeyContainerInfo(), log);
  if (!c) return false;
  if (noKeyAccess) return false;
  all.exportRequests.fetch_add(1);
  cert.keyExportTried = true;
  if (!c->exportable) {
    cert.keyNotExportable = true;
    notExportable = true;
    log.logError("The private key is not exportable.");
    return false;
  }
  cert.keyNotExportable = false;
  return out.appendBuffer(c->keyDer);
}

bool msPrivateKeyNotExportable(MsCertificate& cert, ByteBuffer& out, LogSink& log) {
  if (cert.keyExportTried) return cert.keyNotExportable;
  bool notExportable = false;
  msCertGetPrivateKeyAsDER(cert, false, out, notExportable, log);
  return cert.keyExportTried ? cert.keyNotExportable : true;
}

bool msCertSignHash(MsCertificate& cert, bool rsa, bool pss, int hashId, const std::uint8_t* hash, std::uint32_t n,
                    const char* pin, ByteBuffer& out, LogSink& log) {
  AsymKey key;
  {
    Containers& all = containers();
    std::lock_guard<std::mutex> guard(all.lock);
    SoftContainer* c = acquireLocked(cert.getKeyContainerInfo(), log);
    if (!c) return false;
    if (!c->pin.empty() && c->pin != (pin ? pin : "")) {
      log.logError("Incorrect Smartcard PIN");
      return false;
    }
    if (!key.loadAnyDer(c->keyDer, log)) return false;
  }
  // ECDSA and DSA signatures come back as DER SEQUENCE { r, s }.
  if (!rsa && key.isEcc()) return key.getEccKey()->eccSignHash(hash, n, nullptr, true, out, log);
  if (!rsa && key.isDsa()) return dsaSignHashDer(hash, n, *key.getDsaKey(), out, log);
  if (!rsa || !key.isRsa()) {
    log.logError("The key container's key cannot make this signature.");
    return false;
  }
  return padAndSignHash(hash, n, pss ? RsaScheme::kPss : RsaScheme::kPkcs1v15, hashId, -1, *key.getRsaKey(), 1, false,
                        out, log);
}

MsCertificate* msFindMsCertBySerialAndIssuerCN(const char* serialHex, const char* issuerCn, LogSink& log) {
  if (!serialHex || !issuerCn) return nullptr;
  NullLog quiet;
  X509Cert* stored = firstInStores(
      {"MY", "AddressBook", "CA", "ROOT"},
      [&](X509Cert& candidate) { return candidate.matchesIssuerAndSerial(issuerCn, serialHex, quiet); }, log);
  if (!stored) return nullptr;
  MsCertificate* found = msCert_createFromDer(stored->der().getData(), stored->der().getSize(), nullptr, log);
  const std::string thumb = thumbprintOf(stored->der());
  stored->decRef();
  if (!found) return nullptr;
  // Windows keeps the key link beside the stored certificate.
  Containers& all = containers();
  std::lock_guard<std::mutex> guard(all.lock);
  for (SoftContainer* c : all.list) {
    if (c->certThumbprint != thumb) continue;
    KeyContainerInfo info;
    info.containerName.setString(c->name.c_str());
    info.providerName.setString("Software Key Storage");
    info.providerType = 1;
    info.machineKeyset = c->machine;
    found->setKeyContainerInfo(info);
    break;
  }
  return found;
}

bool msCngSignWithCert(Certificate& cert, bool rsa, bool pss, int hashId, int, const std::uint8_t* hash,
                       std::uint32_t hashLen, ByteBuffer& out, LogSink& log) {
  MsCertificate* ms = cert.getMsCertificate(log);
  if (!ms) return false;
  MultiString pin;
  cert.getSmartCardPin(pin);
  return msCertSignHash(*ms, rsa, pss, hashId, hash, hashLen, pin.getUtf8(), out, log);
}

// ---- Signing through Windows

namespace {

// The certificate as the Windows signers see it.
class SigningCert : public MsSigningCert {
 public:
  explicit SigningCert(Certificate& cert) : m_cert(cert) {}
  MsCertificate* msCertificate(LogSink& log) override { return m_cert.getMsCertificate(log); }
  bool smartCardPin(MultiString& out) override { return m_cert.getSmartCardPin(out); }
  bool strictSmartCardPin() override { return m_cert.stopOnRejectedPin; }

 private:
  Certificate& m_cert;
};

}  // namespace

bool msPadAndSignHash(Certificate& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                      bool preferSignatureKey, ByteBuffer& out, LogSink& log) {
  SigningCert signer(cert);
  return msPadAndSignHash(signer, hashId, hash, hashLen, preferSignatureKey, out, log);
}

bool msPadAndSignHashV2(Certificate& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                        ByteBuffer& out, LogSink& log) {
  SigningCert signer(cert);
  return msPadAndSignHashV2(signer, hashId, hash, hashLen, out, log);
}

bool msCalcSslCertVerify(Certificate& cert, const std::uint8_t* hash, std::uint32_t hashLen, int hashId,
                         ByteBuffer& out, LogSink& log) {
  SigningCert signer(cert);
  return msCalcSslCertVerify(signer, hash, hashLen, hashId, out, log);
}

bool msCalcSslCertVerify_old(Certificate& cert, bool machineKeyset, const std::uint8_t* hash, std::uint32_t hashLen,
                             int hashId, ByteBuffer& out, LogSink& log) {
  SigningCert signer(cert);
  return msCalcSslCertVerify_old(signer, machineKeyset, hash, hashLen, hashId, out, log);
}

int msCngCheckSmartCardPin(Certificate& cert, LogSink& log) {
  SigningCert signer(cert);
  return msCngCheckSmartCardPin(signer, log);
}
