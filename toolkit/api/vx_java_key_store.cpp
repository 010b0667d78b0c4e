#include "toolkit/api/vx_java_key_store.h"

#include <new>

#include "toolkit/api/bin_data_impl.h"
#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_pem.h"
#include "toolkit/api/vx_pfx.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/api/vx_xml_cert_vault.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/xml_cert_vault_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pki/pfx_impl.h"

namespace {

// A password argument, wiped when the call's texts go.
const char* secret(PublicCall& call, const char* text) {
  MultiString& s = call.text(text);
  s.setSecure(true);
  return s.getUtf8();
}

const char* utf8(PublicCall& call, const char* text) { return call.text(text).getUtf8(); }

constexpr char kNoKeyClass[] = "The public private key class is not available in this build.";
constexpr char kNoJsonClass[] = "The public JSON class is not available in this build.";

}  // namespace

VxJavaKeyStore::VxJavaKeyStore() : WrapperBase(JavaKeyStoreImpl::create()) {}

VxJavaKeyStore::VxJavaKeyStore(const VxJavaKeyStore&) : WrapperBase(nullptr) {}

VxJavaKeyStore::~VxJavaKeyStore() = default;

VxJavaKeyStore* VxJavaKeyStore::createNew() { return new (std::nothrow) VxJavaKeyStore; }

void VxJavaKeyStore::Dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}

bool VxJavaKeyStore::get_KeyedDigestRequired() {
  return useImpl<JavaKeyStoreImpl>(false, [](JavaKeyStoreImpl& ks, PublicCall&) {
    LockGuard lock(&ks);
    return ks.keyedDigestRequired;
  });
}
void VxJavaKeyStore::put_KeyedDigestRequired(bool on) {
  useImpl<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall&) {
    LockGuard lock(&ks);
    ks.keyedDigestRequired = on;
  });
}
bool VxJavaKeyStore::get_ChainToRootRequired() {
  return useImpl<JavaKeyStoreImpl>(false, [](JavaKeyStoreImpl& ks, PublicCall&) {
    LockGuard lock(&ks);
    return ks.chainToRootRequired;
  });
}
void VxJavaKeyStore::put_ChainToRootRequired(bool on) {
  useImpl<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall&) {
    LockGuard lock(&ks);
    ks.chainToRootRequired = on;
  });
}
int VxJavaKeyStore::get_NumPrivateKeys() {
  return useImpl<JavaKeyStoreImpl>(0, [](JavaKeyStoreImpl& ks, PublicCall&) { return ks.numPrivateKeys(); });
}
int VxJavaKeyStore::get_NumTrustedCerts() {
  return useImpl<JavaKeyStoreImpl>(0, [](JavaKeyStoreImpl& ks, PublicCall&) { return ks.numTrustedCerts(); });
}
int VxJavaKeyStore::get_NumSecretKeys() {
  return useImpl<JavaKeyStoreImpl>(0, [](JavaKeyStoreImpl& ks, PublicCall&) { return ks.numSecretKeys(); });
}

bool VxJavaKeyStore::LoadFile(const char* password, const char* path) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.LoadFile(secret(call, password), utf8(call, path));
  });
}
bool VxJavaKeyStore::LoadBinary(const char* password, VxByteData* bytes) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    // No bytes in hand: the entries stay.
    ByteBuffer* data = bytes ? bytes->getByteBuffer() : nullptr;
    return data && ks.LoadBinary(secret(call, password), *data);
  });
}
bool VxJavaKeyStore::LoadBd(const char* password, VxBinData* data) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(data);
    if (!bd) return false;
    LockGuard dataLock(bd);
    return ks.LoadBd(secret(call, password), bd->bytes());
  });
}
bool VxJavaKeyStore::LoadEncoded(const char* password, const char* encoded, const char* encoding) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.LoadEncoded(secret(call, password), utf8(call, encoded), utf8(call, encoding));
  });
}
bool VxJavaKeyStore::ToFile(const char* password, const char* path) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.ToFile(secret(call, password), utf8(call, path));
  });
}
bool VxJavaKeyStore::ToBinary(const char* password, VxByteData* out) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    ByteBuffer* bytes = out ? out->getByteBuffer() : nullptr;
    if (!bytes) return false;
    bytes->clear();
    return ks.ToBinary(secret(call, password), *bytes);
  });
}
bool VxJavaKeyStore::ToEncodedString(const char* password, const char* encoding, VxString& out) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.ToEncodedString(secret(call, password), utf8(call, encoding), *VxString::getImpl(out));
  });
}
const char* VxJavaKeyStore::toEncodedString(const char* password, const char* encoding) {
  return textResult([&](VxString& out) { return ToEncodedString(password, encoding, out); });
}

bool VxJavaKeyStore::GetTrustedCertAlias(int index, VxString& out) {
  return callSync<JavaKeyStoreImpl>(
      [&](JavaKeyStoreImpl& ks, PublicCall&) { return ks.GetTrustedCertAlias(index, *VxString::getImpl(out)); });
}
const char* VxJavaKeyStore::getTrustedCertAlias(int index) {
  return textResult([&](VxString& out) { return GetTrustedCertAlias(index, out); });
}
bool VxJavaKeyStore::GetPrivateKeyAlias(int index, VxString& out) {
  return callSync<JavaKeyStoreImpl>(
      [&](JavaKeyStoreImpl& ks, PublicCall&) { return ks.GetPrivateKeyAlias(index, *VxString::getImpl(out)); });
}
const char* VxJavaKeyStore::getPrivateKeyAlias(int index) {
  return textResult([&](VxString& out) { return GetPrivateKeyAlias(index, out); });
}
bool VxJavaKeyStore::GetSecretKeyAlias(int index, VxString& out) {
  return callSync<JavaKeyStoreImpl>(
      [&](JavaKeyStoreImpl& ks, PublicCall&) { return ks.GetSecretKeyAlias(index, *VxString::getImpl(out)); });
}
const char* VxJavaKeyStore::getSecretKeyAlias(int index) {
  return textResult([&](VxString& out) { return GetSecretKeyAlias(index, out); });
}

bool VxJavaKeyStore::ChangePassword(int index, const char* oldPassword, const char* newPassword) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.ChangePassword(index, secret(call, oldPassword), secret(call, newPassword));
  });
}
bool VxJavaKeyStore::AddSecretKey(const char* encodedKey, const char* encoding, const char* algorithm,
                                  const char* alias, const char* password) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.AddSecretKey(secret(call, encodedKey), utf8(call, encoding), utf8(call, algorithm), utf8(call, alias),
                           secret(call, password));
  });
}
bool VxJavaKeyStore::GetSecretKey(const char* password, int index, const char* encoding, VxString& out) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    MultiString& text = *VxString::getImpl(out);
    text.setSecure(true);
    return ks.GetSecretKey(secret(call, password), index, utf8(call, encoding), text);
  });
}
const char* VxJavaKeyStore::getSecretKey(const char* password, int index, const char* encoding) {
  return textResult([&](VxString& out) { return GetSecretKey(password, index, encoding, out); });
}
bool VxJavaKeyStore::RemoveEntry(int entryType, int index) {
  return callSync<JavaKeyStoreImpl>(
      [&](JavaKeyStoreImpl& ks, PublicCall&) { return ks.RemoveEntry(entryType, index); });
}
bool VxJavaKeyStore::SetAlias(int entryType, int index, const char* alias) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.SetAlias(entryType, index, utf8(call, alias));
  });
}
bool VxJavaKeyStore::ToJwkSet(const char* password, VxStringBuilder* out) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(out);
    if (!sb) return false;
    CharBuilder text;
    text.setSecure(true);  // the private keys
    if (!ks.ToJwkSet(secret(call, password), text)) return false;
    LockGuard lock(sb);
    sb->text().setSecure(true);
    return sb->text().appendUtf8(text.getString() ? text.getString() : "");
  });
}
VxPem* VxJavaKeyStore::ToPem(const char* password) {
  return callNew<VxPem, JavaKeyStoreImpl>(
      [&](JavaKeyStoreImpl& ks, PublicCall& call) { return ks.ToPem(secret(call, password)); });
}

bool VxJavaKeyStore::LoadJwkSet(const char*, VxJsonObject*) { return callUnavailable("LoadJwkSet", kNoJsonClass); }
bool VxJavaKeyStore::AddTrustedCert(VxCert* cert, const char* alias) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    CertImpl* c = call.object<CertImpl>(cert);
    return ks.AddTrustedCert(c ? c->getCertificate() : nullptr, utf8(call, alias));
  });
}

namespace {

// A certificate object for a certificate the store handed out (whose
// reference it takes), sharing the store's set.
CertImpl* certObjectOf(JavaKeyStoreImpl& ks, Certificate* cert) {
  if (!cert) return nullptr;
  CertImpl* obj = CertImpl::newFromCertificate(cert, ks.getLog());
  if (obj && ks.sysCerts()) obj->setSysCerts(ks.sysCerts());
  cert->decRef();
  return obj;
}

// A chain object over the entry's copied holders; null without them.
CertChainImpl* chainObjectOf(bool found, ObjectArray& holders, LogSink& log) {
  CertChainImpl* chain = found ? CertChainImpl::create() : nullptr;
  if (chain) chain->injectChain(holders, log);
  holders.deleteAll();
  return chain;
}

}  // namespace

VxCert* VxJavaKeyStore::GetTrustedCert(int index) {
  return callNew<VxCert, JavaKeyStoreImpl>(
      [&](JavaKeyStoreImpl& ks, PublicCall&) { return certObjectOf(ks, ks.GetTrustedCert(index)); });
}
VxCert* VxJavaKeyStore::FindTrustedCert(const char* alias, bool caseSensitive) {
  return callNew<VxCert, JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return certObjectOf(ks, ks.FindTrustedCert(utf8(call, alias), caseSensitive));
  });
}
bool VxJavaKeyStore::AddPrivateKey(VxCert* cert, const char* alias, const char* password) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    CertImpl* c = call.object<CertImpl>(cert);
    return ks.AddPrivateKey(c ? c->getCertificate() : nullptr, c ? c->getSysCerts() : nullptr, utf8(call, alias),
                            secret(call, password));
  });
}
bool VxJavaKeyStore::AddPfx(VxPfx* pfx, const char* alias, const char* password) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return ks.AddPfx(call.object<PfxImpl>(pfx), utf8(call, alias), secret(call, password));
  });
}
VxPrivateKey* VxJavaKeyStore::GetPrivateKey(const char*, int) {
  callUnavailable("GetPrivateKey", kNoKeyClass);
  return nullptr;
}
VxPrivateKey* VxJavaKeyStore::FindPrivateKey(const char*, const char*, bool) {
  callUnavailable("FindPrivateKey", kNoKeyClass);
  return nullptr;
}
VxCertChain* VxJavaKeyStore::GetCertChain(int index) {
  return callNew<VxCertChain, JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall&) {
    ObjectArray holders;
    return chainObjectOf(ks.GetCertChain(index, holders), holders, ks.getLog());
  });
}
VxCertChain* VxJavaKeyStore::FindCertChain(const char* alias, bool caseSensitive) {
  return callNew<VxCertChain, JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    ObjectArray holders;
    return chainObjectOf(ks.FindCertChain(utf8(call, alias), caseSensitive, holders), holders, ks.getLog());
  });
}
VxPfx* VxJavaKeyStore::ToPfx(const char* password) {
  return callNew<VxPfx, JavaKeyStoreImpl>(
      [&](JavaKeyStoreImpl& ks, PublicCall& call) { return ks.ToPfx(secret(call, password)); });
}
bool VxJavaKeyStore::UseCertVault(VxXmlCertVault* vault) {
  return callSync<JavaKeyStoreImpl>([&](JavaKeyStoreImpl& ks, PublicCall& call) {
    return jksUseCertVault(ks, call.object<XmlCertVaultImpl>(vault));
  });
}
