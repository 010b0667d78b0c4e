/*
 * Collects certificates from several kinds of input into one CertMgr kept in m_holder. Single
 * certificates, byte buffers, files and chains are turned into Certificate objects and meet in
 * addCertificate_1, while PFX, PEM and XML input goes to the CertMgr's own import and load calls.
 * Public methods open an ImplPublicCall first and return through call.result; the private helpers
 * take no lock themselves and write to the log of that call. The free functions at the end hand
 * the vault to the SysCerts of a certificate, a PFX or a Java key store.
 */
#include "toolkit/certstore/xml_cert_vault_impl.h"

#include <cstring>
#include <new>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pki/pfx_impl.h"

namespace {

// PEM text rather than a path: the vault reads it as text then.
bool isPemText(const char* s) { return s && std::strstr(s, "-----BEGIN") != nullptr; }

}  // namespace

XmlCertVaultImpl::XmlCertVaultImpl() = default;

XmlCertVaultImpl* XmlCertVaultImpl::create() { return new (std::nothrow) XmlCertVaultImpl(); }

XmlCertVaultImpl::~XmlCertVaultImpl() = default;

void XmlCertVaultImpl::dispose() { LockGuard lock(this); }

// Unlike GetXml, this reports to a NullLog, so the object's own log stays as the last public call
// left it. It also copies whatever text was built into out when getXml fails.
bool XmlCertVaultImpl::toText(MultiString& out) {
  LockGuard lock(this);
  CertMgr* vault = m_holder.getCertMgr();
  if (!vault) return false;
  NullLog quiet;
  CharBuilder xml;
  const bool ok = vault->getXml(xml, quiet);
  out.setUtf8Sb(xml);
  return ok;
}

CertMgr* XmlCertVaultImpl::getCertMgr() {
  LockGuard lock(this);
  return m_holder.peekCertMgr();
}

CertMgr* XmlCertVaultImpl::lendCertMgr() {
  LockGuard lock(this);
  return m_holder.getCertMgr();
}

void XmlCertVaultImpl::get_MasterPassword(MultiString& out) {
  LockGuard lock(this);
  // Marked secure before any text goes in and cleared at once, so a missing vault or a failed
  // lookup leaves the caller an empty string and not an old value.
  out.setSecure(true);
  out.clear();
  CertMgr* vault = m_holder.getCertMgr();
  if (!vault) return;
  NullLog quiet;
  CharBuilder phrase;
  phrase.setSecure(true);
  if (vault->getMasterPassword(phrase, quiet)) out.setUtf8Sb(phrase);
}

void XmlCertVaultImpl::put_MasterPassword(MultiString& passPhrase) {
  LockGuard lock(this);
  passPhrase.setSecure(true);
  CertMgr* vault = m_holder.getCertMgr();
  if (!vault) return;
  NullLog quiet;
  vault->setMasterPassword(passPhrase.getUtf8(), quiet);
}

// Takes no lock, so it must run inside a public method's ImplPublicCall. A null cert is an
// ordinary failure here, which lets callers pass on the result of a lookup without testing it.
bool XmlCertVaultImpl::addCertificate_1(Certificate* cert, LogSink& log) {
  LogContextGuard context(&log, "addCertificate_1");
  CertMgr* vault = m_holder.getCertMgr();
  if (!cert || !vault) return false;
  const bool ok = vault->importCertificate(cert, log);
  if (log.verbose()) log.logDataInt("success", ok ? 1 : 0);
  return ok;
}

bool XmlCertVaultImpl::addCertBytes(const ByteBuffer& bytes, LogSink& log) {
  CertHolder* holder = CertHolder::newFromBinary(bytes.getData(), bytes.getSize(), nullptr);
  // The Certificate comes from holder, so holder is deleted only after the import has returned.
  // With a null holder the && skips the import, and deleting a null pointer does nothing.
  const bool ok = holder && addCertificate_1(holder->getCertificate(log), log);
  delete holder;
  return ok;
}

// Appends to out and judges success by its size, so out must come in empty: bytes already there
// would pass for a successful decode. An empty text counts as a failure.
bool XmlCertVaultImpl::decodeArgument(MultiString& encoded, MultiString& encoding, ByteBuffer& out, LogSink& log) {
  out.appendEncoded(encoded.getUtf8(), encoding.getUtf8());
  if (out.getSize() != 0) return true;
  log.logData("encoding", encoding.getUtf8());
  log.logError("0 bytes after decoding..");
  return false;
}

bool XmlCertVaultImpl::AddCert(CertImpl* cert) {
  ImplPublicCall call(*this, "AddCert");
  // Makes the vault on first use and fails before the argument is looked at. addCertificate_1 asks
  // the holder again and then gets the same vault.
  if (!m_holder.getCertMgr()) return call.result(false);
  // The tag is checked before any method of cert is called. A null or rejected object becomes a
  // null c, which addCertificate_1 turns into false.
  Certificate* c = cert && ImplBase::hasValidTag(cert) ? cert->getCertificate() : nullptr;
  return call.result(addCertificate_1(c, call.log()));
}

bool XmlCertVaultImpl::AddCertBinary(const ByteBuffer& bytes) {
  ImplPublicCall call(*this, "AddCertBinary");
  if (!m_holder.getCertMgr()) return call.result(false);
  return call.result(addCertBytes(bytes, call.log()));
}

bool XmlCertVaultImpl::AddCertString(MultiString& text) {
  ImplPublicCall call(*this, "AddCertString");
  if (!m_holder.getCertMgr()) return call.result(false);
  ByteBuffer bytes;
  // Nothing is decoded here: the UTF-8 bytes of the text take the same path as the bytes given to
  // AddCertBinary.
  bytes.append(text.getUtf8(), text.getUtf8Size());
  return call.result(addCertBytes(bytes, call.log()));
}

bool XmlCertVaultImpl::AddCertEncoded(MultiString& encoded, MultiString& encoding) {
  ImplPublicCall call(*this, "AddCertEncoded");
  if (!m_holder.getCertMgr()) return call.result(false);
  ByteBuffer bytes;
  if (!decodeArgument(encoded, encoding, bytes, call.log())) return call.result(false);
  return call.result(addCertBytes(bytes, call.log()));
}

bool XmlCertVaultImpl::AddCertFile(MultiString& path) {
  ImplPublicCall call(*this, "AddCertFile");
  if (!m_holder.getCertMgr()) return call.result(false);
  call.log().logData("path", path.getUtf8());
  CertHolder* holder = CertHolder::newFromFile(path.getUtf8(), nullptr, call.log());
  // As in addCertBytes, holder has to outlive the import that uses its certificate.
  const bool ok = holder && addCertificate_1(holder->getCertificate(call.log()), call.log());
  delete holder;
  return call.result(ok);
}

bool XmlCertVaultImpl::AddCertChain(CertChainImpl* chain) {
  ImplPublicCall call(*this, "AddCertChain");
  if (!m_holder.getCertMgr() || !chain || !ImplBase::hasValidTag(chain)) return call.result(false);
  const std::int32_t n = chain->numCerts();
  call.log().logDataInt("numCerts", n);
  // Stays true for a chain of no certificates. If the second of three fails, the first and third
  // are still imported and the result is false.
  bool all = true;
  for (std::int32_t i = 0; i < n; ++i) {
    // A certificate that fails does not keep the others out.
    if (!addCertificate_1(chain->certAt(i, call.log()), call.log())) all = false;
  }
  return call.result(all);
}

bool XmlCertVaultImpl::AddPfxBinary(const ByteBuffer& pfx, MultiString& password) {
  ImplPublicCall call(*this, "AddPfxBinary");
  // Done before the vault is tested, so the caller's password is marked even when the call fails.
  password.setSecure(true);
  CertMgr* vault = m_holder.getCertMgr();
  // Needed as an argument of the import call; its value is not read afterwards.
  bool systemCrypto = false;
  return call.result(vault && vault->importPfxData(pfx, password.getUtf8(), nullptr, systemCrypto, call.log()));
}

bool XmlCertVaultImpl::AddPfxEncoded(MultiString& encoded, MultiString& encoding, MultiString& password) {
  ImplPublicCall call(*this, "AddPfxEncoded");
  password.setSecure(true);
  CertMgr* vault = m_holder.getCertMgr();
  if (!vault) return call.result(false);
  ByteBuffer pfx;
  // Set before decoding, because PFX data can hold private keys.
  pfx.setSecure(true);
  if (!decodeArgument(encoded, encoding, pfx, call.log())) return call.result(false);
  bool systemCrypto = false;
  return call.result(vault->importPfxData(pfx, password.getUtf8(), nullptr, systemCrypto, call.log()));
}

bool XmlCertVaultImpl::AddPfxFile(MultiString& path, MultiString& password) {
  ImplPublicCall call(*this, "AddPfxFile");
  password.setSecure(true);
  CertMgr* vault = m_holder.getCertMgr();
  bool systemCrypto = false;
  return call.result(vault &&
                     vault->importPfxFile(path.getUtf8(), password.getUtf8(), nullptr, systemCrypto, call.log()));
}

bool XmlCertVaultImpl::AddPfx(PfxImpl* pfx) {
  ImplPublicCall call(*this, "AddPfx");
  CertMgr* vault = m_holder.getCertMgr();
  if (!vault || !pfx || !ImplBase::hasValidTag(pfx)) return call.result(false);
  SecureMultiString password;
  // Held until the method returns, so the password and the PKCS12 object are read from pfx in the
  // same state and stay valid against other holders of its lock during the import.
  LockGuard pfxLock(pfx);
  if (!pfx->getPassword(password, call.log())) return call.result(false);
  bool systemCrypto = false;
  return call.result(vault->importPkcs12(pfx->getPkcs12(), password.getUtf8(), nullptr, systemCrypto, call.log()));
}

bool XmlCertVaultImpl::AddPemFile(MultiString& pathOrPem, MultiString& password) {
  ImplPublicCall call(*this, "AddPemFile");
  password.setSecure(true);
  CertMgr* vault = m_holder.getCertMgr();
  if (!vault) return call.result(false);
  // PEM text may hold a private key: only its length goes into the log.
  if (isPemText(pathOrPem.getUtf8()))
    call.log().logDataUint("pemTextLength", pathOrPem.getUtf8Size());
  else
    call.log().logData("path", pathOrPem.getUtf8());
  // The same string is passed whichever branch ran; the PEM test above decides only what is
  // logged.
  return call.result(vault->importPemFile(pathOrPem.getUtf8(), password.getUtf8(), nullptr, call.log()));
}

bool XmlCertVaultImpl::LoadXml(MultiString& xml) {
  ImplPublicCall call(*this, "LoadXml");
  CertMgr* vault = m_holder.getCertMgr();
  return call.result(vault && vault->loadXml(xml.getUtf8(), call.log()));
}

bool XmlCertVaultImpl::LoadXmlFile(MultiString& path) {
  ImplPublicCall call(*this, "LoadXmlFile");
  CertMgr* vault = m_holder.getCertMgr();
  return call.result(vault && vault->loadXmlFile(path.getUtf8(), call.log()));
}

bool XmlCertVaultImpl::SaveXml(MultiString& path) {
  ImplPublicCall call(*this, "SaveXml");
  CertMgr* vault = m_holder.getCertMgr();
  return call.result(vault && vault->saveXml(path.getUtf8(), call.log()));
}

bool XmlCertVaultImpl::GetXml(MultiString& out) {
  ImplPublicCall call(*this, "GetXml");
  // Cleared first and filled only on success, so a failed call leaves out empty.
  out.clear();
  CertMgr* vault = m_holder.getCertMgr();
  CharBuilder xml;
  const bool ok = vault && vault->getXml(xml, call.log());
  if (ok) out.setUtf8Sb(xml);
  return call.result(ok);
}

bool addCertVaultTo(SysCerts* set, XmlCertVaultImpl* vaultObject, LogSink& log) {
  if (!set || !vaultObject || !ImplBase::hasValidTag(vaultObject)) return false;
  SysCertsImpl* impl = SysCertsImpl::of(set);
  // The vault is asked for only when the set has an implementation, so a call that cannot succeed
  // does not create one.
  CertMgr* vault = impl ? vaultObject->lendCertMgr() : nullptr;
  return vault && impl->addCertVault(*vault, log);
}

// A null vault needs no test here: addCertVaultTo answers false and call.result reports it. The
// next two functions work the same way and differ only in where the SysCerts comes from.
bool certUseCertVault(CertImpl& cert, XmlCertVaultImpl* vault) {
  ImplPublicCall call(cert, "UseCertVault");
  return call.result(addCertVaultTo(cert.getSysCerts(), vault, call.log()));
}

bool pfxUseCertVault(PfxImpl& pfx, XmlCertVaultImpl* vault) {
  ImplPublicCall call(pfx, "UseCertVault");
  return call.result(addCertVaultTo(pfx.sysCerts(), vault, call.log()));
}

bool jksUseCertVault(JavaKeyStoreImpl& ks, XmlCertVaultImpl* vault) {
  ImplPublicCall call(ks, "UseCertVault");
  return call.result(addCertVaultTo(ks.sysCerts(), vault, call.log()));
}
