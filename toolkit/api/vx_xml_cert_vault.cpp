#include "toolkit/api/vx_xml_cert_vault.h"

#include <new>

#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_pfx.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/xml_cert_vault_impl.h"
#include "toolkit/pki/pfx_impl.h"

VxXmlCertVault::VxXmlCertVault() : WrapperBase(XmlCertVaultImpl::create()) {}

VxXmlCertVault::VxXmlCertVault(const VxXmlCertVault&) : WrapperBase(nullptr) {}

VxXmlCertVault::~VxXmlCertVault() = default;

VxXmlCertVault* VxXmlCertVault::createNew() { return new (std::nothrow) VxXmlCertVault; }

void VxXmlCertVault::get_MasterPassword(VxString& out) {
  useImpl<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall&) { vault.get_MasterPassword(*VxString::getImpl(out)); });
}
const char* VxXmlCertVault::masterPassword() {
  return textResult([&](VxString& out) {
    get_MasterPassword(out);
    return true;
  });
}
void VxXmlCertVault::put_MasterPassword(const char* passPhrase) {
  useImpl<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { vault.put_MasterPassword(call.text(passPhrase)); });
}

bool VxXmlCertVault::AddCert(VxCert* cert) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { return vault.AddCert(call.object<CertImpl>(cert)); });
}
bool VxXmlCertVault::AddCertBinary(VxByteData& bytes) {
  return callSync<XmlCertVaultImpl>([&](XmlCertVaultImpl& vault, PublicCall&) {
    ByteBuffer* b = bytes.getByteBuffer();
    ByteBuffer none;
    return vault.AddCertBinary(b ? *b : none);
  });
}
bool VxXmlCertVault::AddCertString(const char* text) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { return vault.AddCertString(call.text(text)); });
}
bool VxXmlCertVault::AddCertEncoded(const char* encoded, const char* encoding) {
  return callSync<XmlCertVaultImpl>([&](XmlCertVaultImpl& vault, PublicCall& call) {
    return vault.AddCertEncoded(call.text(encoded), call.text(encoding));
  });
}
bool VxXmlCertVault::AddCertFile(const char* path) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { return vault.AddCertFile(call.text(path)); });
}
bool VxXmlCertVault::AddCertChain(VxCertChain* chain) {
  return callSync<XmlCertVaultImpl>([&](XmlCertVaultImpl& vault, PublicCall& call) {
    return vault.AddCertChain(call.object<CertChainImpl>(chain));
  });
}
bool VxXmlCertVault::AddPfxBinary(VxByteData& pfx, const char* password) {
  return callSync<XmlCertVaultImpl>([&](XmlCertVaultImpl& vault, PublicCall& call) {
    ByteBuffer* b = pfx.getByteBuffer();
    ByteBuffer none;
    return vault.AddPfxBinary(b ? *b : none, call.text(password));
  });
}
bool VxXmlCertVault::AddPfxEncoded(const char* encoded, const char* encoding, const char* password) {
  return callSync<XmlCertVaultImpl>([&](XmlCertVaultImpl& vault, PublicCall& call) {
    return vault.AddPfxEncoded(call.text(encoded), call.text(encoding), call.text(password));
  });
}
bool VxXmlCertVault::AddPfxFile(const char* path, const char* password) {
  return callSync<XmlCertVaultImpl>([&](XmlCertVaultImpl& vault, PublicCall& call) {
    return vault.AddPfxFile(call.text(path), call.text(password));
  });
}
bool VxXmlCertVault::AddPfx(VxPfx* pfx) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { return vault.AddPfx(call.object<PfxImpl>(pfx)); });
}
bool VxXmlCertVault::AddPemFile(const char* pathOrPem, const char* password) {
  return callSync<XmlCertVaultImpl>([&](XmlCertVaultImpl& vault, PublicCall& call) {
    return vault.AddPemFile(call.text(pathOrPem), call.text(password));
  });
}
bool VxXmlCertVault::LoadXml(const char* xml) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { return vault.LoadXml(call.text(xml)); });
}
bool VxXmlCertVault::LoadXmlFile(const char* path) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { return vault.LoadXmlFile(call.text(path)); });
}
bool VxXmlCertVault::SaveXml(const char* path) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall& call) { return vault.SaveXml(call.text(path)); });
}
bool VxXmlCertVault::GetXml(VxString& out) {
  return callSync<XmlCertVaultImpl>(
      [&](XmlCertVaultImpl& vault, PublicCall&) { return vault.GetXml(*VxString::getImpl(out)); });
}
const char* VxXmlCertVault::getXml() {
  return textResult([&](VxString& out) { return GetXml(out); });
}
