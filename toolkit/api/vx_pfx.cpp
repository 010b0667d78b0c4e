#include "toolkit/api/vx_pfx.h"

#include <new>

#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_java_key_store.h"
#include "toolkit/api/vx_xml_cert_vault.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/pfx_certs.h"
#include "toolkit/certstore/xml_cert_vault_impl.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pki/pfx_impl.h"

VxPfx::VxPfx() : WrapperBase(PfxImpl::create()) {}

VxPfx::VxPfx(const VxPfx&) : WrapperBase(nullptr) {}

VxPfx::~VxPfx() = default;

VxPfx* VxPfx::createNew() { return new (std::nothrow) VxPfx; }

int VxPfx::get_NumCerts() {
  return useImpl<PfxImpl>(0, [](PfxImpl& pfx, PublicCall&) { return pfx.numCerts(); });
}
int VxPfx::get_NumPrivateKeys() {
  return useImpl<PfxImpl>(0, [](PfxImpl& pfx, PublicCall&) { return pfx.numPrivateKeys(); });
}

VxCert* VxPfx::GetCert(int index) {
  return callNew<VxCert, PfxImpl>([&](PfxImpl& pfx, PublicCall&) -> ImplBase* { return pfxGetCertPublic(pfx, index); });
}
bool VxPfx::AddCert(VxCert* cert, bool includeChain) {
  return callSync<PfxImpl>([&](PfxImpl& pfx, PublicCall& call) {
    CertImpl* impl = call.object<CertImpl>(cert);
    return pfx.AddCert(impl ? impl->getCertificate() : nullptr, includeChain, impl ? impl->getSysCerts() : nullptr);
  });
}
bool VxPfx::UseCertVault(VxXmlCertVault* vault) {
  return callSync<PfxImpl>([&](PfxImpl& pfx, PublicCall& call) {
    return pfxUseCertVault(pfx, call.object<XmlCertVaultImpl>(vault));
  });
}
bool VxPfx::LoadPfxBytes(VxByteData& pfx, const char* password) {
  return callSync<PfxImpl>([&](PfxImpl& impl, PublicCall& call) {
    ByteBuffer* bytes = pfx.getByteBuffer();
    ByteBuffer none;
    return impl.LoadPfxBytes(bytes ? *bytes : none, call.text(password));
  });
}
bool VxPfx::LoadPfxFile(const char* path, const char* password) {
  return callSync<PfxImpl>(
      [&](PfxImpl& impl, PublicCall& call) { return impl.LoadPfxFile(call.text(path), call.text(password)); });
}
bool VxPfx::LoadPfxEncoded(const char* encoded, const char* encoding, const char* password) {
  return callSync<PfxImpl>([&](PfxImpl& impl, PublicCall& call) {
    return impl.LoadPfxEncoded(call.text(encoded), call.text(encoding), call.text(password));
  });
}
bool VxPfx::LoadPem(const char* pemText, const char* password) {
  return callSync<PfxImpl>(
      [&](PfxImpl& impl, PublicCall& call) { return impl.LoadPem(call.text(pemText), call.text(password)); });
}

bool VxPfx::ToBinary(const char* password, VxByteData& out) {
  return callSync<PfxImpl>([&](PfxImpl& impl, PublicCall& call) {
    ByteBuffer* bytes = out.getByteBuffer();
    return bytes && impl.ToBinary(call.text(password), *bytes);
  });
}
bool VxPfx::ToFile(const char* password, const char* path) {
  return callSync<PfxImpl>(
      [&](PfxImpl& impl, PublicCall& call) { return impl.ToFile(call.text(password), call.text(path)); });
}
bool VxPfx::ToEncodedString(const char* password, const char* encoding, VxString& out) {
  return callSync<PfxImpl>([&](PfxImpl& impl, PublicCall& call) {
    return impl.ToEncodedString(call.text(password), call.text(encoding), *VxString::getImpl(out));
  });
}
const char* VxPfx::toEncodedString(const char* password, const char* encoding) {
  return textResult([&](VxString& out) { return ToEncodedString(password, encoding, out); });
}
bool VxPfx::ToPem(VxString& out) {
  return callSync<PfxImpl>([&](PfxImpl& impl, PublicCall&) { return impl.ToPem(*VxString::getImpl(out)); });
}
const char* VxPfx::toPem() {
  return textResult([&](VxString& out) { return ToPem(out); });
}
bool VxPfx::ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                    const char* password, VxString& out) {
  return callSync<PfxImpl>([&](PfxImpl& impl, PublicCall& call) {
    return impl.ToPemEx(extendedAttrs, noKeys, noCerts, noCaCerts, call.text(encryptAlg), call.text(password),
                        *VxString::getImpl(out));
  });
}
const char* VxPfx::toPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                           const char* password) {
  return textResult([&](VxString& out) {
    return ToPemEx(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg, password, out);
  });
}

VxJavaKeyStore* VxPfx::ToJavaKeyStore(const char* alias, const char* password) {
  return callNew<VxJavaKeyStore, PfxImpl>([&](PfxImpl& impl, PublicCall& call) {
    MultiString& pw = call.text(password);
    pw.setSecure(true);
    return impl.ToJavaKeyStore(call.text(alias), pw);
  });
}
