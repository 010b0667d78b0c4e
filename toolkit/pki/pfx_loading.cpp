// The PFX object's loads (PKCS#12 bytes, a file, encoded text, PEM) and the
// private keys it hands out.
#include <new>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pki/pfx_impl.h"
#include "toolkit/pubkey/private_key_impl.h"

bool PfxImpl::loadPfxDer(const ByteBuffer& pfx, MultiString& password, LogSink& log) {
  // The public loads already hold the object's lock, so it must allow a second entry by the same
  // thread.
  LockGuard lock(this);
  bool systemCrypto = false;
  if (!m_pkcs12.pkcs12FromDb(pfx, password.getUtf8(), systemCrypto, log)) return false;
  addCertsToSysCerts(0, log);
  NullLog quiet;
  // Reached only after the container has loaded, so a failed load keeps the password stored
  // before. getPassword deciphers it with the same m_passwordKey.
  m_password.setString(m_passwordKey, password.getUtf8(), quiet);
  return true;
}

// The new key is built from DER, so it is independent of the one in the container. An index out of
// range gives null through keyBagAt.
PrivateKeyImpl* PfxImpl::pfxGetPrivateKey(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "pfxGetPrivateKey");
  log.logDataInt("index", index);
  Pkcs12KeyBag* bag = m_pkcs12.keyBagAt(index);
  if (!bag) return nullptr;
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  if (!key) return nullptr;
  ByteBuffer der;
  der.setSecure(true);
  if (!bag->privateKey.toPrivKeyDer(true, der, log) || !key->loadAnyDer(der, log)) {
    key->decRef();
    return nullptr;
  }
  return key;
}

bool PfxImpl::LoadPfxBytes(ByteBuffer& pfx, MultiString& password) {
  ImplPublicCall call(*this, "LoadPfxBytes");
  password.setSecure(true);
  pfx.setSecure(true);
  return call.result(loadPfxDer(pfx, password, call.log()));
}

bool PfxImpl::LoadPfxFile(MultiString& path, MultiString& password) {
  ImplPublicCall call(*this, "LoadPfxFile");
  password.setSecure(true);
  ByteBuffer pfx;
  pfx.setSecure(true);
  // A file that cannot be read ends the call before the container is touched.
  if (!pfx.loadFile(path.getUtf8(), &call.log())) return call.result(false);
  return call.result(loadPfxDer(pfx, password, call.log()));
}

bool PfxImpl::LoadPfxEncoded(MultiString& encoded, MultiString& encoding, MultiString& password) {
  ImplPublicCall call(*this, "LoadPfxEncoded");
  password.setSecure(true);
  ByteBuffer pfx;
  pfx.setSecure(true);
  if (!pfx.appendEncoded(encoded.getUtf8(), encoding.getUtf8())) return call.result(false);
  return call.result(loadPfxDer(pfx, password, call.log()));
}

bool PfxImpl::LoadPem(MultiString& pemText, MultiString& password) {
  ImplPublicCall call(*this, "LoadPem");
  password.setSecure(true);
  PemImpl* pem = PemImpl::create();
  if (!pem) return call.result(false);
  // The container stays as it was when any PEM item fails, since loadClsPem, which clears it, then
  // does not run. The password is for encrypted keys in the text.
  bool ok = pem->loadPem(pemText.getUtf8Sb(), password.getUtf8(), nullptr, call.log()) &&
            loadClsPem(*pem, call.log());
  pem->decRef();
  return call.result(ok);
}

PrivateKeyImpl* PfxImpl::GetPrivateKey(std::int32_t index) {
  ImplPublicCall call(*this, "GetPrivateKey");
  // The reference made in pfxGetPrivateKey passes to the caller, so nothing is released here.
  PrivateKeyImpl* key = pfxGetPrivateKey(index, call.log());
  call.result(key != nullptr);
  return key;
}
