// The certificate layer over CryptoAPI: the system stores as folders,
// private keys in the providers' key containers, signing through them.
#include "toolkit/pki/ms_certificate.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/wincrypt/ms_capi_sign.h"
#include "toolkit/wincrypt/ms_cng_api.h"
#include "toolkit/wincrypt/ms_csp.h"
#include "toolkit/core/object_array.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pki/x509_verify.h"

namespace {

ByteBuffer derOf(MsCertificate& cert) {
  ByteBuffer der;
  NullLog quiet;
  cert.getEncodedDer(der, quiet);
  return der;
}

constexpr const char16_t* kKsp = u"Microsoft Software Key Storage Provider";

// Whether the key storage provider's key of the container keeps the
// certificate ("SmartCardKeyCertificate"): EC and DSA keys are CNG keys,
// which CryptoAPI does not see.
bool kspKeyHolds(const std::string& container, bool machine, bool exchange, const ByteBuffer& der) {
  NCRYPT_PROV_HANDLE prov = 0;
  if (NCryptOpenStorageProvider(&prov, kKsp, 0) != 0) return false;
  NCRYPT_KEY_HANDLE key = 0;
  const std::u16string name = win::Utf8ToUtf16(container);
  bool same = false;
  if (NCryptOpenKey(prov, &key, name.c_str(), exchange ? AT_KEYEXCHANGE : AT_SIGNATURE,
                    (machine ? NCRYPT_MACHINE_KEY_FLAG : 0) | NCRYPT_SILENT_FLAG) == 0) {
    DWORD size = 0;
    if (NCryptGetProperty(key, u"SmartCardKeyCertificate", nullptr, 0, &size, 0) == 0 && size == der.getSize()) {
      std::vector<BYTE> stored(size);
      same = NCryptGetProperty(key, u"SmartCardKeyCertificate", stored.data(), size, &size, 0) == 0 &&
             size == der.getSize() && std::equal(stored.begin(), stored.end(), der.getData());
    }
    NCryptFreeObject(key);
  }
  NCryptFreeObject(prov);
  return same;
}

// The key containers of one key set whose key is stored with the
// certificate (as a card or a provider keeps it, KP_CERTIFICATE): the
// first one is linked to the context.
bool linkContainerHolding(MsCertificate& cert, const ByteBuffer& der, bool machine) {
  static const char* const kProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
  NullLog quiet;
  HCRYPTPROV handle = 0;
  if (!CryptAcquireContextA(&handle, nullptr, kProvider, PROV_RSA_FULL,
                            CRYPT_VERIFYCONTEXT | (machine ? CRYPT_MACHINE_KEYSET : 0)))
    return false;
  std::unique_ptr<MsCsp> keySet(MsCsp::create(handle));
  if (!keySet) {
    CryptReleaseContext(handle, 0);
    return false;
  }
  ObjectArray list;
  keySet->listContainerNames(list);
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < list.size(); ++i)
    if (const char* name = list.stringAt(i)) names.emplace_back(name);
  list.deleteAll();
  for (const std::string& each : names) {
    const char* name = each.c_str();
    if (!CryptAcquireContextA(&handle, name, kProvider, PROV_RSA_FULL, machine ? CRYPT_MACHINE_KEYSET : 0)) continue;
    std::unique_ptr<MsCsp> container(MsCsp::create(handle));
    if (!container) {
      CryptReleaseContext(handle, 0);
      continue;
    }
    for (bool exchange : {true, false}) {
      ByteBuffer stored;
      const bool capi = container->kcGetKpCertificate(exchange, stored, quiet) && stored.equals(der);
      if (!capi && !kspKeyHolds(each, machine, exchange, der)) continue;
      KeyContainerInfo info;
      info.containerName.setString(name);
      info.providerName.setString(capi ? kProvider : win::Utf16ToUtf8(kKsp).c_str());
      info.providerType = capi ? PROV_RSA_FULL : 0;
      info.machineKeyset = machine;
      info.keyExchange = exchange;
      return cert.linkPrivateKey(info, quiet);
    }
  }
  return false;
}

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

// The issuer of a certificate among the system stores: of those whose
// subject matches its issuer name, the one x509PreferredIssuer ranks first
// (one reference for the caller), or null.
X509Cert* findIssuerInStores(X509Cert& cert, LogSink& log) {
  std::vector<X509Cert*> candidates;
  for (const char* name : {"CA", "ROOT", "MY", "AddressBook"}) {
    for (bool machine : {false, true}) {
      SystemStoreCerts* store = openSystemStoreCerts(machine, name, true, log);
      if (!store) continue;
      for (std::int32_t i = 0; i < store->numCerts(); ++i) {
        X509Cert* candidate = store->certAt(i);
        if (!candidate || !cert.issuerNameMatches(*candidate)) continue;
        candidate->incRef();
        candidates.push_back(candidate);
      }
      delete store;
    }
  }
  return x509TakePreferredIssuer(cert, candidates);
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

MsCertificate* msFindMsCertBySerialAndIssuerCN(const char* serialHex, const char* issuerCn, LogSink& log) {
  if (!serialHex || !issuerCn) return nullptr;
  NullLog quiet;
  X509Cert* stored = firstInStores(
      {"MY", "AddressBook", "CA", "ROOT"},
      [&](X509Cert& candidate) { return candidate.matchesIssuerAndSerial(issuerCn, serialHex, quiet); }, log);
  if (!stored) return nullptr;
  MsCertificate* found = msCert_createFromDer(stored->der().getData(), stored->der().getSize(), nullptr, log);
  if (found && !linkContainerHolding(*found, stored->der(), false)) linkContainerHolding(*found, stored->der(), true);
  stored->decRef();
  return found;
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

bool msCngSignWithCert(Certificate& cert, bool rsa, bool pss, int hashId, int keyBits, const std::uint8_t* hash,
                       std::uint32_t hashLen, ByteBuffer& out, LogSink& log) {
  SigningCert signer(cert);
  return msCngSignWithCert(signer, rsa, pss, hashId, keyBits, hash, hashLen, out, log);
}
